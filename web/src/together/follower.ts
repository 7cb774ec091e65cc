// The guest's side of a together session: it greets the host, learns the host's clock from ping
// round trips, takes the group clock from `welcome` and `state`, keeps its own player on it
// through an `AnchorFollower`, tells the host when it loads, and sends the host the controls the
// guest's own player asks for.
//
// `followerStep` is the protocol part, pure: the follower's state and one event go in; the next
// state and its effects (messages to the host, anchors for the anchor follower, reports) come
// out. `Follower` runs it with a send function, a clock and timers.
import type { PlayerPort } from '@/playback/ports';

import { AnchorFollower, type Corrections, type FollowSample } from './anchorFollower';
import { DEFAULT_KEEP, addSample, estimateOf, measure, type ClockEstimate, type ClockSample } from './clock';
import type { Anchor } from './drift';
import type { Control, Member, SessionKind, SessionMessage, SharedQueue } from './protocol';
import { HOST_CONTROLS } from './room';
import { realTimers, type Cancel, type Timers } from './timers';

export const BURST_PINGS = 8;
export const BURST_GAP_MS = 120;
export const PING_EVERY_MS = 2000;
export const FOLLOW_EVERY_MS = 500;
/** Unanswered ping ids remembered; the oldest is forgotten first. */
export const MAX_UNANSWERED = 32;
/** Round trips after which the first estimate is trusted enough for a forced follow. */
export const FIRST_FOLLOW_SAMPLES = 3;

export interface SessionFacts {
  sessionId: string;
  key: string | null;
  epoch: number;
  hostId: string | null;
  kind: SessionKind;
  selfId: string | null;
}

export interface HelloExtra {
  memberId?: string | null;
  canHost?: boolean;
  maker?: boolean;
}

export interface FollowerState {
  samples: readonly ClockSample[];
  waiting: boolean;
  seq: number;
  pingId: number;
  unanswered: readonly number[];
  members: readonly Member[];
  allMembers: readonly Member[];
  facts: SessionFacts | null;
  queue: SharedQueue | null;
  selfId: string | null;
  onlyHostControls: boolean;
  local: boolean;
  attached: boolean;
  hello: { name: string; have: string[]; extra: HelloExtra } | null;
}

export const initialFollowerState = (): FollowerState => ({
  samples: [],
  waiting: false,
  seq: -1,
  pingId: 0,
  unanswered: [],
  members: [],
  allMembers: [],
  facts: null,
  queue: null,
  selfId: null,
  onlyHostControls: false,
  local: false,
  attached: false,
  hello: null,
});

export type FollowerEvent =
  | { type: 'start'; name: string; have: string[]; extra: HelloExtra }
  | { type: 'ping'; now: number }
  | { type: 'receive'; message: SessionMessage; at: number }
  | { type: 'request'; control: Control }
  | { type: 'attach'; local: boolean; buffering: boolean }
  | { type: 'buffering'; buffering: boolean }
  | { type: 'relink'; resetClock: boolean; extra: HelloExtra; buffering: boolean };

export type FollowerEffect =
  | { type: 'send'; message: SessionMessage }
  | { type: 'anchor'; anchor: Anchor; track: string | null | undefined }
  | { type: 'follow'; force: boolean }
  | { type: 'changed' }
  | { type: 'denied'; reason: string }
  | { type: 'queue'; queue: SharedQueue }
  | { type: 'stale'; epoch: number; known: number };

export interface FollowerResult {
  state: FollowerState;
  effects: FollowerEffect[];
  /** For a request: whether it went to the host. */
  sent?: boolean;
}

function hello(s: FollowerState, extra: HelloExtra): SessionMessage {
  const h = s.hello ?? { name: '', have: [], extra: {} };
  return { t: 'hello', name: h.name, have: h.have, ...pickExtra(extra) };
}

function pickExtra(extra: HelloExtra): HelloExtra {
  const out: HelloExtra = {};
  if (extra.memberId !== undefined) out.memberId = extra.memberId;
  if (extra.canHost !== undefined) out.canHost = extra.canHost;
  if (extra.maker !== undefined) out.maker = extra.maker;
  return out;
}

