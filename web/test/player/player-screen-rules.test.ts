// The player screens' rules: what taps, drags, pinches and keys do, where the scrubber seeks,
// and what the sheets, the queue list and the sleep options offer.
import { emptyQueue, playNow, type QueueItem } from '@/audio/queue';
import { VideoGestures, type GestureCallbacks } from '@/player/screen/gestures';
import {
  artSize,
  neighbourAfterRemoval,
  nowPlayingKeyAction,
  oneMove,
  queueList,
  rateText,
  sleepEndOption,
  stepSelection,
} from '@/player/nowPlayingRules';
import {
  controlsAutoHide,
  crossesMark,
  dragState,
  fillAfterPinch,
  globalKeyAction,
  nextRipple,
  playedJumps,
  previewLeft,
  progressAt,
  rippleText,
  settingsSections,
  skipIcon,
  subtitleToggle,
  trackSections,
  videoKeyAction,
  type KeyPress,
} from '@/player/screenRules';
import type { StreamPlan, SubtitleOption } from '@/playback/streamPlan';

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({ key, shift: false, meta: false, alt: false, ...more });

describe('video keys', () => {
  const skip = { back: 10, forward: 15 };
  it.each([
    [press(' '), false, { type: 'togglePlay' }],
    [press('k'), false, { type: 'togglePlay' }],
    [press('ArrowLeft'), false, { type: 'skip', seconds: -10 }],
    [press('j', { shift: true }), false, { type: 'skip', seconds: -30 }],
    [press('l'), false, { type: 'skip', seconds: 15 }],
    [press('ArrowRight', { shift: true }), false, { type: 'skip', seconds: 30 }],
    [press('f'), false, { type: 'fullscreen' }],
    [press('m'), false, { type: 'mute' }],
    [press('c'), false, { type: 'subtitles' }],
    [press('Escape'), true, { type: 'closeSheet' }],
    [press('Escape'), false, { type: 'close' }],
    [press('q'), false, null],
  ])('%o with a sheet open %s gives %o', (key, sheetOpen, action) => {
    expect(videoKeyAction(key, skip, sheetOpen)).toEqual(action);
  });

  it.each([
    [press('ArrowLeft'), false, { type: 'skip', seconds: -10 }],
    [press('ArrowLeft'), true, { type: 'skip', seconds: -15 }],
    [press('ArrowRight'), true, { type: 'skip', seconds: 30 }],
    [press('ArrowRight', { shift: true }), false, { type: 'next' }],
    [press('ArrowLeft', { shift: true }), true, { type: 'previous' }],
    [press('f'), false, null],
  ])('anywhere, %o (long form %s) gives %o', (key, longForm, action) => {
    expect(globalKeyAction(key, longForm)).toEqual(action);
  });
});

describe('subtitles with c', () => {
  const sub = (index: number, isText: boolean): SubtitleOption => ({ index, label: `S${index}`, language: null, isDefault: false, isForced: false, isText, url: null, isExternal: false });
  it.each([
    [[sub(3, false), sub(4, true)], null, 4],
    [[sub(3, false), sub(5, false)], null, 3],
    [[sub(3, false), sub(4, true)], 4, null],
    [[], null, null],
  ])('with %o and %s on, c chooses %s', (subtitles, on, chosen) => {
    expect(subtitleToggle({ subtitles, subtitleIndex: on })).toBe(chosen);
  });
});

