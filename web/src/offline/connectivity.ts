// Reachability of the active server and the played-state outbox, as the offline services use
// them.
import { isOffline, startReachability, useOnlineStore } from '@/accounts/reachability';
import { flushOutbox, hasOtherAccountEntries, nextRetryAt, releaseWaits } from './outbox';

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
  /**
   * Calls `run` whenever a check finds the server answering after it was away or not yet
   * checked; unlike `subscribe`, the first answer after the start counts.
   */
  onAnswering(run: () => void): () => void {
    return useOnlineStore.subscribe((state, previous) => {
      if (state.reachable === true && previous.reachable !== true) run();
    });
  },
};

export const playedStateOutbox = {
  async flush(): Promise<void> {
    await flushOutbox();
  },
  /** True while it holds entries of accounts other than the active one. */
  hasOtherAccounts: hasOtherAccountEntries,
  /** The active account's entries that wait for a retry are due at once. */
  releaseWaits,
  /** When the next entry's retry is due, or null. */
  nextRetryAt: () => nextRetryAt(),
};
