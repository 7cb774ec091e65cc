import { cleanCueText, cuesAt, parseVtt, parseCueTime } from '@/playback/cues';
import {
  chapterAt,
  chapterMarks,
  chaptersOf,
  countdownLeft,
  formatTime,
  nextUpPhase,
  nextUpStartsAt,
  normalizeSegments,
  pickTrickplay,
  skipPromptAt,
  spokenTime,
  trickplaySheetUrl,
  trickplayTile,
  type Segment,
} from '@/playback/timeline';

const ticks = (seconds: number) => seconds * 10_000_000;

describe('segments', () => {
  test('only known kinds with numeric times of at least 2 s are kept, in seconds, by start', () => {
    expect(
      normalizeSegments([
        { Type: 'Outro', StartTicks: ticks(100), EndTicks: ticks(120) },
        { Type: 'Intro', StartTicks: ticks(10), EndTicks: ticks(70) },
        { Type: 'Recap', StartTicks: ticks(0), EndTicks: ticks(1.9) },
        { Type: 'Unknown', StartTicks: ticks(0), EndTicks: ticks(50) },
        { Type: 'Commercial', StartTicks: ticks(5) },
        { Type: 'Preview', StartTicks: ticks(200), EndTicks: ticks(202) },
      ]),
    ).toEqual([
      { kind: 'Intro', start: 10, end: 70 },
      { kind: 'Outro', start: 100, end: 120 },
      { kind: 'Preview', start: 200, end: 202 },
    ]);
  });

  const intro: Segment = { kind: 'Intro', start: 10, end: 70 };
  const credits: Segment = { kind: 'Outro', start: 2300, end: 2397 };
  const ad: Segment = { kind: 'Commercial', start: 500, end: 560 };

  test.each([
    ['before the intro', [intro], 9.9, 2400, false, null],
    ['at its start', [intro], 10, 2400, false, ['Skip Intro', 70]],
    ['until a second before its end', [intro], 68.9, 2400, false, ['Skip Intro', 70]],
    ['not in its last second', [intro], 69, 2400, false, null],
    ['an ad', [ad], 520, null, false, ['Skip Ad', 560]],
    ['the target stops at the duration', [{ kind: 'Recap', start: 0, end: 50 } as Segment], 1, 40, false, ['Skip Recap', 40]],
    ['credits without a next item', [credits], 2310, 2400, false, ['Skip Credits', 2397]],
    ['credits with a next item leave it to the next-up card', [credits], 2310, 2400, true, null],
    ['an outro well before the end still prompts', [{ kind: 'Outro', start: 100, end: 200 } as Segment], 150, 2400, true, ['Skip Credits', 200]],
  ] as [string, Segment[], number, number | null, boolean, [string, number] | null][])(
    'skip prompt %s',
    (_, segments, position, duration, hasNext, expected) => {
      const prompt = skipPromptAt(segments, position, duration, hasNext);
      expect(prompt === null ? null : [prompt.label, prompt.target]).toEqual(expected);
    },
  );

  test.each([
    ['unknown duration', [credits], null, null],
    ['credits start the card', [credits], 2400, 2300],
    ['a 100 s clip has none', [], 100, null],
    ['a 40-minute episode without segments: 30 s before the end', [], 2400, 2370],
    ['an outro far from the end does not count', [{ kind: 'Outro', start: 100, end: 200 } as Segment], 2400, 2370],
  ] as [string, Segment[], number | null, number | null][])('next-up start, %s', (_, segments, duration, expected) => {
    expect(nextUpStartsAt(segments, duration)).toBe(expected);
  });

  test('next-up phases and countdown', () => {
    expect([
      nextUpPhase(2380, 2370, false, null),
      nextUpPhase(2380, null, true, null),
      nextUpPhase(2369, 2370, true, null),
      nextUpPhase(2380, 2370, true, null),
      nextUpPhase(2380, 2370, true, 2372),
      nextUpPhase(2380, 2370, true, 100),
    ]).toEqual(['hidden', 'hidden', 'hidden', 'counting', 'dismissed', 'counting']);
    expect([countdownLeft(1000, 1000), countdownLeft(1000, 4500), countdownLeft(1000, 20_000), countdownLeft(0, 1000, 5)]).toEqual([10, 6.5, 0, 4]);
  });
});

