// The read hooks against the Jellyfin test server (tests/jellyfin/), inside the page's cache.
import { renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';

import { authenticateByName, getApi, type LibraryQuery } from '@/api';
import { clearQueryCache, QueryCacheProvider, useLibrary, useSearch, type CacheApi } from '@/query';
import { quietFailedRequests, TestServers, type TestServer } from '../../support/jellyfin';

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

let servers: TestServers;
let server: TestServer;
let cacheApi: CacheApi;

quietFailedRequests();

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef' });
  await server.seed(seed);
  const answer = await authenticateByName(getApi(server.url, null), 'anna', 'secret');
  cacheApi = { api: getApi(server.url, answer.AccessToken!), userId: ids.anna, scope: { serverId: server.serverId, userId: ids.anna } };
});
afterAll(() => servers.close());
beforeEach(async () => {
  clearQueryCache();
  await server.clearRequests();
});

const wrapper = ({ children }: { children: ReactNode }) => <QueryCacheProvider api={cacheApi}>{children}</QueryCacheProvider>;
const calls = async (path: string) =>
  (await server.requests()).filter((r) => r.method !== 'OPTIONS' && r.path.toLowerCase() === path.toLowerCase());

describe('read hooks', () => {
  it('send no search for one letter, and one for a word in any case and blanks', async () => {
    const { result, rerender } = renderHook(({ term }) => useSearch(term), { wrapper, initialProps: { term: 'A' } });
    await waitFor(() => expect(result.current.fetchStatus).toBe('idle'));
    expect(await calls('/Items')).toHaveLength(0);

    rerender({ term: 'Alpha' });
    await waitFor(() => expect(result.current.data?.map((item) => item.Name)).toContain('Alpha'));
    rerender({ term: '  alpha ' });
    await waitFor(() => expect(result.current.isFetching).toBe(false));
    expect(await calls('/Items')).toHaveLength(1);
  });

  it('share one library entry for the same genres in another order', async () => {
    const query = (genres: string[]): LibraryQuery => ({
      parentId: ids.movies,
      includeItemTypes: ['Movie'],
      sortBy: 'SortName',
      sortOrder: 'Ascending',
      genres,
    });
    const { result, rerender } = renderHook(({ genres }) => useLibrary(query(genres)), { wrapper, initialProps: { genres: ['Drama', 'Comedy'] } });
    await waitFor(() => expect(result.current.data?.pages[0].items.map((item) => item.Name)).toEqual(['Alpha', 'Beta']));
    rerender({ genres: ['Comedy', 'Drama'] });
    await waitFor(() => expect(result.current.isFetching).toBe(false));
    expect(await calls('/Items')).toHaveLength(1);
  });
});
