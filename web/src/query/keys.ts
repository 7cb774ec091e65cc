// Every cached server answer is keyed by a list that starts with the account it belongs to, so
// one account's entries can be found, persisted and dropped without touching another's.
import type { LibraryQuery, MusicOptions } from '@/api/calls';

export interface CacheScope {
  serverId: string;
  userId: string;
}

export const scopeKey = (scope: CacheScope) => ['jf', scope.serverId, scope.userId] as const;

/** The same filter set in any order gives the same key. */
export function normalizeLibraryQuery(query: LibraryQuery): LibraryQuery {
  const normal: LibraryQuery = { ...query, includeItemTypes: [...query.includeItemTypes].sort() };
  if (query.genres !== undefined) normal.genres = [...query.genres].sort();
  if (query.years !== undefined) normal.years = [...query.years].sort((a, b) => a - b);
  return normal;
}

export const normalizeSearchTerm = (term: string) => term.trim().toLowerCase();

export const queryKeys = {
  all: (s: CacheScope) => [...scopeKey(s)] as const,
  me: (s: CacheScope) => [...scopeKey(s), 'me'] as const,
  views: (s: CacheScope) => [...scopeKey(s), 'views'] as const,
  resume: (s: CacheScope, mediaType: string) => [...scopeKey(s), 'resume', mediaType] as const,
  nextUp: (s: CacheScope, seriesId?: string | null) => [...scopeKey(s), 'nextUp', seriesId || 'all'] as const,
  latest: (s: CacheScope, libraryId: string) => [...scopeKey(s), 'latest', libraryId] as const,
  item: (s: CacheScope, itemId: string) => [...scopeKey(s), 'item', itemId] as const,
  library: (s: CacheScope, query: LibraryQuery) => [...scopeKey(s), 'library', normalizeLibraryQuery(query)] as const,
  filters: (s: CacheScope, libraryId: string) => [...scopeKey(s), 'filters', libraryId] as const,
  seasons: (s: CacheScope, seriesId: string) => [...scopeKey(s), 'seasons', seriesId] as const,
  episodes: (s: CacheScope, seriesId: string, seasonId: string) => [...scopeKey(s), 'episodes', seriesId, seasonId] as const,
  children: (s: CacheScope, parentId: string, kind: string) => [...scopeKey(s), 'children', parentId, kind] as const,
  genreItems: (s: CacheScope, libraryId: string, genreId: string) =>
    [...scopeKey(s), 'children', `${libraryId}:${genreId}`, 'genre'] as const,
  music: (s: CacheScope, libraryId: string, tab: string, options?: MusicOptions | null) =>
    [...scopeKey(s), 'music', libraryId, tab, options ?? {}] as const,
  played: (s: CacheScope, libraryId: string, order: string) => [...scopeKey(s), 'played', libraryId, order] as const,
  playlists: (s: CacheScope, mediaType?: string | null) => [...scopeKey(s), 'playlists', mediaType || 'all'] as const,
  similar: (s: CacheScope, itemId: string) => [...scopeKey(s), 'similar', itemId] as const,
  search: (s: CacheScope, term: string) => [...scopeKey(s), 'search', normalizeSearchTerm(term)] as const,
  invite: (s: CacheScope) => [...scopeKey(s), 'invite'] as const,
  admin: (s: CacheScope) => [...scopeKey(s), 'admin'] as const,
  extFacts: (s: CacheScope, itemId: string) => [...scopeKey(s), 'ext-facts', itemId] as const,
};

/** The key belongs to the account; nothing is in scope without an account. */
export function inScope(key: readonly unknown[], scope: CacheScope | null | undefined): boolean {
  if (!scope) return false;
  return key[0] === 'jf' && key[1] === scope.serverId && key[2] === scope.userId;
}

/** Search answers go stale with every keystroke elsewhere; they are kept only for the page. */
export function shouldPersistQuery(key: readonly unknown[]): boolean {
  return key[3] !== 'search';
}

export function scopeText(scope: CacheScope | null | undefined): string {
  return scope ? `${scope.serverId}.${scope.userId}` : 'none';
}

export function cacheStorageKey(scope: CacheScope | null | undefined): string {
  return `rq.${scopeText(scope)}`;
}
