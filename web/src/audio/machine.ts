// What the audio session decides, as one step: the state it holds and what it sees of the engine,
// the gates and the account, plus one event, answer the next state and the effects to perform.
// Nothing here waits, reads storage or asks the server: the runner in controller.ts performs the
// effects and feeds what they find back as events, so every decision can be checked as a table.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { initialPlayerState, type GateAction, type NowPlaying, type PlayerState, type PlayerStatus } from '@/playback/playerStore';
import { isLongFormItem, isLongFormList } from '@/playback/positions';
import { ticksToSecondsExact, type PlayMethod, type ProgressEvent } from '@/playback/progress';
import { NOTHING_TO_PLAY, REFRESH_DELAY_MS, type PlayRequest } from '@/playback/session';
import { formatLine, type StreamPlan } from '@/playback/streamPlan';
import { chaptersOf } from '@/playback/timeline';
import type { IconName } from '@/ui/icons';

import type { AudioEngineEvent, AudioTrack, LockControls, RemoteCommand } from './engine';
import type { LyricsState } from './lyrics';
import {
  addToQueue as queueAdd,
  advance,
  back,
  clearUpcoming,
  currentEntry,
  emptyQueue,
  initialAudioState,
  jumpTo,
  moveEntry,
  nextRepeat,
  playNext as queuePlayNext,
  playNow,
  removeEntry,
  restoreQueue,
  setRepeat,
  setShuffle,
  slimItem,
  upcomingEntries,
  upcomingEntry,
  type AudioState,
  type Queue,
  type QueueDeps,
  type QueueEntry,
  type QueueItem,
  type RepeatMode,
} from './queue';
import { chapterMove, previousMove } from './rules';
import { SLEEP_OFF, sleepDue, sleepFadeVolume, type SleepValue } from './sleepTimer';

export { NOTHING_TO_PLAY, REFRESH_DELAY_MS };
export const NOTHING_TO_ADD = 'Nothing to add.';
export const NO_MIX = 'The server found no songs for a mix.';
export const SLEEP_PAUSED = 'Sleep timer: paused';
export const AUDIO_FAILED = 'The audio could not be played.';
export const PLAYS_NEXT = ' plays next';
export const ADDED_TO_QUEUE = ' added to the queue';
export const SAVE_EVERY_MS = 5000;
export const SLEEP_TICK_MS = 1000;
export const UPCOMING_SHOWN = 50;
const SEEK_END_MARGIN = 0.5;
const DURATION_SLACK_SECONDS = 0.5;
const NO_BITRATE_LIMIT = 200_000_000;
const FAILED_ICON: IconName = 'exclamationmark.triangle';

export const CONTAINER_TYPES = new Set(['MusicAlbum', 'MusicArtist', 'Playlist', 'Genre', 'MusicGenre', 'Folder', 'CollectionFolder']);
export const isAudio = (item: BaseItemDto) => !!item.Id && (item.MediaType === 'Audio' || item.Type === 'Audio' || item.Type === 'AudioBook');
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

export interface AudioPlayRequest extends PlayRequest {
  /** The list the item was chosen from; the item is played from its place in it. */
  list?: BaseItemDto[];
  index?: number;
  /** The album, playlist or artist the list belongs to. */
  context?: BaseItemDto | null;
  /** The library the item is in, which may make it long form (audiobooks). */
  library?: { CollectionType?: string | null } | null;
  /** The parent a genre's songs are looked for in. */
  parentId?: string | null;
  shuffle?: boolean;
}

/** How one queue entry is streamed, once the runner has found it out. */
export interface TrackInfo {
  url: string;
  playSessionId: string | null;
  playMethod: PlayMethod;
  mediaSourceId: string;
  /** A downloaded file on this device. */
  local: boolean;
  /** Downloaded from another server than the signed-in one. */
  foreign: boolean;
  /** An address a together session handed over. */
  shared: boolean;
}

export interface EngineView {
  loaded: boolean;
  nextKey: string | null;
  /** Seconds into the current entry, run on from the engine's last status. */
  position: number;
  duration: number;
}

/** What the session sees of the rest of the page when an event comes; the runner fills it in. */
export interface Outside {
  /** Milliseconds since the epoch. */
  now: number;
  engine: EngineView;
  /** A together service holds the controls, and is offered each one first. */
  gated: boolean;
  /** Why the queue is somebody else's to change, or null. */
  locked: string | null;
  /** The playback settings' limit for the current network; 0 means none. */
  maxBitrate: number;
  account: { serverId: string; userId: string; baseUrl: string } | null;
}

/** Where queue keys and shuffles come from; kept in the state so that a step repeats exactly. */
export interface Draws {
  prefix: string;
  count: number;
  seed: number;
}

export interface SessionState {
  /** The audio store, as the screens read it. */
  audio: AudioState;
  /** The player store, which the video session writes too. */
  player: PlayerState;
  outside: Outside;
  /** Counts loads: a result for an older one is for a load since replaced, and is dropped. */
  loadId: number;
  tracks: Readonly<Record<string, TrackInfo>>;
  /** Set while a together session hosts or follows; `reports` is false while the host reports for all. */
  shared: { reports: boolean } | null;
  /** The limit the current entry was loaded with. */
  bitrate: number | null;
  lastLineSave: number;
  lastLongSave: number;
  /** Addresses of a former server address already loaded once more from the current one. */
  retried: readonly string[];
  /** The start report of an entry loaded but not heard yet: the server hears of it when it is. */
  unheard: { itemId: string; info: TrackInfo } | null;
  draws: Draws;
}

