// Reachability of the active server and the played-state outbox, as the offline services use
// them. The outbox is always empty: no playback records a played state.
import { isOffline, startReachability, useOnlineStore } from '@/accounts/reachability';

export const reachability = {
  start(): void {
    startReachability();
  },
  /** Unknown counts as reachable. */
  isReachable(): boolean {
    return !isOffline();
  },
  /** Called with the new value whenever it flips. */
  subscribe(listener: (reachable: boolean) => void): () => void {
    let last = !isOffline();
    return useOnlineStore.subscribe(() => {
      const now = !isOffline();
      if (now === last) return;
      last = now;
      listener(now);
    });
  },
};

export const playedStateOutbox = {
  async flush(): Promise<void> {},
  /** True while it holds entries of accounts other than the active one. */
  hasOtherAccounts(): boolean {
    return false;
  },
};
