// The user's libraries, which the home rows, the library tab and the music tab all start from.
import { useQuery } from '@tanstack/react-query';

import { getViews } from '@/api/calls';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi } from '@/query/session';

const VIEWS_STALE_MS = 300_000;

export const viewKeys = {
  views: (s: CacheScope) => kindKey(s, 'views'),
};

export function useViewsQuery() {
  const { api, userId, scope } = useCacheApi();
  return useQuery({ queryKey: viewKeys.views(scope), queryFn: () => getViews(api, userId), staleTime: VIEWS_STALE_MS });
}