/** The part of the state that lives in the session rather than in the stores and the outside. */
export type OwnState = Omit<SessionState, 'audio' | 'player' | 'outside'>;

export const initialOwnState = (draws: Draws): OwnState => ({
  loadId: 0,
  tracks: {},
  shared: null,
  bitrate: null,
  lastLineSave: 0,
  lastLongSave: 0,
  retried: [],
  unheard: null,
  draws,
});

// ---- Events and effects -----------------------------------------------------------------------

/** Set on the controls a together service uses, and on a control it has let through. */
type Direct = { direct?: boolean };

export type AudioEvent =
  | { type: 'play'; request: AudioPlayRequest }
  | { type: 'add'; items: BaseItemDto[]; where: 'next' | 'end' }
  | { type: 'instantMix'; item: BaseItemDto }
  | { type: 'togglePlay' }
  | ({ type: 'resume' } & Direct)
  | ({ type: 'pause' } & Direct)
  | ({ type: 'seek'; seconds: number } & Direct)
  | { type: 'skip'; seconds: number }
  | ({ type: 'next' } & Direct)
  | ({ type: 'previous' } & Direct)
  | { type: 'chapter'; direction: 'back' | 'forward' }
  /** Back one entry, or to the start of the first one; the chapter buttons' previous. */
  | ({ type: 'previousEntry' } & Direct)
  | ({ type: 'jump'; key: string } & Direct)
  | { type: 'move'; from: number; to: number }
  | { type: 'remove'; key: string }
  | { type: 'clear' }
  | { type: 'toggleShuffle' }
  | { type: 'cycleRepeat' }
  | { type: 'shuffle'; on: boolean }
  | { type: 'repeat'; mode: RepeatMode }
  | ({ type: 'rate'; rate: number } & Direct)
  | { type: 'sleep'; value: SleepValue }
  | { type: 'stop'; forVideo?: boolean }
  | { type: 'restore' }
  | { type: 'refreshLists' }
  | { type: 'loadShared'; queue: Queue; longForm: boolean; start: number; reports: boolean; autoplay: boolean }
  | { type: 'updateShared'; queue: Queue }
  | { type: 'moveShared'; key: string; start: number }
  | { type: 'leaveShared' }
  | { type: 'engine'; event: AudioEngineEvent }
  | { type: 'sleepTick' }
  | { type: 'hidden' }
  // What the effects found
  | { type: 'listed'; loadId: number; request: AudioPlayRequest; list: BaseItemDto[] }
  | { type: 'mixed'; loadId: number; item: BaseItemDto; list: BaseItemDto[] }
  | { type: 'tracksFound'; items: BaseItemDto[]; where: 'next' | 'end' }
  | { type: 'addFailed'; text: string }
  | { type: 'resolved'; loadId: number; tracks: Record<string, TrackInfo | null>; then: Continuation; resume: number; storedRate: number }
  | { type: 'failed'; loadId: number; text: string; then?: Continuation }
  | { type: 'lyrics'; itemId: string; lyrics: LyricsState }
  | { type: 'resumeFound'; key: string; seconds: number }
  | { type: 'stored'; raw: unknown; line: unknown };

/** What a resolution was for, handed back with its result. */
export type Continuation =
  | { kind: 'start'; entry: QueueEntry; following: QueueEntry | null; start: number | null; autoplay: boolean; longForm: boolean }
  | { kind: 'next'; entry: QueueEntry }
  | { kind: 'restore'; entry: QueueEntry; position: number };

/** The engine's methods, as data. */
export type EngineCommand =
  | { call: 'load'; track: AudioTrack; next: AudioTrack | null; start: number; autoplay: boolean }
  | { call: 'setNext'; next: AudioTrack | null }
  | { call: 'next' }
  | { call: 'play' }
  | { call: 'pause' }
  | { call: 'seekTo'; seconds: number }
  | { call: 'setRate'; rate: number }
  | { call: 'setVolume'; volume: number }
  | { call: 'unload' }
  | { call: 'resetAudioMode' };

/**
 * The runner performs these in order. Those that wait (resolving, fetching, waiting for the
 * reports) hold back the ones after them until their result has been fed back.
 */
export type AudioEffect =
  | { type: 'engine'; command: EngineCommand }
  | { type: 'lockScreen'; item: QueueItem; controls: LockControls }
  | { type: 'resolve'; loadId: number; entries: QueueEntry[]; shared: boolean; maxBitrate: number; resumeOf: QueueItem | null; then: Continuation }
  | { type: 'fetchTracks'; loadId: number; request: AudioPlayRequest }
  | { type: 'fetchMix'; loadId: number; item: BaseItemDto }
  | { type: 'fetchItems'; items: BaseItemDto[]; where: 'next' | 'end' }
  | { type: 'fetchLyrics'; item: QueueItem; foreign: boolean }
  | { type: 'lookUpResume'; key: string; item: QueueItem }
  | { type: 'readStored' }
  | { type: 'reportStart'; itemId: string; info: TrackInfo }
  | { type: 'report'; event: ProgressEvent }
  | { type: 'reportStop'; at: number }
  | { type: 'waitForReports' }
  | { type: 'markPlayed'; item: QueueItem; foreign: boolean }
  | { type: 'forgetPosition'; itemId: string }
  | { type: 'savePosition'; itemId: string; seconds: number; duration: number; at: number }
  | { type: 'saveLine'; key: string; position: number }
  | { type: 'saveRate'; rate: number }
  | { type: 'persist' }
  | { type: 'forgetStored' }
  | { type: 'toast'; text: string; icon?: IconName }
  | { type: 'announce'; entry: QueueEntry }
  | { type: 'background'; watch: boolean }
  | { type: 'sleepTimer'; running: boolean }
  | { type: 'refreshLists'; itemId: string; delayMs?: number }
  /** The together service may take the action over; if it does not, `otherwise` is the next event. */
  | { type: 'offer'; action: GateAction; otherwise: AudioEvent };

