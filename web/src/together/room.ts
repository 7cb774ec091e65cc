// The host's side of a together session. The room keeps the guests, answers their pings, greets
// each newcomer, applies playback controls to the host's player, holds the whole group while
// somebody loads, starts the group a little in the future so that everybody starts together, and
// tells the guests the group clock, the shared queue and who is there.
//
// `roomStep` is the whole room, pure: the room's state, what it sees of the host's player and
// queue at this moment and one event go in; the next state and the effects (messages, player
// commands, timers) come out. `HostRoom` runs it with a send function, a clock, timers and a
// player port, and never touches the network or a player in any other way.
import type { PlayerPort } from '@/playback/ports';

import { positionAt, type Anchor } from './drift';
import type { Control, Member, SessionKind, SessionMessage, SharedItem, SharedQueue, SharedStream } from './protocol';
import { realTimers, type Cancel, type Timers } from './timers';

/** How long a guest whose link dropped stays listed as away. */
export const AWAY_LIMIT = 120_000;
export const START_LEAD_MS = 300;
export const HEARTBEAT_MS = 2000;
export const HOST_CONTROLS = 'Only the host controls playback.';
export const GUEST_NAME = 'Guest';
// A guest pings eight times at start and then every 2 s; a peer that pings much faster than that
// is answered only as fast as the bucket refills, so it cannot make the host send without end.
export const PING_BURST = 16;
export const PINGS_PER_SECOND = 8;

export interface MemberRecord extends Member {
  joinedAt: number;
  canHost: boolean;
  away: boolean;
  maker: boolean;
  /** The peer id of its current link, or null while it is away. */
  peer: string | null;
  /** Rejoined while the group played: its loading holds nobody. */
  catchingUp: boolean;
}

interface PingBudget {
  tokens: number;
  at: number;
}

export interface RoomState {
  seq: number;
  waiting: boolean;
  wantPlaying: boolean;
  anchor: Anchor;
  /** In the order they first joined. */
  members: readonly MemberRecord[];
  /** Peer id of an up link to member id. */
  peers: ReadonlyMap<string, string>;
  hostBuffering: boolean;
  startPending: boolean;
  onlyHostControls: boolean;
  pings: ReadonlyMap<string, PingBudget>;
  /** Links whose member said it leaves for good: whatever else comes on them is dropped. */
  left: ReadonlySet<string>;
}

export interface RoomConfig {
  sessionId: string;
  item: SharedItem;
  stream: SharedStream | null;
  startLead: number;
  kind: SessionKind;
  hasQueue: boolean;
  key: string | null;
  epoch: number;
  hostId: string | null;
}

/** What the room sees of the host's side when an event arrives. */
export interface RoomView {
  now: number;
  player: { position: number; playing: boolean };
  /** The queue binding's snapshot and current key; null without a binding. */
  queue: { snapshot: () => SharedQueue; track: string | null } | null;
}

export type RoomEvent =
  | { type: 'receive'; peer: string; message: SessionMessage; at: number }
  | { type: 'apply'; control: Control }
  | { type: 'removeMember'; peer: string }
  | { type: 'forget'; memberId: string }
  | { type: 'startDue' }
  | { type: 'heartbeat' }
  | { type: 'hostBuffering'; buffering: boolean }
  | { type: 'queueChanged' }
  | { type: 'trackChanged' }
  | { type: 'setOnlyHostControls'; on: boolean };

export type PlayerCommand = { type: 'play' } | { type: 'pause' } | { type: 'seek'; position: number } | { type: 'rate'; rate: number };

export type RoomEffect =
  | { type: 'send'; message: SessionMessage; peers: string[] }
  | { type: 'player'; command: PlayerCommand }
  | { type: 'queueControl'; control: Control }
  | { type: 'armStart'; ms: number }
  | { type: 'cancelStart' }
  | { type: 'armAway'; memberId: string; ms: number }
  | { type: 'cancelAway'; memberId: string }
  | { type: 'denied'; peer: string; reason: string }
  | { type: 'refusedPing'; peer: string }
  | { type: 'changed' };

