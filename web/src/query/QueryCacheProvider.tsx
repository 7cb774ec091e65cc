// Mounts the page's one cache for the signed-in account. The provider is rebuilt on every change
// of account: it restores that account's stored text, saves only that account's entries, and
// drops every other account's entries from memory once the restore is done.
import { PersistQueryClientProvider } from '@tanstack/react-query-persist-client';
import { useMemo, type ReactNode } from 'react';

import { CACHE_BUSTER, CACHE_MAX_AGE, dropOtherScopes, queryClient } from './client';
import { inScope, scopeText, shouldPersistQuery, type CacheScope } from './scope';
import { persisterFor } from './persist';
import { CacheApiContext, type CacheApi } from './session';

export function persistOptionsFor(scope: CacheScope | null) {
  return {
    persister: persisterFor(scope),
    maxAge: CACHE_MAX_AGE,
    buster: CACHE_BUSTER,
    dehydrateOptions: {
      // Typed by shape: the persist package carries its own copy of the query core.
      shouldDehydrateQuery: (query: { queryKey: readonly unknown[]; state: { data: unknown } }) =>
        query.state.data !== undefined && inScope(query.queryKey, scope) && shouldPersistQuery(query.queryKey),
    },
  };
}

function ScopedCache({ api, children }: { api: CacheApi | null; children: ReactNode }) {
  const scope = api?.scope ?? null;
  // The provider is keyed by the scope text, so this runs once per account.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const persistOptions = useMemo(() => persistOptionsFor(scope), []);
  return (
    <PersistQueryClientProvider client={queryClient} persistOptions={persistOptions} onSuccess={() => dropOtherScopes(scope)}>
      <CacheApiContext.Provider value={api}>{children}</CacheApiContext.Provider>
    </PersistQueryClientProvider>
  );
}

export function QueryCacheProvider({ api, children }: { api: CacheApi | null; children: ReactNode }) {
  return (
    <ScopedCache key={scopeText(api?.scope)} api={api}>
      {children}
    </ScopedCache>
  );
}
