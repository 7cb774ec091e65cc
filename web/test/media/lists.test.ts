// What the client reads from the download records: local addresses, which copy plays, the
// downloaded children of a container, the per-server sections and the search.
import {
  buildLists,
  buildServerSections,
  chooseMedia,
  downloadedChildrenOf,
  fileUri,
  localImageUri,
  localMediaUri,
  searchDownloads,
} from '@/media/lists';
import type { DownloadCollection, DownloadRecord } from '@/media/records';
import { downloadRecord } from '../support/download-record';

const BASE = 'asset://localhost/%2FUsers%2Fme%2Fdata';
const done = (id: string, change: Partial<DownloadRecord> = {}) =>
  downloadRecord(id, { state: 'completed', mediaFile: 'media.mp4', bytesDone: 1000, completedAt: 1, ...change });
const byId = (...records: DownloadRecord[]) => Object.fromEntries(records.map((r) => [r.itemId, r]));

test.each([
  [BASE, 'downloads/abc/media.mp4', `${BASE}/downloads/abc/media.mp4`],
  [`${BASE}/`, '/downloads/abc/media.mp4', `${BASE}/downloads/abc/media.mp4`],
  ['file:///home/me/data/', 'downloads/a b/x.vtt', 'file:///home/me/data/downloads/a b/x.vtt'],
  ['/home/me/data', 'downloads/abc/media.mp4', 'file:///home/me/data/downloads/abc/media.mp4'],
])('fileUri(%s, %s) is %s', (base, path, uri) => {
  expect(fileUri(base, path)).toBe(uri);
});

test('only a completed download of the signed-in server (or with nobody signed in) plays from its file', () => {
  const remote = () => 'https://server/stream';
  expect(localMediaUri(downloadRecord('a', { state: 'downloading', mediaFile: 'media.mp4' }), BASE)).toBeNull();
  expect(localMediaUri(done('a', { mediaFile: '' }), BASE)).toBeNull();
  expect(chooseMedia(done('a', { serverId: 'A' }), BASE, 'A', remote)).toMatchObject({ kind: 'local', uri: `${BASE}/downloads/a/media.mp4` });
  expect(chooseMedia(done('a', { serverId: 'A' }), BASE, 'B', remote)).toEqual({ kind: 'remote', uri: 'https://server/stream' });
  expect(chooseMedia(done('a', { serverId: 'A' }), BASE, null, remote).kind).toBe('local');
  expect(chooseMedia(done('a'), null, 's1', remote).kind).toBe('remote');
});

test('artwork falls back from one variant to the other', () => {
  const owner = { dir: 'downloads/a', images: { primary: 'primary.jpg' } };
  expect(localImageUri(owner, BASE, 'backdrop')).toBe(`${BASE}/downloads/a/primary.jpg`);
  expect(localImageUri({ ...owner, images: {} }, BASE, 'primary')).toBeNull();
  expect(localImageUri(owner, null, 'primary')).toBeNull();
});

test('the downloaded children of a season are its completed episodes, in the collection order', () => {
  const e1 = done('e1', { sort: 10_001, group: { id: 'show', name: 'Show', type: 'Series' } });
  const e2 = downloadRecord('e2', { state: 'downloading', group: { id: 'show', name: 'Show', type: 'Series' } });
  const e3 = done('e3', { sort: 10_000, group: { id: 'show', name: 'Show', type: 'Series' } });
  const season: DownloadCollection = { id: 'season', serverId: 's1', type: 'Season', name: 'Season 1', item: {}, itemIds: ['e1', 'e2', 'e3'], images: {}, dir: 'downloads/collections/season', createdAt: 0 };
  const state = { records: byId(e1, e2, e3), collections: { season } };
  expect(downloadedChildrenOf(state, 'season')?.map((i) => i.Id)).toEqual(['e1', 'e3']);
  expect(downloadedChildrenOf(state, 'show')?.map((i) => i.Id)).toEqual(['e3', 'e1']);
  expect(downloadedChildrenOf(state, 'nothing')).toBeNull();
});

describe('lists and sections', () => {
  const album = (id: string, n: number, change: Partial<DownloadRecord> = {}) =>
    done(id, { kind: 'audio', sort: n, group: { id: 'alb', name: 'Album', type: 'MusicAlbum' }, item: { Id: id, Name: `Track ${n}`, AlbumPrimaryImageTag: 'tag', AlbumArtist: 'The Testers' }, ...change });
  const records = byId(
    album('t2', 2, { bytesDone: 300, completedAt: 5 }),
    album('t1', 1, { bytesDone: 200, completedAt: 4 }),
    done('m', { serverId: 'B', bytesDone: 5000, completedAt: 9 }),
    downloadRecord('q', { state: 'queued', order: 2, bytesDone: 7 }),
    downloadRecord('p', { state: 'paused', order: 1 }),
  );

  test('in progress by order, groups newest first with the album item built from its tracks', () => {
    const lists = buildLists(records, {});
    expect(lists.inProgress.map((r) => r.itemId)).toEqual(['p', 'q']);
    expect(lists.activeCount).toBe(1);
    expect(lists.appBytes).toBe(5507);
    expect(lists.groups.map((g) => [g.id, g.records.map((r) => r.itemId), g.bytes])).toEqual([
      ['m', ['m'], 5000],
      ['alb', ['t1', 't2'], 500],
    ]);
    expect(lists.groups[1].item).toEqual({ Id: 'alb', Name: 'Album', Type: 'MusicAlbum', AlbumArtist: 'The Testers', ImageTags: { Primary: 'tag' } });
  });

  test('signed in, the own server comes first whatever its size; signed out every server has its own section', () => {
    expect(buildServerSections(records, {}, 's1').map((s) => [s.serverId, s.active, s.count, s.bytes])).toEqual([
      ['s1', true, 2, 500],
      ['B', false, 1, 5000],
    ]);
    expect(buildServerSections(records, {}, null).map((s) => [s.serverId, s.active])).toEqual([
      ['B', false],
      ['s1', false],
    ]);
  });

  test('search needs two letters and finds songs by their artist in any case', () => {
    expect(searchDownloads(records, 't')).toEqual([]);
    expect(searchDownloads(records, ' TEST ').map((i) => i.Id).sort()).toEqual(['t1', 't2']);
    expect(searchDownloads(records, 'track 2').map((i) => i.Id)).toEqual(['t2']);
  });
});
