// The download manager as the root layout and the offline services start it. It cannot run in
// this client, so there is nothing to initialise.
export const downloadManager = {
  canRun(): boolean {
    return false;
  },
  async init(): Promise<void> {},
};
