import {
  DEFAULT_DRIFT,
  DriftCorrector,
  SEEK_ONLY_DRIFT,
  decideDrift,
  initialDriftState,
  positionAt,
  reanchor,
  type DriftDecision,
  type DriftState,
  type DriftTuning,
} from '@/together/drift';

const at = (expected: number, actual: number, now: number, groupRate = 1) => ({ expected, actual, now, groupRate });
const fresh = (tuning: DriftTuning, changes: Partial<DriftState> = {}): DriftState => ({ ...initialDriftState(tuning), ...changes });

describe('one drift decision', () => {
  const cases: [what: string, tuning: DriftTuning, state: Partial<DriftState>, input: ReturnType<typeof at>, decision: DriftDecision][] = [
    ['a small drift is left alone', DEFAULT_DRIFT, {}, at(10.1, 10, 100_000), { kind: 'none' }],
    ['0.2 s behind nudges 3 % faster', DEFAULT_DRIFT, {}, at(10.2, 10, 100_000), { kind: 'rate', rate: 1.03 }],
    ['0.2 s ahead nudges 3 % slower', DEFAULT_DRIFT, {}, at(10, 10.2, 100_000), { kind: 'rate', rate: 0.97 }],
    ['0.5 s behind nudges 6 % faster', DEFAULT_DRIFT, {}, at(10.5, 10, 100_000), { kind: 'rate', rate: 1.06 }],
    ['the nudge scales with the group rate and is rounded', DEFAULT_DRIFT, {}, at(10.2, 10, 100_000, 1.25), { kind: 'rate', rate: 1.288 }],
    ['1.2 s behind seeks 0.1 s past the group', DEFAULT_DRIFT, {}, at(11.2, 10, 100_000), { kind: 'seek', position: 11.3 }],
    ['the seek lead is times the group rate', DEFAULT_DRIFT, {}, at(20, 10, 100_000, 2), { kind: 'seek', position: 20.2 }],
    ['a seek never aims before 0', DEFAULT_DRIFT, {}, at(-3, 10, 100_000), { kind: 'seek', position: 0 }],
    ['nothing is decided 1.4 s after a seek', DEFAULT_DRIFT, { seekAt: 98_600 }, at(15, 10, 100_000), { kind: 'none' }],
    ['0.05 s nudges in the fine window after the cooldown', DEFAULT_DRIFT, { seekAt: 98_000 }, at(10.05, 10, 100_000), { kind: 'rate', rate: 1.03 }],
    ['0.05 s nudges just before the fine window closes', DEFAULT_DRIFT, { seekAt: 90_600 }, at(10.05, 10, 100_000), { kind: 'rate', rate: 1.03 }],
    ['0.05 s is left alone once the fine window closed', DEFAULT_DRIFT, { seekAt: 90_500 }, at(10.05, 10, 100_000), { kind: 'none' }],
    ['a running nudge goes on inside the overshoot', DEFAULT_DRIFT, { nudging: true, direction: 1 }, at(10, 10.005, 100_000), { kind: 'rate', rate: 1.03 }],
    ['a nudge past the overshoot ends at the group rate', DEFAULT_DRIFT, { nudging: true, direction: 1 }, at(10, 10.011, 100_000, 1.5), { kind: 'rate', rate: 1.5 }],
    ['a nudge that overshot far turns round', DEFAULT_DRIFT, { nudging: true, direction: 1 }, at(10, 10.3, 100_000), { kind: 'rate', rate: 0.97 }],
    ['seek-only: 0.13 s seeks with the lead', SEEK_ONLY_DRIFT, {}, at(10.13, 10, 100_000), { kind: 'seek', position: 10.56 }],
    ['seek-only: 0.11 s is left alone', SEEK_ONLY_DRIFT, {}, at(10.11, 10, 100_000), { kind: 'none' }],
    ['seek-only: nothing 2.4 s after a seek', SEEK_ONLY_DRIFT, { seekAt: 97_600 }, at(12, 10, 100_000), { kind: 'none' }],
  ];

  test.each(cases)('%s', (_what, tuning, state, input, decision) => {
    const [, got] = decideDrift(tuning, fresh(tuning, state), input);
    if (decision.kind === 'seek' && got.kind === 'seek') expect(got.position).toBeCloseTo(decision.position, 9);
    else expect(got).toEqual(decision);
  });
});

