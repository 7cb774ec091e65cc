// Recognising a reinstalled server's downloads among the items its new install lists. The new
// install's items are `/Items` answers as Jellyfin gives them with the fields ProviderIds and Path.
import type { Item } from '@/api/calls';
import type { DownloadCollection, DownloadRecord } from '@/media/records';
import { buildIndex, matchItem, relinkDownloads, remapOutbox } from '@/downloads/relink';
import type { OutboxEntry } from '@/offline/outbox';
import { downloadRecord } from '../support/download-record';

const OLD = 'old0000000000000000000000000000';
const NEW = 'new0000000000000000000000000000';
const to = { serverId: NEW, userId: 'u2' };

const answer = (items: Item[]) => ({ Items: items, TotalRecordCount: items.length, StartIndex: 0 });

// Episodes of one series in two seasons, and a home video; ids, paths and one name changed.
const northern = answer([
  { Id: 'n-e1', Name: 'Pilot', Type: 'Episode', SeriesName: 'Northern Lights', ParentIndexNumber: 1, IndexNumber: 1, SeriesId: 'n-ser', SeasonId: 'n-s1', ParentId: 'n-s1', ProviderIds: { Tvdb: '1001' }, Path: '/media/tv/NL/S01E01.mkv' },
  { Id: 'n-e2', Name: 'Second', Type: 'Episode', SeriesName: 'Northern Lights', ParentIndexNumber: 1, IndexNumber: 2, SeriesId: 'n-ser', SeasonId: 'n-s1', ParentId: 'n-s1', ProviderIds: {}, Path: '/media/tv/NL/S01E02.mkv' },
  { Id: 'n-e3', Name: 'Third', Type: 'Episode', SeriesName: 'Northern Lights', ParentIndexNumber: 2, IndexNumber: 1, SeriesId: 'n-ser', SeasonId: 'n-s2', ParentId: 'n-s2', ProviderIds: {}, Path: '/media/tv/NL/S02E01.mkv' },
  { Id: 'n-e4', Name: 'Fourth', Type: 'Episode', SeriesName: 'Northern Lights', ParentIndexNumber: 2, IndexNumber: 2, SeriesId: 'n-ser', SeasonId: 'n-s2', ParentId: 'n-s2', ProviderIds: {}, Path: '/media/tv/NL/S02E02.mkv' },
  // Found by its path only: the scan gave it another name on the new install.
  { Id: 'n-v1', Name: 'Birthday (2019)', Type: 'Video', ProviderIds: {}, Path: '/media/home/birthday.mp4' },
  // Two different films the name key cannot tell apart.
  { Id: 'n-m1', Name: 'Heat', Type: 'Movie', ProductionYear: 1995, ProviderIds: {}, Path: '/media/films/a/Heat.mkv' },
  { Id: 'n-m2', Name: 'Heat', Type: 'Movie', ProductionYear: 1995, ProviderIds: {}, Path: '/media/films/b/Heat.mkv' },
]);

const episode = (id: string, season: number, index: number, name: string, change: Partial<Item> = {}): Item => ({
  Id: id, Name: name, Type: 'Episode', SeriesName: 'Northern Lights', ParentIndexNumber: season, IndexNumber: index,
  SeriesId: 'o-ser', SeasonId: `o-s${season}`, ParentId: `o-s${season}`, ...change,
});

describe('matchItem against a new install', () => {
  const index = buildIndex(northern.Items);
  it.each<[string, Item, { id: string; level: string } | null]>([
    ['a TVDB id survives a changed path, even onto the old path of another item', episode('o-e1', 1, 1, 'Pilot', { ProviderIds: { Tvdb: ' 1001 ' }, Path: '/media/tv/NL/S01E02.mkv' }), { id: 'n-e1', level: 'provider' }],
    ['an unknown TVDB id falls back to the name', episode('o-e1', 1, 1, 'pilot ', { ProviderIds: { Tvdb: '9999' } }), { id: 'n-e1', level: 'name' }],
    ['a home video without provider ids matches by path', { Id: 'o-v1', Name: 'birthday', Type: 'Video', Path: ' /media/home/birthday.mp4 ' }, { id: 'n-v1', level: 'path' }],
    ['a path of another type is not the same item', { Id: 'o-v1', Name: 'birthday', Type: 'Movie', Path: '/media/home/birthday.mp4' }, null],
    ['a name key two items share matches nothing', { Id: 'o-m1', Name: 'Heat', Type: 'Movie', ProductionYear: 1995 }, null],
    ['a shared name key still lets the path decide', { Id: 'o-m1', Name: 'Heat', Type: 'Movie', ProductionYear: 1995, Path: '/media/films/b/Heat.mkv' }, { id: 'n-m2', level: 'path' }],
    ['the episode number is part of the name key', episode('o-e9', 1, 9, 'Pilot'), null],
  ])('%s', (_, item, expected) => {
    expect(matchItem(item, index)).toEqual(expected);
  });
});

