// The persisted cache over a Storage-shaped object that throws like a full store past a size.
import { QueryClient } from '@tanstack/react-query';
import { persistQueryClientRestore, persistQueryClientSave } from '@tanstack/react-query-persist-client';

import { CACHE_BUSTER, CACHE_MAX_AGE, clearQueryCache, createQueryClient, dropOtherScopes } from '@/query/client';
import { viewKeys } from '@/media/queries/views';
import type { CacheScope } from '@/query/scope';
import { searchKeys } from '@/search/queries';
import { persisterFor, SCROLL_QUIET_MS, WRITE_THROTTLE_MS } from '@/query/persist';
import { persistOptionsFor } from '@/query/QueryCacheProvider';
import { cacheStorage, keys, storage } from '@/storage';

import { MemoryStorage } from '../support/memory-storage';

const A: CacheScope = { serverId: 's1', userId: 'alice' };
const B: CacheScope = { serverId: 's1', userId: 'bob' };
const NOW = Date.UTC(2026, 0, 10);
let local: MemoryStorage;
let clients: QueryClient[] = [];
// The persist package carries its own copy of the query core; the client is the same at run time.
type PersistClient = Parameters<typeof persistQueryClientSave>[0]['queryClient'];
const asPersisted = (made: QueryClient) => made as unknown as PersistClient;

function client(): QueryClient {
  const made = createQueryClient();
  clients.push(made);
  return made;
}

/** Saves the account's entries and lets the throttle window pass. */
async function save(queryClient: QueryClient, scope: CacheScope) {
  const { persister, buster, dehydrateOptions } = persistOptionsFor(scope);
  await persistQueryClientSave({ queryClient: asPersisted(queryClient), persister, buster, dehydrateOptions });
  jest.advanceTimersByTime(WRITE_THROTTLE_MS);
}

async function restore(scope: CacheScope, buster = CACHE_BUSTER) {
  const queryClient = client();
  const { persister, maxAge } = persistOptionsFor(scope);
  await persistQueryClientRestore({ queryClient: asPersisted(queryClient), persister, maxAge, buster });
  return queryClient;
}

const stored = (scope: CacheScope) => local.getItem(`quillmar-query-cache:rq.${scope.serverId}.${scope.userId}`);

beforeEach(() => {
  jest.useFakeTimers({ now: NOW });
  local = new MemoryStorage();
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: () => local });
  storage.clearAll();
  cacheStorage.clearAll();
});
afterEach(() => {
  clearQueryCache(createQueryClient());
  for (const made of clients) made.clear();
  clients = [];
  jest.useRealTimers();
});
afterAll(() => {
  delete (globalThis as { localStorage?: Storage }).localStorage;
});

