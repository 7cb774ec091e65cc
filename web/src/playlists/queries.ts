// The user's playlists over the shared cache: the list the add-to-playlist sheet offers, a
// playlist's entries, and the writes. Each write marks stale what it changed: the playlist
// lists, the music library's Playlists tab, and the playlist's own record and entries; the
// edits of entries and names show at once and go back when the server refuses them.
import { useQuery, type QueryClient } from '@tanstack/react-query';

import {
  addToPlaylist,
  createPlaylist,
  deletePlaylist,
  getPlaylists,
  movePlaylistItem,
  removeFromPlaylist,
  renamePlaylist,
  type Item,
} from '@/api/calls';
import { itemKeys, useChildrenQuery } from '@/media/queries/items';
import { musicTabKeys } from '@/media/queries/music';
import { queryClient } from '@/query/client';
import { sendOptimistic } from '@/query/optimistic';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi, type CacheApi } from '@/query/session';

import { removeEntries, type PlaylistMedia } from './rules';

const PLAYLISTS_FRESH_MS = 30_000;
const ENTRIES = 'playlist';

export const playlistKeys = {
  all: (s: CacheScope) => kindKey(s, 'playlists'),
  list: (s: CacheScope, mediaType?: string | null) => [...playlistKeys.all(s), mediaType || 'all'] as const,
  entries: (s: CacheScope, playlistId: string) => itemKeys.children(s, playlistId, ENTRIES),
};

export function usePlaylistsQuery(kind: PlaylistMedia, enabled: boolean) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: playlistKeys.list(scope, kind),
    // Every playlist is read: one without a media type takes either kind.
    queryFn: () => getPlaylists(api, userId),
    staleTime: PLAYLISTS_FRESH_MS,
    enabled,
  });
}

export const usePlaylistEntriesQuery = (playlistId: string) => useChildrenQuery(playlistId, ENTRIES);

/** The entries as the screen shows them, or none before they were read. */
export function shownEntries(scope: CacheScope, playlistId: string, client: QueryClient = queryClient): Item[] | undefined {
  return client.getQueryData<Item[]>(playlistKeys.entries(scope, playlistId));
}

/** Reads the playlist's record and entries again. */
export function reloadPlaylist(scope: CacheScope, playlistId: string, client: QueryClient = queryClient): Promise<unknown> {
  return Promise.all([
    client.invalidateQueries({ queryKey: itemKeys.item(scope, playlistId) }),
    client.invalidateQueries({ queryKey: playlistKeys.entries(scope, playlistId) }),
  ]);
}

function changed(scope: CacheScope, playlistId: string | null, client: QueryClient): void {
  void client.invalidateQueries({ queryKey: playlistKeys.all(scope) });
  void client.invalidateQueries({ queryKey: musicTabKeys.all(scope) });
  if (playlistId) void reloadPlaylist(scope, playlistId, client);
}

export const playlistMutations = {
  async add(account: CacheApi, playlistId: string, itemIds: string[], client: QueryClient = queryClient): Promise<void> {
    await addToPlaylist(account.api, account.userId, playlistId, itemIds);
    changed(account.scope, playlistId, client);
  },

  /** Makes a private playlist holding the items; answers its id. */
  async create(account: CacheApi, name: string, itemIds: string[], mediaType: string, client: QueryClient = queryClient): Promise<string> {
    const id = await createPlaylist(account.api, account.userId, name, itemIds, mediaType);
    changed(account.scope, id, client);
    return id;
  },

  /** Moves an entry to `index`, showing `reordered` (the entries after the move) at once. */
  async move(account: CacheApi, playlistId: string, entryId: string, index: number, reordered: Item[], client: QueryClient = queryClient) {
    const key = playlistKeys.entries(account.scope, playlistId);
    try {
      await sendOptimistic<Item[], void>(key, () => reordered, () => movePlaylistItem(account.api, playlistId, entryId, index), client);
    } finally {
      void client.invalidateQueries({ queryKey: key });
    }
  },

  /** Removes entries by their own entry ids, showing the shorter list at once. */
  async removeEntries(account: CacheApi, playlistId: string, entryIds: string[], client: QueryClient = queryClient): Promise<void> {
    try {
      await sendOptimistic<Item[], void>(
        playlistKeys.entries(account.scope, playlistId),
        (entries) => removeEntries(entries, entryIds),
        () => removeFromPlaylist(account.api, playlistId, entryIds),
        client,
      );
    } finally {
      changed(account.scope, playlistId, client);
    }
  },

  /** Renames a playlist, showing the new name on its record at once. */
  async rename(account: CacheApi, playlistId: string, name: string, client: QueryClient = queryClient): Promise<void> {
    try {
      await sendOptimistic<Item, void>(
        itemKeys.item(account.scope, playlistId),
        (playlist) => ({ ...playlist, Name: name }),
        () => renamePlaylist(account.api, playlistId, name),
        client,
      );
    } finally {
      changed(account.scope, playlistId, client);
    }
  },

  /** Deletes a playlist; its record leaves the cache, so nothing shows it again. */
  async delete(account: CacheApi, playlistId: string, client: QueryClient = queryClient): Promise<void> {
    await deletePlaylist(account.api, playlistId);
    client.removeQueries({ queryKey: itemKeys.item(account.scope, playlistId), exact: true });
    changed(account.scope, null, client);
  },
};
