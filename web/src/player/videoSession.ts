// The one controller of video on the page: it finds what to play, asks the server for a stream
// (or takes a downloaded file), hands it to the video engine, mirrors the engine into the player
// state, reports playback to the server, switches tracks and qualities and moves on to the next
// item. Everything it needs from the rest of the client comes in through its dependencies, so
// it runs the same against a test server in a bare page.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { getItem, getMediaSegments, getNextEpisode, getPlaybackInfo, getText, resolvePlayable } from '@/api/calls';
import { describeError, isOwnUrl } from '@/api/client';
import { buildImageUrl } from '@/api/media';
import { localPath } from '@/desktop/shell';
import type { DownloadRecord } from '@/media/records';

import { buildDeviceProfile, type Capabilities } from '@/playback/capabilities';
import { parseVtt } from '@/playback/cues';
import { initialPlayerState, playerState, setPlayerState, controlGate, type NowPlaying } from '@/playback/playerStore';
import {
  ProgressReporter,
  noOutbox,
  realTimer,
  secondsToTicks,
  serverTransport,
  ticksToSecondsExact,
  type OutboxWrap,
  type ProgressEvent,
  type ReportTransport,
  type ReporterTimer,
} from '@/playback/progress';
import {
  audioOptions,
  audioSwitchNeedsStream,
  pickSource,
  planStream,
  playbackInfoBody,
  withStreamAuth,
  type StreamPlan,
  type SubtitleOption,
} from '@/playback/streamPlan';
import { chaptersOf, normalizeSegments, pickTrickplay } from '@/playback/timeline';
import { NOTHING_TO_PLAY, REFRESH_DELAY_MS, type PlaybackAccount, type PlayRequest } from '@/playback/session';
import { VIDEO_FAILED, publicArtwork, type EngineEvent, type VideoEngine } from '@/playback/videoEngine';

// The video session's callers name these as its own; the audio session shares them from playback.
export { NOTHING_TO_PLAY, REFRESH_DELAY_MS, type PlaybackAccount, type PlayRequest };
export const SIGN_IN_TO_PLAY = 'Sign in to play.';
export const DOWNLOAD_MISSING = 'The downloaded file is missing. Download it again.';
export const NO_PLAYABLE_VERSION = 'The server has no playable version of this item.';
export const UNTRUSTED_SOURCE = "This address is not the server's or a downloaded file, so it was not played.";
export const LOCAL_REFRESH_TIMEOUT_MS = 3000;
const SEEK_END_MARGIN = 0.5;
const NO_BITRATE_LIMIT = 200_000_000;

/** A completed download of an item; `fileUrl` is null when its file is gone. */
export interface LocalDownload {
  record: DownloadRecord;
  fileUrl: string | null;
  /** The local address of a saved subtitle file. */
  subtitleUrl(file: string): string;
}

export interface VideoSessionDeps {
  engine: VideoEngine;
  account(): PlaybackAccount | null;
  capabilities(): Capabilities;
  /** The playback settings' maximum for the current network; 0 means no limit. */
  maxBitrate(): number;
  autoplayNext(): boolean;
  online?(): boolean;
  localDownload?(item: BaseItemDto): Promise<LocalDownload | null>;
  /** Wraps the server's reports for an item with the played-state outbox. */
  outbox?: OutboxWrap;
  /** A transport that only keeps positions, for downloads of another server. */
  outboxOnly?(itemId: string): ReportTransport;
  /** A position in ticks waiting in the outbox for the item. */
  outboxPosition?(itemId: string): number | null;
  /** Asks the server's lists (resume, next up, the item) again. */
  refreshLists?(itemId: string): void;
  /** Calls `run` whenever the app goes to the background; answers the unsubscribe. */
  onBackground?(run: () => void): () => void;
  /** Base addresses of nearby hosts' relays that may be played from. */
  relayBases?(): string[];
  /** The folder downloads live in, as a file path. */
  downloadsFolder?(): string | null;
  readLocalText?(url: string): Promise<string | null>;
  timer?: ReporterTimer;
  later?(run: () => void, ms: number): void;
  log?(message: string, error?: unknown): void;
}

export interface ReloadChoices {
  audioIndex?: number;
  subtitleIndex?: number | null;
  quality?: number | null;
  forceStream?: boolean;
}