export interface RoomResult {
  state: RoomState;
  effects: RoomEffect[];
}

const isQueueControl = (c: Control) => c.action === 'next' || c.action === 'previous' || c.action === 'jump' || c.action === 'shuffle' || c.action === 'repeat';

/** A room as construction makes it: the takeover anchor and members when given, else the player's. */
export function initialRoomState(
  view: RoomView,
  options: { onlyHostControls: boolean; anchor?: Anchor; members?: readonly Member[] },
): RoomState {
  const anchor = options.anchor ?? { playing: view.player.playing, rate: 1, hostTime: view.now, position: view.player.position };
  // Guests of a host that handed over come back through links of their own; until then they are away.
  const members: MemberRecord[] = (options.members ?? []).map((m) => ({
    id: m.id,
    name: m.name,
    local: m.local,
    buffering: false,
    joinedAt: m.joinedAt ?? view.now,
    canHost: m.canHost ?? false,
    maker: m.maker ?? false,
    away: true,
    peer: null,
    catchingUp: false,
  }));
  return {
    seq: 0,
    waiting: false,
    wantPlaying: options.anchor?.playing ?? view.player.playing,
    anchor,
    members,
    peers: new Map(),
    hostBuffering: false,
    startPending: false,
    onlyHostControls: options.onlyHostControls,
    pings: new Map(),
    left: new Set(),
  };
}

/** The guests as the room shows them, without its own bookkeeping. */
export function memberList(state: RoomState): Member[] {
  return state.members.map(({ peer: _peer, catchingUp: _catchingUp, ...member }) => member);
}

/** The stored anchor, re-based to now once it runs. */
export function currentAnchor(state: RoomState, view: RoomView): Anchor {
  const a = state.anchor;
  if (!a.playing || view.now < a.hostTime) return a;
  return { ...a, hostTime: view.now, position: view.player.playing ? view.player.position : positionAt(a, view.now) };
}

const blocked = (s: RoomState) => s.hostBuffering || s.members.some((m) => m.buffering && !m.away && !m.catchingUp);

class Step {
  readonly effects: RoomEffect[] = [];
  constructor(
    readonly config: RoomConfig,
    public s: RoomState,
    readonly view: RoomView,
  ) {}

  set(changes: Partial<RoomState>): void {
    this.s = { ...this.s, ...changes };
  }

  player(command: PlayerCommand): void {
    this.effects.push({ type: 'player', command });
  }

  memberPeers(): string[] {
    return this.s.members.flatMap((m) => (m.peer !== null && this.s.peers.get(m.peer) === m.id ? [m.peer] : []));
  }

  send(message: SessionMessage, peers: string[]): void {
    if (peers.length > 0) this.effects.push({ type: 'send', message, peers });
  }

  changed(): void {
    this.effects.push({ type: 'changed' });
  }

  broadcastState(): void {
    const seq = this.s.seq + 1;
    this.set({ seq });
    const track = this.view.queue === null ? undefined : { track: this.view.queue.track };
    this.send({ t: 'state', seq, anchor: this.s.anchor, waiting: this.s.waiting, ...track }, this.memberPeers());
    this.changed();
  }

  broadcastQueue(): void {
    if (this.view.queue === null) return;
    const seq = this.s.seq + 1;
    this.set({ seq });
    this.send({ t: 'queue', seq, queue: this.view.queue.snapshot() }, this.memberPeers());
    this.changed();
  }

  broadcastMembers(): void {
    this.send({ t: 'members', members: memberList(this.s), onlyHostControls: this.s.onlyHostControls }, this.memberPeers());
    this.changed();
  }

  cancelStart(): void {
    if (!this.s.startPending) return;
    this.set({ startPending: false });
    this.effects.push({ type: 'cancelStart' });
  }

  paused(position: number): Anchor {
    return { playing: false, rate: this.s.anchor.rate, hostTime: this.view.now, position };
  }

