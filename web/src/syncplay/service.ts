// The SyncPlay group service: creates, joins and leaves the server's groups, sends the user's
// controls to the server, loads what the group plays (a video, or an audio queue), reports when
// this member loads and when it is ready, measures the server's clock and keeps the player on the
// group clock with an anchor follower. What the group's messages mean is decided in rules.ts; this
// runner performs it against the server, the players and the together state, all given as ports.
import type { Api } from '@jellyfin/sdk';
import type { BaseItemDto, GroupInfoDto, SendCommand } from '@jellyfin/sdk/lib/generated-client/models';

import { getItem, getItemsByIds } from '@/api/calls';
import { describeError } from '@/api/client';
import type { RepeatMode } from '@/audio/queue';
import type { GateAction, Interceptor, PlayerState } from '@/playback/playerStore';
import type { LocalAction, PlayerPort } from '@/playback/ports';
import { AnchorFollower, type Corrections } from '@/together/anchorFollower';
import { ClockSync, isoToMs, type ClockEstimate } from '@/together/clock';
import { realTimers, type Cancel, type Timers } from '@/together/timers';

import { serverCalls, type RepeatModeName, type SocketMessage, type SyncPlayCalls } from './calls';
import {
  ITEMS_MISSING,
  ITEM_NOT_PLAYABLE,
  NORMAL_SPEED,
  NOTHING_TO_PLAY,
  QUEUE_LOCKED,
  QUEUE_NOT_PLAYABLE,
  commandEffect,
  groupView,
  newQueueBody,
  nextEntryOf,
  queueAction,
  secondsToTicks,
  ticksToSeconds,
  updateEffect,
  type GroupUpdateMessage,
  type QueueTarget,
} from './rules';
import { pageTogether, type TogetherPort } from './state';

export const CLOCK_KEEP = 10;
export const JOIN_SAMPLES = 5;
export const SAMPLE_EVERY_MS = 20_000;
export const FOLLOW_EVERY_MS = 500;
export const PING_EVERY_MS = 10_000;
export const PLAYER_WAIT_MS = 30_000;
/** The player's status is stale for a moment after a load starts. */
export const LOAD_SETTLE_MS = 50;
/** How long the socket may take to open before a group call goes out anyway. */
export const SOCKET_WAIT_MS = 5000;
// The server sends a member that reports ready more than 500 ms from the group's position back
// to it with another Seek, so a ready report waits until the player has landed well inside that.
export const LANDED_WITHIN = 0.25;
export const LANDING_WAIT_MS = 5000;

export interface SyncPlayAccount {
  api: Api;
  userId: string;
  userName: string;
}

export interface SyncPlayPlayer {
  state(): PlayerState;
  whenReady(limitMs: number): Promise<boolean>;
  bind(kind: 'video' | 'audio', onLocal: (action: LocalAction) => void): PlayerPort;
}

export interface SyncPlayVideo {
  /** Plays the item paused at `startSeconds`, ending audio first. */
  play(item: BaseItemDto, startSeconds: number): Promise<void>;
  stop(): Promise<void>;
}

/** The audio queue as it plays. */
export interface AudioNow {
  itemIds: string[];
  index: number;
  /** The album, playlist or other item the queue was made from. */
  sourceId: string | null;
  position: number;
}

export interface GroupQueue {
  entries: { key: string; item: BaseItemDto }[];
  index: number;
  shuffle: boolean;
  repeat: RepeatMode;
}

export interface SyncPlayAudio {
  /** The queue while audio plays, else null. */
  now(): AudioNow | null;
  tracksOf(item: BaseItemDto): Promise<BaseItemDto[]>;
  load(queue: GroupQueue, startSeconds: number): Promise<void>;
  move(key: string, startSeconds: number): Promise<void>;
  /** Gives the queue back to the audio session. */
  release(): void;
  onTrackChange(listener: (key: string) => void): () => void;
}

export interface SyncPlayGates {
  control(interceptor: Interceptor | null): void;
  queue(text: string | null): void;
}

