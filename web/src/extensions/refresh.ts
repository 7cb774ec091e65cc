// What an extension's answer may ask of the client's copy of the server's data: to read it again
// now, or (after work on the library) now and twice more while the server catches up.
import { getSession } from '@/accounts/store';
import { invalidateScope } from '@/query/client';

export type RefreshKind = 'none' | 'item' | 'library';

export const LIBRARY_REFRESH_AGAIN_MS = [8_000, 25_000] as const;

let pending: ReturnType<typeof setTimeout>[] = [];

function refreshNow(): void {
  const session = getSession();
  if (session !== null) void invalidateScope({ serverId: session.serverId, userId: session.userId }).catch(() => {});
}

export function applyRefresh(kind: RefreshKind | undefined): void {
  if (kind === 'item') refreshNow();
  else if (kind === 'library') refreshLibrary();
}

/** The library refresh: at once, then again later, replacing the later ones of an earlier call. */
export function refreshLibrary(): void {
  for (const timer of pending) clearTimeout(timer);
  refreshNow();
  pending = LIBRARY_REFRESH_AGAIN_MS.map((ms) => setTimeout(refreshNow, ms));
}