  scheduledStart(position: number): void {
    this.cancelStart();
    this.set({ waiting: false });
    this.player({ type: 'pause' });
    this.player({ type: 'seek', position });
    const lead = this.config.startLead;
    this.set({ anchor: { playing: true, rate: this.s.anchor.rate, hostTime: this.view.now + lead, position }, startPending: true });
    this.broadcastState();
    this.effects.push({ type: 'armStart', ms: lead });
  }

  reevaluate(): void {
    const isBlocked = blocked(this.s);
    if (isBlocked && this.s.wantPlaying && !this.s.waiting) {
      this.cancelStart();
      this.player({ type: 'pause' });
      this.set({ waiting: true, anchor: this.paused(this.view.player.position) });
      this.broadcastState();
    } else if (!isBlocked && this.s.waiting) {
      this.set({ waiting: false });
      if (this.s.wantPlaying) this.scheduledStart(this.s.anchor.position);
      else this.broadcastState();
    } else {
      this.changed();
    }
  }

  replaceMember(record: MemberRecord): void {
    const exists = this.s.members.some((m) => m.id === record.id);
    this.set({ members: exists ? this.s.members.map((m) => (m.id === record.id ? record : m)) : [...this.s.members, record] });
  }

  forget(memberId: string): void {
    const member = this.s.members.find((m) => m.id === memberId);
    if (member === undefined) return;
    const peers = new Map(this.s.peers);
    for (const [peer, id] of peers) if (id === memberId) peers.delete(peer);
    this.set({ members: this.s.members.filter((m) => m.id !== memberId), peers });
    if (member.away) this.effects.push({ type: 'cancelAway', memberId });
    this.broadcastMembers();
    this.reevaluate();
  }

  /** The link of `peer` is gone: its member, if it was on that link, is away for a while. */
  unlink(peer: string): boolean {
    const memberId = this.s.peers.get(peer);
    const peers = new Map(this.s.peers);
    peers.delete(peer);
    const pings = new Map(this.s.pings);
    pings.delete(peer);
    const left = new Set(this.s.left);
    left.delete(peer);
    this.set({ peers, pings, left });
    const member = memberId === undefined ? undefined : this.s.members.find((m) => m.id === memberId);
    if (member === undefined || member.peer !== peer) return false;
    this.replaceMember({ ...member, away: true, buffering: false, peer: null });
    this.effects.push({ type: 'armAway', memberId: member.id, ms: AWAY_LIMIT });
    return true;
  }

  done(): RoomResult {
    return { state: this.s, effects: this.effects };
  }
}

function applyControl(t: Step, control: Control): void {
  if (isQueueControl(control)) {
    if (t.config.hasQueue) t.effects.push({ type: 'queueControl', control });
    return;
  }
  const { view } = t;
  switch (control.action) {
    case 'play': {
      t.set({ wantPlaying: true });
      if (control.position !== undefined) t.player({ type: 'seek', position: control.position });
      const position = control.position ?? view.player.position;
      if (blocked(t.s)) {
        // The host's own player may already be running when its play is what brought us here.
        if (view.player.playing) t.player({ type: 'pause' });
        t.set({ waiting: true, anchor: t.paused(position) });
        t.broadcastState();
      } else {
        t.scheduledStart(position);
      }
      return;
    }
    case 'pause': {
      t.set({ wantPlaying: false });
      t.cancelStart();
      t.player({ type: 'pause' });
      // A busy player stops some moments after it is asked to, further on than the position the
      // group holds at; it is brought back there, so the host shows the frame its guests show.
      const position = control.position ?? view.player.position;
      t.player({ type: 'seek', position });
      t.set({ anchor: t.paused(position), waiting: false });
      t.broadcastState();
      return;
    }
    case 'seek': {
      const running = t.s.anchor.playing || t.s.startPending;
      t.cancelStart();
      t.player({ type: 'seek', position: control.position });
      if (running && !blocked(t.s)) {
        t.scheduledStart(control.position);
      } else {
        t.set({ anchor: t.paused(control.position) });
        t.broadcastState();
      }
      return;
    }
    case 'rate': {
      const position = currentAnchor(t.s, view).position;
      t.player({ type: 'rate', rate: control.rate });
      t.set({ anchor: { ...t.s.anchor, rate: control.rate, hostTime: view.now, position } });
      t.broadcastState();
      return;
    }
  }
}

