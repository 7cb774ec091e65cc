// The music screens' own reads: the songs played lately or most, and the albums of a genre.
// The tabs' pages are changed by the playlists too and live with the media.
import { useQuery } from '@tanstack/react-query';

import { getGenreItems, getPlayedSongs } from '@/api/calls';
import { itemKeys } from '@/media/queries/items';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi } from '@/query/session';

export const musicKeys = {
  played: (s: CacheScope, libraryId: string, order: string) => [...kindKey(s, 'played'), libraryId, order] as const,
  // A genre's albums are a list under the genre, kept with the other children lists.
  genreItems: (s: CacheScope, libraryId: string, genreId: string) => itemKeys.children(s, `${libraryId}:${genreId}`, 'genre'),
};

export function usePlayedSongsQuery(libraryId: string | null | undefined, order: string) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: musicKeys.played(scope, libraryId ?? '', order),
    queryFn: () => getPlayedSongs(api, userId, libraryId!, order),
    enabled: !!libraryId,
  });
}

export function useGenreItemsQuery(libraryId: string | null | undefined, genreId: string | null | undefined) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: musicKeys.genreItems(scope, libraryId ?? '', genreId ?? ''),
    queryFn: () => getGenreItems(api, userId, libraryId || null, genreId!),
    enabled: !!genreId,
  });
}