export interface StepResult {
  state: SessionState;
  effects: AudioEffect[];
}

// ---- Reading the state ------------------------------------------------------------------------

/** The position heard now: the engine's while it holds something, else the one shown. */
export const heardPosition = (engine: EngineView, player: Pick<PlayerState, 'position'>): number => (engine.loaded ? engine.position : player.position);

/** Seconds left in the current entry, or null when unknown. */
export function remainingSeconds(state: SessionState): number | null {
  const duration = state.player.duration || state.outside.engine.duration;
  if (!(duration > 0) || currentEntry(state.audio.queue) === null) return null;
  return Math.max(0, duration - heardPosition(state.outside.engine, state.player));
}

/** The upcoming entry when it is another one than the current. */
function followingEntry(q: Queue): QueueEntry | null {
  const up = upcomingEntry(q);
  const now = currentEntry(q);
  return up !== null && now !== null && up.key !== now.key ? up : null;
}

/** What the engine is given to play an entry; its length lets the engine choose how. */
const trackOf = (entry: QueueEntry, info: TrackInfo): AudioTrack => ({ key: entry.key, uri: info.url, seconds: ticksToSecondsExact(entry.item.RunTimeTicks) });

function planOf(info: TrackInfo): StreamPlan {
  return {
    url: info.url,
    isHls: false,
    playMethod: info.playMethod,
    mediaSourceId: info.mediaSourceId,
    playSessionId: info.playSessionId,
    audio: [],
    subtitles: [],
    audioIndex: null,
    subtitleIndex: null,
    burnedSubtitle: false,
    isLocal: info.local,
    ...(info.shared ? { fromPeer: true } : {}),
  };
}

/** The name a toast gives what was added: the one item's name, else how many. */
function addedName(items: readonly BaseItemDto[]): string {
  return items.length === 1 ? items[0].Name || 'Item' : `${items.length} items`;
}

/** The next number of a plain linear congruential sequence, in [0, 1), and the seed after it. */
function draw(seed: number): [number, number] {
  const next = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
  return [next / 2 ** 32, next];
}

// ---- One step ---------------------------------------------------------------------------------

/** The state and effects of the event being handled, changed as the handlers go. */
class Turn {
  readonly effects: AudioEffect[] = [];
  constructor(public s: SessionState) {}

  emit(effect: AudioEffect): void {
    this.effects.push(effect);
  }
  engine(command: EngineCommand): void {
    this.emit({ type: 'engine', command });
  }
  toast(text: string, icon?: IconName): void {
    this.emit(icon === undefined ? { type: 'toast', text } : { type: 'toast', text, icon });
  }
  set(changes: Partial<OwnState>): void {
    this.s = { ...this.s, ...changes };
  }
  audio(changes: Partial<AudioState>): void {
    this.s = { ...this.s, audio: { ...this.s.audio, ...changes } };
  }
  player(changes: Partial<PlayerState>): void {
    this.s = { ...this.s, player: { ...this.s.player, ...changes } };
  }
  newLoad(): number {
    this.set({ loadId: this.s.loadId + 1 });
    return this.s.loadId;
  }

  get queue(): Queue {
    return this.s.audio.queue;
  }
  get current(): QueueEntry | null {
    return currentEntry(this.s.audio.queue);
  }
  get engineView(): EngineView {
    return this.s.outside.engine;
  }
  get live(): number {
    return heardPosition(this.s.outside.engine, this.s.player);
  }
  get audioLoaded(): boolean {
    return this.s.player.now?.kind === 'audio';
  }
  stale(id: number): boolean {
    return id !== this.s.loadId;
  }
  longForm(entry: QueueEntry | null = this.current): boolean {
    return this.s.audio.longForm || (entry !== null && isLongFormItem(entry.item));
  }
  /** The whole length of an entry, from the best source there is. */
  fullDuration(entry: QueueEntry | null): number {
    return this.s.player.duration || this.s.outside.engine.duration || ticksToSecondsExact(entry?.item.RunTimeTicks);
  }
  maxBitrate(): number {
    const limit = this.s.bitrate ?? this.s.outside.maxBitrate;
    return limit > 0 ? limit : NO_BITRATE_LIMIT;
  }
  /** New keys and shuffles, drawn from the state. */
  ids(): QueueDeps {
    return {
      newKey: () => {
        const { prefix, count } = this.s.draws;
        this.set({ draws: { ...this.s.draws, count: count + 1 } });
        return `${prefix}${count.toString(36)}`;
      },
      random: () => {
        const [value, seed] = draw(this.s.draws.seed);
        this.set({ draws: { ...this.s.draws, seed } });
        return value;
      },
    };
  }
}

export function step(state: SessionState, event: AudioEvent): StepResult {
  const t = new Turn(state);
  handle(t, event);
  return { state: t.s, effects: t.effects };
}

