// Keeps one player on a group clock (an `Anchor`) read through an estimate of the remote clock:
// a paused group holds the player at its position, a group that starts a little ahead waits and
// starts on the moment, and a running group is followed by small speed changes or seeks.
//
// `followStep` is the whole decision, pure: the follower's state and what it sees of the player
// and the clocks go in, the next state and the commands for the player come out. `AnchorFollower`
// runs it against a real player port, a clock and timers.
import type { PlayerPort } from '@/playback/ports';

import { DEFAULT_DRIFT, decideDrift, initialDriftState, positionAt, type Anchor, type DriftState, type DriftTuning } from './drift';
import { realTimers, type Cancel, type Timers } from './timers';

/** A start further ahead than this moves the player; anything closer starts at once. */
export const START_LEAD_MIN_MS = 15;
/** A paused player this far from a paused group is moved there. */
export const PAUSED_TOLERANCE = 0.25;
/** A stopped player this far from a running group seeks before it starts. */
export const START_TOLERANCE = 0.1;
/** How far ahead a start aims when the port's tuning nudges. */
export const START_SEEK_LEAD = 0.1;
/** A new anchor whose prediction moves this much is a new clock, not a refresh of the old one. */
export const ANCHOR_JUMP = 0.5;
/** Rates closer than this to the one applied are not sent again. */
export const RATE_EPSILON = 0.0005;
// No honest host starts a group more than its start lead (300 ms) plus a clock error ahead; an
// anchor this far ahead would hold the player paused for as long as the sender liked.
export const MAX_START_LEAD_MS = 10_000;

export type FollowAction = 'none' | 'rate' | 'seek' | 'start' | 'hold' | 'wait';

/** One look at the drift, for diagnostics and benchmarks. */
export interface FollowSample {
  at: number;
  expected: number;
  actual: number;
  drift: number;
  rate: number;
  action: FollowAction;
}

export interface Corrections {
  rate: number;
  seek: number;
}

export interface FollowState {
  anchor: Anchor | null;
  track: string | null;
  /** A delayed start is armed. */
  pending: boolean;
  appliedRate: number;
  lastDrift: number | null;
  corrections: Corrections;
  tuning: DriftTuning;
  drift: DriftState;
  /** The far-future anchor last reported, so one is logged once. */
  refused: Anchor | null;
}

export interface PortView {
  position: number;
  playing: boolean;
  buffering: boolean;
  /** Undefined for a port that has no tracks. */
  track?: string | null;
}

export interface FollowView {
  /** The follower's clock, milliseconds. */
  now: number;
  /** The remote clock now, or null while unknown. */
  remoteNow: number | null;
  /** The attached port, or null. */
  port: PortView | null;
}

export type FollowCommand =
  | { type: 'play' }
  | { type: 'pause' }
  | { type: 'seek'; position: number }
  | { type: 'rate'; rate: number }
  | { type: 'startIn'; ms: number }
  | { type: 'cancelStart' }
  | { type: 'sample'; sample: FollowSample }
  | { type: 'mismatch'; track: string; anchor: Anchor }
  | { type: 'refused'; anchor: Anchor; lead: number };

export interface FollowResult {
  state: FollowState;
  commands: FollowCommand[];
}

export const initialFollowState = (tuning: DriftTuning = DEFAULT_DRIFT): FollowState => ({
  anchor: null,
  track: null,
  pending: false,
  appliedRate: 1,
  lastDrift: null,
  corrections: { rate: 0, seek: 0 },
  tuning,
  drift: initialDriftState(tuning),
  refused: null,
});

/** Collects the commands of one step while it changes its own copy of the state. */
class Step {
  readonly commands: FollowCommand[] = [];
  constructor(public s: FollowState) {}

  rate(rate: number): void {
    if (Math.abs(rate - this.s.appliedRate) < RATE_EPSILON) return;
    this.s = { ...this.s, appliedRate: rate };
    this.commands.push({ type: 'rate', rate });
  }

  seek(position: number): void {
    this.commands.push({ type: 'seek', position });
  }

  noteSeek(now: number): void {
    this.s = { ...this.s, drift: { ...this.s.drift, seekAt: now, nudging: false, direction: 0, learning: false } };
  }

