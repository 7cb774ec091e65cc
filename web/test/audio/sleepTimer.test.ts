import {
  formatRemaining,
  SLEEP_MINUTES,
  SLEEP_OFF,
  sleepAtEnd,
  sleepDue,
  sleepFadeVolume,
  sleepFor,
  sleepRemaining,
  type SleepCheck,
  type SleepValue,
} from '@/audio/sleepTimer';

const NOW = 1_800_000_000_000;
const check = (over: Partial<SleepCheck> = {}): SleepCheck => ({ now: NOW, currentKey: 'k1', position: 0, trackEnded: false, ...over });

describe('sleep timer values', () => {
  it('offers the usual choices and ends a timed sleep that many minutes from now', () => {
    expect(SLEEP_MINUTES).toEqual([5, 15, 30, 45, 60]);
    expect(sleepFor(5, NOW)).toEqual({ kind: 'minutes', minutes: 5, endsAt: NOW + 300_000 });
    expect(sleepRemaining(sleepFor(5, NOW), NOW + 60_000)).toBe(240_000);
    expect(sleepRemaining(sleepFor(5, NOW), NOW + 400_000)).toBe(0);
    expect(sleepRemaining(sleepAtEnd('k1'), NOW)).toBeNull();
    expect(sleepRemaining(SLEEP_OFF, NOW)).toBeNull();
  });

  it.each([0, -5, NaN, Infinity])('refuses %p minutes', (minutes) => {
    expect(() => sleepFor(minutes, NOW)).toThrow(RangeError);
  });

  it('keeps a chapter end only when it is a number', () => {
    expect(sleepAtEnd('k1', 61.5)).toEqual({ kind: 'end', itemKey: 'k1', chapterEnd: 61.5 });
    expect(sleepAtEnd('k1')).toEqual({ kind: 'end', itemKey: 'k1', chapterEnd: null });
    expect(sleepAtEnd('k1', NaN)).toEqual({ kind: 'end', itemKey: 'k1', chapterEnd: null });
  });
});

describe('sleepDue', () => {
  const minutes = sleepFor(5, NOW);
  const track = sleepAtEnd('k1');
  const chapter = sleepAtEnd('k1', 120);

  it.each<[string, SleepValue, Partial<SleepCheck>, boolean]>([
    ['off, even at a track end', SLEEP_OFF, { trackEnded: true }, false],
    ['minutes, a second early', minutes, { now: NOW + 299_000 }, false],
    ['minutes, at the end', minutes, { now: NOW + 300_000 }, true],
    ['minutes, well past', minutes, { now: NOW + 900_000 }, true],
    ['minutes, a track end does not count', minutes, { trackEnded: true }, false],
    ['end of track, still playing it', track, { position: 200 }, false],
    ['end of track, it ended', track, { trackEnded: true }, true],
    ['end of track, another entry plays now', track, { currentKey: 'k2' }, true],
    ['end of track, nothing plays', track, { currentKey: null }, true],
    ['end of chapter, before its end', chapter, { position: 119.7 }, false],
    ['end of chapter, a quarter second before', chapter, { position: 119.75 }, true],
    ['end of chapter, past it', chapter, { position: 125 }, true],
    ['end of chapter, the item moved on', chapter, { currentKey: 'k2', position: 3 }, true],
    ['end of chapter, the track ends before it', chapter, { trackEnded: true, position: 20 }, false],
  ])('%s', (_name, value, over, expected) => {
    expect(sleepDue(value, check(over))).toBe(expected);
  });
});

describe('sleepFadeVolume', () => {
  const minutes = sleepFor(5, NOW);
  const end = NOW + 300_000;

  it.each<[string, SleepValue, number, number]>([
    ['long before the end', minutes, NOW, 1],
    ['at the start of the fade', minutes, end - 10_000, 1],
    ['half way through the fade', minutes, end - 5_000, 0.5],
    ['a second before the end', minutes, end - 1_000, 0.1],
    ['at the end', minutes, end, 0],
    ['past the end', minutes, end + 5_000, 0],
    ['waiting for a track end', sleepAtEnd('k1'), end, 1],
    ['off', SLEEP_OFF, end, 1],
  ])('%s', (_name, value, now, expected) => {
    expect(sleepFadeVolume(value, now)).toBeCloseTo(expected, 10);
  });

  it('only falls over the fade', () => {
    let last = 1;
    for (let t = end - 12_000; t <= end; t += 500) {
      const v = sleepFadeVolume(minutes, t);
      expect(v).toBeLessThanOrEqual(last);
      last = v;
    }
    expect(last).toBe(0);
  });
});

describe('formatRemaining', () => {
  it.each<[number, string]>([
    [0, '0:00'],
    [1, '0:01'],
    [999, '0:01'],
    [1_000, '0:01'],
    [1_001, '0:02'],
    [59_500, '1:00'],
    [300_000, '5:00'],
    [3_600_000, '1:00:00'],
    [3_725_000, '1:02:05'],
    [-5_000, '0:00'],
    [NaN, '0:00'],
  ])('%p ms is %p', (ms, expected) => {
    expect(formatRemaining(ms)).toBe(expected);
  });
});
