// The nearby-session service as the root layout starts it. No session is saved, so there is
// none to restore.
export const nearbyService = {
  async loadSaved(): Promise<void> {},
};