function handle(t: Turn, e: AudioEvent): void {
  switch (e.type) {
    case 'play':
      return play(t, e.request);
    case 'listed':
      if (t.stale(e.loadId)) return;
      return playList(t, e.list, e.request.index ?? 0, e.request.item, e.request);
    case 'add':
      if (locked(t)) return;
      return t.emit({ type: 'fetchItems', items: e.items, where: e.where });
    case 'tracksFound':
      return insert(t, e.items.filter(isAudio), e.where);
    case 'addFailed':
      return t.toast(e.text, FAILED_ICON);
    case 'instantMix':
      return instantMix(t, e.item);
    case 'mixed':
      return mixed(t, e.item, e.loadId, e.list.filter(isAudio));
    case 'resolved':
      return resolved(t, e);
    case 'failed':
      if (e.then !== undefined && e.then.kind !== 'start') return;
      return fail(t, e.loadId, e.text);
    case 'lyrics':
      if (t.current?.item.Id === e.itemId) t.audio({ lyrics: e.lyrics });
      return;
    case 'resumeFound':
      if (t.current?.key !== e.key) return;
      t.engine({ call: 'seekTo', seconds: e.seconds });
      t.player({ position: e.seconds });
      t.audio({ resumedAt: t.s.outside.now });
      return;

    case 'togglePlay':
      return t.s.player.playing ? pause(t, false) : resume(t, false);
    case 'resume':
      return resume(t, e.direct === true);
    case 'pause':
      return pause(t, e.direct === true);
    case 'seek':
      return seek(t, e.seconds, e.direct === true);
    case 'skip':
      return seek(t, t.live + e.seconds, false);
    case 'next':
      if (!e.direct && offered(t, { type: 'next' }, { ...e, direct: true })) return;
      return doNext(t);
    case 'previous':
      if (!e.direct && offered(t, { type: 'previous' }, { ...e, direct: true })) return;
      return doPrevious(t);
    case 'chapter':
      return chapter(t, e.direction);
    case 'previousEntry': {
      if (!e.direct && offered(t, { type: 'previous' }, { ...e, direct: true })) return;
      const earlier = back(t.queue);
      if (earlier === null) return doSeek(t, 0);
      t.audio({ queue: earlier });
      return startCurrent(t, 0, true);
    }
    case 'jump':
      if (!e.direct && offered(t, { type: 'jump', key: e.key }, { ...e, direct: true })) return;
      return doJump(t, e.key);
    case 'move':
      if (locked(t)) return;
      return changeQueue(t, (q) => moveEntry(q, e.from, e.to));
    case 'remove':
      if (locked(t)) return;
      return changeQueue(t, (q) => removeEntry(q, e.key));
    case 'clear':
      if (locked(t)) return;
      return changeQueue(t, clearUpcoming);
    case 'toggleShuffle': {
      if (locked(t)) return;
      const on = !t.queue.shuffle;
      if (offered(t, { type: 'shuffle', on }, { type: 'shuffle', on })) return;
      return changeQueue(t, (q) => setShuffle(q, on, t.ids()));
    }
    case 'cycleRepeat': {
      if (locked(t)) return;
      const mode = nextRepeat(t.queue.repeat);
      if (offered(t, { type: 'repeat', mode }, { type: 'repeat', mode })) return;
      return changeQueue(t, (q) => setRepeat(q, mode));
    }
    case 'shuffle':
      return changeQueue(t, (q) => setShuffle(q, e.on, t.ids()));
    case 'repeat':
      return changeQueue(t, (q) => setRepeat(q, e.mode));
    case 'rate':
      if (!e.direct && offered(t, { type: 'rate', rate: e.rate }, { ...e, direct: true })) return;
      return doRate(t, e.rate);
    case 'sleep':
      return setSleep(t, e.value);
    case 'sleepTick':
      return sleepTick(t);
    case 'hidden':
      return t.emit({ type: 'report', event: 'Background' });

    case 'engine':
      return onEngine(t, e.event);

    case 'stop':
      return stop(t, e.forVideo === true);
    case 'restore':
      if (t.engineView.loaded || t.s.player.now !== null) return;
      return t.emit({ type: 'readStored' });
    case 'stored':
      return restoreStored(t, e.raw, e.line);
    case 'refreshLists': {
      t.emit({ type: 'report', event: 'TimeUpdate' });
      const itemId = t.current?.item.Id;
      if (itemId) t.emit({ type: 'refreshLists', itemId, delayMs: REFRESH_DELAY_MS });
      return;
    }

    case 'loadShared':
      t.set({ shared: { reports: e.reports }, tracks: {} });
      t.audio({ queue: e.queue, longForm: e.longForm, lyrics: null });
      return startCurrent(t, e.start, e.autoplay);
    case 'updateShared': {
      const before = t.current?.key ?? null;
      t.audio({ queue: e.queue });
      // An emptied queue counts as a move too, which ends what played.
      if (t.current?.key !== before) return startCurrent(t, 0, t.s.player.playing);
      return syncNext(t);
    }
    case 'moveShared':
      t.audio({ queue: jumpTo(t.queue, e.key) });
      return startCurrent(t, e.start, t.s.player.playing);
    case 'leaveShared':
      return t.set({ shared: null });
  }
}

// ---- Gates --------------------------------------------------------------------------------------

function locked(t: Turn): boolean {
  const reason = t.s.outside.locked;
  if (reason === null) return false;
  t.toast(reason, 'lock.fill');
  return true;
}

/** While a together service holds the controls, it is offered the action instead. */
function offered(t: Turn, action: GateAction, otherwise: AudioEvent): boolean {
  if (!t.s.outside.gated) return false;
  t.emit({ type: 'offer', action, otherwise });
  return true;
}

// ---- What the player store shows --------------------------------------------------------------