describe('controls, ripple, drags and pinches', () => {
  it.each([
    [true, false, false, true],
    [false, false, false, false],
    [true, true, false, false],
    [true, false, true, false],
  ])('playing %s, scrubbing %s, sheet %s: hides by itself %s', (playing, scrubbing, sheet, hides) => {
    expect(controlsAutoHide(playing, scrubbing, sheet)).toBe(hides);
  });

  it('adds up repeated skips on one side and starts over on the other', () => {
    const twice = nextRipple(nextRipple(null, 'forward', 10), 'forward', 10);
    expect(rippleText(twice)).toBe('+20 s');
    const back = nextRipple(twice, 'back', 10);
    expect(rippleText(back)).toBe('\u221210 s');
    expect(back.key).not.toBe(twice.key);
  });

  it.each([
    [0, 10, 'pending'],
    [0, 24, 'active'],
    [0, -24, 'failed'],
    [30, 5, 'failed'],
    [10, 30, 'active'],
  ])('a drag of %i, %i is %s', (dx, dy, state) => {
    expect(dragState(dx, dy)).toBe(state);
  });

  it.each([
    [1.1, false, true],
    [1.05, false, false],
    [0.9, true, false],
    [0.95, true, true],
  ])('a pinch to %f with fill %s leaves fill %s', (scale, fill, after) => {
    expect(fillAfterPinch(scale, fill)).toBe(after);
  });

  it.each([
    [20, 'gobackward.10'],
    [15, 'gobackward.15'],
    [60, 'gobackward.60'],
  ])('a skip of %i s draws %s', (seconds, icon) => {
    expect(skipIcon('back', seconds)).toBe(icon);
  });
});

describe('taps on the picture', () => {
  function recogniser() {
    let time = 0;
    const gestures = new VideoGestures(() => time);
    const seen: string[] = [];
    const callbacks: GestureCallbacks = {
      tap: () => seen.push('tap'),
      doubleTap: (third) => seen.push(`double ${third}`),
      drag: () => {},
      dragEnd: (dy) => seen.push(`drag ${dy}`),
      pinch: () => {},
      hover: () => {},
    };
    gestures.listen(callbacks);
    gestures.resize(900);
    const at = (ms: number) => (time = ms);
    const tapAt = (x: number, ms: number) => {
      at(ms);
      gestures.down({ pointerId: 1, clientX: x, clientY: 300, currentTarget: null });
      at(ms + 50);
      gestures.up({ pointerId: 1, clientX: x, clientY: 300, currentTarget: null });
    };
    return { gestures, seen, tapAt, at };
  }
  beforeEach(() => jest.useFakeTimers());
  afterEach(() => jest.useRealTimers());

  it('tells a single tap from a double tap and the third it lands in', () => {
    const { seen, tapAt } = recogniser();
    tapAt(850, 0);
    tapAt(850, 200);
    tapAt(100, 1000);
    tapAt(120, 1150);
    tapAt(450, 2000);
    jest.advanceTimersByTime(300);
    expect(seen).toEqual(['double right', 'double left', 'tap']);
  });

  it('takes two taps too far apart as two single taps', () => {
    const { seen, tapAt } = recogniser();
    tapAt(850, 0);
    jest.advanceTimersByTime(300);
    tapAt(850, 400);
    jest.advanceTimersByTime(300);
    expect(seen).toEqual(['tap', 'tap']);
  });

  it('ends a drag down with its distance, and a drag up is no tap and no drag', () => {
    const { gestures, seen, at } = recogniser();
    at(0);
    gestures.down({ pointerId: 1, clientX: 400, clientY: 100, currentTarget: null });
    at(100);
    gestures.move({ pointerId: 1, clientX: 400, clientY: 260, currentTarget: null });
    gestures.up({ pointerId: 1, clientX: 400, clientY: 260, currentTarget: null });
    gestures.down({ pointerId: 1, clientX: 400, clientY: 300, currentTarget: null });
    gestures.move({ pointerId: 1, clientX: 400, clientY: 200, currentTarget: null });
    gestures.up({ pointerId: 1, clientX: 400, clientY: 200, currentTarget: null });
    jest.advanceTimersByTime(300);
    expect(seen).toEqual(['drag 160']);
  });
});

