// The episodes to watch next: the home row across every series, and a series' own next
// episode, one already begun included, which its detail screen offers to play.
import { useQuery } from '@tanstack/react-query';

import { getNextUp } from '@/api/calls';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi } from '@/query/session';

export const nextUpKeys = {
  all: (s: CacheScope) => kindKey(s, 'nextUp'),
  list: (s: CacheScope, seriesId?: string | null) => [...nextUpKeys.all(s), seriesId || 'all'] as const,
  seriesNext: (s: CacheScope, seriesId?: string | null) => [...nextUpKeys.list(s, seriesId), 'resumable'] as const,
};

export function useNextUpQuery(seriesId?: string | null) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({ queryKey: nextUpKeys.list(scope, seriesId), queryFn: () => getNextUp(api, userId, seriesId) });
}

export function useSeriesNextQuery(seriesId: string | null | undefined) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: nextUpKeys.seriesNext(scope, seriesId),
    queryFn: async () => (await getNextUp(api, userId, seriesId, true))[0] ?? null,
    enabled: !!seriesId,
  });
}
