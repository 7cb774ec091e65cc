// The download records' store and its loader, against an in-memory Storage and fake timers.
import { MemoryStorage } from '../support/memory-storage';
import { downloadRecord } from '../support/download-record';
import type { DownloadCollection, DownloadRecord } from '@/media/records';

type RecordsModule = typeof import('@/media/records');

const KEY = 'quillmar:downloads.records';
let local: MemoryStorage;

function load(stored?: unknown): RecordsModule {
  if (stored !== undefined) local.items.set(KEY, typeof stored === 'string' ? stored : JSON.stringify(stored));
  let loaded: RecordsModule | undefined;
  jest.isolateModules(() => {
    loaded = require('@/media/records');
  });
  return loaded!;
}

const stored = () => JSON.parse(local.items.get(KEY) ?? 'null');

const record = downloadRecord;

function collection(id: string, itemIds: string[]): DownloadCollection {
  return { id, serverId: 's1', type: 'MusicAlbum', name: id, item: { Id: id }, itemIds, images: {}, dir: `downloads/collections/${id}`, createdAt: 5 };
}

const snapshot = (records: DownloadRecord[], collections: DownloadCollection[] = []) => ({
  schemaVersion: 2,
  records: Object.fromEntries(records.map((r) => [r.itemId, r])),
  collections: Object.fromEntries(collections.map((c) => [c.id, c])),
});

beforeEach(() => {
  local = new MemoryStorage();
  Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: () => local });
  jest.useFakeTimers();
});
afterEach(() => {
  jest.useRealTimers();
});
afterAll(() => {
  delete (globalThis as { localStorage?: Storage }).localStorage;
});