function receive(s: FollowerState, message: SessionMessage, at: number, effects: FollowerEffect[]): FollowerState {
  switch (message.t) {
    case 'pong': {
      if (!s.unanswered.includes(message.id)) return s;
      const samples = addSample(s.samples, measure(message.t0, message.t1, message.t2, at), DEFAULT_KEEP);
      const next = { ...s, unanswered: s.unanswered.filter((id) => id !== message.id), samples };
      if (samples !== s.samples && samples.length === FIRST_FOLLOW_SAMPLES) effects.push({ type: 'follow', force: true });
      effects.push({ type: 'changed' });
      return next;
    }
    case 'welcome': {
      const epoch = message.epoch ?? 0;
      // A host of an earlier epoch of the same session has been taken over; what it says is old.
      if (s.facts !== null && s.facts.sessionId === message.sessionId && epoch < s.facts.epoch) {
        effects.push({ type: 'stale', epoch, known: s.facts.epoch });
        return s;
      }
      const selfId = message.you ?? s.selfId;
      const facts: SessionFacts = {
        sessionId: message.sessionId,
        key: message.key ?? null,
        epoch,
        hostId: message.hostId ?? null,
        kind: message.kind ?? 'video',
        selfId,
      };
      let next: FollowerState = { ...s, selfId, onlyHostControls: message.onlyHostControls, facts };
      if (message.queue !== undefined) {
        next = { ...next, queue: message.queue };
        effects.push({ type: 'queue', queue: message.queue });
      }
      effects.push({ type: 'anchor', anchor: message.anchor, track: message.track ?? null });
      effects.push({ type: 'changed' });
      return next;
    }
    case 'state': {
      if (message.seq <= s.seq) return s;
      const track = typeof message.track === 'string' ? message.track : s.queue !== null ? undefined : null;
      effects.push({ type: 'anchor', anchor: message.anchor, track });
      effects.push({ type: 'changed' });
      return { ...s, seq: message.seq, waiting: message.waiting };
    }
    case 'queue': {
      if (message.seq <= s.seq) return s;
      effects.push({ type: 'queue', queue: message.queue });
      effects.push({ type: 'changed' });
      return { ...s, seq: message.seq, queue: message.queue };
    }
    case 'members': {
      effects.push({ type: 'changed' });
      return {
        ...s,
        allMembers: message.members,
        members: message.members.filter((m) => m.id !== s.selfId),
        onlyHostControls: message.onlyHostControls,
      };
    }
    case 'denied':
      effects.push({ type: 'denied', reason: message.reason });
      return s;
    default:
      return s;
  }
}

/** One event: the follower's next state and what to do about it. */
export function followerStep(state: FollowerState, event: FollowerEvent): FollowerResult {
  const effects: FollowerEffect[] = [];
  const send = (message: SessionMessage) => effects.push({ type: 'send', message });
  switch (event.type) {
    case 'start': {
      const s: FollowerState = { ...state, hello: { name: event.name, have: event.have, extra: pickExtra(event.extra) } };
      send(hello(s, s.hello!.extra));
      return { state: s, effects };
    }
    case 'ping': {
      const id = state.pingId + 1;
      const unanswered = [...state.unanswered, id].slice(-MAX_UNANSWERED);
      send({ t: 'ping', id, t0: event.now });
      return { state: { ...state, pingId: id, unanswered }, effects };
    }
    case 'receive':
      return { state: receive(state, event.message, event.at, effects), effects };
    case 'request': {
      if (state.onlyHostControls) {
        effects.push({ type: 'denied', reason: HOST_CONTROLS });
        return { state, effects, sent: false };
      }
      send({ t: 'control', ...event.control } as SessionMessage);
      return { state, effects, sent: true };
    }
    case 'attach':
      send({ t: 'buffering', buffering: event.buffering, local: event.local });
      return { state: { ...state, local: event.local, attached: true }, effects };
    case 'buffering':
      if (state.attached) send({ t: 'buffering', buffering: event.buffering, local: state.local });
      return { state, effects };
    case 'relink': {
      const s: FollowerState = { ...state, seq: -1, unanswered: [], samples: event.resetClock ? [] : state.samples };
      send(hello(s, { ...(s.hello?.extra ?? {}), ...pickExtra(event.extra) }));
      if (s.attached) {
        const canHost = event.extra.canHost !== undefined ? { canHost: event.extra.canHost } : {};
        send({ t: 'buffering', buffering: event.buffering, local: s.local, ...canHost });
      }
      return { state: s, effects };
    }
  }
}

// ---- The runner ---------------------------------------------------------------------------------

export interface FollowerDeps {
  /** To the host. */
  send(message: SessionMessage): void;
  /** This device's monotonic clock, milliseconds; the clock the frames' arrival times are on. */
  now(): number;
  timers?: Timers;
  onChange?(): void;
  onDenied?(reason: string): void;
  onSample?(sample: FollowSample): void;
  onQueue?(queue: SharedQueue): void;
  onTrackMismatch?(track: string, anchor: Anchor): void;
  log?(message: string): void;
}

export interface FollowerStats {
  clock: ClockEstimate | null;
  drift: number | null;
  corrections: Corrections;
}

export class Follower {
  private state: FollowerState = initialFollowerState();
  private send: (message: SessionMessage) => void;
  private readonly timers: Timers;
  private readonly anchors: AnchorFollower;
  private readonly loops: Cancel[] = [];
  private burst: Cancel[] = [];
  private stopBuffering: Cancel | null = null;
  private port: PlayerPort | null = null;
  private staleLogged = false;
  private disposed = false;

