// Whether the session's server answers, as the offline features follow it: the played-state
// queue replays when it comes back, search and screens fall back to what is on the device while
// it is away. Unknown counts as online.
import { create } from 'zustand';

import { sameServerId } from '@/api/serverId';
import { checkConnection } from './connection';
import { getSession, sessionStore } from './store';

export interface OnlineState {
  /** null while not known yet. */
  reachable: boolean | null;
  checkedAt: number;
  /** How often the server went from reachable or unknown to unreachable. */
  offlineCount: number;
}

export const useOnlineStore = create<OnlineState>(() => ({ reachable: null, checkedAt: 0, offlineCount: 0 }));

/** Network errors in bursts lead to one check, not one per failed request. */
export const NETWORK_ERROR_RECHECK_MS = 5000;
const TICK_MS = 10_000;
const RECHECK_UNREACHABLE_MS = 30_000;
const RECHECK_MS = 120_000;

/** Checks the session's server; an answer that comes after the session moved elsewhere is dropped. */
export async function checkServer(): Promise<boolean> {
  const session = getSession();
  if (!session) return true;
  const serverId = session.serverId;
  const reachable = await checkConnection(serverId);
  const current = getSession();
  if (!current || !sameServerId(current.serverId, serverId)) return reachable;
  const previous = useOnlineStore.getState();
  useOnlineStore.setState({
    reachable,
    checkedAt: Date.now(),
    offlineCount: previous.offlineCount + (!reachable && previous.reachable !== false ? 1 : 0),
  });
  return reachable;
}

const ignore = () => {};

export function reportNetworkError(): void {
  if (Date.now() - useOnlineStore.getState().checkedAt > NETWORK_ERROR_RECHECK_MS) checkServer().catch(ignore);
}

export function isOffline(): boolean {
  return useOnlineStore.getState().reachable === false;
}

export function useOffline(): boolean {
  return useOnlineStore((s) => s.reachable === false);
}

/** The status row's "Check again": the session's own server goes through the reachability check. */
export function checkAgain(serverId: string): Promise<boolean> {
  const session = getSession();
  if (session && sameServerId(session.serverId, serverId)) return checkServer();
  return checkConnection(serverId);
}

let started = false;

/** Once per page load. */
export function startReachability(): void {
  if (started) return;
  started = true;
  const recheck = () => void checkServer().catch(ignore);
  recheck();

  const page = globalThis as { addEventListener?: Window['addEventListener']; document?: Document };
  page.addEventListener?.('online', recheck);
  page.addEventListener?.('offline', recheck);
  const doc = page.document;
  doc?.addEventListener?.('visibilitychange', () => {
    if (doc.visibilityState === 'visible') recheck();
  });

  sessionStore().subscribe((state, previous) => {
    const a = state.session;
    const b = previous.session;
    if (a?.serverId === b?.serverId && a?.userId === b?.userId) return;
    useOnlineStore.setState({ reachable: null, checkedAt: 0 });
    recheck();
  });

  setInterval(() => {
    const { reachable, checkedAt } = useOnlineStore.getState();
    const age = Date.now() - checkedAt;
    if (age >= (reachable === false ? RECHECK_UNREACHABLE_MS : RECHECK_MS)) recheck();
  }, TICK_MS);
}
