// The audio session: music and spoken word from albums, artists, playlists and mixes, streamed
// through the server's universal address or played from a downloaded file, with the next entry
// kept loaded for a gapless change, playback reported to the server, resume positions and speed
// for long-form audio, lyrics, the sleep timer, the queue kept across reloads, and the together
// service able to drive it. What to do is decided in machine.ts; this runner feeds it events and
// performs what it answers, through a few ports, so it runs the same against a test server in a
// bare page.
import type { BaseItemDto, DeviceProfile, LyricDto } from '@jellyfin/sdk/lib/generated-client/models';

import { getAudioTracks, getInstantMix, getLyrics, setPlayed } from '@/api/calls';
import { describeError } from '@/api/client';
import { buildImageUrl } from '@/api/media';
import { controlGate, playerState, queueGate, setPlayerState } from '@/playback/playerStore';
import { positions as pagePositions, resumeSeconds, type PositionStore } from '@/playback/positions';
import {
  ReportSequence,
  noOutbox,
  realTimer,
  secondsToTicks,
  serverTransport,
  ticksToSecondsExact,
  type OutboxWrap,
  type ReportTransport,
  type ReporterTimer,
} from '@/playback/progress';
import type { PlaybackAccount } from '@/playback/session';
import { predictPlayMethod, universalAudioUrl } from '@/playback/streamPlan';
import { publicArtwork } from '@/playback/videoEngine';
import { keys, readJson, storage, writeJson } from '@/storage';
import type { IconName } from '@/ui/icons';

import type { AudioEngineEvent, AudioTrack, LockControls, LockScreenMetadata } from './engine';
import { fromLyricDto, mayHaveLyrics, type LyricsState } from './lyrics';
import {
  CONTAINER_TYPES,
  SLEEP_TICK_MS,
  heardPosition,
  initialOwnState,
  remainingSeconds,
  step,
  type AudioEffect,
  type AudioEvent,
  type AudioPlayRequest,
  type EngineCommand,
  type EngineView,
  type SessionState,
  type TrackInfo,
} from './machine';
import { artistLine, audioState, currentEntry, defaultDeps, setAudioState, type Queue, type QueueEntry, type QueueItem, type RepeatMode } from './queue';
import type { SleepValue } from './sleepTimer';

export {
  ADDED_TO_QUEUE,
  AUDIO_FAILED,
  NOTHING_TO_ADD,
  NOTHING_TO_PLAY,
  NO_MIX,
  PLAYS_NEXT,
  REFRESH_DELAY_MS,
  SAVE_EVERY_MS,
  SLEEP_PAUSED,
  SLEEP_TICK_MS,
  UPCOMING_SHOWN,
  type AudioPlayRequest,
} from './machine';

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

/** Who plays, and how the server is to stream it. */
export interface AccountPort {
  current(): PlaybackAccount | null;
  /** The playback settings' maximum for the current network; 0 means no limit. */
  maxBitrate(): number;
  /** The profile the server's universal address is asked with: the page's own element's. */
  profile(maxBitrate: number): DeviceProfile;
  /** False while the server is known to be unreachable. */
  online(): boolean;
}

/** What this device has downloaded. */
export interface LibraryPort {
  localTrack(item: BaseItemDto): Promise<LocalTrack | null>;
  /** The downloaded tracks of a container, for playing it without the server. */
  downloadedTracks(item: BaseItemDto): BaseItemDto[] | null;
  /** The lyrics saved with a download; null when there is no such file. */
  localLyrics(item: BaseItemDto): Promise<LyricDto | null>;
  /** The downloaded primary image of an item. */
  localArtwork(item: BaseItemDto): string | null;
}

/** Where playback reports and played states go besides the server. */
export interface ReportsPort {
  outbox: OutboxWrap;
  /** A transport that only keeps positions, for downloads of another server. */
  outboxOnly(itemId: string): ReportTransport | null;
  /** Puts "played" into the played-state outbox; false when there is no account to keep it for. */
  playedToOutbox(item: BaseItemDto): boolean;
  refreshLists(itemId: string): void;
}

