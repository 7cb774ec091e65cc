// The detail screens' own reads: a series' seasons and a season's episodes, and the titles like
// an item. The item's record and the lists under it are shared and live with the media.
import { useQuery } from '@tanstack/react-query';

import { getEpisodes, getSeasons, getSimilar } from '@/api/calls';
import { offlineSources, serverOrLocal } from '@/query/offline';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi } from '@/query/session';

export const seriesKeys = {
  seasons: (s: CacheScope, seriesId: string) => [...kindKey(s, 'seasons'), seriesId] as const,
  episodes: (s: CacheScope, seriesId: string, seasonId: string) => [...kindKey(s, 'episodes'), seriesId, seasonId] as const,
};

export const similarKeys = {
  similar: (s: CacheScope, itemId: string) => [...kindKey(s, 'similar'), itemId] as const,
};

export function useSeasonsQuery(seriesId: string | null | undefined) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: seriesKeys.seasons(scope, seriesId ?? ''),
    queryFn: () => getSeasons(api, userId, seriesId!),
    enabled: !!seriesId,
  });
}

export function useEpisodesQuery(seriesId: string | null | undefined, seasonId: string | null | undefined) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: seriesKeys.episodes(scope, seriesId ?? '', seasonId ?? ''),
    queryFn: () =>
      serverOrLocal(() => getEpisodes(api, userId, seriesId!, seasonId), () => offlineSources().localChildren(seasonId!)),
    enabled: !!seriesId && !!seasonId,
  });
}

export function useSimilarQuery(id: string | null | undefined, enabled = true) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: similarKeys.similar(scope, id ?? ''),
    queryFn: () => getSimilar(api, userId, id!),
    enabled: enabled && !!id,
  });
}