  cancelStart(): void {
    if (!this.s.pending) return;
    this.s = { ...this.s, pending: false };
    this.commands.push({ type: 'cancelStart' });
  }

  count(kind: keyof Corrections): void {
    this.s = { ...this.s, corrections: { ...this.s.corrections, [kind]: this.s.corrections[kind] + 1 } };
  }

  done(): FollowResult {
    return { state: this.s, commands: this.commands };
  }
}

/** One follow: bring the player onto the anchor, as far as one look allows. */
export function followStep(state: FollowState, view: FollowView, force: boolean): FollowResult {
  const t = new Step(state);
  const { anchor } = state;
  const port = view.port;
  if (port === null || anchor === null || view.remoteNow === null) return t.done();
  if (state.track !== null && port.track !== undefined && port.track !== state.track) {
    t.cancelStart();
    t.commands.push({ type: 'mismatch', track: state.track, anchor });
    return t.done();
  }
  if (!anchor.playing) {
    t.cancelStart();
    if (port.playing) t.commands.push({ type: 'pause' });
    t.rate(anchor.rate);
    if (Math.abs(port.position - anchor.position) > PAUSED_TOLERANCE) {
      t.seek(anchor.position);
      t.noteSeek(view.now);
    }
    return t.done();
  }
  if (state.pending) return t.done();
  const lead = anchor.hostTime - view.remoteNow;
  if (lead > MAX_START_LEAD_MS) {
    if (state.refused !== anchor) {
      t.s = { ...t.s, refused: anchor };
      t.commands.push({ type: 'refused', anchor, lead });
    }
    return t.done();
  }
  const expected = positionAt(anchor, view.remoteNow);
  // A host's refresh of a running clock can seem to lie a little ahead when the clock estimate
  // is off by more than the frame's travel; a player already running with the group is not
  // stopped and started again for it, only corrected.
  const running = port.playing && Math.abs(expected - port.position) <= state.tuning.seekAbove;
  if (lead > START_LEAD_MIN_MS && !running) {
    if (port.playing) t.commands.push({ type: 'pause' });
    t.seek(anchor.position);
    t.rate(anchor.rate);
    t.noteSeek(view.now);
    t.s = { ...t.s, pending: true };
    t.commands.push({ type: 'startIn', ms: lead });
    return t.done();
  }
  if (!port.playing) {
    t.rate(anchor.rate);
    if (Math.abs(expected - port.position) > START_TOLERANCE) {
      const ahead = state.tuning.nudge ? START_SEEK_LEAD : state.drift.lead;
      t.seek(expected + ahead * anchor.rate);
    }
    t.commands.push({ type: 'play' });
    t.noteSeek(view.now);
    return t.done();
  }
  if (port.buffering) return t.done();
  const [drift, decision] = decideDrift(state.tuning, t.s.drift, {
    expected,
    actual: port.position,
    groupRate: anchor.rate,
    now: view.now,
  });
  t.s = { ...t.s, drift, lastDrift: expected - port.position };
  if (decision.kind === 'seek') {
    t.rate(anchor.rate);
    t.seek(decision.position);
    t.count('seek');
  } else if (decision.kind === 'rate') {
    t.rate(decision.rate);
    if (decision.rate !== anchor.rate) t.count('rate');
  } else if (force) {
    t.rate(anchor.rate);
  }
  t.commands.push({
    type: 'sample',
    sample: { at: view.now, expected, actual: port.position, drift: expected - port.position, rate: t.s.appliedRate, action: decision.kind },
  });
  return t.done();
}

/** Whether `next` starts a new clock rather than refreshing `previous`. */
export function changesAnchor(previous: Anchor | null, next: Anchor, previousTrack: string | null, nextTrack: string | null): boolean {
  if (previous === null) return true;
  if (previousTrack !== nextTrack) return true;
  if (previous.playing !== next.playing || previous.rate !== next.rate) return true;
  return Math.abs(positionAt(previous, next.hostTime) - next.position) > ANCHOR_JUMP;
}