describe('what a decision leaves behind', () => {
  it('a seek starts the cooldown and, seek-only, the learning', () => {
    const [video] = decideDrift(DEFAULT_DRIFT, fresh(DEFAULT_DRIFT, { nudging: true, direction: 1 }), at(12, 10, 5000));
    expect(video).toMatchObject({ seekAt: 5000, nudging: false, learning: false });
    const [audio] = decideDrift(SEEK_ONLY_DRIFT, fresh(SEEK_ONLY_DRIFT), at(10.2, 10, 5000));
    expect(audio).toMatchObject({ seekAt: 5000, learning: true, lead: 0.43 });
  });

  // The lead moves by the gap left after the seek, over the group rate, and stays in 0..1.5.
  test.each([
    ['landed 0.1 s short: aim further', 0.43, 10.1, 10, 1, 0.53],
    ['landed 0.1 s past: aim less far', 0.43, 10, 10.1, 1, 0.33],
    ['at rate 2 the miss counts half', 0.43, 10.1, 10, 2, 0.48],
    ['a crawl counts as rate 0.25', 0.43, 10.05, 10, 0.1, 0.63],
    ['never below 0', 0.05, 10, 10.1, 1, 0],
    ['never above 1.5', 1.45, 10.1, 10, 1, 1.5],
  ])('%s', (_what, lead, expected, actual, rate, learnt) => {
    const state = fresh(SEEK_ONLY_DRIFT, { learning: true, lead, seekAt: 0 });
    const [next] = decideDrift(SEEK_ONLY_DRIFT, state, at(expected, actual, 3000, rate));
    expect(next.learning).toBe(false);
    expect(next.lead).toBeCloseTo(learnt, 9);
  });

  it('learning waits for the cooldown to pass', () => {
    const state = fresh(SEEK_ONLY_DRIFT, { learning: true, seekAt: 0 });
    expect(decideDrift(SEEK_ONLY_DRIFT, state, at(11, 10, 2000))[0]).toBe(state);
  });
});

describe('DriftCorrector', () => {
  it('nudges until just past zero, then gives the group rate back, then rests', () => {
    const c = new DriftCorrector();
    const drifts = [0.2, 0.1, 0.02, -0.005, -0.011, -0.011];
    expect(drifts.map((d, i) => c.decide(at(10 + d, 10, 10_000 + i * 500)))).toEqual([
      { kind: 'rate', rate: 1.03 },
      { kind: 'rate', rate: 1.03 },
      { kind: 'rate', rate: 1.03 },
      { kind: 'rate', rate: 1.03 },
      { kind: 'rate', rate: 1 },
      { kind: 'none' },
    ]);
    expect(c.isNudging()).toBe(false);
  });

  it('a noted seek holds decisions off and stops a nudge; reset forgets the seek', () => {
    const c = new DriftCorrector();
    c.decide(at(10.3, 10, 10_000));
    expect(c.isNudging()).toBe(true);
    c.noteSeek(10_100);
    expect(c.isNudging()).toBe(false);
    expect(c.decide(at(15, 10, 11_000))).toEqual({ kind: 'none' });
    c.reset();
    expect(c.decide(at(15, 10, 11_000)).kind).toBe('seek');
  });

  it('learns the seek lead from where its own seeks land', () => {
    // A player that lands each seek 0.6 s behind its target: the first seek with the table's
    // lead still misses, the second, aimed with the learnt lead, lands.
    const c = new DriftCorrector(SEEK_ONLY_DRIFT);
    let offset = -0.5;
    const kinds: string[] = [];
    for (let i = 1; i <= 4; i++) {
      const expected = 10 + i * 3;
      const d = c.decide({ expected, actual: expected + offset, groupRate: 1, now: i * 3000 });
      kinds.push(d.kind);
      if (d.kind === 'seek') offset = d.position - 0.6 - expected;
    }
    expect(kinds).toEqual(['seek', 'seek', 'none', 'none']);
    expect(c.seekLead()).toBeCloseTo(0.6, 9);
  });
});

describe('the group position', () => {
  const playing = { playing: true, rate: 2, hostTime: 1000, position: 10 };
  test.each([
    ['paused stays put', { ...playing, playing: false }, 5000, 10],
    ['playing runs at its rate', playing, 2000, 12],
    ['before a future start it reads before the position', playing, 0, 8],
    ['never below 0', { ...playing, position: 1 }, 0, 0],
  ])('%s', (_what, anchor, time, position) => {
    expect(positionAt(anchor, time)).toBeCloseTo(position, 9);
  });

  it('re-anchoring keeps the clock and moves its origin', () => {
    const moved = reanchor(playing, 3000);
    expect(moved).toEqual({ playing: true, rate: 2, hostTime: 3000, position: 14 });
    expect(positionAt(moved, 4000)).toBeCloseTo(positionAt(playing, 4000), 9);
  });
});
