// The offline entries of the sign-in screen: what someone without a usable session can still do.
import { useSyncExternalStore } from 'react';
import { create } from 'zustand';

import { useSession } from '@/accounts/store';
import { features } from '@/desktop/features';
import { useDownloadsStore } from '@/media/records';

import { reachability } from './connectivity';
import { togetherScreens } from '@/playback/together';

interface NoAccountState {
  open: boolean;
  setNoAccountOpen(value: boolean): void;
}

export const useNoAccountStore = create<NoAccountState>((set, get) => ({
  open: false,
  setNoAccountOpen: (value) => {
    if (get().open !== value) set({ open: value });
  },
}));

export interface OfflineEntries {
  downloads: boolean;
  joinNearby: boolean;
  hostNearby: boolean;
}

export const NO_ENTRIES: OfflineEntries = Object.freeze({ downloads: false, joinNearby: false, hostNearby: false });

export function offlineEntries(input: {
  signedIn: boolean;
  /** null while not known. */
  serverReachable: boolean | null;
  downloads: number;
  nearby: boolean;
}): OfflineEntries {
  if (input.signedIn && input.serverReachable !== false) return NO_ENTRIES;
  const hasDownloads = input.downloads > 0;
  return { downloads: hasDownloads, joinNearby: input.nearby, hostNearby: input.nearby && hasDownloads };
}

export function completedCount(records: Iterable<{ state: string }> | Record<string, { state: string }>): number {
  const list = Symbol.iterator in Object(records) ? [...(records as Iterable<{ state: string }>)] : Object.values(records);
  return list.filter((r) => r.state === 'completed').length;
}

export function useOfflineEntries(): OfflineEntries & { count: number } {
  const session = useSession();
  const reachable = useSyncExternalStore(reachability.subscribe, reachability.isReachable, reachability.isReachable);
  const count = useDownloadsStore((s) => (features.downloads ? completedCount(s.records) : 0));
  return { ...offlineEntries({ signedIn: session !== null, serverReachable: reachable, downloads: count, nearby: togetherScreens().useCanJoin() }), count };
}
