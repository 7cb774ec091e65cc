// The pages of a music library's tabs. The playlists change them as well as the music screens
// read them: the Playlists tab lists what they make, rename and delete.
import { useInfiniteQuery } from '@tanstack/react-query';

import { DEFAULT_MUSIC_OPTIONS, getMusicPage, nextPageStart, type MusicOptions, type MusicTab } from '@/api/calls';
import { PAGE_SIZE } from '@/query/client';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi } from '@/query/session';

export const musicTabKeys = {
  all: (s: CacheScope) => kindKey(s, 'music'),
  page: (s: CacheScope, libraryId: string, tab: MusicTab, options?: MusicOptions | null) =>
    [...musicTabKeys.all(s), libraryId, tab, options ?? {}] as const,
};

export function useMusicTabQuery(libraryId: string | null | undefined, tab: MusicTab, options: MusicOptions = DEFAULT_MUSIC_OPTIONS, enabled = true) {
  const { api, userId, scope } = useCacheApi();
  return useInfiniteQuery({
    queryKey: musicTabKeys.page(scope, libraryId ?? '', tab, options),
    queryFn: ({ pageParam }) => getMusicPage(api, userId, libraryId!, tab, pageParam, PAGE_SIZE, options),
    initialPageParam: 0,
    getNextPageParam: nextPageStart,
    enabled: enabled && !!libraryId,
  });
}
