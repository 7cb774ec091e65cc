// How a follower closes the gap between where the group is and where its own player is: nothing
// while the gap is small, a slight change of speed while it is moderate, a seek when it is large
// or the player cannot change speed smoothly. The decision is a pure step over a small state, so
// each rule can be checked as a table; `DriftCorrector` only keeps that state between calls.
import { DEFAULT_DRIFT, SEEK_ONLY_DRIFT, type DriftTuning } from '@/playback/ports';

export { DEFAULT_DRIFT, SEEK_ONLY_DRIFT, type DriftTuning };

/** The group's playback clock: where the media is at one moment of the host's clock. */
export interface Anchor {
  playing: boolean;
  /** Playback speed, finite and above 0. */
  rate: number;
  /** Milliseconds on the host's monotonic clock; may lie ahead, when the group starts then. */
  hostTime: number;
  /** Seconds of media at `hostTime`. */
  position: number;
}

/** The group's position at host time `time`. */
export function positionAt(anchor: Anchor, time: number): number {
  if (!anchor.playing) return anchor.position;
  return Math.max(0, anchor.position + ((time - anchor.hostTime) / 1000) * anchor.rate);
}

/** The same clock, expressed at `time`. */
export function reanchor(anchor: Anchor, time: number): Anchor {
  return { ...anchor, hostTime: time, position: positionAt(anchor, time) };
}

export type DriftDecision = { kind: 'none' } | { kind: 'rate'; rate: number } | { kind: 'seek'; position: number };

export interface DriftInput {
  /** Seconds where the group is. */
  expected: number;
  /** Seconds where the player is. */
  actual: number;
  groupRate: number;
  /** Milliseconds, the follower's clock. */
  now: number;
}

export interface DriftState {
  nudging: boolean;
  direction: -1 | 0 | 1;
  /** When the last seek was made; minus infinity before the first. */
  seekAt: number;
  /** The last decision was a seek whose landing teaches the lead. */
  learning: boolean;
  /** Seconds the next seek aims ahead. */
  lead: number;
}

export const initialDriftState = (tuning: DriftTuning): DriftState => ({
  nudging: false,
  direction: 0,
  seekAt: -Infinity,
  learning: false,
  lead: tuning.seekLead,
});

const MAX_LEAD = 1.5;
// The slowest group rate the lead is learnt against, so that a crawl does not blow it up.
const LEAD_RATE_FLOOR = 0.25;

const NONE: DriftDecision = { kind: 'none' };
const round3 = (value: number) => Math.round(value * 1000) / 1000;

/** One decision: the next state and what to do to the player. */
export function decideDrift(tuning: DriftTuning, state: DriftState, input: DriftInput): [DriftState, DriftDecision] {
  const { expected, actual, groupRate, now } = input;
  const sinceSeek = now - state.seekAt;
  // Right after a seek the player's position still settles; a decision now would chase noise.
  if (sinceSeek < tuning.seekCooldown) return [state, NONE];
  const h = expected - actual;
  const c = Math.abs(h);
  let s = state;
  if (s.learning) {
    // Whatever gap is left after the seek is how far the lead missed by.
    const lead = Math.min(MAX_LEAD, Math.max(0, s.lead + h / Math.max(groupRate, LEAD_RATE_FLOOR)));
    s = { ...s, learning: false, lead };
  }
  const threshold = sinceSeek < tuning.seekCooldown + tuning.fineWindow ? Math.min(tuning.fineAbove, tuning.rateAbove) : tuning.rateAbove;
  if (c > tuning.seekAbove || (!tuning.nudge && c > threshold)) {
    const next: DriftState = { ...s, seekAt: now, nudging: false, direction: 0, learning: tuning.learnLead };
    return [next, { kind: 'seek', position: Math.max(0, expected + s.lead * groupRate) }];
  }
  if (!tuning.nudge) return [s, NONE];
  const continues = s.nudging && h * s.direction > -tuning.overshoot;
  if (c > threshold || continues) {
    // A running nudge keeps its direction until it has carried the gap just past zero.
    const direction = continues ? s.direction : h > 0 ? 1 : -1;
    const step = c > tuning.bigNudgeAbove ? tuning.maxNudge : tuning.smallNudge;
    return [{ ...s, nudging: true, direction }, { kind: 'rate', rate: round3(groupRate * (1 + direction * step)) }];
  }
  if (s.nudging) return [{ ...s, nudging: false, direction: 0 }, { kind: 'rate', rate: groupRate }];
  return [s, NONE];
}

/** `decideDrift` with its state kept. */
export class DriftCorrector {
  private state: DriftState;

  constructor(readonly tuning: DriftTuning = DEFAULT_DRIFT) {
    this.state = initialDriftState(tuning);
  }

  decide(input: DriftInput): DriftDecision {
    const [next, decision] = decideDrift(this.tuning, this.state, input);
    this.state = next;
    return decision;
  }

  /** A seek made elsewhere: the cooldown starts and nothing is learnt from it. */
  noteSeek(now: number): void {
    this.state = { ...this.state, seekAt: now, nudging: false, direction: 0, learning: false };
  }

  reset(): void {
    this.state = { ...this.state, seekAt: -Infinity, nudging: false, direction: 0 };
  }

  seekLead(): number {
    return this.state.lead;
  }

  isNudging(): boolean {
    return this.state.nudging;
  }

  snapshot(): Readonly<DriftState> {
    return this.state;
  }
}
