// The one server-data cache of the page and the rules that keep accounts apart in it.
import { QueryClient } from '@tanstack/react-query';

import { describeError } from '@/api/client';
import { cacheStorage } from '@/storage';

import { inScope, scopeKey, type CacheScope } from './scope';
import { CACHE_MAX_AGE, cancelPendingWrites } from './persist';

export { CACHE_BUSTER, CACHE_MAX_AGE } from './persist';
export const DEFAULT_STALE_MS = 60_000;
export const PAGE_SIZE = 60;
const MAX_RETRIES = 2;

/** Failures that a second attempt cannot mend surface at once: an answer that cannot be read among them. */
export function shouldRetry(failureCount: number, error: unknown): boolean {
  const { kind, status } = describeError(error);
  if (kind === 'auth' || kind === 'forbidden' || kind === 'notFound' || kind === 'invalid') return false;
  // The server refused the request itself, so the same request gets the same answer; only a
  // timeout or a busy server (408, 429) may answer otherwise later.
  if (status !== undefined && status >= 400 && status < 500 && status !== 408 && status !== 429) return false;
  return failureCount < MAX_RETRIES;
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: DEFAULT_STALE_MS,
        gcTime: CACHE_MAX_AGE,
        retry: shouldRetry,
        networkMode: 'offlineFirst',
      },
    },
  });
}

export const queryClient = createQueryClient();

/** Forgets, in memory, every entry that is not the account's (everything without one). */
export function dropOtherScopes(scope: CacheScope | null | undefined, client: QueryClient = queryClient): void {
  client.removeQueries({ predicate: (query) => !inScope(query.queryKey, scope) });
}

/** Marks every answer of the account stale: those on screen are read again at once, the rest when next shown. */
export function invalidateScope(scope: CacheScope, client: QueryClient = queryClient): Promise<void> {
  return client.invalidateQueries({ queryKey: scopeKey(scope) });
}

/** Empties the memory cache and every stored account text. */
export function clearQueryCache(client: QueryClient = queryClient): void {
  cancelPendingWrites();
  client.clear();
  cacheStorage.clearAll();
}
