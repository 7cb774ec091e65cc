// The words and numbers of item views, as tables of items and what they read.
import type { Item } from '@/api/calls';
import {
  artistCounts,
  downloadLabel,
  episodeLabel,
  episodeLine,
  formatClock,
  formatDuration,
  itemHref,
  playedFraction,
  progressBarWidth,
  remainingLabel,
  ringRotations,
  shapeFor,
  shapeForList,
  showsPlayedMark,
  subtitleFor,
  tabGroupOf,
  tileLabel,
  tileSubtitle,
  tileTitle,
  trackLabel,
  trackSubtitle,
  unplayedCount,
  type DownloadStatus,
} from '@/items';

const S = 10_000_000;
// Items as the server sends them, fields it may leave out left out.
type Loose = Record<string, unknown>;
const I = (fields: Loose) => fields as Item;

describe('durations and clocks', () => {
  it.each([
    [0, null, null],
    [-5 * S, null, null],
    [0.4 * S, null, null],
    [42 * S, '42 s', '0:42'],
    [59.6 * S, '1 min', '1:00'],
    [90 * S, '1 min', '1:30'],
    [3599 * S, '59 min', '59:59'],
    [3600 * S, '1 h', '1:00:00'],
    [5400 * S, '1 h 30 min', '1:30:00'],
    [(2 * 3600 + 5 * 60 + 9) * S, '2 h 5 min', '2:05:09'],
  ])('%d ticks lasts %p on a %p clock', (ticks, duration, clock) => {
    expect(formatDuration(ticks)).toBe(duration);
    expect(formatClock(ticks)).toBe(clock);
  });
});

describe('episode labels and subtitles', () => {
  it.each([
    [{}, null],
    [{ IndexNumber: 4 }, 'E4'],
    [{ ParentIndexNumber: 2 }, 'S2'],
    [{ ParentIndexNumber: 0, IndexNumber: 3 }, 'S0 · E3'],
    [{ ParentIndexNumber: 1, IndexNumber: 12 }, 'S1 · E12'],
  ])('%j is %p', (item, label) => expect(episodeLabel(item)).toBe(label));

  it.each<[Item, string | null]>([
    [{ Type: 'Episode', SeriesName: 'Northern Lights', ParentIndexNumber: 1, IndexNumber: 2 }, 'Northern Lights · S1 · E2'],
    [{ Type: 'Episode', SeriesName: 'Northern Lights' }, 'Northern Lights'],
    [{ Type: 'Episode' }, null],
    [{ Type: 'Audio', AlbumArtist: 'Marrow & Pine', Artists: ['Guest'] }, 'Marrow & Pine'],
    [{ Type: 'MusicAlbum', Artists: ['Juniper Choir', 'Other'] }, 'Juniper Choir'],
    [{ Type: 'Audio' }, null],
    [{ Type: 'Season', SeriesName: 'Harbour Watch' }, 'Harbour Watch'],
    [{ Type: 'Series' }, null],
    [{ Type: 'Series', ProductionYear: 2023, Status: 'Continuing' }, '2023 –'],
    [{ Type: 'Series', ProductionYear: 2018, Status: 'Ended', EndDate: '2020-11-30T00:00:00Z' }, '2018 – 2020'],
    [{ Type: 'Series', ProductionYear: 2018, EndDate: '2018-12-01T00:00:00Z' }, '2018'],
    [{ Type: 'Movie', ProductionYear: 2016 }, '2016'],
    [{ Type: 'BoxSet' }, null],
  ])('%j has the subtitle %p', (item, subtitle) => expect(subtitleFor(item)).toBe(subtitle));

  it('titles an episode tile by its series and subtitles it by its own name, unless the caller says otherwise', () => {
    const episode: Item = { Type: 'Episode', Name: 'Thaw', SeriesName: 'Northern Lights' };
    expect([tileTitle(episode), tileSubtitle(episode)]).toEqual(['Northern Lights', 'Thaw']);
    expect([tileTitle({ Type: 'Episode', Name: 'Thaw' }), tileTitle({ Type: 'Movie' })]).toEqual(['Thaw', '']);
    expect([tileTitle(episode, 'Given'), tileSubtitle(episode, 'S1 · E3 · Thaw'), tileSubtitle(episode, '')]).toEqual(['Given', 'S1 · E3 · Thaw', null]);
    expect(tileSubtitle({ Type: 'Movie', ProductionYear: 2009 })).toBe('2009');
  });
});