interface StreamLoad {
  item: BaseItemDto;
  queue: BaseItemDto[];
  startSeconds: number;
  autoplay: boolean;
  audioIndex: number | null;
  subtitleIndex: number | null;
  quality: number | null;
  forceStream: boolean;
  /** The request chose the subtitle; the source's default is not applied. */
  subtitleChosen: boolean;
}

class PlayError extends Error {}

/** The text the player shows for a failure. */
function failureText(error: unknown): string {
  if (error instanceof PlayError) return error.message;
  return describeError(error).title;
}

/** The line under a video's title: series and episode for an episode, else the year. */
export function videoSubtitle(item: BaseItemDto): string | null {
  if (item.Type === 'Episode') {
    const parts: string[] = [];
    if (item.SeriesName) parts.push(item.SeriesName);
    const numbers = [
      typeof item.ParentIndexNumber === 'number' ? `S${item.ParentIndexNumber}` : null,
      typeof item.IndexNumber === 'number' ? `E${item.IndexNumber}` : null,
    ].filter((p): p is string => p !== null);
    if (numbers.length > 0) parts.push(numbers.join(' '));
    return parts.length > 0 ? parts.join(' \u00b7 ') : null;
  }
  return typeof item.ProductionYear === 'number' ? String(item.ProductionYear) : null;
}

function landscapeArtwork(account: PlaybackAccount, item: BaseItemDto): string | null {
  const server = { baseUrl: account.baseUrl, token: null, serverId: account.serverId };
  const image = (itemId: string | null | undefined, type: string, tag: string | null | undefined) =>
    itemId && tag ? buildImageUrl(server, { itemId, type, tag, width: 640, height: 360 }) : null;
  const url =
    image(item.Id, 'Thumb', item.ImageTags?.Thumb) ??
    image(item.Id, 'Backdrop', item.BackdropImageTags?.[0]) ??
    image(item.ParentThumbItemId, 'Thumb', item.ParentThumbImageTag) ??
    image(item.ParentBackdropItemId, 'Backdrop', item.ParentBackdropImageTags?.[0]);
  return url !== null && /^https?:\/\//i.test(url) ? publicArtwork(url) : null;
}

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
  direct: {
    play(): void;
    pause(): void;
    seek(seconds: number): void;
    rate(rate: number): void;
    readonly position: number;
  };
  selectAudio(index: number): void;
  selectSubtitle(index: number | null): void;
  setQuality(bitrate: number): void;
  playNext(): Promise<void>;
  refreshLists(): void;
  stop(): Promise<void>;
  readonly pipSupported: boolean;
  /** Settles when the reports of the playback that ended last have been sent. */
  settled(): Promise<void>;
}

const isRecord = (target: BaseItemDto | DownloadRecord): target is DownloadRecord =>
  typeof (target as DownloadRecord).itemId === 'string' && typeof (target as DownloadRecord).mediaFile === 'string';

