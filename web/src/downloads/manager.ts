// The download manager's entry points the shell calls. The manager itself replaces these; until
// then it cannot run, so nothing is initialised.
export const downloadManager = {
  canRun(): boolean {
    return false;
  },
  async init(): Promise<void> {},
};