function consumePing(t: Step, peer: string): boolean {
  const now = t.view.now;
  const old = t.s.pings.get(peer) ?? { tokens: PING_BURST, at: now };
  const tokens = Math.min(PING_BURST, old.tokens + ((now - old.at) / 1000) * PINGS_PER_SECOND);
  const pings = new Map(t.s.pings);
  const ok = tokens >= 1;
  pings.set(peer, { tokens: ok ? tokens - 1 : tokens, at: now });
  t.set({ pings });
  return ok;
}

function receive(t: Step, peer: string, message: SessionMessage, at: number): void {
  const { config, view } = t;
  // A guest that left closes its link a moment later; until it does, a device that keeps the
  // link open must not come back through it, nor speak for the member it was.
  if (t.s.left.has(peer)) return;
  switch (message.t) {
    case 'ping':
      if (!consumePing(t, peer)) {
        t.effects.push({ type: 'refusedPing', peer });
        return;
      }
      t.send({ t: 'pong', id: message.id, t0: message.t0, t1: at, t2: view.now }, [peer]);
      return;
    case 'hello': {
      const id = message.memberId || peer;
      const old = t.s.members.find((m) => m.id === id);
      // The same peer may have greeted under another id before; that member is now off this link.
      const previous = t.s.peers.get(peer);
      if (previous !== undefined && previous !== id) t.unlink(peer);
      const peers = new Map(t.s.peers);
      if (old?.peer && old.peer !== peer) peers.delete(old.peer);
      peers.set(peer, id);
      t.set({ peers });
      if (old?.away) t.effects.push({ type: 'cancelAway', memberId: id });
      t.replaceMember({
        id,
        name: message.name || GUEST_NAME,
        local: message.have.includes(config.item.id),
        buffering: true,
        joinedAt: old?.joinedAt ?? view.now,
        canHost: message.canHost ?? false,
        maker: message.maker ?? false,
        away: false,
        peer,
        catchingUp: old !== undefined && t.s.wantPlaying,
      });
      const queue = view.queue === null ? {} : { queue: view.queue.snapshot(), ...(view.queue.track !== null ? { track: view.queue.track } : {}) };
      t.send(
        {
          t: 'welcome',
          sessionId: config.sessionId,
          item: config.item,
          stream: config.stream,
          onlyHostControls: t.s.onlyHostControls,
          anchor: currentAnchor(t.s, view),
          you: id,
          kind: config.kind,
          ...queue,
          ...(config.key !== null ? { key: config.key } : {}),
          epoch: config.epoch,
          ...(config.hostId !== null ? { hostId: config.hostId } : {}),
        },
        [peer],
      );
      t.broadcastMembers();
      t.reevaluate();
      return;
    }
    case 'control': {
      if (!t.s.peers.has(peer)) return;
      if (t.s.onlyHostControls) {
        t.send({ t: 'denied', reason: HOST_CONTROLS }, [peer]);
        t.effects.push({ type: 'denied', peer, reason: HOST_CONTROLS });
        return;
      }
      const { t: _type, ...control } = message;
      applyControl(t, control as Control);
      return;
    }
    case 'buffering': {
      const id = t.s.peers.get(peer);
      const member = id === undefined ? undefined : t.s.members.find((m) => m.id === id);
      if (member === undefined) return;
      t.replaceMember({
        ...member,
        buffering: message.buffering,
        local: message.local,
        canHost: message.canHost ?? member.canHost,
        catchingUp: member.catchingUp && message.buffering,
      });
      t.broadcastMembers();
      t.reevaluate();
      return;
    }
    case 'leave': {
      const id = t.s.peers.get(peer);
      if (id === undefined) return;
      t.set({ left: new Set(t.s.left).add(peer) });
      t.forget(id);
      return;
    }
    default:
      return;
  }
}

