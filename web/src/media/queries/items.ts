// An item's record and the lists under it (an album's tracks, a playlist's entries, a person's
// titles), which the detail screens show, the playlists change and the music pages share; and
// the favourite mark, which any of them may set.
import { useQuery, type QueryClient } from '@tanstack/react-query';

import { getChildren, getItem, setFavorite, type ChildKind } from '@/api/calls';
import { invalidateScope, queryClient } from '@/query/client';
import { offlineSources, serverOrLocal } from '@/query/offline';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi, type CacheApi } from '@/query/session';

// The lists a download keeps a copy of, so that they still open without the server.
const CHILD_KINDS_KEPT_OFFLINE = new Set<ChildKind>(['tracks', 'playlist', 'items']);

export const itemKeys = {
  all: (s: CacheScope) => kindKey(s, 'item'),
  item: (s: CacheScope, itemId: string) => [...itemKeys.all(s), itemId] as const,
  children: (s: CacheScope, parentId: string, kind: ChildKind) => [...kindKey(s, 'children'), parentId, kind] as const,
};

export function useItemQuery(id: string | null | undefined) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: itemKeys.item(scope, id ?? ''),
    queryFn: () => serverOrLocal(() => getItem(api, userId, id!), () => offlineSources().localItem(id!)),
    enabled: !!id,
  });
}

export function useChildrenQuery(parentId: string | null | undefined, kind: ChildKind, enabled = true) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: itemKeys.children(scope, parentId ?? '', kind),
    queryFn: () => {
      const server = () => getChildren(api, userId, parentId!, kind);
      return CHILD_KINDS_KEPT_OFFLINE.has(kind) ? serverOrLocal(server, () => offlineSources().localChildren(parentId!)) : server();
    },
    enabled: enabled && !!parentId,
  });
}

/** Sets the favourite mark; every answer of the account goes stale, as favourites rows and filters may hold the item anywhere. */
export async function markFavourite(account: CacheApi, itemId: string, on: boolean, client: QueryClient = queryClient): Promise<void> {
  await setFavorite(account.api, account.userId, itemId, on);
  void invalidateScope(account.scope, client);
}
