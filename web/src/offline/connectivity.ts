// Reachability of the active server and the played-state outbox, as the offline services use
// them.
import { isOffline, startReachability, useOnlineStore } from '@/accounts/reachability';
import { flushOutbox, hasOtherAccountEntries } from './outbox';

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
  async flush(): Promise<void> {
    await flushOutbox();
  },
  /** True while it holds entries of accounts other than the active one. */
  hasOtherAccounts: hasOtherAccountEntries,
};