describe('loading', () => {
  it('loads a record left downloading as queued at rest, and drops a cancelled one', () => {
    const { downloadsState } = load(
      snapshot(
        [record('a', { state: 'downloading', speed: 5000, progressAt: 99, bytesDone: 40 }), record('b', { state: 'cancelled' }), record('c', { state: 'paused', speed: 7 })],
        [collection('album', ['a', 'c'])],
      ),
    );
    const { records, collections } = downloadsState();
    expect(Object.keys(records).sort()).toEqual(['a', 'c']);
    expect(records.a).toMatchObject({ state: 'queued', speed: 0, progressAt: null, bytesDone: 40 });
    expect(records.c).toMatchObject({ state: 'paused', speed: 0 });
    expect(collections.album.itemIds).toEqual(['a', 'c']);
    expect(downloadsState().documentsDir).toBeNull();
  });

  it.each([
    ['a later layout', { schemaVersion: 3, records: { a: record('a') }, collections: {} }],
    ['no layout version', { records: { a: record('a') } }],
    ['a number', 42],
    ['text that is not JSON', '{"schemaVersion": 2, "records": '],
    ['null', null],
  ])('loads %s as an empty store', (_, value) => {
    const { downloadsState } = load(value);
    expect(downloadsState().records).toEqual({});
    expect(downloadsState().collections).toEqual({});
  });

  // A list that is not read whole may have lost the records of downloads still on disk: the load
  // says so, so that no folder is cleared, and keeps the stored text aside under a key of its own.
  const UNREADABLE = 'quillmar:downloads.records.unreadable';
  it.each([
    ['the current layout, a cancelled record left out', snapshot([record('a'), record('b', { state: 'cancelled' })]), true],
    ['the first layout, every record converted', [{ schemaVersion: 1, itemId: 'abc', serverId: 's', state: 'done', localPath: '/d/downloads/abc/media.mp4' }], true],
    ['text cut in half', JSON.stringify(snapshot([record('a'), record('b')])).slice(0, 60), false],
    ['a later layout', { schemaVersion: 3, records: { a: record('a') }, collections: {} }, false],
    ['a number', 42, false],
    ['null', null, false],
    ['one record of another shape', { ...snapshot([record('a')]), records: { a: record('a'), b: { ...record('b'), item: 'x' } } }, false],
    ['one collection of another shape', { ...snapshot([record('a')]), collections: { c: { id: 'c' } } }, false],
    ['records that are not a map', { schemaVersion: 2, records: [record('a')], collections: {} }, false],
    ['a first-layout entry that cannot be converted', [{ schemaVersion: 1, itemId: '', serverId: 's' }], false],
  ])('%s: read whole is %s', (_, value, whole) => {
    const { recordsLoad } = load(value);
    expect(recordsLoad.whole).toBe(whole);
    expect(recordsLoad.keptAside).toBe(whole ? null : 'downloads.records.unreadable');
    if (!whole) expect(local.items.get(UNREADABLE)).toBe(typeof value === 'string' ? value : JSON.stringify(value));
    else expect(local.items.has(UNREADABLE)).toBe(false);
  });

  // No value at all may be a web view whose storage was lost while downloads stayed on disk.
  it('nothing stored: not read whole, and nothing kept aside', () => {
    const { recordsLoad } = load(undefined);
    expect(recordsLoad).toEqual({ whole: false, keptAside: null });
    expect(local.items.has(UNREADABLE)).toBe(false);
  });

  it('keeps an unreadable list aside once, reports it once, and never writes over what it kept', () => {
    const cut = JSON.stringify(snapshot([record('a'), record('b')])).slice(0, 80);
    const first = load(cut);
    expect(first.recordsLoad.keptAside).toBe('downloads.records.unreadable');
    // Started again on the same damaged list: kept already, so neither kept nor reported again.
    const again = load();
    expect(again.recordsLoad).toEqual({ whole: false, keptAside: null });
    // A new download overwrites the list itself; what was kept aside stays.
    again.putRecord(record('c'));
    expect(Object.keys(stored().records)).toEqual(['c']);
    expect(local.items.get(UNREADABLE)).toBe(cut);
    // Another damage later goes under the next key.
    const other = cut.slice(0, 40);
    const later = load(other);
    expect(later.recordsLoad.keptAside).toBe('downloads.records.unreadable.2');
    expect([local.items.get(UNREADABLE), local.items.get(`${UNREADABLE}.2`)]).toEqual([cut, other]);
  });

  it('keeps only records and collections of the current shape', () => {
    const { downloadsState } = load({
      schemaVersion: 2,
      records: {
        good: record('good'),
        old: { ...record('old'), schemaVersion: 1 },
        noItem: { ...record('noItem'), item: null },
        noDir: { ...record('noDir'), dir: 7 },
        noState: { ...record('noState'), state: undefined },
        noGroup: { ...record('noGroup'), group: undefined },
        groupWithoutId: { ...record('groupWithoutId'), group: { name: 'x', type: 'Single' } },
        text: 'x',
      },
      collections: { good: collection('good', ['good']), noIds: { ...collection('noIds', []), itemIds: 'good' }, noItem: { ...collection('noItem', []), item: 'x' } },
    });
    expect(Object.keys(downloadsState().records)).toEqual(['good']);
    expect(Object.keys(downloadsState().collections)).toEqual(['good']);
  });

  it('converts the first layout, bare or under records, in list order', () => {
    const first = [
      { schemaVersion: 1, itemId: 'abc', serverId: 's', title: 'Film', state: 'done', localPath: 'file:///home/u/data/downloads/abc/media.mp4', bytesTotal: 9, bytesDone: 9, createdAt: '2024-01-02T03:04:05Z' },
      { schemaVersion: 1, itemId: 'gone', serverId: 's', state: 'done', bytesDone: 3 },
      { schemaVersion: 2, itemId: 'skip', serverId: 's', state: 'done' },
      { schemaVersion: 1, itemId: '', serverId: 's', state: 'queued' },
      { schemaVersion: 1, itemId: 'noserver', state: 'queued' },
      { schemaVersion: 1, itemId: 'run', serverId: 's', state: 'downloading' },
      { schemaVersion: 1, itemId: 'odd', serverId: 's', state: 'exploded', createdAt: 77 },
    ];
    for (const value of [first, { schemaVersion: 1, records: first }]) {
      local = new MemoryStorage();
      const { records, collections } = load(value).downloadsState();
      expect(collections).toEqual({});
      expect(Object.keys(records).sort()).toEqual(['abc', 'gone', 'odd', 'run']);
      expect(records.abc).toMatchObject({
        state: 'completed', dir: 'downloads/abc', mediaFile: 'media.mp4', error: null, order: 0, bytesTotal: 9,
        createdAt: Date.parse('2024-01-02T03:04:05Z'), completedAt: Date.parse('2024-01-02T03:04:05Z'),
        item: { Id: 'abc', Name: 'Film', ServerId: 's' }, group: { id: 'abc', name: 'Film', type: 'Single' },
        userId: '', kind: 'video', method: 'original', mediaSourceId: 'abc', schemaVersion: 2,
      });
      expect(records.gone).toMatchObject({ state: 'failed', error: 'Download again', dir: 'downloads/gone', mediaFile: '', order: 1, bytesTotal: null, bytesDone: 3, completedAt: null, item: { Name: 'Download' } });
      expect(records.run).toMatchObject({ state: 'queued', order: 5, createdAt: 0 });
      expect(records.odd).toMatchObject({ state: 'failed', error: null, createdAt: 77 });
    }
  });

  // Removing a download removes its folder; a folder that is not one download's own would take
  // the others with it.
  it.each([
    ['downloads', 'downloads/x1'],
    ['', 'downloads/x1'],
    ['downloads/', 'downloads/x1'],
    ['downloads/collections', 'downloads/x1'],
    ['downloads/.', 'downloads/x1'],
    ['downloads/..', 'downloads/x1'],
    ['downloads/a/b', 'downloads/x1'],
    ['/downloads/x1', 'downloads/x1'],
    ['other/x1', 'downloads/x1'],
    ['downloads/x1', 'downloads/x1'],
    ['downloads/older name', 'downloads/older name'],
  ])('a stored folder %j loads as %j', (dir, expected) => {
    const { downloadsState } = load(snapshot([record('x1', { dir })]));
    expect(downloadsState().records.x1.dir).toBe(expected);
  });

  it.each([
    ['/data/downloads/media.mp4', 'downloads/x1', 'media.mp4'],
    ['/data/downloads/collections/media.mp4', 'downloads/x1', 'media.mp4'],
    ['/data/downloads/a/b/media.mp4', 'downloads/x1', 'media.mp4'],
    ['/data/downloads/other/media.mkv', 'downloads/other', 'media.mkv'],
    ['/elsewhere/film.mp4', 'downloads/x1', 'film.mp4'],
  ])('a first-layout path %j gives the folder %j', (localPath, dir, file) => {
    const { downloadsState } = load([{ schemaVersion: 1, itemId: 'x1', serverId: 's', state: 'done', localPath }]);
    expect(downloadsState().records.x1).toMatchObject({ dir, mediaFile: file, state: 'completed' });
  });

  it('gives a collection stored with another folder its own', () => {
    const { downloadsState } = load(snapshot([record('a')], [{ ...collection('c1', ['a']), dir: 'downloads' }]));
    expect(downloadsState().collections.c1.dir).toBe('downloads/collections/c1');
  });
});