describe('progress', () => {
  const at = (position: number, runTime: number | undefined, percent?: number): Item => I({
    RunTimeTicks: runTime,
    UserData: { PlaybackPositionTicks: position, PlayedPercentage: percent },
  });
  it.each<[Item, number | null, string | null]>([
    [at(0, 100 * S), null, null],
    [at(10 * 60 * S, 100 * 60 * S, 10), 0.1, '1 h 30 min left'],
    [at(10 * 60 * S, 100 * 60 * S), 0.1, '1 h 30 min left'],
    [at(1 * 60 * S, 100 * 60 * S, 1), 0.01, '1 h 39 min left'],
    [at(50 * S, 100 * S, 100), 0.5, '50 s left'],
    [at(100 * S, 100 * S), null, null],
    [at(30 * S, undefined), null, null],
  ])('%j is %p played with %p', (item, fraction, remaining) => {
    expect(playedFraction(item)).toBe(fraction);
    expect(remainingLabel(item)).toBe(remaining);
  });

  it('draws a bar at least 2 % wide: 10 % played is 10 % wide, 1 % played is 2 %', () => {
    expect([progressBarWidth(0.1), progressBarWidth(0.01), progressBarWidth(1.4)]).toEqual([0.1, 0.02, 1]);
  });

  it.each([
    [0, [-135, -135]],
    [0.25, [-45, -135]],
    [0.5, [45, -135]],
    [0.75, [45, -45]],
    [1, [45, 45]],
    [2, [45, 45]],
    [-1, [-135, -135]],
  ])('a ring at %p turns its halves by %p degrees', (progress, rotations) => expect(ringRotations(progress)).toEqual(rotations));
});

describe('marks on tiles', () => {
  it.each<[Loose, boolean, number | null]>([
    [{ Type: 'Movie', UserData: { Played: true } }, true, null],
    [{ Type: 'Episode', UserData: { Played: true } }, true, null],
    [{ Type: 'Movie', UserData: { Played: false } }, false, null],
    [{ Type: 'MusicAlbum', UserData: { Played: true } }, false, null],
    [{ Type: 'Audio', UserData: { Played: true } }, false, null],
    [{ Type: 'Series', UserData: { Played: true, UnplayedItemCount: 0 } }, false, null],
    [{ Type: 'Series', UserData: { Played: false, UnplayedItemCount: 4 } }, false, 4],
    [{ Type: 'Season', UserData: { UnplayedItemCount: 4 } }, false, null],
  ])('%j: played mark %p, unplayed count %p', (item, played, count) => {
    expect(showsPlayedMark(I(item))).toBe(played);
    expect(unplayedCount(I(item))).toBe(count);
  });

  it.each<[DownloadStatus, string | null]>([
    [{ state: 'none' }, null],
    [{ state: 'completed' }, 'downloaded'],
    [{ state: 'downloading', progress: 0.426 }, 'downloading 43 percent'],
    [{ state: 'queued', progress: 0 }, 'waiting to download'],
    [{ state: 'paused', progress: 0.5 }, 'download paused'],
    [{ state: 'failed', progress: 0.1 }, 'download failed'],
  ])('a download %j reads %p', (status, label) => expect(downloadLabel(status)).toBe(label));

  it('reads a tile out in order, leaving out what is missing', () => {
    expect(tileLabel({ title: 'Copper Sky', subtitle: '2021', remaining: '1 h 31 min left', played: false, download: 'downloaded' })).toBe(
      'Copper Sky, 2021, 1 h 31 min left, downloaded',
    );
    expect(tileLabel({ title: 'Arrival', subtitle: null, remaining: null, played: true, download: null })).toBe('Arrival, played');
  });

  it.each([
    [{ AlbumCount: 1, SongCount: 1 }, '1 album · 1 song'],
    [{ AlbumCount: 2, SongCount: 5 }, '2 albums · 5 songs'],
    [{ SongCount: 0 }, '0 songs'],
    [{}, ''],
  ])('an artist with %j reads %p', (item, text) => expect(artistCounts(item)).toBe(text));
});

