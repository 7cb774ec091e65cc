import {
  MAX_POSITIONS,
  PositionStore,
  audioResumeTicks,
  isLongFormItem,
  isLongFormLibrary,
  isLongFormList,
  resumeSeconds,
  type SavedPosition,
} from '@/playback/positions';
import {
  PROGRESS_INTERVAL_MS,
  ProgressReporter,
  ReportSequence,
  secondsToTicks,
  ticksToSecondsExact,
  toServerReport,
  type ReportRecord,
  type ReportTransport,
  type Snapshot,
} from '@/playback/progress';

const ticks = (seconds: number) => seconds * 10_000_000;

/** A transport that keeps every report; `fail` makes the next calls of one kind reject. */
function recording() {
  const sent: { kind: string; event?: string; record: ReportRecord }[] = [];
  const failing = new Set<string>();
  let release = () => {};
  const held = new Promise<void>((r) => (release = r));
  const transport: ReportTransport = {
    start: async (record) => {
      sent.push({ kind: 'start', record });
      if (failing.has('start')) throw new Error('refused');
    },
    progress: async (record, event) => {
      if (failing.has('hold')) await held;
      sent.push({ kind: 'progress', event, record });
      if (failing.has('progress')) throw new Error('refused');
    },
    stopped: async (record) => {
      sent.push({ kind: 'stopped', record });
    },
  };
  return { sent, failing, transport, release: () => release() };
}

const session = { itemId: 'movie', mediaSourceId: 'src', playSessionId: 'ps', playMethod: 'DirectPlay' as const, canSeek: true };

describe('ProgressReporter', () => {
  beforeEach(() => jest.useFakeTimers());
  afterEach(() => jest.useRealTimers());

  function reporter(snapshot: () => Partial<Snapshot>, transport: ReportTransport, onError = jest.fn()) {
    const full = (): Snapshot => ({ positionTicks: 0, isPaused: false, isMuted: false, playbackRate: 1, audioStreamIndex: 1, subtitleStreamIndex: null, ...snapshot() });
    const timer = { every: (ms: number, run: () => void) => { const id = setInterval(run, ms); return () => clearInterval(id); } };
    return new ProgressReporter(transport, full, timer, PROGRESS_INTERVAL_MS, onError);
  }

  test('start, a TimeUpdate every 10 s, events in order, one stopped report however often it stops', async () => {
    const { sent, transport } = recording();
    let position = 0;
    const r = reporter(() => ({ positionTicks: position }), transport);
    r.start(session);
    r.start(session);
    position = ticks(9.99);
    jest.advanceTimersByTime(9_999);
    r.tick('Pause');
    jest.advanceTimersByTime(1);
    position = -5;
    jest.advanceTimersByTime(10_000);
    await r.stop({ positionTicks: ticks(42), isPaused: true });
    await r.stop({ positionTicks: ticks(43) });
    r.tick('Seek');
    jest.advanceTimersByTime(30_000);
    await r.stop();
    expect(r.current()).toBe('stopped');
    expect(sent.map((s) => [s.kind, s.event, s.record.positionTicks])).toEqual([
      ['start', undefined, 0],
      ['progress', 'Pause', ticks(9.99)],
      ['progress', 'TimeUpdate', ticks(9.99)],
      ['progress', 'TimeUpdate', 0],
      ['stopped', undefined, ticks(42)],
    ]);
    expect(sent[4].record.isPaused).toBe(true);
  });

  test('a failing send goes to the error handler and the later reports still go out, one after another', async () => {
    const { sent, failing, transport, release } = recording();
    failing.add('start');
    failing.add('hold');
    const onError = jest.fn();
    const r = reporter(() => ({}), transport, onError);
    r.start(session);
    r.tick('Seek');
    const stopped = r.stop();
    for (let n = 0; n < 10; n++) await Promise.resolve();
    expect(sent.map((s) => s.kind)).toEqual(['start']);
    release();
    await stopped;
    expect(sent.map((s) => s.kind)).toEqual(['start', 'progress', 'stopped']);
    expect(onError).toHaveBeenCalledTimes(1);
  });

  test('nothing is sent before start or after stop', async () => {
    const { sent, transport } = recording();
    const r = reporter(() => ({}), transport);
    r.tick('Pause');
    await r.stop();
    expect(r.current()).toBe('idle');
    expect(sent).toEqual([]);
  });
});

