// The one controller of video on the page. What it decides is the pure step of videoMachine.ts;
// this runner keeps the session's part of the step's state, hands it the player store and what
// it sees when an event comes (the account, the settings, the engine's position, the control
// gate) and performs the effects the step answers: engine calls, server calls, playback
// reports, the player store and timers, handing every answer back to the step. Everything it
// needs from the rest of the client comes in through a few ports, so it runs the same against
// a test server in a bare page.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { getItem, getMediaSegments, getNextEpisode, getPlaybackInfo, getText, resolvePlayable } from '@/api/calls';
import { localPath } from '@/desktop/shell';
import type { DownloadRecord } from '@/media/records';

import { buildDeviceProfile, type Capabilities } from '@/playback/capabilities';
import { controlGate, playerState, setPlayerState, type GateAction } from '@/playback/playerStore';
import {
  ReportSequence,
  noOutbox,
  realTimer,
  secondsToTicks,
  serverTransport,
  type OutboxWrap,
  type ReportTransport,
  type ReporterTimer,
  type Snapshot,
} from '@/playback/progress';
import { playbackInfoBody, takeStreamAuth, type StreamPlan } from '@/playback/streamPlan';
import { NOTHING_TO_PLAY, REFRESH_DELAY_MS, type PlaybackAccount, type PlayRequest } from '@/playback/session';
import type { VideoEngine } from '@/playback/videoEngine';

import {
  PlayError,
  SIGN_IN_TO_PLAY,
  initialOwnVideoState,
  seekTarget,
  videoStep,
  type EngineCall,
  type FoundDownload,
  type OwnVideoState,
  type ReloadChoices,
  type VideoEffect,
  type VideoEvent,
  type VideoState,
} from './videoMachine';

// The video session's callers name these as its own; the audio session shares some from playback.
export { NOTHING_TO_PLAY, REFRESH_DELAY_MS, SIGN_IN_TO_PLAY, type PlaybackAccount, type PlayRequest, type ReloadChoices };
export { DOWNLOAD_MISSING, LOCAL_REFRESH_TIMEOUT_MS, NO_PLAYABLE_VERSION } from './videoMachine';
export { videoSubtitle } from './videoLoads';
export const UNTRUSTED_SOURCE = "This address is not the server's or a downloaded file, so it was not played.";

/** A completed download of an item; `fileUrl` is null when its file is gone. */
export interface LocalDownload {
  record: DownloadRecord;
  fileUrl: string | null;
  /** The local address of a saved subtitle file. */
  subtitleUrl(file: string): string;
}

// ---- Ports ------------------------------------------------------------------------------------

/** Downloaded copies of items, which play instead of a stream. */
export interface VideoDownloads {
  find(item: BaseItemDto): Promise<LocalDownload | null>;
  /** The folder downloads live in, as a file path; no file outside it is played. */
  folder(): string | null;
  readText(url: string): Promise<string | null>;
  /** Whether the server can be asked about a downloaded item before it plays. */
  online(): boolean;
}

/** Where the positions played end up besides the server's reports. */
export interface VideoPlayed {
  /** Wraps the server's reports for an item with the played-state outbox. */
  outbox: OutboxWrap;
  /** A transport that only keeps positions, for downloads of another server; null keeps none. */
  positionsOnly(itemId: string): ReportTransport | null;
  /** A position in ticks waiting in the outbox for the item. */
  waitingPosition(itemId: string): number | null;
  /** Asks the server's lists (resume, next up, the item) again. */
  refreshLists(itemId: string): void;
}

/** The page around the player. */
export interface VideoPage {
  /** Calls `run` whenever the app goes to the background; answers the unsubscribe. */
  onBackground(run: () => void): () => void;
  /** Base addresses of nearby hosts' relays that may be played from. */
  relays(): string[];
}

export interface VideoClock {
  timer: ReporterTimer;
  later(run: () => void, ms: number): void;
}

/**
 * Who may take the controls over: a together or SyncPlay service sets the player store's control
 * gate, which sees play, pause, seek and rate before the session does and decides what an end leads to.
 */
export type VideoGate = Pick<typeof controlGate, 'active' | 'intercept'>;

/**
 * What every session needs: the engine, the account and the playback settings; then the ports a
 * page may lack (a bare test page has no downloads, outbox or background), each whole or absent.
 */