  constructor(private readonly deps: FollowerDeps) {
    this.send = deps.send;
    this.timers = deps.timers ?? realTimers;
    this.anchors = new AnchorFollower({
      now: deps.now,
      remoteNow: () => this.hostNow(),
      timers: this.timers,
      onSample: deps.onSample,
      onTrackMismatch: deps.onTrackMismatch,
      log: deps.log,
    });
  }

  start(name: string, have: string[], extra: HelloExtra = {}): void {
    this.step({ type: 'start', name, have, extra });
    this.stopLoops();
    this.pingBurst();
    this.loops.push(this.timers.every(PING_EVERY_MS, () => this.ping()));
    this.loops.push(this.timers.every(FOLLOW_EVERY_MS, () => this.anchors.follow(false)));
  }

  attach(port: PlayerPort, local: boolean): void {
    this.stopBuffering?.();
    this.port = port;
    this.stopBuffering = port.onBuffering((buffering) => this.step({ type: 'buffering', buffering }));
    this.step({ type: 'attach', local, buffering: port.isBuffering() });
    this.anchors.attach(port);
  }

  /** A session message from the host; `at` is when its frame arrived, on `now`'s clock. */
  receive(message: SessionMessage, at: number): void {
    this.step({ type: 'receive', message, at });
  }

  /** A control from the guest's own player: answers whether it went to the host. */
  request(control: Control): boolean {
    return this.step({ type: 'request', control }) ?? false;
  }

  /** After a reconnect: a new way to the host, the hello again and a fresh burst of pings. */
  relink(send: (message: SessionMessage) => void, resetClock = false, extra: HelloExtra = {}): void {
    this.send = send;
    this.step({ type: 'relink', resetClock, extra, buffering: this.port?.isBuffering() ?? false });
    this.pingBurst();
  }

  leave(): void {
    if (this.disposed) return;
    this.send({ t: 'leave' });
    this.dispose();
  }

  /** Stops everything and hands back the port it drove. */
  release(): PlayerPort | null {
    const port = this.port;
    this.dispose();
    return port;
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.stopLoops();
    this.stopBuffering?.();
    this.stopBuffering = null;
    this.anchors.detach();
    this.port = null;
  }

  hostNow(): number | null {
    const e = estimateOf(this.state.samples);
    return e === null ? null : this.deps.now() + e.offset;
  }

  offset(): number | null {
    return estimateOf(this.state.samples)?.offset ?? null;
  }

  groupAnchor(): Anchor | null {
    return this.anchors.current();
  }

  groupTrack(): string | null {
    return this.anchors.currentTrack();
  }

  isWaiting(): boolean {
    return this.state.waiting;
  }

  onlyHostControls(): boolean {
    return this.state.onlyHostControls;
  }

  stats(): FollowerStats {
    return { clock: estimateOf(this.state.samples), drift: this.anchors.lastDrift(), corrections: this.anchors.corrections() };
  }

  queue(): SharedQueue | null {
    return this.state.queue;
  }

  facts(): SessionFacts | null {
    return this.state.facts;
  }

  members(): readonly Member[] {
    return this.state.members;
  }

  allMembers(): readonly Member[] {
    return this.state.allMembers;
  }

  /** The seek lead the anchor follower has learnt, for diagnostics. */
  seekLead(): number {
    return this.anchors.seekLead();
  }

  private ping(): void {
    this.step({ type: 'ping', now: this.deps.now() });
  }

  private pingBurst(): void {
    for (const cancel of this.burst.splice(0)) cancel();
    this.ping();
    for (let i = 1; i < BURST_PINGS; i++) this.burst.push(this.timers.after(i * BURST_GAP_MS, () => this.ping()));
  }

  private stopLoops(): void {
    for (const cancel of [...this.loops.splice(0), ...this.burst.splice(0)]) cancel();
  }

  private step(event: FollowerEvent): boolean | undefined {
    if (this.disposed) return false;
    const { state, effects, sent } = followerStep(this.state, event);
    this.state = state;
    for (const e of effects) {
      switch (e.type) {
        case 'send':
          this.send(e.message);
          break;
        case 'anchor':
          this.anchors.setAnchor(e.anchor, e.track);
          break;
        case 'follow':
          this.anchors.follow(e.force);
          break;
        case 'changed':
          this.deps.onChange?.();
          break;
        case 'denied':
          this.deps.onDenied?.(e.reason);
          break;
        case 'queue':
          this.deps.onQueue?.(e.queue);
          break;
        case 'stale':
          if (!this.staleLogged) {
            this.staleLogged = true;
            (this.deps.log ?? console.warn)(`[together] a welcome of epoch ${e.epoch} came after epoch ${e.known}; it is ignored`);
          }
          break;
      }
    }
    return sent;
  }
}