export interface SyncPlayDeps {
  account(): SyncPlayAccount | null;
  together?: TogetherPort;
  player: SyncPlayPlayer;
  video: SyncPlayVideo;
  audio: SyncPlayAudio;
  gates: SyncPlayGates;
  navigate(path: '/player' | '/now-playing'): void;
  toast(text: string): void;
  isAudio(item: BaseItemDto): boolean;
  calls?: SyncPlayCalls;
  /** The wall clock, milliseconds since the epoch. */
  now?(): number;
  timers?: Timers;
  log?(message: string, error?: unknown): void;
}

export interface SyncPlayStats {
  groupId: string | null;
  target: QueueTarget | null;
  clock: ClockEstimate | null;
  /** Seconds the player was off the group clock at the last look. */
  drift: number | null;
  corrections: Corrections;
  /** The server clock now, or null while it is not known. */
  serverNow: number | null;
}

export interface SyncPlayService {
  refreshGroups(): Promise<void>;
  create(item?: BaseItemDto | null): Promise<void>;
  createForAudio(): Promise<void>;
  join(groupId: string): Promise<void>;
  leave(): Promise<void>;
  playInGroup(item: BaseItemDto | null): Promise<void>;
  next(): Promise<void>;
  previous(): Promise<void>;
  stats(): SyncPlayStats;
  dispose(): void;
}

const REPEAT_NAMES: Record<RepeatMode, RepeatModeName> = { all: 'RepeatAll', one: 'RepeatOne', off: 'RepeatNone' };
const SINGLE_AUDIO = new Set(['Audio', 'AudioBook']);
const QUEUE_SOURCES = new Set(['MusicAlbum', 'Playlist']);
const wallClock = () => (typeof performance !== 'undefined' && performance.timeOrigin ? performance.timeOrigin + performance.now() : Date.now());
const emptyId = (id: string | null | undefined) => !id || /^[0-]+$/.test(id);

