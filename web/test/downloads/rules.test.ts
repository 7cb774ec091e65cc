// The state rules of download records as tables.
import { downloadRecord } from '../support/download-record';
import { fraction, type DownloadRecord, type DownloadState } from '@/media/records';
import {
  MAX_AUTO_RETRIES,
  dueForRetry,
  etaSeconds,
  pickToStart,
  reorder,
  retryDelayMs,
  smoothSpeed,
  transition,
  type DownloadEventOf,
} from '@/downloads/rules';

const record = downloadRecord;

const NOW = 1_000_000;
const ALL: DownloadState[] = ['queued', 'downloading', 'paused', 'completed', 'failed', 'cancelled'];

describe('transition', () => {
  const events: [DownloadEventOf, DownloadState[], Partial<DownloadRecord>][] = [
    [{ type: 'start', now: NOW }, ['queued'], { state: 'downloading', error: null, retryAt: null, progressAt: NOW, speed: 0 }],
    [{ type: 'pause' }, ['queued', 'downloading'], { state: 'paused', speed: 0 }],
    [{ type: 'resume' }, ['paused'], { state: 'queued' }],
    [
      { type: 'complete', now: NOW, bytes: 777 },
      ['downloading', 'queued', 'paused'],
      { state: 'completed', bytesDone: 777, bytesTotal: 777, speed: 0, attempts: 0, retryAt: null, error: null, completedAt: NOW },
    ],
    [{ type: 'fail', now: NOW, error: 'HTTP 500' }, ['downloading', 'queued'], { state: 'failed', attempts: 2, error: 'HTTP 500', speed: 0, retryAt: NOW + 60_000 }],
    [{ type: 'retry' }, ['failed'], { state: 'queued', attempts: 0, retryAt: null, error: null }],
    [{ type: 'autoRetry', now: NOW }, ['failed'], { state: 'queued', retryAt: null, attempts: 1 }],
    [{ type: 'cancel' }, ['queued', 'downloading', 'paused', 'failed'], { state: 'cancelled', speed: 0 }],
  ];

  it.each(events)('%j moves only from %j', (event, from, result) => {
    for (const state of ALL) {
      const before = record('a', { state, attempts: 1, speed: 900, error: 'old', retryAt: NOW - 1, progressAt: 5 });
      const after = transition(before, event);
      if (from.includes(state)) expect(after).toMatchObject(result);
      else expect(after).toBe(before);
    }
  });

  it('schedules the first four retries 15 s, 60 s, 240 s and 960 s on, and none after the fifth failure', () => {
    let r = record('a', { state: 'downloading' });
    const delays: (number | null)[] = [];
    for (let i = 0; i < 5; i++) {
      r = transition({ ...r, state: 'downloading' }, { type: 'fail', now: NOW, error: 'x' });
      delays.push(r.retryAt === null ? null : r.retryAt - NOW);
    }
    expect(delays).toEqual([15_000, 60_000, 240_000, 960_000, null]);
    expect(r).toMatchObject({ state: 'failed', attempts: 5 });
    expect(MAX_AUTO_RETRIES).toBe(4);
    expect(transition(r, { type: 'autoRetry', now: NOW + 10 ** 9 })).toBe(r);
  });

  it('retries automatically only once the time has come', () => {
    const r = record('a', { state: 'failed', retryAt: NOW });
    expect(transition(r, { type: 'autoRetry', now: NOW - 1 })).toBe(r);
    expect(transition(r, { type: 'autoRetry', now: NOW }).state).toBe('queued');
  });

  it.each([
    // [old speed, last bytes, last time, bytes, total, now] -> [speed, bytesDone, bytesTotal]
    ['a first measure', 0, 0, NOW - 2000, 4000, 10_000, NOW, 2000, 4000, 10_000],
    ['smoothed', 1000, 0, NOW - 1000, 2000, null, NOW, 0.7 * 1000 + 0.3 * 2000, 2000, 500],
    ['events 0.1 s apart', 1000, 0, NOW - 100, 2000, 3000, NOW, 1000, 2000, 3000],
    ['a restarted transfer', 1000, 5000, NOW - 1000, 100, 0, NOW, 1000, 100, 500],
    ['no earlier progress', 0, 0, null, 100, 50, NOW, 0, 100, 50],
    ['a negative count', 0, 0, null, -5, -1, NOW, 0, 0, 500],
  ] as const)('progress: %s', (_, speed, bytesDone, progressAt, done, total, now, wantSpeed, wantDone, wantTotal) => {
    const r = record('a', { state: 'downloading', speed, bytesDone, progressAt, bytesTotal: 500 });
    const after = transition(r, { type: 'progress', now, bytesDone: done, bytesTotal: total });
    expect(after.speed).toBeCloseTo(wantSpeed);
    expect([after.bytesDone, after.bytesTotal, after.progressAt]).toEqual([wantDone, wantTotal, now]);
  });
});