describe('the scrubber', () => {
  it.each([
    [-10, 200, 0],
    [50, 200, 0.25],
    [300, 200, 1],
    [10, 0, 0],
  ])('a pointer at %i on a %i-wide track is at %f', (x, width, progress) => {
    expect(progressAt(x, width)).toBe(progress);
  });

  it.each([
    [10, 11, true, false],
    [10, 13, true, true],
    [10, 10.5, false, true],
  ])('from %f to %f while playing %s jumps %s', (from, to, playing, jumps) => {
    expect(playedJumps(from, to, playing)).toBe(jumps);
  });

  it('notices a drag across a chapter mark either way', () => {
    expect(crossesMark(0.2, 0.4, [0.33])).toBe(true);
    expect(crossesMark(0.4, 0.2, [0.33])).toBe(true);
    expect(crossesMark(0.4, 0.5, [0.33])).toBe(false);
  });

  it.each([
    [0, 16, 16 - 16],
    [500, 16, 500 - 80],
    [1000, 16, 1032 - 16 - 160 - 16],
  ])('keeps the preview over a thumb at %i inside the gutter', (thumbX, gutter, left) => {
    // A track from 16 to 1016 on a screen 1032 wide.
    expect(previewLeft(thumbX, 160, 16, 1032, gutter)).toBe(left);
  });
});

describe('sheets', () => {
  const plan: StreamPlan = {
    url: 'u',
    isHls: false,
    playMethod: 'DirectStream',
    mediaSourceId: 'm',
    playSessionId: null,
    audio: [
      { index: 1, label: 'English - Default', language: 'eng', isDefault: true },
      { index: 2, label: 'French', language: 'fra', isDefault: false },
      { index: 3, label: 'German', language: 'deu', isDefault: true },
    ],
    subtitles: [{ index: 4, label: 'English', language: 'eng', isDefault: false, isForced: true, isText: false, url: null, isExternal: false }],
    audioIndex: 2,
    subtitleIndex: null,
    burnedSubtitle: false,
  };
  const act = { selectAudio: jest.fn(), selectSubtitle: jest.fn() };

  it('lists the tracks with their details and the plan’s choices', () => {
    const [audio, subtitles] = trackSections(plan, act);
    expect(audio.rows.map((r) => [r.label, r.detail, r.selected])).toEqual([
      ['English - Default', undefined, false],
      ['French', undefined, true],
      ['German', 'Default', false],
    ]);
    expect(subtitles.rows.map((r) => [r.label, r.detail, r.selected])).toEqual([
      ['Off', undefined, true],
      ['English', 'Forced \u00b7 Burned in by the server', false],
    ]);
    subtitles.rows[1].choose();
    expect(act.selectSubtitle).toHaveBeenCalledWith(4);
  });

  it('offers Auto, the qualities with Maximum as 200 Mbps, and the speeds', () => {
    const setQuality = jest.fn();
    const [quality, speed] = settingsSections({
      plan,
      rate: 1.249,
      quality: 200_000_000,
      wifiLabel: 'Maximum',
      cellularLabel: '8 Mbps (720p)',
      qualities: [
        { value: 0, label: 'Maximum' },
        { value: 8_000_000, label: '8 Mbps (720p)' },
      ],
      setQuality,
      setRate: jest.fn(),
    });
    expect(quality.title).toBe('Quality \u00b7 Direct stream');
    expect(quality.rows.map((r) => [r.label, r.selected])).toEqual([
      ['Auto', false],
      ['Maximum', true],
      ['8 Mbps (720p)', false],
    ]);
    expect(quality.rows[0].detail).toBe('From settings: Maximum on Wi-Fi, 8 Mbps (720p) on cellular');
    quality.rows[0].choose();
    expect(setQuality).toHaveBeenCalledWith(null);
    expect(speed.rows.filter((r) => r.selected).map((r) => r.label)).toEqual(['1.25\u00d7']);
    expect(speed.rows.map((r) => r.label)).toContain('Normal');
  });
});