const rec = (itemId: string, item: Item, change: Partial<DownloadRecord> = {}) =>
  downloadRecord(itemId, { serverId: OLD, userId: 'u1', item, group: { id: 'o-ser', name: 'Northern Lights', type: 'Series' }, ...change });

const season = (id: string, itemIds: string[], change: Partial<DownloadCollection> = {}): DownloadCollection => ({
  id, serverId: OLD, type: 'Season', name: id, item: { Id: id, Type: 'Season' }, itemIds, images: { primary: 'primary.jpg' },
  dir: `downloads/collections/${id}`, createdAt: 1, ...change,
});

const oldEpisodes = {
  'o-e1': rec('o-e1', episode('o-e1', 1, 1, 'Pilot', { ProviderIds: { Tvdb: '1001' } })),
  'o-e2': rec('o-e2', episode('o-e2', 1, 2, 'Second')),
  'o-e3': rec('o-e3', episode('o-e3', 2, 1, 'Third')),
  'o-e4': rec('o-e4', episode('o-e4', 2, 2, 'Fourth')),
  // Gone from the new install.
  'o-e5': rec('o-e5', episode('o-e5', 2, 3, 'Fifth')),
};

function relink(records: Record<string, DownloadRecord>, collections: Record<string, DownloadCollection>, items = northern.Items) {
  return relinkDownloads(records, collections, buildIndex(items), { serverId: OLD }, to);
}

const summary = (collections: Record<string, DownloadCollection>) =>
  Object.fromEntries(Object.entries(collections).map(([key, c]) => [key, `${c.serverId === NEW ? 'new' : 'old'} ${c.id} ${c.itemIds.join(',')}`]));