describe('persisted cache', () => {
  it('restores an account\'s entries, but not its searches, with the buster and time', async () => {
    const first = client();
    first.setQueryData(viewKeys.views(A), [{ Id: 'v' }]);
    first.setQueryData(searchKeys.results(A, 'star'), [{ Id: 'hit' }]);
    await save(first, A);

    const record = JSON.parse(stored(A)!);
    expect(record).toMatchObject({ buster: CACHE_BUSTER, timestamp: NOW });
    const again = await restore(A);
    expect(again.getQueryData(viewKeys.views(A))).toEqual([{ Id: 'v' }]);
    expect(again.getQueryData(searchKeys.results(A, 'star'))).toBeUndefined();
  });

  it.each([
    ['another buster', 0, 'v3'],
    ['an age past seven days', CACHE_MAX_AGE + 1, CACHE_BUSTER],
  ])('discards a text with %s', async (_name, age, buster) => {
    const first = client();
    first.setQueryData(viewKeys.views(A), ['v']);
    await save(first, A);
    jest.setSystemTime(NOW + age);
    const again = await restore(A, buster);
    expect(again.getQueryData(viewKeys.views(A))).toBeUndefined();
    expect(stored(A)).toBeNull();
  });

  it('discards a text kept before answers were checked, which may hold one a screen cannot draw', async () => {
    const first = client();
    first.setQueryData(viewKeys.views(A), 'Items were a text');
    await save(first, A);
    const text = JSON.parse(stored(A)!);
    local.setItem(`quillmar-query-cache:rq.${A.serverId}.${A.userId}`, JSON.stringify({ ...text, buster: 'v1' }));
    const again = await restore(A);
    expect(again.getQueryData(viewKeys.views(A))).toBeUndefined();
    expect(stored(A)).toBeNull();
  });

  it('keeps a text just inside seven days', async () => {
    const first = client();
    first.setQueryData(viewKeys.views(A), ['v']);
    await save(first, A);
    jest.setSystemTime(NOW + CACHE_MAX_AGE - 1000);
    expect((await restore(A)).getQueryData(viewKeys.views(A))).toEqual(['v']);
  });

  it.each([
    ['not JSON', '{"timestamp":'],
    ['no timestamp', '{"buster":"v1","clientState":{"queries":[],"mutations":[]}}'],
  ])('removes a stored text with %s and starts empty', async (_name, text) => {
    local.setItem('quillmar-query-cache:rq.s1.alice', text);
    const again = await restore(A);
    expect(again.getQueryCache().getAll()).toHaveLength(0);
    expect(stored(A)).toBeNull();
  });

  it('writes at most once per throttle window, the last state winning', () => {
    const persister = persisterFor(A);
    const state = (n: number) => ({ buster: 'v1', timestamp: n, clientState: { queries: [], mutations: [] } });
    persister.persistClient(state(1));
    jest.advanceTimersByTime(WRITE_THROTTLE_MS - 1);
    persister.persistClient(state(2));
    expect(stored(A)).toBeNull();
    jest.advanceTimersByTime(1);
    expect(JSON.parse(stored(A)!).timestamp).toBe(2);
    expect(local.writes).toBe(1);
    persister.persistClient(state(3));
    expect(JSON.parse(stored(A)!).timestamp).toBe(2);
    jest.advanceTimersByTime(WRITE_THROTTLE_MS);
    expect(JSON.parse(stored(A)!).timestamp).toBe(3);
  });

  it('holds a due write while the page scrolls, until it has been still for a while', () => {
    // The page's last scroll outlives the test: made an hour before the other tests' clock, it
    // holds none of their writes.
    jest.setSystemTime(NOW - 3_600_000);
    const persister = persisterFor(A);
    persister.persistClient({ buster: 'v1', timestamp: 1, clientState: { queries: [], mutations: [] } });
    jest.advanceTimersByTime(WRITE_THROTTLE_MS - 100);
    document.body.dispatchEvent(new Event('scroll'));
    jest.advanceTimersByTime(100);
    expect(stored(A)).toBeNull();
    // A scroll of some inner list (scroll events do not bubble) holds it too.
    jest.advanceTimersByTime(SCROLL_QUIET_MS - 200);
    const list = document.body.appendChild(document.createElement('div'));
    list.dispatchEvent(new Event('scroll'));
    list.remove();
    jest.advanceTimersByTime(SCROLL_QUIET_MS - 1);
    expect(stored(A)).toBeNull();
    jest.advanceTimersByTime(1);
    expect(JSON.parse(stored(A)!).timestamp).toBe(1);
  });

  it('removing the text also drops a write still waiting in the window', () => {
    const persister = persisterFor(A);
    persister.persistClient({ buster: 'v1', timestamp: 1, clientState: { queries: [], mutations: [] } });
    persister.removeClient();
    jest.advanceTimersByTime(WRITE_THROTTLE_MS);
    expect(stored(A)).toBeNull();
  });

  it('keeps two accounts on one server apart', async () => {
    const shared = client();
    shared.setQueryData(viewKeys.views(A), ['alice']);
    shared.setQueryData(viewKeys.views(B), ['bob']);
    await save(shared, A);
    await save(shared, B);

    const asBob = await restore(B);
    expect(asBob.getQueryData(viewKeys.views(B))).toEqual(['bob']);
    expect(asBob.getQueryData(viewKeys.views(A))).toBeUndefined();
    expect((await restore(A)).getQueryData(viewKeys.views(A))).toEqual(['alice']);

    dropOtherScopes(B, shared);
    expect(shared.getQueryData(viewKeys.views(A))).toBeUndefined();
    expect(shared.getQueryData(viewKeys.views(B))).toEqual(['bob']);
    dropOtherScopes(null, shared);
    expect(shared.getQueryCache().getAll()).toHaveLength(0);
  });

  it('clearQueryCache empties memory and every stored text, pending writes included', async () => {
    const shared = client();
    shared.setQueryData(viewKeys.views(A), ['alice']);
    await save(shared, A);
    persisterFor(B).persistClient({ buster: 'v1', timestamp: 1, clientState: { queries: [], mutations: [] } });
    storage.set(keys.accounts, 'accounts');
    clearQueryCache(shared);
    jest.advanceTimersByTime(WRITE_THROTTLE_MS);
    expect(shared.getQueryCache().getAll()).toHaveLength(0);
    expect([...local.items.keys()]).toEqual(['quillmar:accounts']);
  });
});

describe('a full page storage', () => {
  const C: CacheScope = { serverId: 's2', userId: 'carol' };
  const records = () => [keys.accounts, keys.token('s1', 'alice'), keys.downloadsRecords].map((key) => local.getItem(`quillmar:${key}`));

  async function saveSized(scope: CacheScope, size: number, at: number) {
    jest.setSystemTime(at);
    const made = client();
    made.setQueryData(viewKeys.views(scope), 'x'.repeat(size));
    await save(made, scope);
  }

  beforeEach(() => {
    storage.set(keys.accounts, 'a'.repeat(100));
    storage.set(keys.token('s1', 'alice'), 't'.repeat(100));
    storage.set(keys.downloadsRecords, 'd'.repeat(100));
  });

  it('makes room from the other accounts\' texts, oldest first, and never from other records', async () => {
    await saveSized(B, 1000, NOW);
    await saveSized(A, 1000, NOW + 1000);
    // Room for the records and two texts of this size, not three.
    local.quota = 300 + 2 * stored(B)!.length + 10;
    await saveSized(C, 1000, NOW + 2000);

    expect(stored(C)).not.toBeNull();
    expect(stored(B)).toBeNull();
    expect(stored(A)).not.toBeNull();
    expect(records()).toEqual(['a'.repeat(100), 't'.repeat(100), 'd'.repeat(100)]);
  });

  it('a text that fits nowhere stays in memory without a throw, costing no record', async () => {
    await saveSized(A, 1000, NOW);
    local.quota = 300 + stored(A)!.length + 10;
    await expect(saveSized(C, 5000, NOW + 1000)).resolves.toBeUndefined();
    expect(stored(C)).toBeNull();
    expect(records()).toEqual(['a'.repeat(100), 't'.repeat(100), 'd'.repeat(100)]);
    expect((await restore(C)).getQueryData(viewKeys.views(C))).toBe('x'.repeat(5000));
  });

  it('an account written after the cache filled the storage still reaches it', async () => {
    await saveSized(A, 1000, NOW);
    local.quota = 300 + stored(A)!.length;
    storage.set(keys.accounts, 'b'.repeat(300));
    expect(local.getItem('quillmar:accounts')).toBe('b'.repeat(300));
  });
});