describe('the audio player', () => {
  const song = (n: number): QueueItem => ({ Id: `s${n}`, Name: `Song ${n}` });
  let counter = 0;
  const deps = { newKey: () => `k${counter++}`, random: () => 0.5 };

  it('lists 150 of a long queue and counts the rest', () => {
    const queue = playNow(Array.from({ length: 400 }, (_, i) => song(i)), 0, {}, deps);
    const list = queueList(queue);
    expect(list.current?.item.Id).toBe('s0');
    expect(list.rest).toHaveLength(150);
    expect(list.more).toBe(249);
    expect(queueList(emptyQueue()).current).toBeNull();
  });

  it('moves an entry one place only within what follows the current one', () => {
    const queue = playNow([song(1), song(2), song(3), song(4)], 1, {}, deps);
    const [, current, third, last] = queue.entries.map((e) => e.key);
    expect(oneMove(queue, third, 1)).toEqual({ from: 2, to: 3 });
    expect(oneMove(queue, third, -1)).toBeNull();
    expect(oneMove(queue, last, 1)).toBeNull();
    expect(oneMove(queue, current, 1)).toBeNull();
  });

  it('steps the selection and picks a neighbour after a removal', () => {
    expect(stepSelection(['a', 'b', 'c'], null, 1)).toBe('a');
    expect(stepSelection(['a', 'b', 'c'], 'c', 1)).toBe('c');
    expect(stepSelection(['a', 'b', 'c'], 'b', -1)).toBe('a');
    expect(neighbourAfterRemoval(['a', 'b', 'c'], 'b')).toBe('c');
    expect(neighbourAfterRemoval(['a', 'b', 'c'], 'c')).toBe('b');
    expect(neighbourAfterRemoval(['a'], 'a')).toBeNull();
  });

  const ctx = { longForm: false, panel: 'none' as const, sheetOpen: false, wide: false, hasLyrics: false };
  it.each([
    [press('ArrowLeft'), ctx, { type: 'skip', seconds: -10 }],
    [press('ArrowRight'), { ...ctx, longForm: true }, { type: 'skip', seconds: 30 }],
    [press('ArrowLeft'), { ...ctx, longForm: true }, { type: 'skip', seconds: -15 }],
    [press('ArrowDown'), ctx, null],
    [press('ArrowDown'), { ...ctx, panel: 'queue' as const }, { type: 'select', step: 1 }],
    [press('ArrowUp', { alt: true }), { ...ctx, panel: 'queue' as const }, { type: 'move', step: -1 }],
    [press('Delete'), { ...ctx, panel: 'queue' as const }, { type: 'remove' }],
    [press('l'), ctx, null],
    [press('l'), { ...ctx, hasLyrics: true }, { type: 'lyrics' }],
    [press('Escape'), { ...ctx, sheetOpen: true }, { type: 'closeSheet' }],
    [press('Escape'), { ...ctx, panel: 'queue' as const }, { type: 'closePanel' }],
    [press('Escape'), { ...ctx, panel: 'queue' as const, wide: true }, { type: 'minimise' }],
  ])('%o in %o gives %o', (key, context, action) => {
    expect(nowPlayingKeyAction(key, context)).toEqual(action);
  });

  it.each([
    [[], 10, 'At the end of this track', null],
    [[{ name: 'A', start: 5 }], 1, 'At the end of this track', null],
    [[{ name: 'A', start: 0 }, { name: 'B', start: 60 }], 10, 'At the end of this chapter', 60],
    [[{ name: 'A', start: 0 }, { name: 'B', start: 60 }], 70, 'At the end of this chapter', null],
  ])('with chapters %o at %i s the sleep option reads %s', (chapters, position, label, chapterEnd) => {
    expect(sleepEndOption(chapters, position)).toEqual({ label, chapterEnd });
  });

  it.each([
    [1200, 1000, false, false, 552],
    [1200, 800, false, false, 400],
    [1200, 800, false, true, 430],
    [1200, 500, false, false, 140],
    [1400, 1200, true, false, 560 - 48],
  ])('the artwork in a %ix%i window (wide %s, long form %s) is %i', (width, height, wide, longForm, side) => {
    expect(artSize(width, height, wide, longForm, 48)).toBe(side);
  });

  it('writes rates with at most two decimals', () => {
    expect([1, 1.25, 1.333].map(rateText)).toEqual(['1\u00d7', '1.25\u00d7', '1.33\u00d7']);
  });
});