describe('relinkDownloads', () => {
  it('moves matched records onto the new ids with the new containers, and leaves the rest', () => {
    const { records, moved, total } = relink(oldEpisodes, {});
    expect(total).toBe(5);
    expect(moved).toEqual({ 'o-e1': 'n-e1', 'o-e2': 'n-e2', 'o-e3': 'n-e3', 'o-e4': 'n-e4' });
    expect(Object.keys(records).sort()).toEqual(['n-e1', 'n-e2', 'n-e3', 'n-e4', 'o-e5']);
    const first = records['n-e1'];
    expect([first.itemId, first.serverId, first.userId, first.dir, first.group.id]).toEqual(['n-e1', NEW, 'u2', 'downloads/o-e1', 'n-ser']);
    expect(first.item).toMatchObject({ Id: 'n-e1', ServerId: NEW, SeriesId: 'n-ser', SeasonId: 'n-s1', ParentId: 'n-s1', Name: 'Pilot' });
    expect(records['o-e5']).toBe(oldEpisodes['o-e5']);
  });

  it.each<[string, Record<string, DownloadCollection>, Record<string, string>]>([
    [
      'two seasons of one series each go under their own new season',
      { 'o-s1': season('o-s1', ['o-e1', 'o-e2']), 'o-s2': season('o-s2', ['o-e3', 'o-e4']) },
      { 'n-s1': 'new n-s1 n-e1,n-e2', 'n-s2': 'new n-s2 n-e3,n-e4' },
    ],
    [
      'a season split between moved and unmoved items keeps the rest under the old id',
      { 'o-s2': season('o-s2', ['o-e3', 'o-e4', 'o-e5']) },
      { 'o-s2': 'old o-s2 o-e5', 'n-s2': 'new n-s2 n-e3,n-e4' },
    ],
    [
      'two collections that land in one new season join their lists',
      { 'o-s2': season('o-s2', ['o-e3']), 'o-s2b': season('o-s2b', ['o-e3', 'o-e4']) },
      { 'n-s2': 'new n-s2 n-e3,n-e4' },
    ],
    [
      'a whole series goes under the new series id',
      { 'o-ser': season('o-ser', ['o-e1', 'o-e3'], { type: 'Series' }) },
      { 'n-ser': 'new n-ser n-e1,n-e3' },
    ],
    [
      'a split playlist puts its moved part aside under the old id and the new server',
      { 'o-pl': season('o-pl', ['o-e1', 'o-e5'], { type: 'Playlist' }) },
      { 'o-pl': 'old o-pl o-e5', [`o-pl~${NEW}`]: `new o-pl~${NEW} n-e1` },
    ],
  ])('%s', (_, collections, expected) => {
    const result = relink(oldEpisodes, collections);
    expect(summary(result.collections)).toEqual(expected);
    // The moved collection names its new container and keeps its folder and artwork.
    for (const c of Object.values(result.collections)) {
      if (c.serverId === NEW) expect(c.item.ServerId).toBe(NEW);
      expect(c.images).toEqual({ primary: 'primary.jpg' });
    }
  });

  it('leaves a record where its new place is held by a download of another server or by an earlier match', () => {
    const other = downloadRecord('n-e1', { serverId: 'elsewhere', item: { Id: 'n-e1', Name: 'x', Type: 'Episode' } });
    // Two old records that both come out as the new pilot: only one can be it.
    const twin = rec('o-e1b', episode('o-e1b', 1, 1, 'Pilot'));
    const { records, moved } = relink({ 'n-e1': other, 'o-e1': oldEpisodes['o-e1'], 'o-e2': oldEpisodes['o-e2'] }, {});
    expect(records['n-e1']).toBe(other);
    expect(records['o-e1']).toBe(oldEpisodes['o-e1']);
    expect(moved).toEqual({ 'o-e2': 'n-e2' });

    const both = relink({ 'o-e1': oldEpisodes['o-e1'], 'o-e1b': twin }, {});
    expect(Object.keys(both.records).sort()).toEqual(['n-e1', 'o-e1b']);
    expect(both.records['o-e1b']).toBe(twin);
    expect(both.total).toBe(2);
  });

  it('keeps the ids of an install that gave its items the same ids again', () => {
    const same = northern.Items.map((item) => ({ ...item, Id: item.Id!.replace('n-', 'o-'), SeasonId: item.SeasonId?.replace('n-', 'o-') }));
    const { records, collections } = relink(oldEpisodes, { 'o-s1': season('o-s1', ['o-e1', 'o-e2']) }, same);
    expect(Object.keys(records).sort()).toEqual(['o-e1', 'o-e2', 'o-e3', 'o-e4', 'o-e5']);
    expect(records['o-e1'].serverId).toBe(NEW);
    expect(records['o-e5'].serverId).toBe(OLD);
    expect(summary(collections)).toEqual({ 'o-s1': 'new o-s1 o-e1,o-e2' });
  });
});

describe('remapOutbox', () => {
  const entry = (serverId: string, userId: string, itemId: string, at: number): OutboxEntry => ({
    serverId, userId, itemId, positionTicks: at, runTimeTicks: null, played: false, at, attempts: 0, nextTryAt: 0,
  });
  it('addresses moved items to the new server and keeps the later of two reports that meet', () => {
    const entries = [
      entry(OLD, 'u1', 'o-e1', 5), entry(NEW, 'u2', 'n-e1', 3), entry(OLD, 'u1', 'o-e5', 4),
      entry('elsewhere', 'u1', 'o-e1', 1), entry(NEW, 'u2', 'n-e2', 9), entry(OLD, 'u1', 'o-e2', 2),
    ];
    const out = remapOutbox(entries, OLD, { 'o-e1': 'n-e1', 'o-e2': 'n-e2' }, to);
    expect(out.map((e) => `${e.serverId === NEW ? 'new' : e.serverId === OLD ? 'old' : 'other'} ${e.userId} ${e.itemId} ${e.at}`)).toEqual([
      'new u2 n-e1 5',
      'old u1 o-e5 4',
      'other u1 o-e1 1',
      'new u2 n-e2 9',
    ]);
  });
});