export interface ClockPort {
  /** Milliseconds since the epoch. */
  now(): number;
  later(run: () => void, ms: number): void;
  timer: ReporterTimer;
  random(): number;
}

export interface UiPort {
  toast(text: string, icon?: IconName): void;
  log(message: string, error?: unknown): void;
  /** Calls `run` whenever the page goes to the background; answers the unsubscribe. */
  onBackground(run: () => void): () => void;
}

export interface StorePort {
  values: KeyValue;
  positions: PositionStore;
}

export interface AudioSessionPorts {
  engine: AudioEngineLike;
  account: AccountPort;
  library?: LibraryPort;
  reports?: ReportsPort;
  clock?: ClockPort;
  ui?: UiPort;
  store?: StorePort;
}

export const noDownloads: LibraryPort = {
  localTrack: async () => null,
  downloadedTracks: () => null,
  localLyrics: async () => null,
  localArtwork: () => null,
};

export const serverReports: ReportsPort = { outbox: noOutbox, outboxOnly: () => null, playedToOutbox: () => false, refreshLists: () => {} };

export const realClock: ClockPort = {
  now: () => Date.now(),
  later: (run, ms) => void setTimeout(run, ms),
  timer: realTimer,
  random: () => Math.random(),
};

export const quietUi: UiPort = {
  toast: () => {},
  log: (message, error) => console.warn(message, error),
  onBackground: () => () => {},
};

export const pageStores: StorePort = {
  values: {
    read: (key) => readJson<unknown>(key, null),
    write: (key, value) => writeJson(key, value),
    remove: (key) => storage.remove(key),
  },
  positions: pagePositions,
};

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

function newPlaySessionId(random: () => number): string {
  let id = '';
  for (let i = 0; i < 32; i++) id += Math.floor(random() * 16).toString(16);
  return id;
}

/** The keys of `after` whose values are not those of `before`, or null when none changed. */
function changedKeys<T extends object>(before: T, after: T): Partial<T> | null {
  const changes: Partial<T> = {};
  let any = false;
  for (const key of Object.keys(after) as (keyof T)[]) {
    if (before[key] === after[key]) continue;
    changes[key] = after[key];
    any = true;
  }
  return any ? changes : null;
}

