import { ClockSync, addSample, estimateOf, isoToMs, measure, median, type ClockSample } from '@/together/clock';

import { seeded } from './sim';

describe('one sample', () => {
  it('takes the offset from both legs and the rtt without the remote time', () => {
    expect(measure(0, 1050, 1060, 20)).toEqual({ offset: 1045, rtt: 10 });
  });

  test.each([
    ['an ordinary round trip', [0, 1050, 1060, 20], true],
    ['an rtt of exactly 10,000 ms', [0, 5000, 5000, 10_000], true],
    ['an rtt of 10,001 ms', [0, 5000, 5000, 10_001], false],
    ['a negative rtt (the remote took longer than the trip)', [0, 10, 30, 5], false],
    ['an rtt of 0', [0, 7, 7, 0], true],
    ['a remote time that is not a number', [0, NaN, 10, 20], false],
    ['an infinite remote time', [0, Infinity, Infinity, 20], false],
  ])('%s: kept %s', (_what, [t0, t1, t2, t3], kept) => {
    const clock = new ClockSync();
    expect(clock.add(t0, t1, t2, t3)).toBe(kept);
    expect(clock.count()).toBe(kept ? 1 : 0);
  });

  it('keeps the newest `keep` samples', () => {
    // Equal round trips: the estimate takes the older of the two kept, which is the fourth.
    const clock = new ClockSync(2);
    for (let i = 0; i < 5; i++) clock.add(0, 100 * i, 100 * i, 10);
    expect(clock.count()).toBe(2);
    expect(clock.estimate()?.offset).toBe(295);
    clock.reset();
    expect(clock.count()).toBe(0);
    expect(clock.estimate()).toBeNull();
    expect(clock.remoteAt(100)).toBeNull();
  });
});

describe('the estimate', () => {
  const s = (offset: number, rtt: number): ClockSample => ({ offset, rtt });
  test.each([
    ['one sample is used alone', [s(40, 9)], { offset: 40, rtt: 9, spread: 0, samples: 1 }],
    ['of two, the faster', [s(40, 9), s(50, 3)], { offset: 50, rtt: 3, spread: 0, samples: 2 }],
    ['of five, the three fastest', [s(10, 50), s(20, 1), s(30, 2), s(40, 3), s(1000, 60)], { offset: 30, rtt: 2, spread: 20, samples: 5 }],
    ['of four, the mean of the two middle ones of the two fastest', [s(10, 1), s(20, 2), s(30, 8), s(40, 9)], { offset: 15, rtt: 1.5, spread: 10, samples: 4 }],
  ])('%s', (_what, samples, estimate) => {
    expect(estimateOf(samples)).toEqual(estimate);
  });

  it('of none there is none', () => {
    expect(estimateOf([])).toBeNull();
    expect(median([])).toBeNaN();
  });

  it('an unusable sample leaves the list as it was', () => {
    const kept = [s(1, 1)];
    expect(addSample(kept, s(1, -1))).toBe(kept);
  });

  it('the remote clock is the local one plus the offset', () => {
    const clock = new ClockSync();
    clock.add(1000, 6000, 6002, 1010);
    expect(clock.remoteAt(2000)).toBe(6996);
  });
});

describe('ISO dates', () => {
  test.each([
    ['2024-05-03T10:00:00.000Z', Date.UTC(2024, 4, 3, 10)],
    ['2024-05-03T10:00:00Z', Date.UTC(2024, 4, 3, 10)],
    ['2024-05-03T10:00:00.1234567Z', Date.UTC(2024, 4, 3, 10) + 123.4567],
    ['2024-05-03T12:30:00.5+02:30', Date.UTC(2024, 4, 3, 10) + 500],
    ['2024-05-03T08:00:00-0200', Date.UTC(2024, 4, 3, 10)],
  ])('%s', (text, ms) => {
    expect(isoToMs(text)).toBeCloseTo(ms, 3);
  });

  test.each([[''], ['   '], ['yesterday']])('%j is not a time', (text) => {
    expect(isoToMs(text)).toBeNaN();
  });
});

// Pings over a link whose legs take 0-20 ms each, the remote clock 5 s ahead; with a fixed
// asymmetry the way out takes 10 ms more. No real link is this regular, but the rules under test
// (the faster half, the median, the bound of half an rtt) do not depend on the shape.
describe('clock sync over a jittery link', () => {
  const TRUE_OFFSET = 5000;
  const PINGS = 8;

  function run(seed: number, asymmetry: number) {
    const random = seeded(seed);
    const clock = new ClockSync();
    const samples: ClockSample[] = [];
    let local = 1000;
    for (let i = 0; i < PINGS; i++) {
      const up = random() * 20 + asymmetry;
      const down = random() * 20;
      const held = random();
      const t0 = local;
      const t1 = t0 + up + TRUE_OFFSET;
      const t2 = t1 + held;
      const t3 = t0 + up + held + down;
      clock.add(t0, t1, t2, t3);
      samples.push(measure(t0, t1, t2, t3));
      local += 120;
    }
    return { estimate: clock.estimate()!, samples };
  }

  test.each([
    ['symmetric', 0],
    ['10 ms asymmetry', 10],
  ])('%s: the estimate follows the rules, and its error is printed', (what, asymmetry) => {
    const errors: number[] = [];
    for (let seed = 1; seed <= 200; seed++) {
      const { estimate, samples } = run(seed, asymmetry);
      const fastest = [...samples].sort((a, b) => a.rtt - b.rtt).slice(0, 4);
      expect(estimate.samples).toBe(PINGS);
      expect(estimate.offset).toBeCloseTo(median(fastest.map((x) => x.offset)), 9);
      // No sample is off by more than half its round trip, so neither is their median.
      const error = estimate.offset - TRUE_OFFSET;
      expect(Math.abs(error)).toBeLessThanOrEqual(Math.max(...fastest.map((x) => x.rtt)) / 2 + 1e-9);
      errors.push(Math.abs(error));
    }
    const sorted = [...errors].sort((a, b) => a - b);
    console.log(
      `clock estimate error after ${PINGS} pings, ${what}, 200 runs: median ${median(errors).toFixed(2)} ms, ` +
        `95th percentile ${sorted[Math.floor(sorted.length * 0.95)].toFixed(2)} ms, max ${sorted[sorted.length - 1].toFixed(2)} ms`,
    );
  });
});