export function createVideoSession(deps: VideoSessionDeps): VideoSession {
  const engine = deps.engine;
  const timer = deps.timer ?? realTimer;
  const later = deps.later ?? ((run: () => void, ms: number) => void setTimeout(run, ms));
  const log = deps.log ?? ((message: string, error?: unknown) => console.warn(message, error));
  const outbox = deps.outbox ?? noOutbox;

  let loadId = 0;
  let reporter: ProgressReporter | null = null;
  let lastRequest: PlayRequest | null = null;
  let lastLoad: StreamLoad | null = null;
  let local: LocalDownload | null = null;
  let stopping: Promise<void> = Promise.resolve();
  const retriedUrls = new Set<string>();

  const position = () => (engine.position > 0 ? engine.position : playerState().position);
  const now = () => playerState().now;
  const stale = (id: number) => id !== loadId;

  function fail(id: number, error: unknown): void {
    if (stale(id)) return;
    setPlayerState({ status: 'error', error: failureText(error), playing: false });
  }

  function report(event: ProgressEvent): void {
    reporter?.tick(event);
  }

  function startReporter(transport: ReportTransport, itemId: string, plan: StreamPlan): void {
    const r = new ProgressReporter(
      transport,
      () => {
        const state = playerState();
        const current = state.now?.plan ?? plan;
        return {
          positionTicks: secondsToTicks(state.position),
          isPaused: !state.playing,
          isMuted: state.muted,
          playbackRate: state.rate,
          audioStreamIndex: current.audioIndex,
          subtitleStreamIndex: current.subtitleIndex,
        };
      },
      timer,
      undefined,
      (error) => log('[player] progress report failed', error),
      // The stopped report of what played before goes out before this start.
      stopping,
    );
    reporter = r;
    r.start({ itemId, mediaSourceId: plan.mediaSourceId, playSessionId: plan.playSessionId, playMethod: plan.playMethod, canSeek: true });
  }

  /** Ends what plays: the stopped report with the last position, then fresh server lists. */
  function finish(): Promise<void> {
    const r = reporter;
    reporter = null;
    const itemId = now()?.item.Id ?? null;
    const at = position();
    engine.unload();
    local = null;
    if (r === null) return stopping;
    const done = r.stop({ positionTicks: secondsToTicks(at), isPaused: true }).then(() => {
      if (itemId) deps.refreshLists?.(itemId);
    });
    stopping = stopping.then(() => done);
    return done;
  }

  function begin(request: PlayRequest | null): number {
    const id = ++loadId;
    void finish();
    lastRequest = request;
    lastLoad = null;
    setPlayerState({ ...initialPlayerState, status: 'loading', presentation: 'full' });
    return id;
  }

  function requireAccount(): PlaybackAccount {
    const account = deps.account();
    if (account === null) throw new PlayError(SIGN_IN_TO_PLAY);
    return account;
  }

  function applyRate(): void {
    const rate = playerState().rate;
    if (rate !== 1) engine.setRate(rate);
  }

  // ---- Loading --------------------------------------------------------------------------------

  async function play(request: PlayRequest): Promise<void> {
    const id = begin(request);
    try {
      const download = deps.localDownload ? await deps.localDownload(request.item) : null;
      if (stale(id)) return;
      if (download !== null) return await playLocal(id, download, request);
      const account = requireAccount();
      const playable = await resolvePlayable(account.api, account.userId, request.item);
      if (stale(id)) return;
      if (!playable?.Id) throw new PlayError(NOTHING_TO_PLAY);
      const item = await getItem(account.api, account.userId, playable.Id);
      if (stale(id)) return;
      const saved = playable.Id === request.item.Id ? item.UserData?.PlaybackPositionTicks : playable.UserData?.PlaybackPositionTicks;
      const startTicks = request.startTicks ?? saved ?? 0;
      await loadStream(id, {
        item,
        queue: request.queue ?? [],
        startSeconds: ticksToSecondsExact(startTicks),
        autoplay: request.autoplay ?? true,
        audioIndex: null,
        subtitleIndex: null,
        quality: null,
        forceStream: false,
        subtitleChosen: false,
      });
    } catch (error) {
      fail(id, error);
    }
  }

  async function loadStream(id: number, load: StreamLoad): Promise<void> {
    const account = requireAccount();
    const itemId = load.item.Id ?? '';
    const limit = load.quality ?? deps.maxBitrate();
    const maxBitrate = limit > 0 ? limit : NO_BITRATE_LIMIT;
    const profile = buildDeviceProfile(deps.capabilities(), maxBitrate);
    const previous = now();
    const same = previous !== null && previous.item.Id === itemId;
    const wantedSource = same ? previous.plan.mediaSourceId : null;
    const info = await getPlaybackInfo(
      account.api,
      itemId,
      playbackInfoBody({
        userId: account.userId,
        profile,
        maxBitrate,
        startTicks: secondsToTicks(load.startSeconds),
        mediaSourceId: wantedSource,
        audioIndex: load.audioIndex,
        subtitleIndex: load.subtitleIndex,
        forceStream: load.forceStream,
      }),
    );
    if (stale(id)) return;
    const source = pickSource(info.MediaSources, wantedSource);
    if (source === null) throw new PlayError(NO_PLAYABLE_VERSION);
    const server = { baseUrl: account.baseUrl, token: account.token, deviceId: account.deviceId };
    const plan = planStream(server, itemId, source, info.PlaySessionId ?? null, { audioIndex: load.audioIndex, subtitleIndex: load.subtitleIndex });
    const duration = ticksToSecondsExact(load.item.RunTimeTicks ?? source.RunTimeTicks) || playerState().duration;
    const next: NowPlaying = {
      kind: 'video',
      item: load.item,
      queue: load.queue,
      plan,
      segments: same ? previous.segments : [],
      chapters: chaptersOf(load.item.Chapters, duration),
      trickplay: pickTrickplay(load.item.Trickplay as never, plan.mediaSourceId),
      bitrateChoice: load.quality,
      bitrate: maxBitrate,
      next: same ? previous.next : (load.queue[0] ?? null),
    };
    lastLoad = load;
    setPlayerState({ now: next, status: 'loading', error: null, position: load.startSeconds, duration, cues: same ? playerState().cues : null });
    engine.load({
      uri: plan.url,
      isHls: plan.isHls,
      startSeconds: load.startSeconds,
      title: load.item.Name || 'Video',
      subtitle: videoSubtitle(load.item),
      artworkUri: landscapeArtwork(account, load.item),
      autoplay: load.autoplay,
      audioIndex: plan.audioIndex,
      streams: { audio: plan.audio.map((a) => a.index), subtitles: plan.subtitles.filter((s) => !s.isExternal).map((s) => s.index) },
    });
    applyRate();
    startReporter(outbox(serverTransport(account.api), itemId), itemId, plan);
    if (!same) void afterNewItem(id, account, next, source.HasSegments !== false, load.subtitleChosen);
  }

  async function afterNewItem(id: number, account: PlaybackAccount, loaded: NowPlaying, hasSegments: boolean, subtitleChosen: boolean): Promise<void> {
    const item = loaded.item;
    const isCurrent = () => !stale(id) && now()?.item.Id === item.Id;
    const [segments, following] = await Promise.all([
      hasSegments ? getMediaSegments(account.api, item.Id ?? '').catch(() => []) : Promise.resolve([]),
      item.Type === 'Episode' && loaded.queue.length === 0 ? getNextEpisode(account.api, account.userId, item).catch(() => null) : Promise.resolve(null),
    ]);
    if (!isCurrent()) return;
    const current = now()!;
    setPlayerState({ now: { ...current, segments: normalizeSegments(segments), next: following ?? current.next } });
    const fallback = loaded.plan.subtitles.find((s) => s.isDefault);
    if (!subtitleChosen && fallback && (fallback.isText || engineTracks())) selectSubtitle(fallback.index);
  }

  async function playLocal(id: number, download: LocalDownload, request: PlayRequest): Promise<void> {
    const record = download.record;
    const account = deps.account();
    const foreign = account === null || record.serverId !== account.serverId;
    const online = deps.online?.() ?? true;
    let item: BaseItemDto = { ...record.item, Id: record.itemId };
    let refreshed = false;
    if (online && !foreign) {
      const fresh = await Promise.race([
        getItem(account.api, account.userId, record.itemId).catch(() => null),
        new Promise<null>((resolve) => later(() => resolve(null), LOCAL_REFRESH_TIMEOUT_MS)),
      ]);
      if (stale(id)) return;
      if (fresh) {
        item = { ...item, UserData: fresh.UserData, Chapters: fresh.Chapters, Trickplay: fresh.Trickplay };
        refreshed = true;
      }
    }
    if (download.fileUrl === null) throw new PlayError(DOWNLOAD_MISSING);
    const audio = record.method === 'original' ? audioOptions(item.MediaSources?.[0]) : [];
    const subtitles: SubtitleOption[] = record.subtitles.map((s) => ({
      index: s.index,
      label: s.label,
      language: s.language,
      isDefault: s.isDefault,
      isForced: s.isForced,
      isText: true,
      url: download.subtitleUrl(s.file),
      isExternal: true,
    }));
    const plan: StreamPlan = {
      url: download.fileUrl,
      isHls: false,
      playMethod: 'DirectPlay',
      mediaSourceId: record.mediaSourceId || record.itemId,
      playSessionId: null,
      audio,
      subtitles,
      audioIndex: (audio.find((a) => a.isDefault) ?? audio[0])?.index ?? null,
      subtitleIndex: null,
      burnedSubtitle: false,
      isLocal: true,
    };
    const waiting = !refreshed ? (deps.outboxPosition?.(record.itemId) ?? null) : null;
    const startTicks = request.startTicks ?? waiting ?? item.UserData?.PlaybackPositionTicks ?? 0;
    const startSeconds = ticksToSecondsExact(startTicks);
    const queue = request.queue ?? [];
    const duration = ticksToSecondsExact(item.RunTimeTicks);
    local = download;
    setPlayerState({
      now: {
        kind: 'video',
        item,
        queue,
        plan,
        segments: [],
        chapters: chaptersOf(item.Chapters, duration),
        trickplay: online && !foreign ? pickTrickplay(item.Trickplay as never, plan.mediaSourceId) : null,
        bitrateChoice: null,
        bitrate: 0,
        next: queue[0] ?? null,
      },
      status: 'loading',
      position: startSeconds,
      duration,
    });
    engine.load({
      uri: plan.url,
      isHls: false,
      startSeconds,
      title: item.Name || 'Video',
      subtitle: videoSubtitle(item),
      artworkUri: null,
      autoplay: request.autoplay ?? true,
      audioIndex: plan.audioIndex,
      streams: null,
    });
    applyRate();
    const silent: ReportTransport = { start: async () => {}, progress: async () => {}, stopped: async () => {} };
    const transport = foreign ? (deps.outboxOnly?.(record.itemId) ?? silent) : outbox(serverTransport(account.api), record.itemId);
    startReporter(transport, record.itemId, plan);
    const fallback = subtitles.find((s) => s.isDefault);
    if (fallback) selectSubtitle(fallback.index);
  }

  async function playSource(uri: string, target: BaseItemDto | DownloadRecord, startSeconds = 0, autoplay = true): Promise<void> {
    const account = deps.account();
    if (!isTrustedSource(uri, account, deps.relayBases?.() ?? [], deps.downloadsFolder?.() ?? null)) throw new PlayError(UNTRUSTED_SOURCE);
    const item: BaseItemDto = isRecord(target) ? { ...target.item, Id: target.itemId } : target;
    const itemId = item.Id ?? '';
    const id = begin(null);
    const own = account !== null && isOwnUrl(uri, account.baseUrl);
    const plan: StreamPlan = {
      url: own ? withStreamAuth(uri, account.token, account.baseUrl) : uri,
      isHls: /\.m3u8(\?|$)/i.test(uri),
      playMethod: 'DirectPlay',
      mediaSourceId: itemId,
      playSessionId: null,
      audio: [],
      subtitles: [],
      audioIndex: null,
      subtitleIndex: null,
      burnedSubtitle: false,
      isLocal: /^(file|asset):/i.test(uri),
      fromPeer: !own,
    };
    const duration = ticksToSecondsExact(item.RunTimeTicks);
    if (stale(id)) return;
    setPlayerState({
      now: { kind: 'video', item, queue: [], plan, segments: [], chapters: chaptersOf(item.Chapters, duration), trickplay: null, bitrateChoice: null, bitrate: 0, next: null },
      status: 'loading',
      position: startSeconds,
      duration,
    });
    engine.load({ uri: plan.url, isHls: plan.isHls, startSeconds, title: item.Name || 'Video', subtitle: videoSubtitle(item), artworkUri: null, autoplay, streams: null });
    if (account !== null && itemId !== '') startReporter(outbox(serverTransport(account.api), itemId), itemId, plan);
  }

  async function reload(choices: ReloadChoices = {}): Promise<void> {
    const current = now();
    if (current?.plan.isLocal || (current === null && local !== null)) {
      if (playerState().status !== 'error' || lastRequest === null) return;
      return play({ ...lastRequest, startTicks: secondsToTicks(position()) });
    }
    if (current === null || lastLoad === null) return;
    const id = ++loadId;
    const at = position();
    const r = reporter;
    reporter = null;
    if (r) {
      const done = r.stop({ positionTicks: secondsToTicks(at) });
      stopping = stopping.then(() => done);
    }
    const plan = current.plan;
    const load: StreamLoad = {
      ...lastLoad,
      item: current.item,
      queue: current.queue,
      startSeconds: at,
      autoplay: playerState().playing || playerState().status === 'loading',
      audioIndex: choices.audioIndex ?? plan.audioIndex,
      subtitleIndex: choices.subtitleIndex !== undefined ? choices.subtitleIndex : plan.subtitleIndex,
      quality: choices.quality !== undefined ? choices.quality : current.bitrateChoice,
      forceStream: choices.forceStream ?? lastLoad.forceStream,
      subtitleChosen: true,
    };
    setPlayerState({ status: 'loading', error: null });
    try {
      await loadStream(id, load);
    } catch (error) {
      fail(id, error);
    }
  }

  async function retry(): Promise<void> {
    if (now() !== null) return reload();
    if (lastRequest !== null) return play(lastRequest);
  }

  // ---- Controls -------------------------------------------------------------------------------

  function resume(): void {
    if (controlGate.intercept({ type: 'play' })) return;
    engine.play();
  }

  function pause(): void {
    if (controlGate.intercept({ type: 'pause' })) return;
    engine.pause();
  }

  function seekTo(seconds: number): void {
    const duration = playerState().duration;
    const wanted = Number.isFinite(seconds) ? seconds : 0;
    const target = duration > 0 ? Math.max(0, Math.min(wanted, duration - SEEK_END_MARGIN)) : Math.max(0, wanted);
    if (controlGate.intercept({ type: 'seek', position: target })) return;
    engine.seekTo(target);
    setPlayerState({ position: target });
    report('Seek');
  }

  function setRate(rate: number): void {
    if (controlGate.intercept({ type: 'rate', rate })) return;
    engine.setRate(rate);
    setPlayerState({ rate });
  }

  // ---- Tracks ---------------------------------------------------------------------------------

  const engineTracks = () => engine.tracks !== undefined && now()?.plan.playMethod === 'DirectPlay';

  function recordPlan(changes: Partial<StreamPlan>): void {
    const current = now();
    if (current) setPlayerState({ now: { ...current, plan: { ...current.plan, ...changes } } });
  }

  function selectAudio(index: number): void {
    const current = now();
    if (!current || current.plan.audioIndex === index) return;
    if (engineTracks()) {
      engine.tracks!.selectAudio(index);
      recordPlan({ audioIndex: index });
      report('AudioTrackChange');
      return;
    }
    const fallback = current.plan.audio.find((a) => a.isDefault) ?? current.plan.audio[0];
    const forceStream = audioSwitchNeedsStream(current.plan, index) && current.plan.playMethod !== 'Transcode' && fallback?.index !== index;
    void reload({ audioIndex: index, forceStream: forceStream || undefined });
    report('AudioTrackChange');
  }

  async function loadCues(subtitle: SubtitleOption): Promise<void> {
    const url = subtitle.url;
    if (url === null) return;
    try {
      const text = now()?.plan.isLocal ? await (deps.readLocalText?.(url) ?? Promise.resolve(null)) : await getText(requireAccount().api, url);
      if (now()?.plan.subtitleIndex !== subtitle.index) return;
      setPlayerState({ cues: text === null ? null : parseVtt(text) });
    } catch (error) {
      setPlayerState({ cues: null });
      log('[player] subtitles failed', error);
    }
  }
  function selectSubtitle(index: number | null): void {
    const playing = now();
    if (!playing) return;
    const plan = playing.plan;
    const subtitle = index === null ? null : (plan.subtitles.find((s) => s.index === index) ?? null);
    if (index !== null && subtitle === null) return;
    if (engineTracks()) {
      engine.tracks!.selectSubtitle(subtitle ? { index: subtitle.index, url: subtitle.url, label: subtitle.label, language: subtitle.language } : null);
      setPlayerState({ cues: null });
      recordPlan({ subtitleIndex: index });
      report('SubtitleTrackChange');
      return;
    }
    if (subtitle === null) {
      setPlayerState({ cues: null });
      if (plan.burnedSubtitle) void reload({ subtitleIndex: null });
      else recordPlan({ subtitleIndex: null });
      report('SubtitleTrackChange');
      return;
    }
    if (subtitle.isText && (subtitle.url !== null || plan.burnedSubtitle)) {
      if (plan.burnedSubtitle) void reload({ subtitleIndex: index });
      else recordPlan({ subtitleIndex: index });
      if (subtitle.url !== null) void loadCues(subtitle);
      report('SubtitleTrackChange');
      return;
    }
    setPlayerState({ cues: null });
    void reload({ subtitleIndex: index }).then(() => {
      const after = now()?.plan.subtitles.find((s) => s.index === index);
      if (after?.isText) void loadCues(after);
    });
    report('SubtitleTrackChange');
  }

  function setQuality(bitrate: number): void {
    const playing = now();
    if (!playing || playing.bitrateChoice === bitrate) return;
    void reload({ quality: bitrate });
  }

  // ---- The end --------------------------------------------------------------------------------

  async function playNext(): Promise<void> {
    const playing = now();
    if (!playing?.next) return;
    const next = playing.next;
    const queue = playing.queue[0]?.Id === next.Id ? playing.queue.slice(1) : [];
    return play({ item: next, queue, startTicks: 0 });
  }

  async function stop(): Promise<void> {
    ++loadId;
    const done = finish();
    lastRequest = null;
    lastLoad = null;
    setPlayerState({ ...initialPlayerState });
    await done;
  }

  function ended(): void {
    const playing = now();
    if (playing?.next && deps.autoplayNext() && !controlGate.active) {
      void playNext();
      return;
    }
    setPlayerState({ status: 'ended', playing: false });
    if (!controlGate.active) void stop();
  }

  /** A plan from an address the account has since left: reload it once from the current one. */
  function recover(): boolean {
    const playing = now();
    const account = deps.account();
    if (!playing || !account || playing.plan.isLocal || playing.plan.fromPeer) return false;
    const url = playing.plan.url;
    if (url.startsWith(`${account.baseUrl.replace(/\/+$/, '')}/`) || retriedUrls.has(url)) return false;
    retriedUrls.add(url);
    void reload();
    return true;
  }

  function onEngine(event: EngineEvent): void {
    const state = playerState();
    if (state.now === null) return;
    switch (event.type) {
      case 'status':
        if (event.status === 'error') {
          if (recover()) return;
          setPlayerState({ status: 'error', error: event.error || VIDEO_FAILED, playing: false });
          const r = reporter;
          reporter = null;
          if (r) {
            const done = r.stop({ positionTicks: secondsToTicks(position()) });
            stopping = stopping.then(() => done);
          }
        } else if (event.status === 'loading') {
          setPlayerState({ status: state.status === 'loading' ? 'loading' : 'buffering' });
        } else {
          setPlayerState({ status: 'ready' });
        }
        return;
      case 'playing':
        if (event.playing === state.playing) return;
        setPlayerState({ playing: event.playing });
        report(event.playing ? 'Unpause' : 'Pause');
        return;
      case 'time':
        setPlayerState({ position: event.position, buffered: event.buffered });
        return;
      case 'duration':
        if (event.duration > 0) setPlayerState({ duration: event.duration });
        return;
      case 'rate':
        setPlayerState({ rate: event.rate });
        return;
      case 'muted':
        setPlayerState({ muted: event.muted });
        return;
      case 'pip':
        setPlayerState({ pip: event.active });
        return;
      case 'ended':
        ended();
        return;
      case 'remote':
        if (event.command === 'next' && state.now.next) void playNext();
        return;
    }
  }

  engine.subscribe(onEngine);
  deps.onBackground?.(() => report('Background'));

  return {
    play,
    playSource,
    reload,
    retry,
    togglePlay: () => (playerState().playing ? pause() : resume()),
    pause,
    resume,
    seekTo,
    skip: (seconds) => seekTo(position() + seconds),
    setRate,
    toggleMuted: () => {
      const muted = !playerState().muted;
      engine.setMuted(muted);
      setPlayerState({ muted });
    },
    startPip: () => engine.startPip(),
    toggleFullscreen: (element) => engine.toggleFullscreen(element),
    direct: {
      play: () => engine.play(),
      pause: () => engine.pause(),
      seek: (seconds) => {
        engine.seekTo(Math.max(0, seconds));
        setPlayerState({ position: Math.max(0, seconds) });
      },
      rate: (rate) => {
        engine.setRate(rate);
        setPlayerState({ rate });
      },
      get position() {
        return position();
      },
    },
    selectAudio,
    selectSubtitle,
    setQuality,
    playNext,
    refreshLists: () => {
      report('TimeUpdate');
      const itemId = now()?.item.Id;
      if (itemId) later(() => deps.refreshLists?.(itemId), REFRESH_DELAY_MS);
    },
    stop,
    get pipSupported() {
      return engine.pipSupported;
    },
    settled: () => stopping,
  };
}