/** One event: the room's next state and what to do about it. */
export function roomStep(config: RoomConfig, state: RoomState, view: RoomView, event: RoomEvent): RoomResult {
  const t = new Step(config, state, view);
  switch (event.type) {
    case 'receive':
      receive(t, event.peer, event.message, event.at);
      break;
    case 'apply':
      applyControl(t, event.control);
      break;
    case 'removeMember':
      if (t.unlink(event.peer)) {
        t.broadcastMembers();
        t.reevaluate();
      }
      break;
    case 'forget':
      t.forget(event.memberId);
      break;
    case 'startDue':
      if (t.s.startPending) {
        t.set({ startPending: false });
        t.player({ type: 'play' });
      }
      break;
    case 'heartbeat':
      if (!t.s.startPending) {
        t.set({ anchor: currentAnchor(t.s, view) });
        if (t.s.peers.size > 0) t.broadcastState();
      }
      break;
    case 'hostBuffering':
      t.set({ hostBuffering: event.buffering });
      t.reevaluate();
      break;
    case 'queueChanged':
      t.broadcastQueue();
      break;
    case 'trackChanged':
      if (!t.s.startPending) {
        t.set({ anchor: { ...t.s.anchor, hostTime: view.now, position: 0 } });
        t.broadcastState();
      }
      break;
    case 'setOnlyHostControls':
      t.set({ onlyHostControls: event.on });
      t.broadcastMembers();
      break;
  }
  return t.done();
}

// ---- The runner ---------------------------------------------------------------------------------

/** The host's queue binding: the shared audio queue and its changes. */
export interface HostQueue {
  snapshot(): SharedQueue;
  track(): string | null;
  onTrack(listener: () => void): () => void;
  onQueue(listener: () => void): () => void;
  apply(control: Control): void;
  dispose(): void;
}

export interface HostRoomOptions {
  sessionId: string;
  item: SharedItem;
  stream: SharedStream | null;
  onlyHostControls: boolean;
  startLead?: number;
  kind?: SessionKind;
  queue?: HostQueue | null;
  key?: string | null;
  epoch?: number;
  hostId?: string | null;
  /** Only when a guest takes over as host. */
  anchor?: Anchor;
  members?: readonly Member[];
  heartbeatMs?: number;
}

export interface HostRoomDeps {
  /** To the listed peers; without a list, to every up link. */
  send(message: SessionMessage, peers?: string[]): void;
  /** The host's monotonic clock, milliseconds. */
  now(): number;
  player: PlayerPort;
  timers?: Timers;
  onChange?(): void;
  onDenied?(reason: string, peer: string): void;
  log?(message: string): void;
}

export class HostRoom {
  private current: RoomState;
  private readonly config: RoomConfig;
  private readonly timers: Timers;
  private readonly queue: HostQueue | null;
  private cancelStartTimer: Cancel | null = null;
  private readonly away = new Map<string, Cancel>();
  private readonly stops: Cancel[] = [];
  private readonly refusedPings = new Set<string>();
  private disposed = false;

  constructor(
    options: HostRoomOptions,
    private readonly deps: HostRoomDeps,
  ) {
    this.timers = deps.timers ?? realTimers;
    this.queue = options.queue ?? null;
    this.config = {
      sessionId: options.sessionId,
      item: options.item,
      stream: options.stream,
      startLead: options.startLead ?? START_LEAD_MS,
      kind: options.kind ?? 'video',
      hasQueue: this.queue !== null,
      key: options.key ?? null,
      epoch: options.epoch ?? 0,
      hostId: options.hostId ?? null,
    };
    this.current = initialRoomState(this.view(), options);
    for (const m of this.current.members) this.armAway(m.id, AWAY_LIMIT);
    this.stops.push(this.timers.every(options.heartbeatMs ?? HEARTBEAT_MS, () => this.step({ type: 'heartbeat' })));
    this.stops.push(deps.player.onBuffering((buffering) => this.step({ type: 'hostBuffering', buffering })));
    if (this.queue !== null) {
      this.stops.push(this.queue.onQueue(() => this.step({ type: 'queueChanged' })));
      this.stops.push(this.queue.onTrack(() => this.step({ type: 'trackChanged' })));
    }
  }

