import type { BaseItemDto, LyricDto } from '@jellyfin/sdk/lib/generated-client/models';

import { activeLine, fromLyricDto, mayHaveLyrics, type Lyrics } from '@/audio/lyrics';

const T = 10_000_000;
const dto = (...lines: [text: string | undefined, start?: number | null][]): LyricDto => ({
  Lyrics: lines.map(([Text, Start]) => ({ Text, Start })),
});

describe('fromLyricDto', () => {
  it.each<[string, LyricDto | null | undefined, Lyrics | null]>([
    ['no answer', undefined, null],
    ['no lines', { Lyrics: [] }, null],
    ['only blank lines', dto(['  '], [undefined], ['']), null],
    [
      'timed lines, sorted by start, ticks to seconds',
      dto(['Second', 3 * T], ['  First  ', 1.5 * T], ['Third', 7 * T]),
      { synced: true, lines: [{ text: 'First', start: 1.5 }, { text: 'Second', start: 3 }, { text: 'Third', start: 7 }] },
    ],
    [
      'blank lines at the edges dropped, inner ones kept',
      dto(['', 0], ['One', 1 * T], ['', 2 * T], ['Two', 3 * T], [' ', 4 * T]),
      { synced: true, lines: [{ text: 'One', start: 1 }, { text: '', start: 2 }, { text: 'Two', start: 3 }] },
    ],
    [
      'one line without a start makes all of them unsynced',
      dto(['One', 1 * T], ['Two', null], ['Three', 5 * T]),
      { synced: false, lines: [{ text: 'One', start: null }, { text: 'Two', start: null }, { text: 'Three', start: null }] },
    ],
    ['a start that is no number counts as missing', dto(['One', NaN], ['Two', Infinity]), { synced: false, lines: [{ text: 'One', start: null }, { text: 'Two', start: null }] }],
    ['a start of 0 is a start', dto(['Intro', 0]), { synced: true, lines: [{ text: 'Intro', start: 0 }] }],
  ])('%s', (_name, input, expected) => {
    expect(fromLyricDto(input)).toEqual(expected);
  });
});

describe('activeLine', () => {
  const synced = fromLyricDto(dto(['A', 10 * T], ['B', 20 * T], ['C', 30 * T])) as Lyrics;
  const plain = fromLyricDto(dto(['A'], ['B'])) as Lyrics;

  it.each<[string, Lyrics | null, number, number]>([
    ['before the first line', synced, 5, -1],
    ['just short of the first line, within the lead', synced, 9.96, 0],
    ['just short of the lead', synced, 9.9, -1],
    ['in the middle', synced, 25, 1],
    ['exactly at a start', synced, 20, 1],
    ['after the last line', synced, 400, 2],
    ['unsynced lyrics', plain, 25, -1],
    ['no lyrics', null, 25, -1],
    ['a position that is no number', synced, NaN, -1],
  ])('%s', (_name, lyrics, position, expected) => {
    expect(activeLine(lyrics, position)).toBe(expected);
  });
});

describe('mayHaveLyrics', () => {
  it.each<[string, BaseItemDto, boolean]>([
    ['nothing said', {}, true],
    ['says it has some', { HasLyrics: true }, true],
    ['says it has none', { HasLyrics: false }, false],
    ['says none but carries a lyric stream', { HasLyrics: false, MediaStreams: [{ Type: 'Lyric' }] }, true],
    ['a lyric stream in its media source', { HasLyrics: false, MediaSources: [{ MediaStreams: [{ Type: 'Audio' }, { Type: 'Lyric' }] }] }, true],
    ['says none, only an audio stream', { HasLyrics: false, MediaStreams: [{ Type: 'Audio' }] }, false],
  ])('%s', (_name, item, expected) => {
    expect(mayHaveLyrics(item)).toBe(expected);
  });
});
