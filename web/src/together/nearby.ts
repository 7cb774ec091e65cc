// The nearby-session service; it restores the last session once it exists.
export const nearbyService = {
  async loadSaved(): Promise<void> {},
};