function publish(t: Turn, entry: QueueEntry, info: TrackInfo, status: PlayerStatus, position: number): void {
  const q = t.queue;
  const duration = ticksToSecondsExact(entry.item.RunTimeTicks);
  const state = t.s.player;
  const now: NowPlaying = {
    kind: 'audio',
    item: entry.item,
    queue: upcomingEntries(q)
      .slice(0, UPCOMING_SHOWN)
      .map((e) => e.item),
    plan: planOf(info),
    segments: [],
    chapters: chaptersOf(entry.item.Chapters, duration),
    trickplay: null,
    bitrateChoice: null,
    bitrate: t.maxBitrate(),
    next: followingEntry(q)?.item ?? null,
  };
  t.player({
    now,
    status,
    error: null,
    position,
    buffered: position,
    duration: duration || state.duration,
    presentation: state.presentation === 'hidden' ? 'mini' : state.presentation,
  });
  t.audio({ format: formatLine(entry.item) });
}

/** The queue's following items in the player state, after the queue changed. */
function publishQueue(t: Turn): void {
  const now = t.s.player.now;
  if (now?.kind !== 'audio') return;
  const q = t.queue;
  t.player({
    now: {
      ...now,
      queue: upcomingEntries(q)
        .slice(0, UPCOMING_SHOWN)
        .map((e) => e.item),
      next: followingEntry(q)?.item ?? null,
    },
  });
}

function fail(t: Turn, loadId: number, text: string): void {
  if (t.stale(loadId)) return;
  t.player({ status: 'error', error: text, playing: false });
  t.toast(text, FAILED_ICON);
}

// ---- Reports and saving -----------------------------------------------------------------------

function persist(t: Turn): void {
  // A together session's queue is the host's, not this device's to bring back.
  if (t.s.shared === null) t.emit({ type: 'persist' });
}

function savePositions(t: Turn, force: boolean): void {
  const entry = t.current;
  if (entry === null) return;
  const now = t.s.outside.now;
  const at = t.live;
  if (force || now - t.s.lastLineSave > SAVE_EVERY_MS) {
    t.set({ lastLineSave: now });
    t.emit({ type: 'saveLine', key: entry.key, position: at });
  }
  if (t.longForm(entry) && (force || now - t.s.lastLongSave > SAVE_EVERY_MS)) {
    t.set({ lastLongSave: now });
    t.emit({ type: 'savePosition', itemId: entry.item.Id, seconds: at, duration: t.fullDuration(entry), at: now });
  }
}

function markPlayed(t: Turn, entry: QueueEntry): void {
  t.emit({ type: 'forgetPosition', itemId: entry.item.Id });
  t.emit({ type: 'markPlayed', item: entry.item, foreign: t.s.tracks[entry.key]?.foreign ?? false });
}

/** What follows the start of an entry: heard already when the engine moved on to it, else loaded. */
function entryStarted(t: Turn, entry: QueueEntry, info: TrackInfo, heard: boolean): void {
  t.emit({ type: 'announce', entry });
  t.set({ unheard: null });
  if (!info.shared || (t.s.shared?.reports ?? true)) {
    if (heard) t.emit({ type: 'reportStart', itemId: entry.item.Id, info });
    else t.set({ unheard: { itemId: entry.item.Id, info } });
  }
  t.emit({ type: 'lockScreen', item: entry.item, controls: t.longForm(entry) ? 'seek' : 'tracks' });
  if (t.s.audio.lyrics?.itemId !== entry.item.Id) {
    t.audio({ lyrics: { itemId: entry.item.Id, status: 'loading' } });
    t.emit({ type: 'fetchLyrics', item: entry.item, foreign: info.foreign });
  }
  t.emit({ type: 'background', watch: true });
  persist(t);
}

// ---- Loading ----------------------------------------------------------------------------------

function resolveEffect(t: Turn, entries: QueueEntry[], then: Continuation, resumeOf: QueueItem | null = null): AudioEffect {
  return { type: 'resolve', loadId: t.s.loadId, entries, shared: t.s.shared !== null, maxBitrate: t.maxBitrate(), resumeOf, then };
}

/** Starts the current entry: `start` seconds, or null to resume long-form audio where it was. */
function startCurrent(t: Turn, start: number | null, autoplay: boolean): void {
  t.newLoad();
  t.emit({ type: 'reportStop', at: t.live });
  t.set({ bitrate: t.s.outside.maxBitrate, unheard: null });
  const entry = t.current;
  if (entry === null) return;
  const longForm = t.longForm(entry);
  const following = followingEntry(t.queue);
  const then: Continuation = { kind: 'start', entry, following, start, autoplay, longForm };
  t.emit(resolveEffect(t, following ? [entry, following] : [entry], then, start === null && longForm ? entry.item : null));
}

/** Keeps the engine's next entry the queue's following one. */
function syncNext(t: Turn): void {
  publishQueue(t);
  if (!t.engineView.loaded) return;
  const next = followingEntry(t.queue);
  if (next === null) return t.engine({ call: 'setNext', next: null });
  const known = t.s.tracks[next.key];
  if (known !== undefined) return t.engine({ call: 'setNext', next: trackOf(next, known) });
  t.emit(resolveEffect(t, [next], { kind: 'next', entry: next }));
}

