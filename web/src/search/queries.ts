// The server's answers to a search term, one entry for the term in any case and blanks.
import { keepPreviousData, useQuery } from '@tanstack/react-query';

import { search } from '@/api/calls';
import { kindKey, type CacheScope } from '@/query/scope';
import { useCacheApi } from '@/query/session';

const SEARCH_STALE_MS = 300_000;
export const MIN_SEARCH_LENGTH = 2;

export const normalizeSearchTerm = (term: string) => term.trim().toLowerCase();

export const searchKeys = {
  results: (s: CacheScope, term: string) => [...kindKey(s, 'search'), normalizeSearchTerm(term)] as const,
};

export function useSearchQuery(term: string, enabled = true) {
  const { api, userId, scope } = useCacheApi();
  const normal = normalizeSearchTerm(term);
  return useQuery({
    queryKey: searchKeys.results(scope, normal),
    queryFn: ({ signal }) => search(api, userId, term.trim(), signal),
    enabled: enabled && normal.length >= MIN_SEARCH_LENGTH,
    staleTime: SEARCH_STALE_MS,
    placeholderData: keepPreviousData,
  });
}
