// A library's keys, and its pages read through the page's cache from the Jellyfin test server
// (tests/jellyfin/).
import { renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';

import type { LibraryQuery } from '@/api/calls';
import { libraryKeys, normalizeLibraryQuery, useLibraryQuery } from '@/library/queries';
import { clearQueryCache, QueryCacheProvider } from '@/query';
import { quietFailedRequests, serverForFile, signedInCache } from '../support/jellyfin';

const a = { serverId: 's1', userId: 'u1' };
const base: LibraryQuery = { parentId: 'lib', includeItemTypes: ['Movie'], sortBy: 'SortName', sortOrder: 'Ascending' };

describe('library keys', () => {
  it.each([
    ['genres in another order', { genres: ['B', 'A'] }, { genres: ['A', 'B'] }],
    ['types in another order', { includeItemTypes: ['Series', 'Movie'] }, { includeItemTypes: ['Movie', 'Series'] }],
    ['years as numbers, not text', { years: [2010, 999, 2001] }, { years: [2001, 2010, 999] }],
  ])('one library key for %s', (_name, left, right) => {
    const one = libraryKeys.pages(a, { ...base, ...left } as LibraryQuery);
    const other = libraryKeys.pages(a, { ...base, ...right } as LibraryQuery);
    expect(JSON.stringify(one)).toBe(JSON.stringify(other));
  });

  it("sorts years numerically and leaves the caller's query alone", () => {
    const query = { ...base, genres: ['b', 'a'], years: [2010, 999] };
    expect(normalizeLibraryQuery(query)).toEqual({ ...base, genres: ['a', 'b'], years: [999, 2010] });
    expect(query.genres).toEqual(['b', 'a']);
    expect(normalizeLibraryQuery(base)).toEqual(base);
  });
});

describe('library pages from the server', () => {
  const ids = {
    anna: 'a0000000000000000000000000000001',
    movies: 'f0000000000000000000000000000001',
    alpha: '10000000000000000000000000000001',
    beta: '10000000000000000000000000000002',
  };
  const seed = {
    users: [{ Id: ids.anna, Name: 'anna', Password: 'secret' }],
    libraries: [{ Id: ids.movies, Name: 'Movies', CollectionType: 'movies' }],
    items: [
      { Id: ids.alpha, Name: 'Alpha', Type: 'Movie', ParentId: ids.movies, Genres: ['Drama'] },
      { Id: ids.beta, Name: 'Beta', Type: 'Movie', ParentId: ids.movies, Genres: ['Comedy'] },
    ],
  };

  const server = serverForFile(seed);

  quietFailedRequests();

  beforeEach(() => clearQueryCache());

  const itemRequests = async () => (await server().requests()).filter((r) => r.method !== 'OPTIONS' && r.path.toLowerCase() === '/items');

  it('share one entry for the same genres in another order', async () => {
    const cacheApi = await signedInCache(server(), 'anna', 'secret', ids.anna);
    const wrapper = ({ children }: { children: ReactNode }) => <QueryCacheProvider api={cacheApi}>{children}</QueryCacheProvider>;
    const query = (genres: string[]): LibraryQuery => ({ ...base, parentId: ids.movies, genres });
    const { result, rerender } = renderHook(({ genres }) => useLibraryQuery(query(genres)), { wrapper, initialProps: { genres: ['Drama', 'Comedy'] } });
    await waitFor(() => expect(result.current.data?.pages[0].items.map((item) => item.Name)).toEqual(['Alpha', 'Beta']));
    rerender({ genres: ['Comedy', 'Drama'] });
    await waitFor(() => expect(result.current.isFetching).toBe(false));
    expect(await itemRequests()).toHaveLength(1);
  });
});