/** A new anchor (and track key, when one is given), then a follow, forced for a new clock. */
export function setAnchorStep(state: FollowState, anchor: Anchor, track: string | null | undefined, view: FollowView): FollowResult {
  const nextTrack = track === undefined ? state.track : track;
  const substance = changesAnchor(state.anchor, anchor, state.track, nextTrack);
  let s: FollowState = { ...state, anchor, track: nextTrack };
  const cancel: FollowCommand[] = [];
  if (substance && s.pending) {
    s = { ...s, pending: false };
    cancel.push({ type: 'cancelStart' });
  }
  const followed = followStep(s, view, substance);
  return { state: followed.state, commands: [...cancel, ...followed.commands] };
}

/** A new port: a fresh corrector with its tuning, its playing flag read again, a forced follow. */
export function attachStep(state: FollowState, tuning: DriftTuning, view: FollowView): FollowResult {
  const s: FollowState = {
    ...state,
    tuning,
    drift: initialDriftState(tuning),
    appliedRate: state.anchor?.rate ?? 1,
    lastDrift: null,
  };
  return followStep(s, view, true);
}

export interface AnchorFollowerDeps {
  /** The follower's monotonic clock, milliseconds. */
  now(): number;
  /** The remote clock now, or null while it is unknown. */
  remoteNow(): number | null;
  timers?: Timers;
  onSample?(sample: FollowSample): void;
  onTrackMismatch?(track: string, anchor: Anchor): void;
  log?(message: string): void;
}

/** Runs the follow steps against one attached port. */
export class AnchorFollower {
  private state: FollowState = initialFollowState();
  private port: PlayerPort | null = null;
  private cancelStart: Cancel | null = null;
  private readonly timers: Timers;

  constructor(private readonly deps: AnchorFollowerDeps) {
    this.timers = deps.timers ?? realTimers;
  }

  attach(port: PlayerPort): void {
    if (port === this.port) {
      this.follow(true);
      return;
    }
    this.stopStart();
    this.port = port;
    port.resync();
    this.run(attachStep({ ...this.state, pending: false }, port.drift ?? DEFAULT_DRIFT, this.view()));
  }

  detach(): void {
    this.stopStart();
    this.state = { ...this.state, pending: false };
    this.port = null;
  }

  /** The track key is kept when none is given; null clears it. */
  setAnchor(anchor: Anchor, track?: string | null): void {
    this.run(setAnchorStep(this.state, anchor, track, this.view()));
  }

  follow(force = false): void {
    this.run(followStep(this.state, this.view(), force));
  }

  current(): Anchor | null {
    return this.state.anchor;
  }

  currentTrack(): string | null {
    return this.state.track;
  }

  seekLead(): number {
    return this.state.drift.lead;
  }

  lastDrift(): number | null {
    return this.state.lastDrift;
  }

  corrections(): Corrections {
    return this.state.corrections;
  }

  attached(): PlayerPort | null {
    return this.port;
  }

  private view(): FollowView {
    const port = this.port;
    return {
      now: this.deps.now(),
      remoteNow: this.deps.remoteNow(),
      port:
        port === null
          ? null
          : { position: port.position(), playing: port.isPlaying(), buffering: port.isBuffering(), track: port.track ? port.track() : undefined },
    };
  }

  private stopStart(): void {
    this.cancelStart?.();
    this.cancelStart = null;
  }

  private run(result: FollowResult): void {
    this.state = result.state;
    const port = this.port;
    for (const c of result.commands) {
      switch (c.type) {
        case 'play':
          port?.play();
          break;
        case 'pause':
          port?.pause();
          break;
        case 'seek':
          port?.seek(c.position);
          break;
        case 'rate':
          port?.setRate(c.rate);
          break;
        case 'startIn':
          this.stopStart();
          this.cancelStart = this.timers.after(c.ms, () => {
            this.cancelStart = null;
            this.state = { ...this.state, pending: false };
            this.port?.play();
          });
          break;
        case 'cancelStart':
          this.stopStart();
          break;
        case 'sample':
          this.deps.onSample?.(c.sample);
          break;
        case 'mismatch':
          this.deps.onTrackMismatch?.(c.track, c.anchor);
          break;
        case 'refused':
          (this.deps.log ?? console.warn)(`[together] an anchor ${Math.round(c.lead)} ms ahead of the host's clock is not followed`);
          break;
      }
    }
  }
}