it.each([
  [0, 15_000], [1, 15_000], [2, 60_000], [3, 240_000], [4, 960_000], [5, 1_800_000], [9, 1_800_000],
])('retryDelayMs(%i) is %i', (n, ms) => expect(retryDelayMs(n)).toBe(ms));

it.each([
  [0, 500, 500], [1000, 2000, 1300], [-1, 500, 500],
])('smoothSpeed(%d, %d) is %d', (old, measured, speed) => expect(smoothSpeed(old, measured)).toBeCloseTo(speed));

describe('scheduling', () => {
  // Queued: "late" has order 5; "young" and "old" share order 1, "old" was created first.
  const queue = [
    record('late', { order: 5, createdAt: 0 }),
    record('young', { order: 1, createdAt: 20 }),
    record('old', { order: 1, createdAt: 10 }),
  ];
  const running = (n: number) => Array.from({ length: n }, (_, i) => record(`run${i}`, { state: 'downloading', order: -1 }));

  it.each([
    [2, 2, []],
    [3, 2, []],
    [1, 2, ['old']],
    [0, 2, ['old', 'young']],
    [0, 5, ['old', 'young', 'late']],
  ])('pickToStart with %i running and at most %i picks %j', (runningCount, max, expected) => {
    const picked = pickToStart([...running(runningCount), ...queue, record('p', { state: 'paused', order: -5 })], max);
    expect(picked.map((r) => r.itemId)).toEqual(expected);
  });

  it('finds the failed records due for a retry', () => {
    const records = [
      record('due', { state: 'failed', retryAt: NOW }),
      record('later', { state: 'failed', retryAt: NOW + 1 }),
      record('never', { state: 'failed', retryAt: null }),
      record('queued', { state: 'queued', retryAt: NOW - 5 }),
    ];
    expect(dueForRetry(records, NOW).map((r) => r.itemId)).toEqual(['due']);
  });

  it('reorders the active queue and answers only the orders that changed', () => {
    const records = [
      record('a', { order: 0 }), record('b', { order: 1, state: 'paused' }), record('c', { order: 2, state: 'failed' }),
      record('done', { order: 3, state: 'completed' }), record('d', { order: 4 }),
    ];
    expect(reorder(records, 'd', 0)).toEqual({ d: 0, a: 1, b: 2, c: 3 });
    expect(reorder(records, 'a', 99)).toEqual({ b: 0, c: 1, d: 2, a: 3 });
    expect(reorder(records, 'a', -3)).toEqual({ d: 3 });
    expect(reorder(records, 'done', 0)).toEqual({});
    expect(reorder(records, 'missing', 0)).toEqual({});
  });
});

describe('display', () => {
  it.each([
    ['completed', { state: 'completed', bytesDone: 0, bytesTotal: null }, 1],
    ['no total', { bytesDone: 50, bytesTotal: null }, 0],
    ['zero total', { bytesDone: 50, bytesTotal: 0 }, 0],
    ['half', { bytesDone: 50, bytesTotal: 100 }, 0.5],
    ['150 of 100', { bytesDone: 150, bytesTotal: 100 }, 1],
    ['negative', { bytesDone: -5, bytesTotal: 100 }, 0],
  ] as const)('fraction: %s', (_, change, expected) => expect(fraction(record('a', change as Partial<DownloadRecord>))).toBe(expected));

  it.each([
    [{ bytesDone: 0, bytesTotal: null, speed: 10 }, null],
    [{ bytesDone: 0, bytesTotal: 100, speed: 0 }, null],
    [{ bytesDone: 0, bytesTotal: 100, speed: 30 }, 3],
    [{ bytesDone: 100, bytesTotal: 100, speed: 30 }, 0],
    [{ bytesDone: 120, bytesTotal: 100, speed: 30 }, 0],
  ])('etaSeconds(%j) is %j', (change, expected) => expect(etaSeconds(record('a', change))).toBe(expected));
});
