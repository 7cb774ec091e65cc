// The controller of music and spoken word: it builds the queue from albums,
// artists, playlists and mixes, streams each entry through the server's universal address (or
// plays a downloaded file), keeps the next entry loaded for a gapless change, reports playback to
// the server, keeps resume positions and speed for long-form audio, loads lyrics, runs the sleep
// timer, keeps the queue across reloads and lets the together service drive it. Everything it
// needs from the rest of the client comes in through its dependencies, so it runs the same against
// a test server in a bare page.
import type { BaseItemDto, DeviceProfile, LyricDto } from '@jellyfin/sdk/lib/generated-client/models';

import { getAudioTracks, getInstantMix, getLyrics, setPlayed } from '@/api/calls';
import { describeError } from '@/api/client';
import { buildImageUrl } from '@/api/media';
import { controlGate, initialPlayerState, playerState, queueGate, setPlayerState, type NowPlaying, type PlayerStatus } from '@/playback/playerStore';
import { isLongFormItem, isLongFormList, positions as pagePositions, resumeSeconds, type PositionStore } from '@/playback/positions';
import {
  ProgressReporter,
  noOutbox,
  realTimer,
  secondsToTicks,
  serverTransport,
  ticksToSecondsExact,
  type OutboxWrap,
  type PlayMethod,
  type ProgressEvent,
  type ReportTransport,
  type ReporterTimer,
} from '@/playback/progress';
import { formatLine, pageAudioProfile, predictPlayMethod, universalAudioUrl, type StreamPlan } from '@/playback/streamPlan';
import { chaptersOf } from '@/playback/timeline';
import { publicArtwork } from '@/playback/videoEngine';
import type { PlaybackAccount, PlayRequest } from '@/playback/session';
import { keys, readJson, storage, writeJson } from '@/storage';
import type { IconName } from '@/ui/icons';

import type { AudioEngineEvent, AudioTrack, LockControls, LockScreenMetadata } from './engine';
import { fromLyricDto, mayHaveLyrics, type LyricsState } from './lyrics';
import {
  addToQueue as queueAdd,
  advance,
  artistLine,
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
  audioState,
  setAudioState,
  type Queue,
  type QueueEntry,
  type QueueItem,
  type RepeatMode,
} from './queue';
import { chapterMove, previousMove } from './rules';
import { SLEEP_OFF, sleepDue, sleepFadeVolume, type SleepValue } from './sleepTimer';

// The video and the audio session say the same when a list has nothing to play and wait the same
// before asking the server's lists again.
import { NOTHING_TO_PLAY, REFRESH_DELAY_MS } from '@/playback/session';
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
const ARTWORK_SIZE = 600;

/** The engine as the session uses it; `AudioEngine` is the page's. */
export interface AudioEngineLike {
  subscribe(listener: (event: AudioEngineEvent) => void): () => void;
  load(track: AudioTrack, next: AudioTrack | null, startSeconds: number, autoplay: boolean): void;
  setNext(next: AudioTrack | null): void;
  next(): void;
  play(): void;
  pause(): void;
  seekTo(seconds: number): void;
  setRate(rate: number): void;
  setVolume(volume: number): void;
  setLockScreen(metadata: LockScreenMetadata, controls: LockControls): void;
  unload(): void;
  resetAudioMode(): void;
  readonly loaded: boolean;
  readonly position: number;
  readonly duration: number;
  readonly livePosition: number;
  readonly currentKey: string | null;
  readonly nextKey: string | null;
}

/** A completed download of an item whose file is on this device. */
export interface LocalTrack {
  /** The file's asset address. */
  uri: string;
  /** Downloaded from another server than the signed-in one. */
  foreign: boolean;
  mediaSourceId: string | null;
}

export interface KeyValue {
  read(key: string): unknown;
  write(key: string, value: unknown): void;
  remove(key: string): void;
}

export interface AudioSessionDeps {
  engine: AudioEngineLike;
  account(): PlaybackAccount | null;
  /** The playback settings' maximum for the current network; 0 means no limit. */
  maxBitrate(): number;
  /** The profile the server's universal address is asked with: the page's own element's. */
  profile?(maxBitrate: number): DeviceProfile;
  /** False while the server is known to be unreachable. */
  online?(): boolean;
  localTrack?(item: BaseItemDto): Promise<LocalTrack | null>;
  /** The downloaded tracks of a container, for playing it without the server. */
  downloadedTracks?(item: BaseItemDto): BaseItemDto[] | null;
  /** The lyrics saved with a download; null when there is no such file. */
  localLyrics?(item: BaseItemDto): Promise<LyricDto | null>;
  /** The downloaded primary image of an item. */
  localArtwork?(item: BaseItemDto): string | null;
  outbox?: OutboxWrap;
  /** A transport that only keeps positions, for downloads of another server. */
  outboxOnly?(itemId: string): ReportTransport;
  /** Puts "played" into the played-state outbox; false when there is no account to keep it for. */
  playedToOutbox?(item: BaseItemDto): boolean;
  refreshLists?(itemId: string): void;
  onBackground?(run: () => void): () => void;
  toast?(text: string, icon?: IconName): void;
  store?: KeyValue;
  positions?: PositionStore;
  timer?: ReporterTimer;
  /** Milliseconds since the epoch. */
  now?(): number;
  later?(run: () => void, ms: number): void;
  random?(): number;
  log?(message: string, error?: unknown): void;
}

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

