// The search as the screen follows it, against the Jellyfin test server (tests/jellyfin/): the
// debounce in front of the requests, the recent searches, and the downloads when the server is away.
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';

import { useOnlineStore } from '@/accounts/reachability';
import { putRecord, useDownloadsStore } from '@/media/records';
import { clearQueryCache, QueryCacheProvider, type CacheApi } from '@/query';
import { searchKeys, useSearchQuery } from '@/search/queries';
import { useRecentSearches } from '@/search/recent';
import { useSearchResults } from '@/search/useSearchResults';
import { downloadRecord } from '../support/download-record';
import { quietFailedRequests, signedInCache, TestServers, type TestServer } from '../support/jellyfin';

const ids = {
  anna: 'a0000000000000000000000000000001',
  movies: 'f0000000000000000000000000000001',
  abyss: '10000000000000000000000000000001',
  abbey: '10000000000000000000000000000002',
};
const seed = {
  users: [{ Id: ids.anna, Name: 'anna', Password: 'secret' }],
  libraries: [{ Id: ids.movies, Name: 'Movies', CollectionType: 'movies' }],
  items: [
    { Id: ids.abyss, Name: 'The Abyss', Type: 'Movie', ParentId: ids.movies },
    { Id: ids.abbey, Name: 'Abbey Road', Type: 'Movie', ParentId: ids.movies },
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
  cacheApi = await signedInCache(server, 'anna', 'secret', ids.anna);
});
afterAll(() => servers.close());
beforeEach(async () => {
  clearQueryCache();
  useRecentSearches.getState().clear();
  useOnlineStore.setState({ reachable: null });
  useDownloadsStore.setState({ records: {} });
  await server.clearRequests();
});
afterEach(() => jest.useRealTimers());

const wrapper = ({ children }: { children: ReactNode }) => <QueryCacheProvider api={cacheApi}>{children}</QueryCacheProvider>;
const searches = async () =>
  (await server.requests()).filter((r) => r.method === 'GET' && r.path.toLowerCase() === '/items').map((r) => r.query.searchTerm?.[0] ?? r.query.searchterm?.[0]);
const tick = (ms: number) => act(() => void jest.advanceTimersByTime(ms));

describe('searching as the user types', () => {
  it('sends nothing for one letter and one request 250 ms after the last key of "ab"', async () => {
    jest.useFakeTimers();
    const { result, rerender } = renderHook(({ text }) => useSearchResults(text, 'all'), { wrapper, initialProps: { text: '' } });
    rerender({ text: 'a' });
    await tick(1000);
    expect(result.current.active).toBe(false);
    expect(await searches()).toEqual([]);

    rerender({ text: 'ab' });
    await tick(100);
    // The same term with blanks around it is no new key.
    rerender({ text: ' ab ' });
    await tick(149);
    expect(result.current.term).toBe('a');
    await tick(1);
    expect(result.current.term).toBe('ab');
    jest.useRealTimers();

    await waitFor(() => expect(result.current.sections.flatMap((s) => s.items.map((i) => i.Name))).toEqual(['The Abyss', 'Abbey Road']));
    expect(await searches()).toEqual(['ab']);
    expect(useRecentSearches.getState().terms).toEqual(['ab']);
  });

  it('records only searches that found something, the later spelling on top', async () => {
    const { result, rerender } = renderHook(({ text }) => useSearchResults(text, 'all'), { wrapper, initialProps: { text: 'Abyss' } });
    await waitFor(() => expect(result.current.top?.Name).toBe('The Abyss'));
    rerender({ text: 'zzz' });
    await waitFor(() => expect(result.current.term).toBe('zzz'));
    await waitFor(() => expect(result.current.stale || result.current.loading).toBe(false));
    expect(result.current.sections).toEqual([]);
    rerender({ text: 'abyss' });
    await waitFor(() => expect(result.current.term).toBe('abyss'));
    await waitFor(() => expect(useRecentSearches.getState().terms).toEqual(['abyss']));
  });

  it('searches the downloads by name while the server cannot be reached, and records nothing', async () => {
    putRecord(downloadRecord('d1', { state: 'completed', item: { Id: 'd1', Name: 'Abyssal Plain', Type: 'Movie' } }));
    putRecord(downloadRecord('d2', { state: 'completed', item: { Id: 'd2', Name: 'Harbour', Type: 'Movie' } }));
    useOnlineStore.setState({ reachable: false });
    const { result } = renderHook(() => useSearchResults('abys', 'all'), { wrapper });
    await waitFor(() => expect(result.current.fromDownloads).toBe(true));
    expect(result.current.top?.Name).toBe('Abyssal Plain');
    expect(result.current.sections.flatMap((s) => s.items.map((i) => i.Id))).toEqual(['d1']);
    expect(await searches()).toEqual([]);
    expect(useRecentSearches.getState().terms).toEqual([]);
  });

  it('falls back to the downloads when the server search fails for the network', async () => {
    putRecord(downloadRecord('d1', { state: 'completed', item: { Id: 'd1', Name: 'Abyssal Plain', Type: 'Movie' } }));
    await server.knob('/Items', { drop: true });
    const { result } = renderHook(() => useSearchResults('abys', 'all'), { wrapper });
    await waitFor(() => expect(result.current.fromDownloads).toBe(true));
    expect(result.current.sections.flatMap((s) => s.items.map((i) => i.Id))).toEqual(['d1']);
    expect(result.current.error).toBeNull();
    await server.clearKnobs();
  });

  it('shows the error of a failure that is not the network', async () => {
    await server.knob('/Items', { status: 500 });
    const { result } = renderHook(() => useSearchResults('abys', 'all'), { wrapper });
    await waitFor(() => expect(result.current.error).not.toBeNull());
    expect(result.current.fromDownloads).toBe(false);
    await server.clearKnobs();
  });
});

describe('the search query', () => {
  it('keys a term without its blanks and case', () => {
    expect(searchKeys.results({ serverId: 's1', userId: 'u1' }, '  Star Wars ')).toEqual(['jf', 's1', 'u1', 'search', 'star wars']);
  });

  it('sends no search for one letter, and one for a word in any case and blanks', async () => {
    const { result, rerender } = renderHook(({ term }) => useSearchQuery(term), { wrapper, initialProps: { term: 'A' } });
    await waitFor(() => expect(result.current.fetchStatus).toBe('idle'));
    expect(await searches()).toHaveLength(0);

    rerender({ term: 'Abyss' });
    await waitFor(() => expect(result.current.data?.map((item) => item.Name)).toContain('The Abyss'));
    rerender({ term: '  abyss ' });
    await waitFor(() => expect(result.current.isFetching).toBe(false));
    expect(await searches()).toHaveLength(1);
  });
});