function resolved(t: Turn, e: Extract<AudioEvent, { type: 'resolved' }>): void {
  const found = Object.entries(e.tracks).filter((pair): pair is [string, TrackInfo] => pair[1] !== null);
  if (found.length > 0) t.set({ tracks: { ...t.s.tracks, ...Object.fromEntries(found) } });
  const c = e.then;
  const info = e.tracks[c.entry.key] ?? null;
  switch (c.kind) {
    case 'start': {
      if (t.stale(e.loadId)) return;
      if (info === null) return fail(t, e.loadId, AUDIO_FAILED);
      const resumed = c.start === null && c.longForm && e.resume > 0;
      const from = resumed ? e.resume : (c.start ?? 0);
      publish(t, c.entry, info, 'loading', from);
      t.audio({ resumedAt: resumed ? t.s.outside.now : null });
      // A together session sets the rate for everyone.
      if (!t.s.outside.gated) {
        const rate = c.longForm ? e.storedRate : 1;
        t.engine({ call: 'setRate', rate });
        t.player({ rate });
      }
      const nextInfo = c.following ? (e.tracks[c.following.key] ?? null) : null;
      const next = c.following && nextInfo ? trackOf(c.following, nextInfo) : null;
      t.engine({ call: 'load', track: trackOf(c.entry, info), next, start: from, autoplay: c.autoplay });
      return entryStarted(t, c.entry, info, false);
    }
    case 'next':
      if (t.stale(e.loadId) || followingEntry(t.queue)?.key !== c.entry.key) return;
      return t.engine({ call: 'setNext', next: info === null ? null : trackOf(c.entry, info) });
    case 'restore':
      if (info === null || t.stale(e.loadId) || t.engineView.loaded || t.s.player.now !== null) return;
      publish(t, c.entry, info, 'ready', c.position);
      return t.player({ playing: false });
  }
}

// ---- Playing ----------------------------------------------------------------------------------

function play(t: Turn, request: AudioPlayRequest): void {
  if (locked(t)) return;
  const id = t.newLoad();
  const item = request.item;
  if (request.list) return playList(t, request.list, request.index ?? request.list.findIndex((i) => i.Id === item.Id), request.context ?? null, request);
  if (CONTAINER_TYPES.has(item.Type ?? '')) {
    if (!t.audioLoaded) t.player({ status: 'loading', presentation: t.s.player.presentation === 'hidden' ? 'mini' : t.s.player.presentation });
    return t.emit({ type: 'fetchTracks', loadId: id, request });
  }
  playList(t, [item, ...(request.queue ?? [])], 0, request.context ?? null, request);
}

function playList(t: Turn, list: BaseItemDto[], index: number, context: BaseItemDto | null, request: AudioPlayRequest): void {
  const chosen = list[index] ?? null;
  const kept = list.filter(isAudio);
  if (kept.length === 0) {
    if (!t.audioLoaded) t.player({ ...initialPlayerState });
    return t.toast(NOTHING_TO_PLAY);
  }
  const source = context ? { name: context.Name ?? null, id: context.Id ?? null, type: context.Type ?? null } : null;
  const longForm = isLongFormList(kept, context ?? request.item, request.library);
  const shuffle = request.shuffle === true;
  const ids = t.ids();
  const startIndex = shuffle && !request.list ? Math.floor(ids.random() * kept.length) : Math.max(0, kept.findIndex((k) => chosen !== null && k.Id === chosen.Id));
  const q = playNow(kept.map(slimItem), startIndex, { shuffle, source, repeat: t.queue.repeat }, ids);
  t.set({ tracks: {}, shared: null });
  t.audio({ queue: q, longForm, lyrics: null });
  const startTicks = request.startTicks;
  startCurrent(t, typeof startTicks === 'number' ? ticksToSecondsExact(startTicks) : null, request.autoplay ?? true);
}

function insert(t: Turn, items: BaseItemDto[], where: 'next' | 'end'): void {
  if (items.length === 0) return t.toast(NOTHING_TO_ADD);
  const slim = items.map(slimItem);
  if (!t.audioLoaded) {
    t.set({ tracks: {}, shared: null });
    t.audio({ queue: playNow(slim, 0, { repeat: t.queue.repeat }, t.ids()), longForm: isLongFormList(items), lyrics: null });
    startCurrent(t, null, true);
  } else {
    t.audio({ queue: where === 'next' ? queuePlayNext(t.queue, slim, t.ids()) : queueAdd(t.queue, slim, t.ids()) });
    syncNext(t);
    persist(t);
  }
  t.toast(addedName(items) + (where === 'next' ? PLAYS_NEXT : ADDED_TO_QUEUE), 'checkmark');
}

function instantMix(t: Turn, item: BaseItemDto): void {
  if (locked(t)) return;
  const id = t.newLoad();
  if (t.s.outside.account === null) return fail(t, id, NO_MIX);
  t.emit({ type: 'fetchMix', loadId: id, item });
}

function mixed(t: Turn, item: BaseItemDto, loadId: number, mix: BaseItemDto[]): void {
  if (t.stale(loadId)) return;
  if (mix.length === 0) return t.toast(NO_MIX);
  const source = { name: `${item.Name || 'Instant'} mix`, id: item.Id ?? null, type: 'InstantMix' };
  t.set({ tracks: {}, shared: null });
  t.audio({ queue: playNow(mix.map(slimItem), 0, { source, repeat: t.queue.repeat }, t.ids()), longForm: false, lyrics: null });
  startCurrent(t, 0, true);
}

// ---- Controls ---------------------------------------------------------------------------------

function resume(t: Turn, direct: boolean): void {
  if (!direct && offered(t, { type: 'play' }, { type: 'resume', direct: true })) return;
  if (!t.engineView.loaded) {
    if (t.current === null) return;
    // A restored or ended queue has nothing in the engine yet.
    return startCurrent(t, t.s.player.status === 'ended' ? 0 : t.s.player.position, true);
  }
  t.engine({ call: 'play' });
}