export interface SharedLoad {
  queue: Queue;
  longForm: boolean;
  /** The media address of an item while a together session hosts or follows; null when it has none. */
  address(item: QueueItem): string | null;
  start?: number;
  /** False while the host reports for the whole session. */
  reports?: boolean;
  autoplay?: boolean;
}

export type TrackListener = (entry: QueueEntry) => void;

export interface AudioSession {
  play(request: AudioPlayRequest): Promise<void>;
  playNext(items: BaseItemDto | BaseItemDto[]): Promise<void>;
  addToQueue(items: BaseItemDto | BaseItemDto[]): Promise<void>;
  instantMix(item: BaseItemDto): Promise<void>;
  togglePlay(): void;
  resume(): void;
  pause(): void;
  seekTo(seconds: number): void;
  skip(seconds: number): void;
  next(): void;
  previous(): void;
  chapterStep(direction: 'back' | 'forward'): void;
  jump(key: string): void;
  move(from: number, to: number): void;
  remove(key: string): void;
  clearQueue(): void;
  toggleShuffle(): void;
  cycleRepeat(): void;
  setRate(rate: number): void;
  setSleep(value: SleepValue): void;
  /** The controls without the control gate, for the together service. */
  direct: {
    play(): void;
    pause(): void;
    seek(seconds: number): void;
    rate(rate: number): void;
    next(): void;
    previous(): void;
    jump(key: string): void;
    shuffle(on: boolean): void;
    repeat(mode: RepeatMode): void;
    readonly position: number;
    readonly currentKey: string | null;
  };
  loadShared(load: SharedLoad): Promise<void>;
  updateShared(queue: Queue): Promise<void>;
  moveShared(key: string, start?: number): Promise<void>;
  leaveShared(): void;
  onTrackChange(listener: TrackListener): () => void;
  /** Shows the stored queue of the signed-in account, paused, when nothing is loaded. */
  restore(): Promise<void>;
  /** Seconds left in the current entry, or null when unknown. */
  remaining(): number | null;
  refreshLists(): void;
  stop(): Promise<void>;
  stopForVideo(): Promise<void>;
  /** Settles when the reports of what played so far have been sent. */
  settled(): Promise<void>;
}

interface TrackInfo {
  url: string;
  playSessionId: string | null;
  playMethod: PlayMethod;
  mediaSourceId: string;
  local: boolean;
  foreign: boolean;
  shared: boolean;
}

interface StoredQueue {
  serverId: string;
  userId: string;
  queue: Queue;
  longForm: boolean;
}

const CONTAINER_TYPES = new Set(['MusicAlbum', 'MusicArtist', 'Playlist', 'Genre', 'MusicGenre', 'Folder', 'CollectionFolder']);
const isAudio = (item: BaseItemDto) => !!item.Id && (item.MediaType === 'Audio' || item.Type === 'Audio' || item.Type === 'AudioBook');
const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null;

const pageStore: KeyValue = {
  read: (key) => readJson<unknown>(key, null),
  write: (key, value) => writeJson(key, value),
  remove: (key) => storage.remove(key),
};

class AudioPlayError extends Error {}

function newPlaySessionId(random: () => number): string {
  let id = '';
  for (let i = 0; i < 32; i++) id += Math.floor(random() * 16).toString(16);
  return id;
}

/** The name a toast gives what was added: the one item's name, else how many. */
function addedName(items: readonly BaseItemDto[]): string {
  return items.length === 1 ? items[0].Name || 'Item' : `${items.length} items`;
}

