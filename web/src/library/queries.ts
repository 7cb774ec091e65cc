// A library's pages under the chosen filters, and the filter choices it offers.
import { keepPreviousData, useInfiniteQuery, useQuery } from '@tanstack/react-query';

import { getFilters, getLibraryPage, nextPageStart, type LibraryQuery } from '@/api/calls';
import { PAGE_SIZE } from '@/query/client';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi } from '@/query/session';

const FILTERS_STALE_MS = 1_800_000;

/** The same filter set in any order gives the same key. */
export function normalizeLibraryQuery(query: LibraryQuery): LibraryQuery {
  const normal: LibraryQuery = { ...query, includeItemTypes: [...query.includeItemTypes].sort() };
  if (query.genres !== undefined) normal.genres = [...query.genres].sort();
  if (query.years !== undefined) normal.years = [...query.years].sort((a, b) => a - b);
  return normal;
}

export const libraryKeys = {
  pages: (s: CacheScope, query: LibraryQuery) => [...kindKey(s, 'library'), normalizeLibraryQuery(query)] as const,
  filters: (s: CacheScope, libraryId: string) => [...kindKey(s, 'filters'), libraryId] as const,
};

export function useLibraryQuery(query: LibraryQuery) {
  const { api, userId, scope } = useCacheApi();
  const normal = normalizeLibraryQuery(query);
  return useInfiniteQuery({
    queryKey: libraryKeys.pages(scope, normal),
    queryFn: ({ pageParam }) => getLibraryPage(api, userId, normal, pageParam, PAGE_SIZE),
    initialPageParam: 0,
    getNextPageParam: nextPageStart,
    placeholderData: keepPreviousData,
  });
}

export function useFiltersQuery(libraryId: string, types: string[]) {
  const { api, userId, scope } = useCacheApi();
  return useQuery({
    queryKey: libraryKeys.filters(scope, libraryId),
    queryFn: () => getFilters(api, userId, libraryId, types),
    staleTime: FILTERS_STALE_MS,
  });
}