function pause(t: Turn, direct: boolean): void {
  if (!direct && offered(t, { type: 'pause' }, { type: 'pause', direct: true })) return;
  doPause(t);
}

function doPause(t: Turn): void {
  t.engine({ call: 'pause' });
  if (t.audioLoaded) t.player({ playing: false, position: t.engineView.position });
  savePositions(t, true);
}

function seek(t: Turn, seconds: number, direct: boolean): void {
  if (direct) return doSeek(t, Math.max(0, seconds));
  const duration = t.s.player.duration;
  const wanted = Number.isFinite(seconds) ? seconds : 0;
  const target = duration > 0 ? Math.max(0, Math.min(wanted, duration - SEEK_END_MARGIN)) : Math.max(0, wanted);
  if (offered(t, { type: 'seek', position: target }, { type: 'seek', seconds: target, direct: true })) return;
  doSeek(t, target);
}

function doSeek(t: Turn, target: number): void {
  if (t.engineView.loaded) {
    t.engine({ call: 'seekTo', seconds: target });
    t.emit({ type: 'report', event: 'Seek' });
  }
  t.player({ position: target, buffered: target });
  t.audio({ resumedAt: null });
}

function doNext(t: Turn): void {
  const q = t.queue;
  const moved = advance(q, true);
  if (moved === null) return;
  const target = currentEntry(moved);
  if (target === null) return;
  if (t.engineView.loaded && t.engineView.nextKey === target.key && q.repeat !== 'one') {
    // Already buffered: the engine moves on by itself and its track event does the rest.
    return t.engine({ call: 'next' });
  }
  t.audio({ queue: moved });
  startCurrent(t, 0, true);
}

function doPrevious(t: Turn): void {
  const earlier = back(t.queue);
  if (previousMove(t.live, earlier !== null) === 'restart' || earlier === null) return doSeek(t, 0);
  t.audio({ queue: earlier });
  startCurrent(t, 0, true);
}

function chapter(t: Turn, direction: 'back' | 'forward'): void {
  const move = chapterMove(t.s.player.now?.chapters ?? [], t.live, direction);
  if (move.kind === 'seek') return seek(t, move.to, false);
  if (move.kind === 'next') return handle(t, { type: 'next' });
  handle(t, { type: 'previousEntry' });
}

function doJump(t: Turn, key: string): void {
  const q = t.queue;
  const moved = jumpTo(q, key);
  if (moved === q) return;
  t.audio({ queue: moved });
  startCurrent(t, 0, true);
}

function changeQueue(t: Turn, change: (q: Queue) => Queue): void {
  const q = t.queue;
  const changed = change(q);
  if (changed === q) return;
  t.audio({ queue: changed });
  persist(t);
  syncNext(t);
}

function doRate(t: Turn, rate: number): void {
  t.engine({ call: 'setRate', rate });
  t.player({ rate });
  if (t.longForm()) t.emit({ type: 'saveRate', rate });
  t.emit({ type: 'report', event: 'TimeUpdate' });
}

function setSleep(t: Turn, value: SleepValue): void {
  t.audio({ sleep: value });
  t.engine({ call: 'setVolume', volume: t.s.audio.volume });
  t.emit({ type: 'sleepTimer', running: value.kind !== 'off' });
}

function sleepTick(t: Turn): void {
  const sleep = t.s.audio.sleep;
  const now = t.s.outside.now;
  t.engine({ call: 'setVolume', volume: t.s.audio.volume * sleepFadeVolume(sleep, now) });
  if (!sleepDue(sleep, { now, currentKey: t.current?.key ?? null, position: t.live, trackEnded: false })) return;
  doPause(t);
  setSleep(t, SLEEP_OFF);
  t.toast(SLEEP_PAUSED);
}

// ---- The engine's events ----------------------------------------------------------------------

function onEngine(t: Turn, event: AudioEngineEvent): void {
  switch (event.type) {
    case 'status':
      return onStatus(t, event);
    case 'track':
      return onTrack(t, event.key);
    case 'ended':
      if (t.audioLoaded) onEnded(t);
      return;
    case 'error':
      if (!t.audioLoaded || recover(t)) return;
      t.player({ status: 'error', error: event.message || AUDIO_FAILED, playing: false });
      t.set({ unheard: null });
      return t.emit({ type: 'reportStop', at: t.live });
    case 'remote':
      return remote(t, event.command);
  }
}

/** The media keys and the system's controls act as the player's own buttons. */
function remote(t: Turn, command: RemoteCommand): void {
  switch (command.action) {
    case 'play':
      return resume(t, false);
    case 'pause':
      return pause(t, false);
    case 'next':
      return handle(t, { type: 'next' });
    case 'previous':
      return handle(t, { type: 'previous' });
    case 'skip':
      return seek(t, t.live + command.seconds, false);
    case 'seek':
      return seek(t, command.seconds, false);
  }
}