export function createAudioSession(deps: AudioSessionDeps): AudioSession {
  const engine = deps.engine;
  const store = deps.store ?? pageStore;
  const positions = deps.positions ?? pagePositions;
  const timer = deps.timer ?? realTimer;
  const clock = deps.now ?? Date.now;
  const later = deps.later ?? ((run: () => void, ms: number) => void setTimeout(run, ms));
  const random = deps.random ?? Math.random;
  const log = deps.log ?? ((message: string, error?: unknown) => console.warn(message, error));
  const toast = deps.toast ?? (() => {});
  const outbox = deps.outbox ?? noOutbox;
  const online = () => deps.online?.() ?? true;

  let loadId = 0;
  let reporter: ProgressReporter | null = null;
  let stopping: Promise<void> = Promise.resolve();
  const tracks = new Map<string, TrackInfo>();
  const retriedUrls = new Set<string>();
  const trackListeners = new Set<TrackListener>();
  let bitrate: number | null = null;
  let lastLineSave = 0;
  let lastLongSave = 0;
  let stopBackground: (() => void) | null = null;
  let stopSleep: (() => void) | null = null;
  let shared: ((item: QueueItem) => string | null) | null = null;
  let sharedReports = true;

  const queue = () => audioState().queue;
  const current = () => currentEntry(queue());
  const audioLoaded = () => playerState().now?.kind === 'audio';
  const stale = (id: number) => id !== loadId;
  const longFormNow = (entry: QueueEntry | null = current()) => audioState().longForm || (entry !== null && isLongFormItem(entry.item));
  const livePosition = () => (engine.loaded ? engine.livePosition : playerState().position);
  const fullDuration = (entry: QueueEntry | null) => playerState().duration || engine.duration || ticksToSecondsExact(entry?.item.RunTimeTicks);

  function report(event: ProgressEvent): void {
    reporter?.tick(event);
  }

  // ---- Streams --------------------------------------------------------------------------------

  function maxBitrate(): number {
    const limit = bitrate ?? deps.maxBitrate();
    return limit > 0 ? limit : NO_BITRATE_LIMIT;
  }

  async function trackFor(entry: QueueEntry): Promise<TrackInfo | null> {
    const item = entry.item;
    const account = deps.account();
    const playSessionId = newPlaySessionId(random);
    const mediaSourceId = item.MediaSources?.[0]?.Id ?? item.Id;
    let info: TrackInfo | null = null;
    if (shared !== null) {
      const address = item.ServerId && account && item.ServerId !== account.serverId ? null : shared(item);
      if (address) info = { url: address, playSessionId, playMethod: 'DirectPlay', mediaSourceId, local: false, foreign: false, shared: true };
    } else {
      const local = deps.localTrack ? await deps.localTrack(item) : null;
      if (local !== null) {
        info = { url: local.uri, playSessionId: null, playMethod: 'DirectPlay', mediaSourceId: local.mediaSourceId ?? mediaSourceId, local: true, foreign: local.foreign, shared: false };
      } else if (account !== null) {
        const limit = maxBitrate();
        const profile = (deps.profile ?? pageAudioProfile)(limit);
        const url = universalAudioUrl({ baseUrl: account.baseUrl, token: account.token, deviceId: account.deviceId }, item.Id, {
          userId: account.userId,
          profile,
          maxBitrate: limit,
          playSessionId,
        });
        info = { url, playSessionId, playMethod: predictPlayMethod(item, profile, limit), mediaSourceId, local: false, foreign: false, shared: false };
      }
    }
    if (info !== null) tracks.set(entry.key, info);
    return info;
  }

  const trackOf = async (entry: QueueEntry) => tracks.get(entry.key) ?? trackFor(entry);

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

  // ---- The player state -----------------------------------------------------------------------

  /** The upcoming entry when it is another one than the current. */
  function followingEntry(q: Queue): QueueEntry | null {
    const up = upcomingEntry(q);
    const now = currentEntry(q);
    return up !== null && now !== null && up.key !== now.key ? up : null;
  }

  function publish(entry: QueueEntry, info: TrackInfo, status: PlayerStatus, position: number): void {
    const q = queue();
    const duration = ticksToSecondsExact(entry.item.RunTimeTicks);
    const state = playerState();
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
      bitrate: maxBitrate(),
      next: followingEntry(q)?.item ?? null,
    };
    setPlayerState({
      now,
      status,
      error: null,
      position,
      buffered: position,
      duration: duration || state.duration,
      presentation: state.presentation === 'hidden' ? 'mini' : state.presentation,
    });
    setAudioState({ format: formatLine(entry.item) });
  }

  /** The queue's following items in the player state, after the queue changed. */
  function publishQueue(): void {
    const now = playerState().now;
    if (now?.kind !== 'audio') return;
    const q = queue();
    setPlayerState({
      now: {
        ...now,
        queue: upcomingEntries(q)
          .slice(0, UPCOMING_SHOWN)
          .map((e) => e.item),
        next: followingEntry(q)?.item ?? null,
      },
    });
  }

  function fail(id: number, error: unknown): void {
    if (stale(id)) return;
    const text = error instanceof AudioPlayError ? error.message : describeError(error).title;
    setPlayerState({ status: 'error', error: text, playing: false });
    toast(text, 'exclamationmark.triangle');
  }

  // ---- Reports --------------------------------------------------------------------------------

  /** Sends the stopped report of what played, at `at` seconds. */
  function finishReporter(at: number): Promise<void> {
    const r = reporter;
    reporter = null;
    if (r === null) return stopping;
    const done = r.stop({ positionTicks: secondsToTicks(at), isPaused: true });
    stopping = stopping.then(() => done);
    return done;
  }

  function startReporter(entry: QueueEntry, info: TrackInfo): void {
    if (info.shared && !sharedReports) return;
    const account = deps.account();
    const itemId = entry.item.Id;
    let transport: ReportTransport | null = null;
    if (info.local && (account === null || info.foreign)) transport = deps.outboxOnly?.(itemId) ?? null;
    else if (account !== null) transport = outbox(serverTransport(account.api), itemId);
    if (transport === null) return;
    const r = new ProgressReporter(
      transport,
      () => ({
        positionTicks: secondsToTicks(livePosition()),
        isPaused: !playerState().playing,
        isMuted: false,
        playbackRate: playerState().rate,
        audioStreamIndex: null,
        subtitleStreamIndex: null,
      }),
      timer,
      undefined,
      (error) => log('[audio] progress report failed', error),
      stopping,
    );
    reporter = r;
    r.start({ itemId, mediaSourceId: info.mediaSourceId, playSessionId: info.playSessionId, playMethod: info.playMethod, canSeek: true });
  }

  function markPlayed(entry: QueueEntry): void {
    const item = entry.item;
    positions.forget(item.Id);
    const account = deps.account();
    const info = tracks.get(entry.key);
    const toOutbox = () => deps.playedToOutbox?.(item) ?? false;
    if (account === null || info?.foreign) {
      if (!toOutbox()) log('[audio] mark played failed');
      return;
    }
    if (!online()) {
      toOutbox();
      return;
    }
    setPlayed(account.api, account.userId, item.Id, true).catch((error: unknown) => {
      if (!toOutbox()) log('[audio] mark played failed', error);
    });
  }

  // ---- Saving ---------------------------------------------------------------------------------

  function persist(): void {
    if (shared !== null) return;
    const account = deps.account();
    if (account === null) return;
    const { queue: q, longForm } = audioState();
    if (q.entries.length === 0) {
      store.remove(keys.audioQueue);
      return;
    }
    const value: StoredQueue = { serverId: account.serverId, userId: account.userId, queue: q, longForm };
    store.write(keys.audioQueue, value);
  }

  function savePositions(force: boolean): void {
    const entry = current();
    if (entry === null) return;
    const now = clock();
    const at = livePosition();
    if (force || now - lastLineSave > SAVE_EVERY_MS) {
      lastLineSave = now;
      store.write(keys.audioPosition, { key: entry.key, position: at });
    }
    if (longFormNow(entry) && (force || now - lastLongSave > SAVE_EVERY_MS)) {
      lastLongSave = now;
      positions.save(entry.item.Id, at, fullDuration(entry), now);
    }
  }

  function storedLongFormRate(): number {
    const raw = store.read(keys.audioLongFormRate);
    const rate = typeof raw === 'string' || typeof raw === 'number' ? Number(raw) : NaN;
    return Number.isFinite(rate) && rate > 0 ? rate : 1;
  }

  // ---- Lock screen and lyrics -----------------------------------------------------------------

  function artworkOf(item: QueueItem): string | null {
    if (!online()) return deps.localArtwork?.(item) ?? null;
    const account = deps.account();
    if (account === null) return null;
    const server = { baseUrl: account.baseUrl, token: null, serverId: account.serverId };
    const own = item.ImageTags?.Primary;
    const url = own
      ? buildImageUrl(server, { itemId: item.Id, type: 'Primary', tag: own, width: ARTWORK_SIZE, height: ARTWORK_SIZE })
      : item.AlbumId && item.AlbumPrimaryImageTag
        ? buildImageUrl(server, { itemId: item.AlbumId, type: 'Primary', tag: item.AlbumPrimaryImageTag, width: ARTWORK_SIZE, height: ARTWORK_SIZE })
        : null;
    return url !== null && /^https?:\/\//i.test(url) ? publicArtwork(url) : null;
  }

  function setLockScreen(entry: QueueEntry): void {
    const item = entry.item;
    engine.setLockScreen(
      { title: item.Name || 'Audio', artist: artistLine(item), album: item.Album ?? null, artworkUri: artworkOf(item) },
      longFormNow(entry) ? 'seek' : 'tracks',
    );
  }

  async function loadLyrics(entry: QueueEntry, info: TrackInfo): Promise<void> {
    const item = entry.item;
    if (audioState().lyrics?.itemId === item.Id) return;
    setAudioState({ lyrics: { itemId: item.Id, status: 'loading' } });
    const settle = (state: LyricsState) => {
      if (current()?.item.Id === item.Id) setAudioState({ lyrics: state });
    };
    try {
      let dto = deps.localLyrics ? await deps.localLyrics(item) : null;
      const account = deps.account();
      if (dto === null && !info.foreign && account !== null && mayHaveLyrics(item)) dto = await getLyrics(account.api, item.Id);
      const lyrics = fromLyricDto(dto);
      settle(lyrics === null ? { itemId: item.Id, status: 'none' } : { itemId: item.Id, status: 'ready', lyrics });
    } catch {
      settle({ itemId: item.Id, status: 'none' });
    }
  }

  /** What follows the start of an entry, by itself or loaded. */
  function entryStarted(entry: QueueEntry, info: TrackInfo): void {
    for (const listener of [...trackListeners]) listener(entry);
    startReporter(entry, info);
    setLockScreen(entry);
    void loadLyrics(entry, info);
    stopBackground?.();
    stopBackground = deps.onBackground?.(() => report('Background')) ?? null;
    persist();
  }

  // ---- Starting an entry ----------------------------------------------------------------------

  async function syncNext(): Promise<void> {
    publishQueue();
    if (!engine.loaded) return;
    const id = loadId;
    const next = followingEntry(queue());
    if (next === null) {
      engine.setNext(null);
      return;
    }
    const info = await trackOf(next);
    if (stale(id) || followingEntry(queue())?.key !== next.key) return;
    engine.setNext(info === null ? null : { key: next.key, uri: info.url });
  }

  /** Starts the current entry: `start` seconds, or null to resume long-form audio where it was. */
  async function startCurrent(start: number | null, autoplay: boolean): Promise<void> {
    const id = ++loadId;
    try {
      await loadCurrent(id, start, autoplay);
    } catch (error) {
      fail(id, error);
    }
  }

  async function loadCurrent(id: number, start: number | null, autoplay: boolean): Promise<void> {
    void finishReporter(livePosition());
    bitrate = deps.maxBitrate();
    const q = queue();
    const entry = currentEntry(q);
    if (entry === null) return;
    const longForm = longFormNow(entry);
    let from = start ?? 0;
    let resumed = false;
    if (start === null && longForm) {
      const r = resumeSeconds(positions.get(entry.item.Id), ticksToSecondsExact(entry.item.UserData?.PlaybackPositionTicks), ticksToSecondsExact(entry.item.RunTimeTicks));
      if (r > 0) {
        from = r;
        resumed = true;
      }
    }
    const following = followingEntry(q);
    const [info, nextInfo] = await Promise.all([trackFor(entry), following ? trackFor(following) : Promise.resolve(null)]);
    if (stale(id)) return;
    if (info === null) throw new AudioPlayError(AUDIO_FAILED);
    publish(entry, info, 'loading', from);
    setAudioState({ resumedAt: resumed ? clock() : null });
    if (!controlGate.active) {
      const rate = longForm ? storedLongFormRate() : 1;
      engine.setRate(rate);
      setPlayerState({ rate });
    }
    engine.load({ key: entry.key, uri: info.url }, following && nextInfo ? { key: following.key, uri: nextInfo.url } : null, from, autoplay);
    if (stale(id)) return;
    entryStarted(entry, info);
  }

  // ---- Playing --------------------------------------------------------------------------------

  function locked(): boolean {
    const reason = queueGate.locked;
    if (reason === null) return false;
    toast(reason, 'lock.fill');
    return true;
  }

  async function containerTracks(item: BaseItemDto, parentId?: string | null): Promise<BaseItemDto[]> {
    const account = deps.account();
    const local = () => deps.downloadedTracks?.(item) ?? [];
    if (account === null || !online()) return local();
    try {
      return await getAudioTracks(account.api, account.userId, item, parentId);
    } catch (error) {
      const downloaded = deps.downloadedTracks?.(item);
      if (downloaded && describeError(error).kind !== 'server') return downloaded;
      throw error;
    }
  }

  async function play(request: AudioPlayRequest): Promise<void> {
    if (locked()) return;
    const id = ++loadId;
    const item = request.item;
    try {
      let list: BaseItemDto[];
      let index: number;
      let context = request.context ?? null;
      if (request.list) {
        list = request.list;
        index = request.index ?? list.findIndex((i) => i.Id === item.Id);
      } else if (CONTAINER_TYPES.has(item.Type ?? '')) {
        context = item;
        if (!audioLoaded()) setPlayerState({ status: 'loading', presentation: playerState().presentation === 'hidden' ? 'mini' : playerState().presentation });
        list = await containerTracks(item, request.parentId);
        if (stale(id)) return;
        index = request.index ?? 0;
      } else {
        list = [item, ...(request.queue ?? [])];
        index = 0;
      }
      const chosen = list[index] ?? null;
      const kept = list.filter(isAudio);
      if (kept.length === 0) {
        if (!audioLoaded()) setPlayerState({ ...initialPlayerState });
        toast(NOTHING_TO_PLAY);
        return;
      }
      const source = context ? { name: context.Name ?? null, id: context.Id ?? null, type: context.Type ?? null } : null;
      const longForm = isLongFormList(kept, context ?? item, request.library);
      const shuffle = request.shuffle === true;
      const startIndex =
        shuffle && !request.list ? Math.floor(random() * kept.length) : Math.max(0, kept.findIndex((k) => chosen !== null && k.Id === chosen.Id));
      const q = playNow(kept.map(slimItem), startIndex, { shuffle, source, repeat: queue().repeat });
      tracks.clear();
      shared = null;
      setAudioState({ queue: q, longForm, lyrics: null });
      const startTicks = request.startTicks;
      await startCurrent(typeof startTicks === 'number' ? ticksToSecondsExact(startTicks) : null, request.autoplay ?? true);
    } catch (error) {
      fail(id, error);
    }
  }

  async function tracksOf(items: readonly BaseItemDto[]): Promise<BaseItemDto[]> {
    const out: BaseItemDto[] = [];
    for (const item of items) {
      if (item.Type === 'Audio' || item.Type === 'AudioBook') out.push(item);
      else if (CONTAINER_TYPES.has(item.Type ?? '')) out.push(...(await containerTracks(item)));
      else out.push(item);
    }
    return out.filter(isAudio);
  }

  async function insert(given: BaseItemDto | BaseItemDto[], where: 'next' | 'end'): Promise<void> {
    if (locked()) return;
    try {
      const items = await tracksOf(Array.isArray(given) ? given : [given]);
      if (items.length === 0) {
        toast(NOTHING_TO_ADD);
        return;
      }
      const slim = items.map(slimItem);
      if (!audioLoaded()) {
        tracks.clear();
        shared = null;
        setAudioState({ queue: playNow(slim, 0, { repeat: queue().repeat }), longForm: isLongFormList(items), lyrics: null });
        await startCurrent(null, true);
      } else {
        setAudioState({ queue: where === 'next' ? queuePlayNext(queue(), slim) : queueAdd(queue(), slim) });
        await syncNext();
        persist();
      }
      toast(addedName(items) + (where === 'next' ? PLAYS_NEXT : ADDED_TO_QUEUE), 'checkmark');
    } catch (error) {
      toast(describeError(error).title, 'exclamationmark.triangle');
    }
  }

  async function instantMix(item: BaseItemDto): Promise<void> {
    if (locked()) return;
    const id = ++loadId;
    try {
      const account = deps.account();
      if (account === null) throw new AudioPlayError(NO_MIX);
      const mix = (await getInstantMix(account.api, account.userId, item)).filter(isAudio);
      if (stale(id)) return;
      if (mix.length === 0) {
        toast(NO_MIX);
        return;
      }
      const source = { name: `${item.Name || 'Instant'} mix`, id: item.Id ?? null, type: 'InstantMix' };
      tracks.clear();
      shared = null;
      setAudioState({ queue: playNow(mix.map(slimItem), 0, { source, repeat: queue().repeat }), longForm: false, lyrics: null });
      await startCurrent(0, true);
    } catch (error) {
      fail(id, error);
    }
  }

  // ---- Controls -------------------------------------------------------------------------------

  function doResume(): void {
    if (!engine.loaded) {
      if (current() === null) return;
      const state = playerState();
      void startCurrent(state.status === 'ended' ? 0 : state.position, true);
      return;
    }
    engine.play();
  }

  function doPause(): void {
    engine.pause();
    if (audioLoaded()) setPlayerState({ playing: false, position: engine.livePosition });
    savePositions(true);
  }

  function clampSeek(seconds: number): number {
    const duration = playerState().duration;
    const wanted = Number.isFinite(seconds) ? seconds : 0;
    return duration > 0 ? Math.max(0, Math.min(wanted, duration - SEEK_END_MARGIN)) : Math.max(0, wanted);
  }

  function doSeek(target: number): void {
    if (engine.loaded) {
      engine.seekTo(target);
      report('Seek');
    }
    setPlayerState({ position: target, buffered: target });
    setAudioState({ resumedAt: null });
  }

  function doNext(): void {
    const q = queue();
    const moved = advance(q, true);
    if (moved === null) return;
    const target = currentEntry(moved);
    if (target === null) return;
    if (engine.loaded && engine.nextKey === target.key && q.repeat !== 'one') {
      // Already buffered: the playlist moves on by itself and the track event does the rest.
      engine.next();
      return;
    }
    setAudioState({ queue: moved });
    void startCurrent(0, true);
  }

  function restartEntry(): void {
    doSeek(0);
  }

  function doPrevious(): void {
    const earlier = back(queue());
    if (previousMove(livePosition(), earlier !== null) === 'restart' || earlier === null) {
      restartEntry();
      return;
    }
    setAudioState({ queue: earlier });
    void startCurrent(0, true);
  }

  function doJump(key: string): void {
    const q = queue();
    const moved = jumpTo(q, key);
    if (moved === q) return;
    setAudioState({ queue: moved });
    void startCurrent(0, true);
  }

  function changeQueue(change: (q: Queue) => Queue): void {
    const q = queue();
    const changed = change(q);
    if (changed === q) return;
    setAudioState({ queue: changed });
    void syncNext();
    persist();
  }

  function doRate(rate: number): void {
    engine.setRate(rate);
    setPlayerState({ rate });
    if (longFormNow()) store.write(keys.audioLongFormRate, String(rate));
    report('TimeUpdate');
  }

  const gated = (action: Parameters<typeof controlGate.intercept>[0]) => controlGate.intercept(action);

  function setSleep(value: SleepValue): void {
    setAudioState({ sleep: value });
    stopSleep?.();
    stopSleep = null;
    engine.setVolume(audioState().volume);
    if (value.kind === 'off') return;
    stopSleep = timer.every(SLEEP_TICK_MS, () => {
      const sleep = audioState().sleep;
      const now = clock();
      engine.setVolume(audioState().volume * sleepFadeVolume(sleep, now));
      if (!sleepDue(sleep, { now, currentKey: current()?.key ?? null, position: livePosition(), trackEnded: false })) return;
      doPause();
      setSleep(SLEEP_OFF);
      toast(SLEEP_PAUSED);
    });
  }

  // ---- The engine's events --------------------------------------------------------------------

  function onStatus(event: Extract<AudioEngineEvent, { type: 'status' }>): void {
    const state = playerState();
    if (state.now?.kind !== 'audio') return;
    const status: PlayerStatus = event.buffering ? 'buffering' : event.loaded ? 'ready' : state.status === 'loading' ? 'loading' : 'buffering';
    const changes: Partial<typeof state> = { status, position: event.position, buffered: event.position };
    if (event.duration > 0 && Math.abs(event.duration - state.duration) > DURATION_SLACK_SECONDS) changes.duration = event.duration;
    if (event.playing !== state.playing) changes.playing = event.playing;
    setPlayerState(changes);
    if (changes.playing !== undefined) {
      report(event.playing ? 'Unpause' : 'Pause');
      if (!event.playing) savePositions(true);
    }
    savePositions(false);
  }

  function onTrack(event: Extract<AudioEngineEvent, { type: 'track' }>): void {
    const q = queue();
    const before = currentEntry(q);
    const up = followingEntry(q);
    const natural = up !== null && up.key === event.key;
    const target = natural ? up : (q.entries.find((e) => e.key === event.key) ?? null);
    if (target === null || before?.key === target.key) return;
    ++loadId;
    if (natural) {
      void finishReporter(fullDuration(before));
      if (before !== null && longFormNow(before)) markPlayed(before);
    } else {
      void finishReporter(playerState().position);
    }
    setAudioState({ queue: { ...q, index: q.entries.indexOf(target) } });
    const sleep = audioState().sleep;
    if (sleep.kind === 'end' && sleepDue(sleep, { now: clock(), currentKey: target.key, position: 0, trackEnded: true })) {
      engine.pause();
      engine.seekTo(0);
      setSleep(SLEEP_OFF);
      toast(SLEEP_PAUSED);
    }
    const info = tracks.get(target.key);
    if (info === undefined) return;
    publish(target, info, 'ready', 0);
    setAudioState({ resumedAt: null });
    entryStarted(target, info);
    if (longFormNow(target)) {
      const r = resumeSeconds(positions.get(target.item.Id), ticksToSecondsExact(target.item.UserData?.PlaybackPositionTicks), ticksToSecondsExact(target.item.RunTimeTicks));
      if (r > 0) {
        engine.seekTo(r);
        setPlayerState({ position: r });
        setAudioState({ resumedAt: clock() });
      }
    }
    void syncNext();
  }

  function onEnded(): void {
    const q = queue();
    const entry = currentEntry(q);
    const moved = advance(q, false);
    void finishReporter(fullDuration(entry));
    if (entry !== null && longFormNow(entry)) markPlayed(entry);
    const sleep = audioState().sleep;
    const sleepNow = sleep.kind === 'end' && sleepDue(sleep, { now: clock(), currentKey: entry?.key ?? null, position: fullDuration(entry), trackEnded: true });
    if (moved !== null) {
      // Repeat one, or an upcoming entry the engine could not hold: start it from the beginning.
      setAudioState({ queue: moved });
      if (sleepNow) setSleep(SLEEP_OFF);
      void startCurrent(0, !sleepNow);
      return;
    }
    ++loadId;
    engine.unload();
    if (sleep.kind === 'end') setSleep(SLEEP_OFF);
    setPlayerState({ status: 'ended', playing: false, position: 0, buffered: 0 });
    if (entry !== null) store.write(keys.audioPosition, { key: entry.key, position: 0 });
    if (entry !== null) deps.refreshLists?.(entry.item.Id);
  }

  /** A stream from an address the account has since left: load it once more from the current one. */
  function recover(): boolean {
    const now = playerState().now;
    const account = deps.account();
    if (now?.kind !== 'audio' || account === null || now.plan.isLocal || now.plan.fromPeer) return false;
    const url = now.plan.url;
    if (url.startsWith(`${account.baseUrl.replace(/\/+$/, '')}/`) || retriedUrls.has(url)) return false;
    retriedUrls.add(url);
    tracks.clear();
    void startCurrent(livePosition(), true);
    return true;
  }

  function onEngine(event: AudioEngineEvent): void {
    switch (event.type) {
      case 'status':
        onStatus(event);
        return;
      case 'track':
        onTrack(event);
        return;
      case 'ended':
        if (audioLoaded()) onEnded();
        return;
      case 'error':
        if (!audioLoaded() || recover()) return;
        setPlayerState({ status: 'error', error: event.message || AUDIO_FAILED, playing: false });
        void finishReporter(livePosition());
        return;
      case 'remote':
        switch (event.command.action) {
          case 'play':
            return controls.resume();
          case 'pause':
            return controls.pause();
          case 'next':
            return controls.next();
          case 'previous':
            return controls.previous();
          case 'skip':
            return controls.skip(event.command.seconds);
          case 'seek':
            return controls.seekTo(event.command.seconds);
        }
    }
  }

  // ---- Ending ---------------------------------------------------------------------------------

  async function stop(): Promise<void> {
    ++loadId;
    const entry = current();
    savePositions(true);
    const done = finishReporter(livePosition());
    engine.unload();
    setSleep(SLEEP_OFF);
    stopBackground?.();
    stopBackground = null;
    tracks.clear();
    const repeat = queue().repeat;
    setAudioState({ ...initialAudioState(), queue: emptyQueue(repeat) });
    if (playerState().now?.kind !== 'video') setPlayerState({ ...initialPlayerState });
    store.remove(keys.audioQueue);
    store.remove(keys.audioPosition);
    await done;
    if (entry !== null) deps.refreshLists?.(entry.item.Id);
  }

  // ---- Restoring ------------------------------------------------------------------------------

  async function restore(): Promise<void> {
    if (engine.loaded || playerState().now !== null) return;
    const account = deps.account();
    if (account === null) return;
    const raw = store.read(keys.audioQueue);
    if (!isObject(raw) || raw.serverId !== account.serverId || raw.userId !== account.userId) return;
    const q = restoreQueue(raw.queue);
    if (q === null) return;
    setAudioState({ queue: q, longForm: raw.longForm === true });
    const entry = currentEntry(q);
    if (entry === null) return;
    const line = store.read(keys.audioPosition);
    const position = isObject(line) && line.key === entry.key && typeof line.position === 'number' && Number.isFinite(line.position) ? Math.max(0, line.position) : 0;
    const id = loadId;
    const info = await trackFor(entry);
    if (info === null || loadId !== id || engine.loaded || playerState().now !== null) return;
    publish(entry, info, 'ready', position);
    setPlayerState({ playing: false });
  }

  // ---- Together -------------------------------------------------------------------------------

  async function loadShared(load: SharedLoad): Promise<void> {
    shared = load.address;
    sharedReports = load.reports ?? true;
    tracks.clear();
    setAudioState({ queue: load.queue, longForm: load.longForm, lyrics: null });
    await startCurrent(load.start ?? 0, load.autoplay ?? false);
  }

  async function updateShared(next: Queue): Promise<void> {
    const before = current()?.key ?? null;
    setAudioState({ queue: next });
    if (current()?.key !== before) {
      await startCurrent(0, playerState().playing);
      return;
    }
    await syncNext();
  }

  async function moveShared(key: string, start = 0): Promise<void> {
    setAudioState({ queue: jumpTo(queue(), key) });
    await startCurrent(start, playerState().playing);
  }

  // ---- The operations -------------------------------------------------------------------------

  const controls = {
    resume(): void {
      if (gated({ type: 'play' })) return;
      doResume();
    },
    pause(): void {
      if (gated({ type: 'pause' })) return;
      doPause();
    },
    seekTo(seconds: number): void {
      const target = clampSeek(seconds);
      if (gated({ type: 'seek', position: target })) return;
      doSeek(target);
    },
    skip(seconds: number): void {
      controls.seekTo(livePosition() + seconds);
    },
    next(): void {
      if (gated({ type: 'next' })) return;
      doNext();
    },
    previous(): void {
      if (gated({ type: 'previous' })) return;
      doPrevious();
    },
  };

  engine.subscribe(onEngine);

  return {
    play,
    playNext: (items) => insert(items, 'next'),
    addToQueue: (items) => insert(items, 'end'),
    instantMix,
    togglePlay: () => (playerState().playing ? controls.pause() : controls.resume()),
    resume: controls.resume,
    pause: controls.pause,
    seekTo: controls.seekTo,
    skip: controls.skip,
    next: controls.next,
    previous: controls.previous,
    chapterStep(direction) {
      const chapters = playerState().now?.chapters ?? [];
      const move = chapterMove(chapters, livePosition(), direction);
      if (move.kind === 'seek') return controls.seekTo(move.to);
      if (move.kind === 'next') return controls.next();
      if (gated({ type: 'previous' })) return;
      const earlier = back(queue());
      if (earlier === null) return restartEntry();
      setAudioState({ queue: earlier });
      void startCurrent(0, true);
    },
    jump(key) {
      if (gated({ type: 'jump', key })) return;
      doJump(key);
    },
    move(from, to) {
      if (locked()) return;
      changeQueue((q) => moveEntry(q, from, to));
    },
    remove(key) {
      if (locked()) return;
      changeQueue((q) => removeEntry(q, key));
    },
    clearQueue() {
      if (locked()) return;
      changeQueue(clearUpcoming);
    },
    toggleShuffle() {
      if (locked()) return;
      const on = !queue().shuffle;
      if (gated({ type: 'shuffle', on })) return;
      changeQueue((q) => setShuffle(q, on));
    },
    cycleRepeat() {
      if (locked()) return;
      const mode = nextRepeat(queue().repeat);
      if (gated({ type: 'repeat', mode })) return;
      changeQueue((q) => setRepeat(q, mode));
    },
    setRate(rate) {
      if (gated({ type: 'rate', rate })) return;
      doRate(rate);
    },
    setSleep,
    direct: {
      play: doResume,
      pause: doPause,
      seek: (seconds) => doSeek(Math.max(0, seconds)),
      rate: doRate,
      next: doNext,
      previous: doPrevious,
      jump: doJump,
      shuffle: (on) => changeQueue((q) => setShuffle(q, on)),
      repeat: (mode) => changeQueue((q) => setRepeat(q, mode)),
      get position() {
        return livePosition();
      },
      get currentKey() {
        return current()?.key ?? null;
      },
    },
    loadShared,
    updateShared,
    moveShared,
    leaveShared() {
      shared = null;
      sharedReports = true;
    },
    onTrackChange(listener) {
      trackListeners.add(listener);
      return () => {
        trackListeners.delete(listener);
      };
    },
    restore,
    remaining() {
      const duration = playerState().duration || engine.duration;
      if (!(duration > 0) || current() === null) return null;
      return Math.max(0, duration - livePosition());
    },
    refreshLists() {
      report('TimeUpdate');
      const itemId = current()?.item.Id;
      if (itemId) later(() => deps.refreshLists?.(itemId), REFRESH_DELAY_MS);
    },
    stop,
    async stopForVideo() {
      const done = stop();
      engine.resetAudioMode();
      await done;
    },
    settled: () => stopping,
  };
}