describe('writing', () => {
  it('writes the whole snapshot at once for a put, and nothing for a patch that changes nothing', () => {
    const { putRecord, patchRecord } = load();
    putRecord(record('a'));
    expect(stored()).toEqual(snapshot([record('a')]));
    const writes = local.writes;
    const same = patchRecord('a', (r) => r);
    expect(same).toEqual(record('a'));
    expect(patchRecord('missing', (r) => ({ ...r, order: 3 }))).toBeNull();
    jest.advanceTimersByTime(5000);
    expect(local.writes).toBe(writes);
    expect(patchRecord('a', (r) => ({ ...r, order: 3 }))?.order).toBe(3);
    expect(stored().records.a.order).toBe(3);
  });

  it('joins progress updates within 2 s into one write, which an immediate write takes along', () => {
    const { putRecord, patchRecord, downloadsState } = load();
    putRecord(record('a', { state: 'downloading' }));
    const before = local.writes;
    for (let i = 1; i <= 10; i++) {
      patchRecord('a', (r) => ({ ...r, bytesDone: i * 100 }), false);
      jest.advanceTimersByTime(150);
    }
    expect(local.writes).toBe(before);
    jest.advanceTimersByTime(2000);
    expect(local.writes).toBe(before + 1);
    expect(stored().records.a.bytesDone).toBe(1000);

    patchRecord('a', (r) => ({ ...r, bytesDone: 1100 }), false);
    patchRecord('a', (r) => ({ ...r, state: 'paused' }));
    expect(local.writes).toBe(before + 2);
    expect(stored().records.a).toMatchObject({ bytesDone: 1100, state: 'paused' });
    jest.advanceTimersByTime(5000);
    expect(local.writes).toBe(before + 2);
    expect(downloadsState().records.a.state).toBe('paused');
  });

  it('drops a collection with its last record, and keeps one with records left', () => {
    const { putRecord, putCollection, dropRecord, dropCollection, downloadsState } = load();
    putRecord(record('a'));
    putRecord(record('b'));
    putRecord(record('c'));
    putCollection(collection('ab', ['a', 'b']));
    putCollection(collection('bc', ['b', 'c', 'gone']));
    dropRecord('b');
    expect(downloadsState().collections.ab.itemIds).toEqual(['a']);
    expect(downloadsState().collections.bc.itemIds).toEqual(['c']);
    dropRecord('a');
    expect(Object.keys(downloadsState().collections)).toEqual(['bc']);
    expect(Object.keys(stored().collections)).toEqual(['bc']);
    dropCollection('bc');
    expect(stored()).toEqual(snapshot([record('c')]));
  });
});

describe('status', () => {
  it('summarises records and collections', () => {
    const { putRecord, putCollection, statusOf, recordStatus } = load();
    putRecord(record('done', { state: 'completed', bytesDone: 10, bytesTotal: 10 }));
    putRecord(record('half', { state: 'paused', bytesDone: 50, bytesTotal: 100 }));
    putRecord(record('third', { state: 'downloading', bytesDone: 1, bytesTotal: 3 }));
    putRecord(record('off', { state: 'cancelled' }));
    putCollection(collection('album', ['done', 'half']));
    putCollection(collection('mixed', ['half', 'third', 'off']));
    putCollection(collection('cancelled', ['off', 'missing']));
    putCollection(collection('finished', ['done', 'off']));
    expect(statusOf('album')).toEqual({ state: 'paused', progress: 0.75 });
    expect(statusOf('mixed')).toEqual({ state: 'downloading', progress: 0.42 });
    expect(statusOf('cancelled')).toEqual({ state: 'none' });
    expect(statusOf('finished')).toEqual({ state: 'completed' });
    expect(statusOf('nothing')).toEqual({ state: 'none' });
    expect(statusOf('third')).toEqual({ state: 'downloading', progress: 0.33 });
    expect(statusOf('off')).toEqual({ state: 'none' });
    expect(recordStatus(record('x', { state: 'failed' }))).toEqual({ state: 'failed', progress: 0 });
  });
});