function onStatus(t: Turn, event: Extract<AudioEngineEvent, { type: 'status' }>): void {
  const state = t.s.player;
  if (state.now?.kind !== 'audio') return;
  const status: PlayerStatus = event.buffering ? 'buffering' : event.loaded ? 'ready' : state.status === 'loading' ? 'loading' : 'buffering';
  const changes: Partial<PlayerState> = { status, position: event.position, buffered: event.position };
  if (event.duration > 0 && Math.abs(event.duration - state.duration) > DURATION_SLACK_SECONDS) changes.duration = event.duration;
  if (event.playing !== state.playing) changes.playing = event.playing;
  t.player(changes);
  const unheard = t.s.unheard;
  if (event.playing && unheard !== null) {
    // Heard now: the start report says it plays, so no unpause report goes with it.
    t.set({ unheard: null });
    t.emit({ type: 'reportStart', itemId: unheard.itemId, info: unheard.info });
  } else if (changes.playing !== undefined) {
    t.emit({ type: 'report', event: event.playing ? 'Unpause' : 'Pause' });
  }
  if (changes.playing === false) savePositions(t, true);
  savePositions(t, false);
}

function onTrack(t: Turn, key: string): void {
  const q = t.queue;
  const before = currentEntry(q);
  const up = followingEntry(q);
  const natural = up !== null && up.key === key;
  const target = natural ? up : (q.entries.find((e) => e.key === key) ?? null);
  if (target === null || before?.key === target.key) return;
  t.newLoad();
  if (natural) {
    t.emit({ type: 'reportStop', at: t.fullDuration(before) });
    if (before !== null && t.longForm(before)) markPlayed(t, before);
  } else {
    t.emit({ type: 'reportStop', at: t.s.player.position });
  }
  t.audio({ queue: { ...q, index: q.entries.indexOf(target) } });
  const sleep = t.s.audio.sleep;
  if (sleep.kind === 'end' && sleepDue(sleep, { now: t.s.outside.now, currentKey: target.key, position: 0, trackEnded: true })) {
    t.engine({ call: 'pause' });
    t.engine({ call: 'seekTo', seconds: 0 });
    setSleep(t, SLEEP_OFF);
    t.toast(SLEEP_PAUSED);
  }
  const info = t.s.tracks[target.key];
  if (info === undefined) return;
  publish(t, target, info, 'ready', 0);
  t.audio({ resumedAt: null });
  entryStarted(t, target, info, true);
  if (t.longForm(target)) t.emit({ type: 'lookUpResume', key: target.key, item: target.item });
  syncNext(t);
}

function onEnded(t: Turn): void {
  const q = t.queue;
  const entry = currentEntry(q);
  const moved = advance(q, false);
  t.emit({ type: 'reportStop', at: t.fullDuration(entry) });
  if (entry !== null && t.longForm(entry)) markPlayed(t, entry);
  const sleep = t.s.audio.sleep;
  const sleepNow = sleep.kind === 'end' && sleepDue(sleep, { now: t.s.outside.now, currentKey: entry?.key ?? null, position: t.fullDuration(entry), trackEnded: true });
  if (moved !== null) {
    // Repeat one, or an upcoming entry the engine could not hold: start it from the beginning.
    t.audio({ queue: moved });
    if (sleepNow) setSleep(t, SLEEP_OFF);
    return startCurrent(t, 0, !sleepNow);
  }
  t.newLoad();
  t.engine({ call: 'unload' });
  if (sleep.kind === 'end') setSleep(t, SLEEP_OFF);
  t.player({ status: 'ended', playing: false, position: 0, buffered: 0 });
  if (entry !== null) {
    t.emit({ type: 'saveLine', key: entry.key, position: 0 });
    t.emit({ type: 'refreshLists', itemId: entry.item.Id });
  }
}

/** A stream from an address the account has since left: load it once more from the current one. */
function recover(t: Turn): boolean {
  const now = t.s.player.now;
  const account = t.s.outside.account;
  if (now?.kind !== 'audio' || account === null || now.plan.isLocal || now.plan.fromPeer) return false;
  const url = now.plan.url;
  if (url.startsWith(`${account.baseUrl.replace(/\/+$/, '')}/`) || t.s.retried.includes(url)) return false;
  t.set({ retried: [...t.s.retried, url], tracks: {} });
  startCurrent(t, t.live, true);
  return true;
}

// ---- Ending and restoring ---------------------------------------------------------------------

function stop(t: Turn, forVideo: boolean): void {
  t.newLoad();
  t.set({ unheard: null });
  const entry = t.current;
  savePositions(t, true);
  t.emit({ type: 'reportStop', at: t.live });
  t.engine({ call: 'unload' });
  setSleep(t, SLEEP_OFF);
  t.emit({ type: 'background', watch: false });
  t.set({ tracks: {} });
  t.audio({ ...initialAudioState(), queue: emptyQueue(t.queue.repeat) });
  if (t.s.player.now?.kind !== 'video') t.player({ ...initialPlayerState });
  t.emit({ type: 'forgetStored' });
  if (forVideo) t.engine({ call: 'resetAudioMode' });
  t.emit({ type: 'waitForReports' });
  if (entry !== null) t.emit({ type: 'refreshLists', itemId: entry.item.Id });
}

/** Shows the stored queue of the signed-in account, paused, at its stored position. */
function restoreStored(t: Turn, raw: unknown, line: unknown): void {
  const account = t.s.outside.account;
  if (account === null || !isObject(raw) || raw.serverId !== account.serverId || raw.userId !== account.userId) return;
  const q = restoreQueue(raw.queue);
  if (q === null) return;
  t.audio({ queue: q, longForm: raw.longForm === true });
  const entry = currentEntry(q);
  if (entry === null) return;
  const position = isObject(line) && line.key === entry.key && typeof line.position === 'number' && Number.isFinite(line.position) ? Math.max(0, line.position) : 0;
  t.emit(resolveEffect(t, [entry], { kind: 'restore', entry, position }));
}
