// The reads that screens make, each under its account's key.
import { keepPreviousData, useInfiniteQuery, useQuery } from '@tanstack/react-query';

import {
  DEFAULT_MUSIC_OPTIONS,
  getChildren,
  getEpisodes,
  getFilters,
  getGenreItems,
  getItem,
  getLatest,
  getLibraryPage,
  getMusicPage,
  getNextUp,
  getPlayedSongs,
  getResume,
  getSeasons,
  getSimilar,
  getViews,
  nextPageStart,
  search,
  type ItemPage,
  type LibraryQuery,
  type MusicOptions,
} from '@/api/calls';

import { PAGE_SIZE } from './client';
import { normalizeLibraryQuery, normalizeSearchTerm, queryKeys } from './keys';
import { offlineSources, serverOrLocal } from './offline';
import { useCacheApi } from './session';

const VIEWS_STALE_MS = 300_000;
const FILTERS_STALE_MS = 1_800_000;
const SEARCH_STALE_MS = 300_000;
export const MIN_SEARCH_LENGTH = 2;
const CHILD_KINDS_KEPT_OFFLINE = new Set(['tracks', 'playlist', 'items']);

const nextPage = (last: ItemPage) => nextPageStart(last);

export function useViews() {
  const { api, userId, scope } = useCacheApi();
  return useQuery({ queryKey: queryKeys.views(scope), queryFn: () => getViews(api, userId), staleTime: VIEWS_STALE_MS });
}

export function useResume(mediaType: string) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({ queryKey: queryKeys.resume(scope, mediaType), queryFn: () => getResume(api, userId, mediaType) });
}

export function useNextUp(seriesId?: string | null) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({ queryKey: queryKeys.nextUp(scope, seriesId), queryFn: () => getNextUp(api, userId, seriesId) });
}

export function useLatest(libraryId: string) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({ queryKey: queryKeys.latest(scope, libraryId), queryFn: () => getLatest(api, userId, libraryId) });
}

export function useItem(id: string | null | undefined) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: queryKeys.item(scope, id ?? ''),
    queryFn: () => serverOrLocal(() => getItem(api, userId, id!), () => offlineSources().localItem(id!)),
    enabled: !!id,
  });
}

export function useLibrary(query: LibraryQuery) {
  const { api, userId, scope } = useCacheApi();
  const normal = normalizeLibraryQuery(query);
  return useInfiniteQuery({
    queryKey: queryKeys.library(scope, normal),
    queryFn: ({ pageParam }) => getLibraryPage(api, userId, normal, pageParam, PAGE_SIZE),
    initialPageParam: 0,
    getNextPageParam: nextPage,
    placeholderData: keepPreviousData,
  });
}

export function useFilters(libraryId: string, types: string[]) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: queryKeys.filters(scope, libraryId),
    queryFn: () => getFilters(api, userId, libraryId, types),
    staleTime: FILTERS_STALE_MS,
  });
}

export function useSeasons(seriesId: string | null | undefined) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: queryKeys.seasons(scope, seriesId ?? ''),
    queryFn: () => getSeasons(api, userId, seriesId!),
    enabled: !!seriesId,
  });
}

export function useEpisodes(seriesId: string | null | undefined, seasonId: string | null | undefined) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: queryKeys.episodes(scope, seriesId ?? '', seasonId ?? ''),
    queryFn: () =>
      serverOrLocal(() => getEpisodes(api, userId, seriesId!, seasonId), () => offlineSources().localChildren(seasonId!)),
    enabled: !!seriesId && !!seasonId,
  });
}

export function useChildren(parentId: string | null | undefined, kind: string, enabled = true) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: queryKeys.children(scope, parentId ?? '', kind),
    queryFn: () => {
      const server = () => getChildren(api, userId, parentId!, kind);
      return CHILD_KINDS_KEPT_OFFLINE.has(kind) ? serverOrLocal(server, () => offlineSources().localChildren(parentId!)) : server();
    },
    enabled: enabled && !!parentId,
  });
}

export function useSimilar(id: string | null | undefined, enabled = true) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: queryKeys.similar(scope, id ?? ''),
    queryFn: () => getSimilar(api, userId, id!),
    enabled: enabled && !!id,
  });
}

export function useMusicTab(libraryId: string | null | undefined, tab: string, options: MusicOptions = DEFAULT_MUSIC_OPTIONS, enabled = true) {
  const { api, userId, scope } = useCacheApi();
  return useInfiniteQuery({
    queryKey: queryKeys.music(scope, libraryId ?? '', tab, options),
    queryFn: ({ pageParam }) => getMusicPage(api, userId, libraryId!, tab, pageParam, PAGE_SIZE, options),
    initialPageParam: 0,
    getNextPageParam: nextPage,
    enabled: enabled && !!libraryId,
  });
}

export function usePlayedSongs(libraryId: string | null | undefined, order: string) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: queryKeys.played(scope, libraryId ?? '', order),
    queryFn: () => getPlayedSongs(api, userId, libraryId!, order),
    enabled: !!libraryId,
  });
}

export function useGenreItems(libraryId: string | null | undefined, genreId: string | null | undefined) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: queryKeys.genreItems(scope, libraryId ?? '', genreId ?? ''),
    queryFn: () => getGenreItems(api, userId, libraryId || null, genreId!),
    enabled: !!genreId,
  });
}

export function useSearch(term: string, enabled = true) {
  const { api, userId, scope } = useCacheApi();
  const normal = normalizeSearchTerm(term);
  return useQuery({
    queryKey: queryKeys.search(scope, normal),
    queryFn: ({ signal }) => search(api, userId, term.trim(), signal),
    enabled: enabled && normal.length >= MIN_SEARCH_LENGTH,
    staleTime: SEARCH_STALE_MS,
    placeholderData: keepPreviousData,
  });
}
