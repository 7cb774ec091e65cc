import { features } from '@/desktop/features';
import { downloadManager } from '@/downloads/manager';
import { playedStateOutbox, reachability } from './connectivity';

const OTHER_ACCOUNTS_FLUSH_MS = 120_000;

export function downloadsSupported(): boolean {
  return features.downloads && downloadManager.canRun();
}

let started = false;
const ignore = () => {};

/** Once per page load, however many times a session begins. */
export function startOfflineServices(): void {
  if (started) return;
  started = true;
  reachability.start();
  if (downloadsSupported()) downloadManager.init().catch(ignore);
  playedStateOutbox.flush().catch(ignore);

  let reachable = reachability.isReachable();
  reachability.subscribe((now) => {
    if (now && !reachable) playedStateOutbox.flush().catch(ignore);
    reachable = now;
  });
  // Entries of other accounts can only go out with their own tokens, which the outbox fetches
  // itself; it keeps trying while any are left.
  setInterval(() => {
    if (playedStateOutbox.hasOtherAccounts()) playedStateOutbox.flush().catch(ignore);
  }, OTHER_ACCOUNTS_FLUSH_MS);
}