describe('shapes', () => {
  it.each([
    ['Episode', 'thumb'],
    ['Video', 'thumb'],
    ['CollectionFolder', 'thumb'],
    ['MusicAlbum', 'square'],
    ['Playlist', 'square'],
    ['Genre', 'square'],
    ['MusicArtist', 'circle'],
    ['Person', 'circle'],
    ['Movie', 'poster'],
    ['Series', 'poster'],
    [undefined, 'poster'],
  ])('a %p is a %p', (type, shape) => expect(shapeFor(I({ Type: type }))).toBe(shape));

  const list = (ratios: (number | undefined)[], length: number) =>
    Array.from({ length }, (_, i) => ({ PrimaryImageAspectRatio: ratios[i] }));
  it.each([
    ['ten posters of which four report a ratio', list([1.78, 1.78, 1.78, 1.78], 10), 'poster', 'poster'],
    ['six ratios of ten, four of them wide', list([1.78, 1.78, 1.78, 1.78, 0.67, 0.67], 10), 'poster', 'thumb'],
    ['six ratios of ten, three of them wide', list([1.78, 1.78, 1.78, 0.67, 0.67, 0.67], 10), 'thumb', 'poster'],
    ['an odd list with half rounded up', list([1.78, 1.78], 5), 'poster', 'poster'],
    ['ratios of zero, which are unknown', list([0, 0, 0], 3), 'thumb', 'thumb'],
    ['an empty list', list([], 0), 'poster', 'poster'],
    ['a square fallback, whatever the ratios', list([1.78, 1.78], 2), 'square', 'square'],
  ])('%s stays or becomes what it should', (_, items, fallback, shape) => {
    expect(shapeForList(items, fallback as 'poster')).toBe(shape);
  });
});

describe('where an item opens', () => {
  it.each([
    [['(tabs)', '(library)', 'libraries'], '(library)'],
    [['(tabs)', '(search)', 'search'], '(search)'],
    [['player'], '(home)'],
  ])('%j is inside %p', (segments, group) => expect(tabGroupOf(segments)).toBe(group));

  it.each<[Item, unknown]>([
    [{ Id: 'm', Type: 'CollectionFolder', CollectionType: 'music', Name: 'Music' }, { pathname: '/(tabs)/(library)/music/[id]', params: { id: 'm', name: 'Music', kind: 'music' } }],
    [{ Id: 'b', Type: 'UserView', CollectionType: 'books', Name: 'Books' }, { pathname: '/(tabs)/(library)/music/[id]', params: { id: 'b', name: 'Books', kind: 'books' } }],
    [{ Id: 'f', Type: 'CollectionFolder', CollectionType: 'movies', Name: 'Movies' }, { pathname: '/(tabs)/(library)/library/[id]', params: { id: 'f', name: 'Movies' } }],
    [{ Id: 'g', Type: 'MusicGenre', Name: 'Folk', ParentId: 'm' }, { pathname: '/(tabs)/(library)/genre/[id]', params: { id: 'g', name: 'Folk', libraryId: 'm' } }],
    [{ Id: 'e', Type: 'Episode', Name: 'Thaw' }, { pathname: '/(tabs)/(library)/item/[id]', params: { id: 'e', type: 'Episode', name: 'Thaw' } }],
    [{ Type: 'Movie', Name: 'No id' }, null],
  ])('%j opens %j', (item, href) => expect(itemHref(item, '(library)')).toEqual(href));
});

describe('list rows', () => {
  it.each<[Loose, string | undefined, string | null]>([
    [{ Artists: ['Marrow & Pine', 'Guest'], AlbumArtist: 'Marrow & Pine' }, undefined, 'Marrow & Pine, Guest'],
    [{ Artists: [], AlbumArtist: 'Juniper Choir' }, 'live', 'Juniper Choir · live'],
    [{}, 'played 3 times', 'played 3 times'],
    [{}, undefined, null],
  ])('a song with %j and the note %p reads %p under its name', (item, note, subtitle) => expect(trackSubtitle(I(item), note)).toBe(subtitle));

  it('reads a song out with its duration and whether it plays', () => {
    const song = I({ Name: 'Rain Song', RunTimeTicks: 190 * S });
    expect(trackLabel(song, 'Marrow & Pine', true)).toBe('Rain Song, Marrow & Pine, 3:10, playing');
    expect(trackLabel(song, null, false)).toBe('Rain Song, 3:10');
  });

  it.each([
    [{ ParentIndexNumber: 1, IndexNumber: 2, RunTimeTicks: 44 * 60 * S }, 'S1 · E2 · 44 min'],
    [{ IndexNumber: 2 }, 'E2'],
    [{ RunTimeTicks: 30 * S }, '30 s'],
  ])('an episode row with %j reads %p', (item, line) => expect(episodeLine(I(item))).toBe(line));
});