export interface VideoSessionDeps {
  engine: VideoEngine;
  /** The signed-in account; null while nobody is. */
  account(): PlaybackAccount | null;
  capabilities(): Capabilities;
  /** The playback settings' maximum for the current network; 0 means no limit. */
  maxBitrate(): number;
  autoplayNext(): boolean;
  downloads?: VideoDownloads;
  played?: VideoPlayed;
  page?: VideoPage;
  /** The player store's control gate unless told otherwise. */
  gate?: VideoGate;
  clock?: VideoClock;
  log?(message: string, error?: unknown): void;
}

const silent: ReportTransport = { start: async () => {}, progress: async () => {}, stopped: async () => {} };

const nothingPlayed: VideoPlayed = { outbox: noOutbox, positionsOnly: () => null, waitingPosition: () => null, refreshLists: () => {} };

const realClock: VideoClock = { timer: realTimer, later: (run, ms) => void setTimeout(run, ms) };

// ---- Addresses --------------------------------------------------------------------------------

/** Whether `path` names a file inside `folder`, with no step out of it on the way. */
function isInsideFolder(path: string, folder: string): boolean {
  if (path.includes('\0') || !path.startsWith('/')) return false;
  const steps = path.split('/').slice(1);
  if (steps.some((s) => s === '..' || s === '.' || s === '')) return false;
  const base = folder.replace(/\/+$/, '');
  return base !== '' && path.startsWith(`${base}/`);
}

/**
 * The addresses `playSource` accepts: http(s) on the account's server or a nearby host's relay,
 * and files inside the downloads folder. Anything else could point the player at a file or a
 * host the user never chose.
 */
