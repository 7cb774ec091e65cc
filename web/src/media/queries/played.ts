// What a change of the user's played state makes stale, wherever it comes from: a video or a
// song that was played, a downloaded copy's report sent later, a mark set by hand.
//
// Every answer that shows an item's played mark, progress or unplayed count, or that is chosen by
// them (continue watching, next up, most played, a library filtered by played), is marked stale,
// and those on screen are read again. Every item record goes, not only the played one's: a
// series, a season and an album count their played children. What carries no played state (the
// libraries, the filter choices, the playlist picker, the account's own facts) is kept, and no
// other account's answers are touched.
import type { QueryClient } from '@tanstack/react-query';

import { setPlayed } from '@/api/calls';
import { queryClient } from '@/query/client';
import { inScope, kindOf, type CacheScope } from '@/query/scope';
import type { CacheApi } from '@/query/session';

const SHOW_PLAYED_STATE = new Set<unknown>([
  'item',
  'children',
  'resume',
  'nextUp',
  'latest',
  'library',
  'seasons',
  'episodes',
  'similar',
  'music',
  'played',
  'search',
]);

export function invalidatePlayed(scope: CacheScope, client: QueryClient = queryClient): Promise<void> {
  return client.invalidateQueries({
    predicate: (query) => inScope(query.queryKey, scope) && SHOW_PLAYED_STATE.has(kindOf(query.queryKey)),
  });
}

/** Marks the item played or unplayed on the server. */
export async function markPlayed(account: CacheApi, itemId: string, played: boolean, client: QueryClient = queryClient): Promise<void> {
  await setPlayed(account.api, account.userId, itemId, played);
  void invalidatePlayed(account.scope, client);
}
