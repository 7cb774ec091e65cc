// Reachability of the active server and the played-state outbox, as the offline services use
// them. The reachability tracker and the outbox replace these.
export const reachability = {
  start(): void {},
  isReachable(): boolean {
    return true;
  },
  subscribe(_listener: (reachable: boolean) => void): () => void {
    return () => {};
  },
};

export const playedStateOutbox = {
  async flush(): Promise<void> {},
  /** True while it holds entries of accounts other than the active one. */
  hasOtherAccounts(): boolean {
    return false;
  },
};
