// The stores against a real Storage-shaped object whose failures the cases switch on.
import { MemoryStorage } from '../support/memory-storage';

type StorageModule = typeof import('@/storage/storage');

let local: MemoryStorage | undefined;

function load(): StorageModule {
  let loaded: StorageModule | undefined;
  jest.isolateModules(() => {
    loaded = require('@/storage/storage');
  });
  return loaded!;
}

beforeEach(() => {
  local = new MemoryStorage();
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: () => local });
});
afterAll(() => {
  delete (globalThis as { localStorage?: Storage }).localStorage;
});

describe('storage', () => {
  it('prefixes keys with the store namespace', () => {
    const { storage, cacheStorage } = load();
    storage.set('accounts', 'a');
    cacheStorage.set('none', 'c');
    expect([...local!.items.keys()].sort()).toEqual(['quillmar-query-cache:none', 'quillmar:accounts']);
    expect(storage.getString('accounts')).toBe('a');
    expect(storage.getString('missing')).toBeUndefined();
  });

  it.each([
    ['missing', () => (local = undefined)],
    ['throwing on access', () => Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: () => { throw new Error('denied'); } })],
    ['refusing reads and writes', () => { local!.failReads = true; local!.failWrites = true; }],
  ])('keeps values for the page when local storage is %s', (_, breakStorage) => {
    breakStorage();
    const { storage, readJson, writeJson } = load();
    writeJson('session.active', { serverId: 's' });
    expect(readJson('session.active', null)).toEqual({ serverId: 's' });
    storage.remove('session.active');
    expect(storage.getString('session.active')).toBeUndefined();
  });

  it('when storage is full, drops the query cache before giving up on a record', () => {
    const { storage, cacheStorage } = load();
    cacheStorage.set('srv.usr', 'x'.repeat(900));
    storage.set('device.id', 'dev');
    local!.quota = 1000;

    storage.set('downloads.records', 'y'.repeat(500));

    expect(local!.items.get('quillmar:downloads.records')).toBe('y'.repeat(500));
    expect(local!.items.has('quillmar-query-cache:srv.usr')).toBe(false);
    expect(local!.items.get('quillmar:device.id')).toBe('dev');
  });

  it('keeps a value in memory when even the emptied store has no room, and the cache never evicts others', () => {
    const { storage, cacheStorage } = load();
    storage.set('accounts', 'a'.repeat(400));
    local!.quota = 500;

    storage.set('downloads.records', 'y'.repeat(600));
    cacheStorage.set('none', 'z'.repeat(200));

    expect(storage.getString('downloads.records')).toBe('y'.repeat(600));
    expect(cacheStorage.getString('none')).toBe('z'.repeat(200));
    expect([...local!.items.keys()]).toEqual(['quillmar:accounts']);
  });

  it('clearAll empties one store only, in local storage and in the fallback map', () => {
    const { storage, cacheStorage } = load();
    storage.set('a', '1');
    cacheStorage.set('a', '2');
    local!.failWrites = true;
    storage.set('b', '3');
    cacheStorage.set('b', '4');
    local!.failWrites = false;

    storage.clearAll();
    expect([storage.getString('a'), storage.getString('b')]).toEqual([undefined, undefined]);
    expect([cacheStorage.getString('a'), cacheStorage.getString('b')]).toEqual(['2', '4']);

    storage.set('a', '5');
    cacheStorage.clearAll();
    expect(storage.getString('a')).toBe('5');
    expect(cacheStorage.getString('a')).toBeUndefined();
  });

  // A store that refuses a write over a value it already holds: the newer value must win on
  // every read, and the older one must not outlive the page.
  it.each([
    ['a secret in the main store, with a cache to evict', 'quillmar', true],
    ['a secret in the main store, nothing to evict', 'quillmar', false],
    ['the cache itself', 'quillmar-query-cache', false],
  ])('reads back the newest write after a refused overwrite: %s', (_, namespace, withCache) => {
    const module = load();
    const store = namespace === 'quillmar' ? module.storage : module.cacheStorage;
    store.set('token.srv.usr', 'revoked');
    if (withCache) module.cacheStorage.set('srv.usr', 'c'.repeat(50));
    local!.quota = 100;

    store.set('token.srv.usr', 'reissued'.repeat(20));
    expect(store.getString('token.srv.usr')).toBe('reissued'.repeat(20));
    expect(local!.items.has(`${namespace}:token.srv.usr`)).toBe(false);

    // A later write that fits goes to storage and is what reads back, here and after a reload.
    store.set('token.srv.usr', 'third');
    expect(store.getString('token.srv.usr')).toBe('third');
    const reloaded = load();
    expect((namespace === 'quillmar' ? reloaded.storage : reloaded.cacheStorage).getString('token.srv.usr')).toBe('third');
  });

  it('answers the fallback for text that is not JSON', () => {
    const { storage, readJson } = load();
    storage.set('library.filters', '{not json');
    expect(readJson('library.filters', { sort: 'name' })).toEqual({ sort: 'name' });
  });
});