export function createSyncPlay(deps: SyncPlayDeps): SyncPlayService {
  const calls = deps.calls ?? serverCalls;
  const together = deps.together ?? pageTogether;
  const timers = deps.timers ?? realTimers;
  const now = deps.now ?? wallClock;
  const log = deps.log ?? ((message: string, error?: unknown) => console.warn(message, error));

  const clock = new ClockSync(CLOCK_KEEP);
  const serverNow = () => clock.remoteAt(now());
  const follower = new AnchorFollower({ now, remoteNow: serverNow, timers });

  let api: Api | null = null;
  let unsubscribe: (() => void) | null = null;
  let socketUp: { promise: Promise<void>; resolve(): void } | null = null;
  let groupId: string | null = null;
  let target: QueueTarget | null = null;
  let loading: string | null = null;
  let port: PlayerPort | null = null;
  let stopBuffering: (() => void) | null = null;
  let audioMode = false;
  let loadedEntries: string[] = [];
  let stopTrack: (() => void) | null = null;
  let running: Cancel[] = [];
  /** The server answers GET /SyncPlay/{id} (10.11 and later). */
  let groupById = true;

  const title = (error: unknown) => describeError(error).title;
  const accountApi = (): Api | null => deps.account()?.api ?? api;
  const sleep = (ms: number) => new Promise<void>((resolve) => void timers.after(ms, resolve));

  // ---- The socket ---------------------------------------------------------------------------------

  function onMessage(message: SocketMessage): void {
    if (message.MessageType === 'KeepAlive') return socketUp?.resolve();
    if (message.MessageType === 'SyncPlayGroupUpdate' && message.Data) return onUpdate(message.Data);
    if (message.MessageType === 'SyncPlayCommand' && message.Data) return onCommand(message.Data);
  }

  async function subscribed(to: Api): Promise<void> {
    if (unsubscribe === null || api !== to) {
      unsubscribe?.();
      api = to;
      let resolve = () => {};
      const promise = new Promise<void>((r) => (resolve = r));
      socketUp = { promise, resolve };
      unsubscribe = calls.subscribe(to, onMessage);
    }
    let cancel: Cancel = () => {};
    await Promise.race([socketUp?.promise, new Promise<void>((resolve) => (cancel = timers.after(SOCKET_WAIT_MS, resolve)))]);
    cancel();
  }

  // ---- Group updates --------------------------------------------------------------------------------

  function onUpdate(update: GroupUpdateMessage): void {
    // A late word about a group this member already left says nothing about the one it is in.
    if (groupId !== null && update.Type !== 'GroupJoined' && !emptyId(update.GroupId) && update.GroupId !== groupId) return;
    const effect = updateEffect(update);
    switch (effect.kind) {
      case 'joined':
        groupId = effect.groupId;
        together.set({ mode: 'syncplay', role: null, phase: { name: 'idle' }, notice: null });
        together.setView({ group: effect.group, error: null });
        startClock();
        return;
      case 'member':
        deps.toast(effect.text);
        void refreshGroup();
        return;
      case 'state': {
        const group = together.get().syncplay.group;
        if (group) together.setView({ group: { ...group, state: effect.state } });
        together.set({ waiting: effect.state === 'Waiting' });
        return;
      }
      case 'queue':
        return void onQueue(effect.target);
      case 'ended':
        if (effect.toast) deps.toast(effect.toast);
        return teardown();
      case 'none':
        return;
    }
  }

  async function refreshGroup(): Promise<void> {
    const to = accountApi();
    const id = groupId;
    if (!to || !id) return;
    try {
      let record: GroupInfoDto | null = groupById ? await calls.getGroup(to, id) : null;
      if (record === null) {
        record = (await calls.listGroups(to)).find((g) => g.GroupId === id) ?? null;
        if (record !== null) groupById = false;
      }
      const view = groupView(record);
      if (view && groupId === id) together.setView({ group: view });
    } catch (error) {
      log('[syncplay] the group could not be read again', error);
    }
  }

  // ---- Commands -------------------------------------------------------------------------------------

  function onCommand(command: SendCommand): void {
    const effect = commandEffect(command, audioMode, target?.playlistItemId ?? null);
    if (effect.kind === 'stop') return void deps.video.stop().catch((error) => log('[syncplay] stopping failed', error));
    if (effect.kind !== 'anchor') return;
    follower.setAnchor(effect.anchor, effect.track);
    if (effect.ready && port !== null) void readyAt(effect.anchor.position);
  }

  /** Reports ready once the player is ready and has landed at `position`. */
  async function readyAt(position: number): Promise<void> {
    if (!(await deps.player.whenReady(PLAYER_WAIT_MS))) return;
    const end = now() + LANDING_WAIT_MS;
    while (port !== null && Math.abs(port.position() - position) > LANDED_WITHIN && now() < end) await sleep(50);
    await report('ready');
  }

  // ---- Reports --------------------------------------------------------------------------------------

  async function report(kind: 'buffering' | 'ready'): Promise<void> {
    const to = accountApi();
    if (!to || groupId === null || target === null) return;
    // While the player still shows what played before, its position and play state are that
    // item's: the member is where the group's item starts, and not playing it.
    const shows = deps.player.state().now?.item.Id === target.itemId;
    const body = {
      When: new Date(serverNow() ?? now()).toISOString(),
      PositionTicks: secondsToTicks(shows ? (port?.position() ?? deps.player.state().position) : target.startSeconds),
      IsPlaying: shows && (port?.isPlaying() ?? false),
      PlaylistItemId: target.playlistItemId,
    };
    try {
      await (kind === 'ready' ? calls.ready(to, body) : calls.buffering(to, body));
    } catch (error) {
      log(`[syncplay] the ${kind} report failed`, error);
    }
  }

  // ---- The clock ------------------------------------------------------------------------------------

  async function sample(rounds: number): Promise<void> {
    const to = accountApi();
    if (!to) return;
    for (let i = 0; i < rounds; i++) {
      const t0 = now();
      let answer;
      try {
        answer = await calls.utcTime(to);
      } catch {
        return;
      }
      const t3 = now();
      const t1 = isoToMs(answer.RequestReceptionTime ?? '');
      const t2 = isoToMs(answer.ResponseTransmissionTime ?? '');
      if (Number.isFinite(t1) && Number.isFinite(t2)) clock.add(t0, t1, t2, t3);
    }
  }

  function publishSync(): void {
    const e = clock.estimate();
    if (e) together.set({ sync: { offset: e.offset, rtt: e.rtt, drift: (follower.lastDrift() ?? 0) * 1000 } });
  }

  function ping(): void {
    const to = accountApi();
    const e = clock.estimate();
    if (to && e) void calls.ping(to, Math.round(e.rtt)).catch(() => {});
    publishSync();
  }

  function stopTimers(): void {
    for (const cancel of running) cancel();
    running = [];
  }

  function startClock(): void {
    stopTimers();
    clock.reset();
    void sample(JOIN_SAMPLES).then(() => {
      publishSync();
      follower.follow(true);
      ping();
    });
    running = [
      timers.every(SAMPLE_EVERY_MS, () => void sample(1).then(publishSync)),
      timers.every(FOLLOW_EVERY_MS, () => follower.follow()),
      timers.every(PING_EVERY_MS, ping),
    ];
  }

  // ---- Following the queue --------------------------------------------------------------------------

  async function onQueue(next: QueueTarget | null): Promise<void> {
    target = next;
    if (next === null) return;
    const action = queueAction(next, { audio: audioMode, portBound: port !== null, loadedEntries, showing: deps.player.state().now?.item.Id ?? null, loading });
    if (action === 'followTrack') return followTrack(next);
    if (action === 'ready') return readyOnItem(next);
    if (action === 'load') return load(next);
  }

  /** The player shows the group's item already: it waits at the group's start when the group does. */
  async function readyOnItem(next: QueueTarget): Promise<void> {
    if (port !== null && !next.isPlaying && Math.abs(port.position() - next.startSeconds) > LANDED_WITHIN) {
      port.pause();
      port.seek(next.startSeconds);
      return readyAt(next.startSeconds);
    }
    if (await deps.player.whenReady(PLAYER_WAIT_MS)) await report('ready');
  }

  async function followTrack(next: QueueTarget): Promise<void> {
    if (port?.track?.() !== next.playlistItemId) {
      await report('buffering');
      await deps.audio.move(next.playlistItemId, next.startSeconds);
      await sleep(LOAD_SETTLE_MS);
      await showsReady(next.itemId);
    }
    if (target !== next) return;
    // The move stopped the player while it loaded, which the port does not count as the user's;
    // it takes the player's state again before the follower looks at it.
    port?.resync();
    if (port !== null) follower.attach(port);
    await report('ready');
  }

  async function load(next: QueueTarget): Promise<void> {
    const account = deps.account();
    if (!account) return;
    loading = next.playlistItemId;
    // The port belongs to what played before; it must neither report for the group's new item
    // nor be followed while that loads.
    unbind();
    // The clock the group kept for what played before says nothing of the new item: until the
    // server starts the group again, the player is held at the new item's start.
    follower.setAnchor({ playing: false, rate: 1, hostTime: serverNow() ?? now(), position: next.startSeconds }, null);
    try {
      await report('buffering');
      const item = await getItem(account.api, account.userId, next.itemId);
      if (target !== next) return;
      if (deps.isAudio(item)) return await loadQueue(account, next);
      endAudioMode();
      await deps.video.play(item, next.startSeconds);
      if (!(await shown('/player', next, ITEM_NOT_PLAYABLE))) return;
      bind('video');
      await readyAt(next.startSeconds);
    } catch (error) {
      deps.toast(title(error));
    } finally {
      if (loading === next.playlistItemId) loading = null;
    }
  }

  /** Opens the player's screen and waits for its player; false when that failed or the group moved on. */
  async function shown(path: '/player' | '/now-playing', next: QueueTarget, failure: string): Promise<boolean> {
    deps.navigate(path);
    await sleep(LOAD_SETTLE_MS);
    const ready = await showsReady(next.itemId);
    if (target !== next) return false;
    if (!ready) deps.toast(failure);
    return ready;
  }

  /**
   * Waits for the player to be ready with the item: until a load has begun the player store
   * still tells of what played before, ready as it was.
   */
  async function showsReady(itemId: string): Promise<boolean> {
    const end = now() + PLAYER_WAIT_MS;
    for (;;) {
      const left = end - now();
      if (left <= 0 || !(await deps.player.whenReady(left))) return false;
      if (deps.player.state().now?.item.Id === itemId) return true;
      await sleep(LOAD_SETTLE_MS);
    }
  }

  async function loadQueue(account: SyncPlayAccount, next: QueueTarget): Promise<void> {
    const ids = [...new Set(next.entries.map((e) => e.itemId))];
    const items = new Map((await getItemsByIds(account.api, account.userId, ids, ['MediaSources', 'Chapters'])).map((i) => [i.Id, i]));
    const entries = next.entries.map((e) => ({ key: e.playlistItemId, item: items.get(e.itemId) }));
    if (entries.some((e) => e.item === undefined)) return deps.toast(ITEMS_MISSING);
    if (target !== next) return;
    if (deps.player.state().now?.kind === 'video') await deps.video.stop();
    endAudioMode();
    audioMode = true;
    loadedEntries = entries.map((e) => e.key);
    deps.gates.queue(QUEUE_LOCKED);
    await deps.audio.load({ entries: entries as GroupQueue['entries'], index: next.entryIndex, shuffle: next.shuffle, repeat: next.repeat }, next.startSeconds);
    if (!(await shown('/now-playing', next, QUEUE_NOT_PLAYABLE))) return;
    bind('audio');
    // The player moving on by itself to the next entry takes the group with it.
    stopTrack = deps.audio.onTrackChange((key) => {
      const current = target;
      const to = accountApi();
      if (current && to && key !== current.playlistItemId && key === nextEntryOf(current)) {
        void calls.next(to, current.playlistItemId).catch((error) => log('[syncplay] asking for the next entry failed', error));
      }
    });
    // A session that has only begun to load may still tell the position of what played before.
    await readyAt(next.startSeconds);
  }

  function endAudioMode(): void {
    if (!audioMode) return;
    audioMode = false;
    loadedEntries = [];
    stopTrack?.();
    stopTrack = null;
    deps.gates.queue(null);
    deps.audio.release();
  }

  // ---- The player and its controls ------------------------------------------------------------------

  function unbind(): void {
    follower.detach();
    stopBuffering?.();
    stopBuffering = null;
    port?.dispose();
    port = null;
  }

  function bind(kind: 'video' | 'audio'): void {
    unbind();
    const bound = deps.player.bind(kind, (local) => void control({ type: local.action }));
    port = bound;
    stopBuffering = bound.onBuffering((buffering) => {
      if (!buffering) playOnFromHere(bound);
      void report(buffering ? 'buffering' : 'ready');
    });
    follower.attach(bound);
    deps.gates.control((action) => {
      void control(action);
      return true;
    });
  }

  /**
   * A member that stalled while the group played reports ready where its player is, playing; the
   * server then starts the others when they reach that place and sends this member nothing, so
   * the group's clock runs on from here for it. Left on the clock from before the stall, it would
   * seek ahead and end up apart from everyone by the time it stalled.
   */
  function playOnFromHere(bound: PlayerPort): void {
    const anchor = follower.current();
    const at = serverNow();
    if (anchor === null || !anchor.playing || at === null || !bound.isPlaying()) return;
    follower.setAnchor({ playing: true, rate: anchor.rate, hostTime: at, position: bound.position() });
  }

  async function control(action: GateAction): Promise<void> {
    const to = accountApi();
    if (!to) return;
    try {
      switch (action.type) {
        case 'play':
          return await calls.unpause(to);
        case 'pause':
          return await calls.pause(to);
        case 'seek':
          return await calls.seek(to, secondsToTicks(action.position));
        case 'rate':
          return deps.toast(NORMAL_SPEED);
        case 'next':
          return await step('next');
        case 'previous':
          return await step('previous');
        case 'jump':
          return await calls.setPlaylistItem(to, action.key);
        case 'shuffle':
          return await calls.shuffle(to, action.on ? 'Shuffle' : 'Sorted');
        case 'repeat':
          return await calls.repeat(to, REPEAT_NAMES[action.mode]);
      }
    } catch (error) {
      deps.toast(title(error));
    }
  }

  async function step(direction: 'next' | 'previous'): Promise<void> {
    const to = accountApi();
    if (!to || target === null) return;
    await (direction === 'next' ? calls.next(to, target.playlistItemId) : calls.previous(to, target.playlistItemId));
  }

  // ---- Leaving --------------------------------------------------------------------------------------

  function teardown(): void {
    stopTimers();
    unbind();
    target = null;
    groupId = null;
    loading = null;
    endAudioMode();
    deps.gates.control(null);
    unsubscribe?.();
    unsubscribe = null;
    socketUp = null;
    together.setView({ group: null });
    if (together.get().mode === 'syncplay') together.set({ mode: 'none', sync: null, waiting: false });
  }

  // ---- Playing in the group -------------------------------------------------------------------------

  async function playAudio(account: SyncPlayAccount, item: BaseItemDto | null): Promise<void> {
    const playing = deps.audio.now();
    const belongs =
      playing !== null &&
      playing.itemIds.length > 0 &&
      (item === null || (QUEUE_SOURCES.has(item.Type ?? '') ? playing.sourceId === item.Id : playing.itemIds.includes(item.Id ?? '')));
    let ids: string[] = [];
    let index = 0;
    let start = 0;
    if (belongs) {
      ids = playing.itemIds;
      index = Math.max(0, playing.index);
      start = playing.position;
    } else if (item !== null) {
      ids = SINGLE_AUDIO.has(item.Type ?? '') ? [item.Id ?? ''] : (await deps.audio.tracksOf(item)).map((t) => t.Id ?? '');
      ids = ids.filter((id) => id !== '');
    }
    if (ids.length === 0) return deps.toast(NOTHING_TO_PLAY);
    await calls.setNewQueue(account.api, newQueueBody(ids, index, start));
  }

  async function playInGroup(item: BaseItemDto | null): Promise<void> {
    const account = deps.account();
    if (!account) return;
    try {
      if (item === null || deps.isAudio(item)) return await playAudio(account, item);
      const shown = deps.player.state();
      const start = shown.now?.item.Id === item.Id ? shown.position : ticksToSeconds(item.UserData?.PlaybackPositionTicks);
      await calls.setNewQueue(account.api, newQueueBody([item.Id ?? ''], 0, start));
    } catch (error) {
      deps.toast(title(error));
    }
  }

  // The server makes a member that creates or joins a group leave the one it is in, and its word
  // of that would end this member's socket with the old group; the member leaves first itself.
  async function leaveFirst(): Promise<void> {
    if (groupId === null) return;
    const to = accountApi();
    if (to) await calls.leave(to).catch(() => {});
    teardown();
  }

  async function create(item: BaseItemDto | null, audio: boolean): Promise<void> {
    const account = deps.account();
    if (!account) return;
    try {
      await leaveFirst();
      await subscribed(account.api);
      await calls.create(account.api, `${account.userName}'s group`);
    } catch (error) {
      together.setView({ error: title(error) });
      return;
    }
    if (item !== null || audio) await playInGroup(item);
  }

  return {
    async refreshGroups() {
      const account = deps.account();
      if (!account) return;
      together.setView({ loading: true, error: null });
      try {
        const groups = (await calls.listGroups(account.api)).map(groupView).filter((g) => g !== null);
        together.setView({ groups, loading: false });
      } catch (error) {
        together.setView({ loading: false, error: title(error) });
      }
    },
    create: (item) => create(item ?? null, false),
    createForAudio: () => create(null, true),
    async join(id) {
      const account = deps.account();
      if (!account) return;
      try {
        if (groupId !== id) await leaveFirst();
        await subscribed(account.api);
        await calls.join(account.api, id);
      } catch (error) {
        together.setView({ error: title(error) });
      }
    },
    async leave() {
      const to = accountApi();
      if (to) await calls.leave(to).catch(() => {});
      teardown();
    },
    playInGroup,
    next: () => control({ type: 'next' }),
    previous: () => control({ type: 'previous' }),
    stats: () => ({ groupId, target, clock: clock.estimate(), drift: follower.lastDrift(), corrections: follower.corrections(), serverNow: serverNow() }),
    dispose: teardown,
  };
}