export function createAudioSession(ports: AudioSessionPorts): AudioSession {
  const { engine, account } = ports;
  const library = ports.library ?? noDownloads;
  const reports = ports.reports ?? serverReports;
  const clock = ports.clock ?? realClock;
  const ui = ports.ui ?? quietUi;
  const { values, positions } = ports.store ?? pageStores;

  // Keys go on from a fresh prefix, so none repeats one a queue stored by an earlier page has.
  let own = initialOwnState({ prefix: defaultDeps.newKey(), count: 0, seed: Math.floor(clock.random() * 2 ** 32) });
  let sharedAddress: SharedLoad['address'] | null = null;
  const reportsOfPlays = new ReportSequence(clock.timer, (error) => ui.log('[audio] progress report failed', error));
  let stopBackground: (() => void) | null = null;
  let stopSleep: (() => void) | null = null;
  const trackListeners = new Set<TrackListener>();

  const engineView = (): EngineView => ({ loaded: engine.loaded, nextKey: engine.nextKey, position: engine.livePosition, duration: engine.duration });
  const livePosition = () => heardPosition(engineView(), playerState());

  function observe(): SessionState {
    const who = account.current();
    return {
      ...own,
      audio: audioState(),
      player: playerState(),
      outside: {
        now: clock.now(),
        engine: engineView(),
        gated: controlGate.active,
        locked: queueGate.locked,
        maxBitrate: account.maxBitrate(),
        account: who === null ? null : { serverId: who.serverId, userId: who.userId, baseUrl: who.baseUrl },
      },
    };
  }

  /** Keeps the session's own part; writes the stores' parts where the step changed them. */
  function commit(state: SessionState): void {
    // What the step saw outside is read afresh for the next one.
    const { audio, player, outside, ...next } = state;
    own = next;
    const audioChanges = changedKeys(audioState(), audio);
    if (audioChanges !== null) setAudioState(audioChanges);
    const playerChanges = changedKeys(playerState(), player);
    if (playerChanges !== null) setPlayerState(playerChanges);
  }

  /** Settles once the effects of the event, and those of what they found, have been performed. */
  function dispatch(event: AudioEvent): Promise<void> {
    const { state, effects } = step(observe(), event);
    commit(state);
    return perform(effects);
  }

  async function perform(effects: AudioEffect[]): Promise<void> {
    for (const effect of effects) {
      const waiting = performOne(effect);
      if (waiting !== undefined) await waiting;
    }
  }

  /** Runs `find` and feeds what it finds back; a failure anywhere on the way is fed back as one. */
  async function settle<T>(find: () => Promise<T>, found: (value: T) => AudioEvent, failed: (text: string) => AudioEvent): Promise<void> {
    let value: T;
    try {
      value = await find();
    } catch (error) {
      return dispatch(failed(describeError(error).title));
    }
    try {
      await dispatch(found(value));
    } catch (error) {
      await dispatch(failed(describeError(error).title));
    }
  }

  function performOne(effect: AudioEffect): Promise<void> | undefined {
    switch (effect.type) {
      case 'engine':
        command(effect.command);
        return;
      case 'lockScreen':
        engine.setLockScreen(lockScreenOf(effect.item), effect.controls);
        return;
      case 'resolve': {
        const { loadId, then } = effect;
        // Read before anything is awaited, as it stands when the load was asked for.
        const resume = effect.resumeOf === null ? 0 : resumeOf(effect.resumeOf);
        return settle(
          () => Promise.all(effect.entries.map((e) => trackFor(e.item, effect.shared, effect.maxBitrate))),
          (infos) => ({ type: 'resolved', loadId, tracks: Object.fromEntries(effect.entries.map((e, n) => [e.key, infos[n]])), then, resume, storedRate: storedRate() }),
          (text) => ({ type: 'failed', loadId, text, then }),
        );
      }
      case 'fetchTracks': {
        const { loadId, request } = effect;
        return settle(
          () => containerTracks(request.item, request.parentId),
          (list) => ({ type: 'listed', loadId, request, list }),
          (text) => ({ type: 'failed', loadId, text }),
        );
      }
      case 'fetchMix': {
        const { loadId, item } = effect;
        const who = account.current();
        if (who === null) return;
        return settle(
          () => getInstantMix(who.api, who.userId, item),
          (list) => ({ type: 'mixed', loadId, item, list }),
          (text) => ({ type: 'failed', loadId, text }),
        );
      }
      case 'fetchItems': {
        const { items, where } = effect;
        return settle(
          () => tracksOf(items),
          (found) => ({ type: 'tracksFound', items: found, where }),
          (text) => ({ type: 'addFailed', text }),
        );
      }
      case 'fetchLyrics': {
        const itemId = effect.item.Id;
        void lyricsOf(effect.item, effect.foreign).then((lyrics) => dispatch({ type: 'lyrics', itemId, lyrics }));
        return;
      }
      case 'lookUpResume': {
        const seconds = resumeOf(effect.item);
        if (seconds > 0) void dispatch({ type: 'resumeFound', key: effect.key, seconds });
        return;
      }
      case 'readStored':
        return dispatch({ type: 'stored', raw: values.read(keys.audioQueue), line: values.read(keys.audioPosition) });
      case 'reportStart':
        startReporter(effect.itemId, effect.info);
        return;
      case 'report':
        reportsOfPlays.tick(effect.event);
        return;
      case 'reportStop':
        void finishReporter(effect.at);
        return;
      case 'waitForReports':
        return reportsOfPlays.settled();
      case 'markPlayed':
        markPlayed(effect.item, effect.foreign);
        return;
      case 'forgetPosition':
        positions.forget(effect.itemId);
        return;
      case 'savePosition':
        positions.save(effect.itemId, effect.seconds, effect.duration, effect.at);
        return;
      case 'saveLine':
        values.write(keys.audioPosition, { key: effect.key, position: effect.position });
        return;
      case 'saveRate':
        values.write(keys.audioLongFormRate, String(effect.rate));
        return;
      case 'persist':
        persist();
        return;
      case 'forgetStored':
        values.remove(keys.audioQueue);
        values.remove(keys.audioPosition);
        return;
      case 'toast':
        ui.toast(effect.text, effect.icon);
        return;
      case 'announce':
        for (const listener of [...trackListeners]) listener(effect.entry);
        return;
      case 'background':
        stopBackground?.();
        stopBackground = effect.watch ? ui.onBackground(() => void dispatch({ type: 'hidden' })) : null;
        return;
      case 'sleepTimer':
        stopSleep?.();
        stopSleep = effect.running ? clock.timer.every(SLEEP_TICK_MS, () => void dispatch({ type: 'sleepTick' })) : null;
        return;
      case 'refreshLists': {
        const { itemId, delayMs } = effect;
        if (delayMs === undefined) reports.refreshLists(itemId);
        else clock.later(() => reports.refreshLists(itemId), delayMs);
        return;
      }
      case 'offer':
        if (controlGate.intercept(effect.action)) return;
        return dispatch(effect.otherwise);
    }
  }

  function command(c: EngineCommand): void {
    switch (c.call) {
      case 'load':
        return engine.load(c.track, c.next, c.start, c.autoplay);
      case 'setNext':
        return engine.setNext(c.next);
      case 'next':
        return engine.next();
      case 'play':
        return engine.play();
      case 'pause':
        return engine.pause();
      case 'seekTo':
        return engine.seekTo(c.seconds);
      case 'setRate':
        return engine.setRate(c.rate);
      case 'setVolume':
        return engine.setVolume(c.volume);
      case 'unload':
        return engine.unload();
      case 'resetAudioMode':
        return engine.resetAudioMode();
    }
  }

  // ---- Streams ----------------------------------------------------------------------------------

  async function trackFor(item: QueueItem, shared: boolean, limit: number): Promise<TrackInfo | null> {
    const who = account.current();
    const playSessionId = newPlaySessionId(clock.random);
    const mediaSourceId = item.MediaSources?.[0]?.Id ?? item.Id;
    if (shared) {
      const address = item.ServerId && who && item.ServerId !== who.serverId ? null : (sharedAddress?.(item) ?? null);
      return address ? { url: address, playSessionId, playMethod: 'DirectPlay', mediaSourceId, local: false, foreign: false, shared: true } : null;
    }
    const local = await library.localTrack(item);
    if (local !== null) {
      return { url: local.uri, playSessionId: null, playMethod: 'DirectPlay', mediaSourceId: local.mediaSourceId ?? mediaSourceId, local: true, foreign: local.foreign, shared: false };
    }
    if (who === null) return null;
    const profile = account.profile(limit);
    const url = universalAudioUrl({ baseUrl: who.baseUrl, token: who.token, deviceId: who.deviceId }, item.Id, {
      userId: who.userId,
      profile,
      maxBitrate: limit,
      playSessionId,
    });
    return { url, playSessionId, playMethod: predictPlayMethod(item, profile, limit), mediaSourceId, local: false, foreign: false, shared: false };
  }

  const resumeOf = (item: QueueItem) =>
    resumeSeconds(positions.get(item.Id), ticksToSecondsExact(item.UserData?.PlaybackPositionTicks), ticksToSecondsExact(item.RunTimeTicks));

  function storedRate(): number {
    const raw = values.read(keys.audioLongFormRate);
    const rate = typeof raw === 'string' || typeof raw === 'number' ? Number(raw) : NaN;
    return Number.isFinite(rate) && rate > 0 ? rate : 1;
  }

  async function containerTracks(item: BaseItemDto, parentId?: string | null): Promise<BaseItemDto[]> {
    const who = account.current();
    if (who === null || !account.online()) return library.downloadedTracks(item) ?? [];
    try {
      return await getAudioTracks(who.api, who.userId, item, parentId);
    } catch (error) {
      const downloaded = library.downloadedTracks(item);
      if (downloaded && describeError(error).kind !== 'server') return downloaded;
      throw error;
    }
  }

  async function tracksOf(items: readonly BaseItemDto[]): Promise<BaseItemDto[]> {
    const out: BaseItemDto[] = [];
    for (const item of items) {
      if (CONTAINER_TYPES.has(item.Type ?? '')) out.push(...(await containerTracks(item)));
      else out.push(item);
    }
    return out;
  }

  // ---- Reports ----------------------------------------------------------------------------------

  /** Sends the stopped report of what played, at `at` seconds. */
  function finishReporter(at: number): Promise<void> {
    return reportsOfPlays.stop({ positionTicks: secondsToTicks(at), isPaused: true });
  }

  function startReporter(itemId: string, info: TrackInfo): void {
    const who = account.current();
    let transport: ReportTransport | null = null;
    if (info.local && (who === null || info.foreign)) transport = reports.outboxOnly(itemId);
    else if (who !== null) transport = reports.outbox(serverTransport(who.api), itemId);
    if (transport === null) return;
    reportsOfPlays.start(
      transport,
      { itemId, mediaSourceId: info.mediaSourceId, playSessionId: info.playSessionId, playMethod: info.playMethod, canSeek: true },
      () => ({
        positionTicks: secondsToTicks(livePosition()),
        isPaused: !playerState().playing,
        isMuted: false,
        playbackRate: playerState().rate,
        audioStreamIndex: null,
        subtitleStreamIndex: null,
      }),
    );
  }

  function markPlayed(item: QueueItem, foreign: boolean): void {
    const who = account.current();
    const toOutbox = () => reports.playedToOutbox(item);
    if (who === null || foreign) {
      if (!toOutbox()) ui.log('[audio] mark played failed');
      return;
    }
    if (!account.online()) {
      toOutbox();
      return;
    }
    setPlayed(who.api, who.userId, item.Id, true).catch((error: unknown) => {
      if (!toOutbox()) ui.log('[audio] mark played failed', error);
    });
  }

  // ---- Storage, lock screen, lyrics -------------------------------------------------------------

  function persist(): void {
    const who = account.current();
    if (who === null) return;
    const { queue, longForm } = audioState();
    if (queue.entries.length === 0) {
      values.remove(keys.audioQueue);
      return;
    }
    values.write(keys.audioQueue, { serverId: who.serverId, userId: who.userId, queue, longForm });
  }

  function artworkOf(item: QueueItem): string | null {
    if (!account.online()) return library.localArtwork(item);
    const who = account.current();
    if (who === null) return null;
    const server = { baseUrl: who.baseUrl, token: null, serverId: who.serverId };
    const own = item.ImageTags?.Primary;
    const url = own
      ? buildImageUrl(server, { itemId: item.Id, type: 'Primary', tag: own, width: ARTWORK_SIZE, height: ARTWORK_SIZE })
      : item.AlbumId && item.AlbumPrimaryImageTag
        ? buildImageUrl(server, { itemId: item.AlbumId, type: 'Primary', tag: item.AlbumPrimaryImageTag, width: ARTWORK_SIZE, height: ARTWORK_SIZE })
        : null;
    return url !== null && /^https?:\/\//i.test(url) ? publicArtwork(url) : null;
  }

  const lockScreenOf = (item: QueueItem): LockScreenMetadata => ({ title: item.Name || 'Audio', artist: artistLine(item), album: item.Album ?? null, artworkUri: artworkOf(item) });

  async function lyricsOf(item: QueueItem, foreign: boolean): Promise<LyricsState> {
    try {
      let dto = await library.localLyrics(item);
      const who = account.current();
      if (dto === null && !foreign && who !== null && mayHaveLyrics(item)) dto = await getLyrics(who.api, item.Id);
      const lyrics = fromLyricDto(dto);
      return lyrics === null ? { itemId: item.Id, status: 'none' } : { itemId: item.Id, status: 'ready', lyrics };
    } catch {
      return { itemId: item.Id, status: 'none' };
    }
  }

  // ---- The operations ---------------------------------------------------------------------------

  engine.subscribe((event) => void dispatch({ type: 'engine', event }));

  const act = (event: AudioEvent) => void dispatch(event);
  const listOf = (items: BaseItemDto | BaseItemDto[]) => (Array.isArray(items) ? items : [items]);

  return {
    play: (request) => dispatch({ type: 'play', request }),
    playNext: (items) => dispatch({ type: 'add', items: listOf(items), where: 'next' }),
    addToQueue: (items) => dispatch({ type: 'add', items: listOf(items), where: 'end' }),
    instantMix: (item) => dispatch({ type: 'instantMix', item }),
    togglePlay: () => act({ type: 'togglePlay' }),
    resume: () => act({ type: 'resume' }),
    pause: () => act({ type: 'pause' }),
    seekTo: (seconds) => act({ type: 'seek', seconds }),
    skip: (seconds) => act({ type: 'skip', seconds }),
    next: () => act({ type: 'next' }),
    previous: () => act({ type: 'previous' }),
    chapterStep: (direction) => act({ type: 'chapter', direction }),
    jump: (key) => act({ type: 'jump', key }),
    move: (from, to) => act({ type: 'move', from, to }),
    remove: (key) => act({ type: 'remove', key }),
    clearQueue: () => act({ type: 'clear' }),
    toggleShuffle: () => act({ type: 'toggleShuffle' }),
    cycleRepeat: () => act({ type: 'cycleRepeat' }),
    setRate: (rate) => act({ type: 'rate', rate }),
    setSleep: (value) => act({ type: 'sleep', value }),
    direct: {
      play: () => act({ type: 'resume', direct: true }),
      pause: () => act({ type: 'pause', direct: true }),
      seek: (seconds) => act({ type: 'seek', seconds, direct: true }),
      rate: (rate) => act({ type: 'rate', rate, direct: true }),
      next: () => act({ type: 'next', direct: true }),
      previous: () => act({ type: 'previous', direct: true }),
      jump: (key) => act({ type: 'jump', key, direct: true }),
      shuffle: (on) => act({ type: 'shuffle', on }),
      repeat: (mode) => act({ type: 'repeat', mode }),
      get position() {
        return livePosition();
      },
      get currentKey() {
        return currentEntry(audioState().queue)?.key ?? null;
      },
    },
    loadShared(load) {
      sharedAddress = load.address;
      return dispatch({ type: 'loadShared', queue: load.queue, longForm: load.longForm, start: load.start ?? 0, reports: load.reports ?? true, autoplay: load.autoplay ?? false });
    },
    updateShared: (queue) => dispatch({ type: 'updateShared', queue }),
    moveShared: (key, start = 0) => dispatch({ type: 'moveShared', key, start }),
    leaveShared() {
      sharedAddress = null;
      act({ type: 'leaveShared' });
    },
    onTrackChange(listener) {
      trackListeners.add(listener);
      return () => {
        trackListeners.delete(listener);
      };
    },
    restore: () => dispatch({ type: 'restore' }),
    remaining: () => remainingSeconds(observe()),
    refreshLists: () => act({ type: 'refreshLists' }),
    stop: () => dispatch({ type: 'stop' }),
    stopForVideo: () => dispatch({ type: 'stop', forVideo: true }),
    settled: () => reportsOfPlays.settled(),
  };
}