export function isTrustedSource(uri: string, account: PlaybackAccount | null, relays: readonly string[], downloadsFolder: string | null): boolean {
  if (/^https?:\/\//i.test(uri)) {
    let parsed: URL;
    try {
      parsed = new URL(uri);
    } catch {
      return false;
    }
    if (parsed.username !== '' || parsed.password !== '') return false;
    const bases = [...(account ? [account.baseUrl] : []), ...relays].map((b) => b.replace(/\/+$/, '')).filter((b) => /^https?:\/\//i.test(b));
    return bases.some((base) => uri.startsWith(`${base}/`));
  }
  if (/^(file|asset):\/\//i.test(uri)) return downloadsFolder !== null && isInsideFolder(localPath(uri), downloadsFolder);
  return false;
}

// ---- The session ------------------------------------------------------------------------------

export interface VideoSession {
  play(request: PlayRequest): Promise<void>;
  playSource(uri: string, target: BaseItemDto | DownloadRecord, startSeconds?: number, autoplay?: boolean): Promise<void>;
  reload(choices?: ReloadChoices): Promise<void>;
  retry(): Promise<void>;
  togglePlay(): void;
  pause(): void;
  resume(): void;
  seekTo(seconds: number): void;
  skip(seconds: number): void;
  setRate(rate: number): void;
  toggleMuted(): void;
  startPip(): void;
  toggleFullscreen(element?: Element | null): void;
  /** The controls without the gate, for the service that holds it. */
  direct: {
    play(): void;
    pause(): void;
    seek(seconds: number): void;
    rate(rate: number): void;
    readonly position: number;
  };
  selectAudio(index: number): void;
  selectSubtitle(index: number | null): void;
  /** A chosen maximum bitrate, or null for the playback settings' own. */
  setQuality(bitrate: number | null): void;
  playNext(): Promise<void>;
  refreshLists(): void;
  stop(): Promise<void>;
  readonly pipSupported: boolean;
  /** Settles when the reports of the playback that ended last have been sent. */
  settled(): Promise<void>;
}

export function createVideoSession(deps: VideoSessionDeps): VideoSession {
  const engine = deps.engine;
  const gate = deps.gate ?? controlGate;
  const clock = deps.clock ?? realClock;
  const played = deps.played ?? nothingPlayed;
  const log = deps.log ?? ((message: string, error?: unknown) => console.warn(message, error));
  const reports = new ReportSequence(clock.timer, (error) => log('[player] progress report failed', error));

  let own: OwnVideoState = initialOwnVideoState;

  /** The session's own part with the store and the outside as they are now. */
  const observe = (): VideoState => ({
    ...own,
    player: playerState(),
    outside: {
      account: deps.account(),
      enginePosition: engine.position,
      engineTracks: engine.tracks !== undefined,
      gated: gate.active,
      autoplayNext: deps.autoplayNext(),
      maxBitrate: deps.maxBitrate(),
      online: deps.downloads?.online() ?? true,
    },
  });

  const position = () => (engine.position > 0 ? engine.position : playerState().position);

  function signedIn(): PlaybackAccount {
    const account = deps.account();
    if (account === null) throw new PlayError(SIGN_IN_TO_PLAY);
    return account;
  }

  /**
   * Runs one event through the step and performs its effects in order. The session's part is kept
   * before any effect runs, so an event that an effect raises at once (an engine saying it loads)
   * meets the new state. Answers when the server answers the event waits for have been handled.
   */
  function send(event: VideoEvent): Promise<void> {
    const result = videoStep(observe(), event);
    // The store changes through the effects, in their order; the outside is read afresh next time.
    const { player: _player, outside: _outside, ...kept } = result.state;
    own = kept;
    const waits: Promise<void>[] = [];
    for (const effect of result.effects) {
      const wait = perform(effect);
      if (wait) waits.push(wait);
    }
    return Promise.all(waits).then(() => {});
  }

  /** Hands the answer of `work` to the step, or its failure as the failure of load `id`. */
  function answer(id: number, work: () => Promise<VideoEvent>): Promise<void> {
    return work()
      .then(send)
      .catch((error: unknown) => send({ type: 'failed', id, error }));
  }

  function found(download: LocalDownload, itemId: string): FoundDownload {
    const subtitleUrls = Object.fromEntries(download.record.subtitles.map((s) => [s.file, download.subtitleUrl(s.file)]));
    return { record: download.record, fileUrl: download.fileUrl, subtitleUrls, waitingTicks: played.waitingPosition(itemId) };
  }

  function snapshotOf(plan: StreamPlan): () => Snapshot {
    return () => {
      const now = playerState();
      const current = now.now?.plan ?? plan;
      return {
        positionTicks: secondsToTicks(now.position),
        isPaused: !now.playing,
        isMuted: now.muted,
        playbackRate: now.rate,
        audioStreamIndex: current.audioIndex,
        subtitleStreamIndex: current.subtitleIndex,
      };
    };
  }

  function callEngine(call: EngineCall): void {
    switch (call.call) {
      case 'load':
        return engine.load(call.request);
      case 'unload':
        return engine.unload();
      case 'play':
        return engine.play();
      case 'pause':
        return engine.pause();
      case 'seekTo':
        return engine.seekTo(call.seconds);
      case 'setRate':
        return engine.setRate(call.rate);
      case 'setMuted':
        return engine.setMuted(call.muted);
      case 'selectAudio':
        return engine.tracks?.selectAudio(call.index);
      case 'selectSubtitle':
        return engine.tracks?.selectSubtitle(call.choice);
    }
  }

  function perform(effect: VideoEffect): Promise<void> | void {
    switch (effect.type) {
      case 'player':
        return setPlayerState(effect.changes);
      case 'engine':
        return callEngine(effect);
      case 'findDownload': {
        const { id, item } = effect;
        const downloads = deps.downloads;
        // Without downloads the answer is known at once, and the server is asked without delay.
        if (!downloads) return send({ type: 'downloadFound', id, download: null });
        return answer(id, async () => {
          const download = await downloads.find(item);
          return { type: 'downloadFound', id, download: download && found(download, download.record.itemId) };
        });
      }
      case 'resolvePlayable':
        return answer(effect.id, async () => {
          const account = signedIn();
          return { type: 'playableResolved', id: effect.id, playable: await resolvePlayable(account.api, account.userId, effect.item) };
        });
      case 'fetchItem':
        return answer(effect.id, async () => {
          const account = signedIn();
          return { type: 'itemFetched', id: effect.id, item: await getItem(account.api, account.userId, effect.itemId) };
        });
      case 'refreshItem': {
        const account = deps.account();
        const fresh = account ? getItem(account.api, account.userId, effect.itemId).catch(() => null) : Promise.resolve(null);
        const late = new Promise<null>((resolve) => clock.later(() => resolve(null), effect.timeoutMs));
        return answer(effect.id, async () => {
          const item = await Promise.race([fresh, late]);
          return { type: 'freshItem', id: effect.id, item, waitingTicks: played.waitingPosition(effect.itemId) };
        });
      }
      case 'fetchPlaybackInfo':
        return answer(effect.id, async () => {
          const account = signedIn();
          const profile = buildDeviceProfile(deps.capabilities(), effect.ask.maxBitrate);
          const info = await getPlaybackInfo(account.api, effect.itemId, playbackInfoBody({ userId: account.userId, profile, ...effect.ask }));
          return { type: 'playbackInfo', id: effect.id, info };
        });
      case 'fetchExtras': {
        // Not waited for: the item plays while its segments and next episode come.
        const account = deps.account();
        if (account === null) return;
        const item = effect.item;
        void Promise.all([
          effect.segments ? getMediaSegments(account.api, item.Id ?? '').catch(() => []) : Promise.resolve([]),
          effect.nextEpisode ? getNextEpisode(account.api, account.userId, item).catch(() => null) : Promise.resolve(null),
        ]).then(([segments, next]) => send({ type: 'extras', id: effect.id, segments, next }));
        return;
      }
      case 'fetchCues': {
        const { index, url, local } = effect;
        void (async () => {
          try {
            // The API client sends the token in its header; the address the web view may keep goes without it.
            const text = local ? await (deps.downloads?.readText(url) ?? Promise.resolve(null)) : await getText(signedIn().api, takeStreamAuth(url).url);
            await send({ type: 'cues', index, text });
          } catch (error) {
            await send({ type: 'cuesFailed', error });
          }
        })();
        return;
      }
      case 'reportStart': {
        const itemId = effect.session.itemId;
        const account = deps.account();
        const transport =
          effect.to === 'outboxOnly' ? (played.positionsOnly(itemId) ?? silent) : account ? played.outbox(serverTransport(account.api), itemId) : silent;
        return reports.start(transport, effect.session, snapshotOf(effect.plan));
      }
      case 'report':
        return reports.tick(effect.event);
      case 'reportStop': {
        const refresh = effect.refresh;
        void reports.stop(
          effect.paused ? { positionTicks: effect.positionTicks, isPaused: true } : { positionTicks: effect.positionTicks },
          refresh === undefined ? undefined : () => played.refreshLists(refresh),
        );
        return;
      }
      case 'refreshLists': {
        const itemId = effect.itemId;
        return clock.later(() => played.refreshLists(itemId), effect.delayMs);
      }
      case 'log':
        return log(effect.message, effect.error);
    }
  }

  /** The gate sees the action first; only what it does not take over happens here. */
  function gated(action: GateAction, event: VideoEvent): void {
    if (gate.intercept(action)) return;
    void send(event);
  }

  const resume = () => gated({ type: 'play' }, { type: 'resume' });
  const pause = () => gated({ type: 'pause' }, { type: 'pause' });
  function seekTo(seconds: number): void {
    const target = seekTarget(seconds, playerState().duration);
    gated({ type: 'seek', position: target }, { type: 'seek', position: target, report: true });
  }

  engine.subscribe((event) => void send({ type: 'engine', event }));
  deps.page?.onBackground(() => void send({ type: 'background' }));

  return {
    play: (request) => send({ type: 'play', request }),
    async playSource(uri, target, startSeconds = 0, autoplay = true) {
      if (!isTrustedSource(uri, deps.account(), deps.page?.relays() ?? [], deps.downloads?.folder() ?? null)) throw new PlayError(UNTRUSTED_SOURCE);
      return send({ type: 'playSource', uri, target, startSeconds, autoplay });
    },
    reload: (choices = {}) => send({ type: 'reload', choices }),
    retry: () => send({ type: 'retry' }),
    togglePlay: () => (playerState().playing ? pause() : resume()),
    pause,
    resume,
    seekTo,
    skip: (seconds) => seekTo(position() + seconds),
    setRate: (rate) => gated({ type: 'rate', rate }, { type: 'rate', rate }),
    toggleMuted: () => void send({ type: 'toggleMuted' }),
    startPip: () => engine.startPip(),
    toggleFullscreen: (element) => engine.toggleFullscreen(element),
    direct: {
      play: () => void send({ type: 'resume' }),
      pause: () => void send({ type: 'pause' }),
      seek: (seconds) => void send({ type: 'seek', position: Math.max(0, seconds), report: false }),
      rate: (rate) => void send({ type: 'rate', rate }),
      get position() {
        return position();
      },
    },
    selectAudio: (index) => void send({ type: 'selectAudio', index }),
    selectSubtitle: (index) => void send({ type: 'selectSubtitle', index }),
    setQuality: (bitrate) => void send({ type: 'setQuality', bitrate }),
    playNext: () => send({ type: 'playNext' }),
    refreshLists: () => void send({ type: 'refreshLists' }),
    async stop() {
      await send({ type: 'stop' });
      await reports.settled();
    },
    get pipSupported() {
      return engine.pipSupported;
    },
    settled: () => reports.settled(),
  };
}