describe('ReportSequence', () => {
  const snapshot = (positionTicks: number) => (): Snapshot => ({ positionTicks, isPaused: false, isMuted: false, playbackRate: 1, audioStreamIndex: null, subtitleStreamIndex: null });
  const noTimer = { every: () => () => {} };

  /** A transport whose stopped reports wait until `release`, so what goes after them shows. */
  function slowStops() {
    const sent: string[] = [];
    const waiting: (() => void)[] = [];
    const transport: ReportTransport = {
      start: async (r) => void sent.push(`start ${r.itemId}`),
      progress: async (r, event) => void sent.push(`${event} ${r.itemId}`),
      stopped: (r) => new Promise<void>((resolve) => waiting.push(() => (sent.push(`stopped ${r.itemId} ${r.positionTicks}`), resolve()))),
    };
    return { sent, transport, release: () => waiting.splice(0).forEach((go) => go()) };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  test("a playback's start goes out only once the stopped report of the one before has, and settled waits for both stops", async () => {
    const { sent, transport, release } = slowStops();
    const reports = new ReportSequence(noTimer);
    reports.start(transport, { ...session, itemId: 'a' }, snapshot(10));
    const afterA = jest.fn();
    void reports.stop({ positionTicks: 42, isPaused: true }, afterA);
    reports.start(transport, { ...session, itemId: 'b' }, snapshot(0));
    reports.tick('Pause');
    let settled = false;
    void reports.stop().then(() => reports.settled()).then(() => (settled = true));
    await settle();
    expect(sent).toEqual(['start a']);
    expect(afterA).not.toHaveBeenCalled();
    release();
    await settle();
    expect(afterA).toHaveBeenCalledTimes(1);
    expect(sent).toEqual(['start a', 'stopped a 42', 'start b', 'Pause b']);
    expect(settled).toBe(false);
    release();
    await settle();
    expect(sent.at(-1)).toBe('stopped b 0');
    expect(settled).toBe(true);
  });

  test('a playback stops once: a second stop sends nothing, runs no callback and answers the last stop; ticks then reach no one', async () => {
    const { sent, transport, release } = slowStops();
    const reports = new ReportSequence(noTimer);
    reports.start(transport, session, snapshot(5));
    expect(reports.active).toBe(true);
    const first = reports.stop();
    const after = jest.fn();
    const second = reports.stop({}, after);
    reports.tick('Seek');
    expect(reports.active).toBe(false);
    await settle();
    release();
    await Promise.all([first, second]);
    expect(sent).toEqual(['start movie', 'stopped movie 5']);
    expect(after).not.toHaveBeenCalled();
  });

  test('a failed report goes to the error handler and the next playback still starts', async () => {
    const onError = jest.fn();
    const sent: string[] = [];
    const transport: ReportTransport = {
      start: async (r) => void sent.push(`start ${r.itemId}`),
      progress: async () => {},
      stopped: async () => {
        throw new Error('refused');
      },
    };
    const reports = new ReportSequence(noTimer, onError);
    reports.start(transport, { ...session, itemId: 'a' }, snapshot(0));
    await reports.stop();
    reports.start(transport, { ...session, itemId: 'b' }, snapshot(0));
    await reports.stop();
    expect(sent).toEqual(['start a', 'start b']);
    expect(onError).toHaveBeenCalledTimes(2);
  });
});

describe('reports and ticks', () => {
  test('the server report names every field, leaves out a missing audio index and says -1 for no subtitle', () => {
    const record: ReportRecord = { ...session, positionTicks: 5, isPaused: true, isMuted: false, playbackRate: 1.5, audioStreamIndex: null, subtitleStreamIndex: null };
    expect(toServerReport(record)).toEqual({
      ItemId: 'movie',
      MediaSourceId: 'src',
      PlaySessionId: 'ps',
      PlayMethod: 'DirectPlay',
      CanSeek: true,
      PositionTicks: 5,
      IsPaused: true,
      IsMuted: false,
      PlaybackRate: 1.5,
      SubtitleStreamIndex: -1,
    });
    expect(toServerReport({ ...record, audioStreamIndex: 2, subtitleStreamIndex: 3 })).toMatchObject({ AudioStreamIndex: 2, SubtitleStreamIndex: 3 });
  });

  test.each([
    [1.23456789, 12_345_679],
    [-3, 0],
    [Number.NaN, 0],
  ])('secondsToTicks(%p) is %p', (seconds, expected) => expect(secondsToTicks(seconds)).toBe(expected));

  test('ticksToSecondsExact of missing or zero is 0', () => {
    expect([ticksToSecondsExact(null), ticksToSecondsExact(undefined), ticksToSecondsExact(0), ticksToSecondsExact(15_000_000)]).toEqual([0, 0, 0, 1.5]);
  });
});

describe('PositionStore', () => {
  function memory(initial: unknown = null) {
    const writes: Record<string, SavedPosition>[] = [];
    let stored = initial;
    return {
      writes,
      backing: {
        read: () => stored,
        write: (value: Record<string, SavedPosition>) => {
          stored = JSON.parse(JSON.stringify(value));
          writes.push(stored as Record<string, SavedPosition>);
        },
      },
    };
  }

  test('9 s is not kept, 10 s is, the last 30 s delete the entry, an unknown duration keeps any later position', () => {
    const { backing, writes } = memory();
    const store = new PositionStore(backing);
    store.save('a', 9, 600, 1);
    expect(writes).toEqual([]);
    store.save('a', 10, 600, 2);
    expect(store.get('a')).toEqual({ seconds: 10, duration: 600, at: 2 });
    store.save('a', 571, 600, 3);
    expect(store.get('a')).toBeNull();
    store.save('b', 5000, null, 4);
    expect(store.get('b')).toEqual({ seconds: 5000, duration: 0, at: 4 });
    expect(writes).toHaveLength(3);
    expect(new PositionStore(backing).get('b')).toEqual({ seconds: 5000, duration: 0, at: 4 });
  });

  test('the 401st item drops the entry with the oldest time', () => {
    const initial = Object.fromEntries(Array.from({ length: MAX_POSITIONS }, (_, n) => [`i${n}`, { seconds: 60, duration: 0, at: n === 17 ? -1 : 1000 + n }]));
    const { backing } = memory(initial);
    const store = new PositionStore(backing);
    store.save('new', 60, 0, 5000);
    expect(store.get('i17')).toBeNull();
    expect(store.get('i0')).not.toBeNull();
    expect(store.get('new')).not.toBeNull();
  });

  test('damaged stored values are skipped, and forget writes only when there was an entry', () => {
    const { backing, writes } = memory({ ok: { seconds: 20, duration: 100, at: 1 }, bad: { seconds: 'x' }, worse: 3 });
    const store = new PositionStore(backing);
    expect([store.get('ok')?.seconds, store.get('bad'), store.get('worse')]).toEqual([20, null, null]);
    store.forget('bad');
    store.forget('ok');
    expect(writes).toEqual([{}]);
  });

  test.each([
    ['the device is later', { seconds: 300, duration: 3600, at: 1 }, 120, 3600, 300],
    ['the server is later', { seconds: 300, duration: 3600, at: 1 }, 900, 3600, 900],
    ['no entry', null, 45, 3600, 45],
    ['under 10 s', null, 9, 3600, 0],
    ['the last 30 s', { seconds: 3571, duration: 3600, at: 1 }, 0, 3600, 0],
    ['unknown duration', null, 4000, 0, 4000],
  ])('resumeSeconds when %s', (_, entry, server, duration, expected) => {
    expect(resumeSeconds(entry, server, duration)).toBe(expected);
  });

  test('audioResumeTicks only for long-form items with a position', () => {
    const store = new PositionStore(memory({ book: { seconds: 700, duration: 0, at: 1 } }).backing);
    expect(audioResumeTicks({ Id: 'book', Type: 'AudioBook' }, store)).toBe(ticks(700));
    expect(audioResumeTicks({ Id: 'book', Type: 'Audio', RunTimeTicks: ticks(200) }, store)).toBeNull();
    expect(audioResumeTicks({ Id: 'other', Type: 'AudioBook' }, store)).toBeNull();
  });
});

describe('long form', () => {
  type Kind = Parameters<typeof isLongFormItem>[0];
  const song = (minutes: number, extra: object = {}): Kind => ({ Type: 'Audio', RunTimeTicks: ticks(minutes * 60), ...extra });

  test.each([
    ['an audiobook', { Type: 'AudioBook' } as Kind, true],
    ['20 minutes', song(20), true],
    ['19 minutes', song(19.9), false],
    ['a podcast genre in any case', song(3, { Genres: ['Tech PODCAST'] }), true],
    ["a genre with qur'an", song(3, { Genres: ["Qur'an"] }), true],
    ['a rock song', song(3, { Genres: ['Rock'] }), false],
  ])('item: %s', (_, item, expected) => expect(isLongFormItem(item)).toBe(expected));

  test.each([
    ['twelve 4-minute songs', Array.from({ length: 12 }, () => song(4)), null, null, false],
    ['three 45-minute lectures', [song(45), song(45), song(45)], null, null, true],
    ['one 20-minute track', [song(20)], null, null, true],
    ['an even count: median of 8 and 12 minutes is 10', [song(8), song(12), song(3), song(30)], null, null, true],
    ['an even count under 10 minutes', [song(8), song(11), song(3), song(30)], null, null, false],
    ['an audiobook library', [song(3)], null, { CollectionType: 'audiobooks' }, true],
    ['from a story album', [song(3)], { Type: 'MusicAlbum', Genres: ['Bedtime Stories'] } as Kind, null, true],
    ['with an audiobook in it', [song(3), { Type: 'AudioBook' } as Kind], null, null, true],
    ['without run times', [{ Type: 'Audio' } as Kind], null, null, false],
  ])('list: %s', (_, items, from, library, expected) => expect(isLongFormList(items, from, library)).toBe(expected));

  test('libraries', () => {
    expect([isLongFormLibrary({ CollectionType: 'books' }), isLongFormLibrary({ CollectionType: 'music' }), isLongFormLibrary(null)]).toEqual([true, false, false]);
  });
});