describe('chapters and trickplay', () => {
  test('chapters are named, kept inside the item, and sorted', () => {
    const chapters = chaptersOf(
      [
        { StartPositionTicks: ticks(600), Name: 'Middle' },
        { StartPositionTicks: 0, Name: '' },
        { StartPositionTicks: ticks(1200) },
        { StartPositionTicks: ticks(1800), Name: 'After the end' },
        { StartPositionTicks: ticks(-1), Name: 'Before' },
      ],
      1800,
    );
    expect(chapters).toEqual([
      { name: 'Chapter 2', start: 0 },
      { name: 'Middle', start: 600 },
      { name: 'Chapter 3', start: 1200 },
    ]);
    expect(chapterMarks(chapters, 1800)).toEqual([1 / 3, 2 / 3]);
    expect(chapterMarks(chapters, null)).toEqual([]);
    expect([chapterAt(chapters, 599.9)?.name, chapterAt(chapters, 600)?.name, chapterAt([{ name: 'x', start: 5 }], 1)]).toEqual([
      'Chapter 2',
      'Middle',
      null,
    ]);
  });

  const info = (Width: number, extra = {}) => ({ Width, Height: Width / 2, TileWidth: 10, TileHeight: 10, ThumbnailCount: 250, Interval: 10_000, ...extra });

  test('the resolution nearest 320 wide with all values set, of the source or else the first', () => {
    const map = {
      a: { 160: info(160), 480: info(480), 300: info(300, { Interval: 0 }) },
      b: { 320: info(320), 340: info(340) },
    };
    // 160 and 480 are equally far from 320: the first wins.
    expect(pickTrickplay(map, 'a')?.width).toBe(160);
    expect(pickTrickplay(map, 'b')?.width).toBe(320);
    expect(pickTrickplay(map, 'missing')?.width).toBe(160);
    expect(pickTrickplay({ a: { 160: info(160, { Height: 0 }) } }, 'a')).toBeNull();
    expect(pickTrickplay(null, 'a')).toBeNull();
    expect(pickTrickplay({ a: { 300: info(300), 340: info(340) } }, 'a')?.width).toBe(300);
  });

  test.each([
    [0, { sheet: 0, x: 0, y: 0 }],
    [-5, { sheet: 0, x: 0, y: 0 }],
    [125, { sheet: 0, x: 2 * 320, y: 160 }],
    [1005, { sheet: 1, x: 0, y: 0 }],
    [1e6, { sheet: 2, x: 9 * 320, y: 4 * 160 }],
  ])('the tile at %s s', (seconds, expected) => {
    expect(trickplayTile({ width: 320, height: 160, tileWidth: 10, tileHeight: 10, count: 250, interval: 10_000 }, seconds)).toEqual(expected);
  });

  test('a sheet address is on the server, without the token, which goes in a header', () => {
    expect(trickplaySheetUrl({ baseUrl: 'http://jf.lan/', token: 't', deviceId: 'd' }, 'it', 'ms', 320, 2)).toBe(
      'http://jf.lan/Videos/it/Trickplay/320/2.jpg?MediaSourceId=ms',
    );
  });
});

describe('time texts', () => {
  test.each([
    [0, '0:00', '0 seconds'],
    [65.9, '1:05', '1 minute 5 seconds'],
    [3725, '1:02:05', '1 hour 2 minutes 5 seconds'],
    [7201, '2:00:01', '2 hours 1 second'],
    [-65, '\u22121:05', '1 minute 5 seconds'],
    [Number.NaN, '0:00', '0 seconds'],
  ])('%s s', (seconds, shown, spoken) => {
    expect([formatTime(seconds), spokenTime(seconds)]).toEqual([shown, spoken]);
  });
});

describe('WebVTT', () => {
  test.each([
    ['00:01.5', 1.5],
    ['00:02.000', 2],
    ['01:02:03,25', 3723.25],
    ['1:02.003', 62.003],
    ['123:02.003', null],
    ['00:02', null],
    ['00:02.0000', null],
  ])('the time %s', (text, expected) => {
    expect(parseCueTime(text)).toBe(expected);
  });

  test('cues are read with their text cleaned, broken ones dropped, and sorted', () => {
    const file = [
      '\uFEFFWEBVTT',
      '',
      '2',
      '00:05.000 --> 00:07.000 align:start',
      '<i>Second</i> &amp; more',
      'line two',
      '',
      'first',
      '00:01.5 --> 00:02.000',
      'First &lt;3&nbsp;',
      '',
      '00:03.000 --> 00:04.000',
      '<b></b>',
      '',
      '00:09.000 --> 00:08.000',
      'backwards',
      '',
      'xx --> 00:10.000',
      'no start',
    ].join('\r\n');
    expect(parseVtt(file)).toEqual([
      { start: 1.5, end: 2, text: 'First <3' },
      { start: 5, end: 7, text: 'Second & more\nline two' },
    ]);
    expect(cleanCueText('  <c.yellow>&lrm;x&rlm;</c> &amp;lt; ')).toBe('\u200ex\u200f &lt;');
  });

  test('the texts showing at a moment, overlaps included', () => {
    const cues = [
      { start: 0, end: 100, text: 'long' },
      ...Array.from({ length: 10 }, (_, n) => ({ start: 1 + n, end: 1.5 + n, text: `c${n}` })),
      { start: 5.2, end: 6, text: 'overlap' },
    ].sort((a, b) => a.start - b.start);
    expect(cuesAt(cues, 5.3)).toEqual(['long', 'c4', 'overlap']);
    expect(cuesAt(cues, 0.5)).toEqual(['long']);
    // The long cue started more than eight cues back, beyond the look.
    expect(cuesAt(cues, 10.2)).toEqual(['c9']);
    expect(cuesAt([], 3)).toEqual([]);
    expect(cuesAt(cues, -1)).toEqual([]);
  });
});