  /** A session message from an up link; `at` is the host-clock time its frame arrived. */
  receive(peer: string, message: SessionMessage, at: number): void {
    this.step({ type: 'receive', peer, message, at });
  }

  apply(control: Control): void {
    this.step({ type: 'apply', control });
  }

  removeMember(peer: string): void {
    this.step({ type: 'removeMember', peer });
  }

  setOnlyHostControls(on: boolean): void {
    this.step({ type: 'setOnlyHostControls', on });
  }

  end(): void {
    if (this.disposed) return;
    this.deps.send({ t: 'end' });
    this.dispose();
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.cancelStartTimer?.();
    this.cancelStartTimer = null;
    for (const stop of this.stops.splice(0)) stop();
    for (const cancel of this.away.values()) cancel();
    this.away.clear();
  }

  memberList(): Member[] {
    return memberList(this.current);
  }

  memberOf(peer: string): Member | null {
    const id = this.current.peers.get(peer);
    return this.memberList().find((m) => m.id === id) ?? null;
  }

  state(): { anchor: Anchor; waiting: boolean; wantPlaying: boolean } {
    const { anchor, waiting, wantPlaying } = this.current;
    return { anchor, waiting, wantPlaying };
  }

  /** The anchor as a newcomer would be told it now. */
  anchorNow(): Anchor {
    return currentAnchor(this.current, this.view());
  }

  get seq(): number {
    return this.current.seq;
  }

  peers(): string[] {
    return [...this.current.peers.keys()];
  }

  private view(): RoomView {
    const player = this.deps.player;
    const queue = this.queue;
    return {
      now: this.deps.now(),
      player: { position: player.position(), playing: player.isPlaying() },
      queue: queue === null ? null : { snapshot: () => queue.snapshot(), track: queue.track() },
    };
  }

  private armAway(memberId: string, ms: number): void {
    this.away.get(memberId)?.();
    this.away.set(
      memberId,
      this.timers.after(ms, () => {
        this.away.delete(memberId);
        this.step({ type: 'forget', memberId });
      }),
    );
  }

  private step(event: RoomEvent): void {
    if (this.disposed) return;
    const { state, effects } = roomStep(this.config, this.current, this.view(), event);
    this.current = state;
    const player = this.deps.player;
    for (const e of effects) {
      switch (e.type) {
        case 'send':
          this.deps.send(e.message, e.peers);
          break;
        case 'player':
          if (e.command.type === 'play') player.play();
          else if (e.command.type === 'pause') player.pause();
          else if (e.command.type === 'seek') player.seek(e.command.position);
          else player.setRate(e.command.rate);
          break;
        case 'queueControl':
          this.queue?.apply(e.control);
          break;
        case 'armStart':
          this.cancelStartTimer?.();
          this.cancelStartTimer = this.timers.after(e.ms, () => {
            this.cancelStartTimer = null;
            this.step({ type: 'startDue' });
          });
          break;
        case 'cancelStart':
          this.cancelStartTimer?.();
          this.cancelStartTimer = null;
          break;
        case 'armAway':
          this.armAway(e.memberId, e.ms);
          break;
        case 'cancelAway':
          this.away.get(e.memberId)?.();
          this.away.delete(e.memberId);
          break;
        case 'denied':
          this.deps.onDenied?.(e.reason, e.peer);
          break;
        case 'refusedPing':
          if (!this.refusedPings.has(e.peer)) {
            this.refusedPings.add(e.peer);
            (this.deps.log ?? console.warn)(`[together] ${e.peer} pings faster than a guest does; the extra pings go unanswered`);
          }
          break;
        case 'changed':
          this.deps.onChange?.();
          break;
      }
    }
  }
}
