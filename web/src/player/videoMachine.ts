// What the video session decides, apart from everything it touches. One pure step takes the
// session's state (with the player store and what the runner sees around it at that moment) and
// an event (a command, an engine event, the answer of a server call), and answers the next state
// with the effects to perform as plain data. The runner (videoSession.ts) performs them and hands every answer back
// as another event, tagged with the load id it was asked for, so an answer that a newer play,
// reload or stop has overtaken changes nothing.
import type { BaseItemDto, MediaSegmentDto, PlaybackInfoResponse } from '@jellyfin/sdk/lib/generated-client/models';

import { describeError } from '@/api/client';
import { sameServerId } from '@/api/serverId';
import type { DownloadRecord } from '@/media/records';

import { parseVtt } from '@/playback/cues';
import { initialPlayerState, type NowPlaying, type PlayerState } from '@/playback/playerStore';
import { secondsToTicks, ticksToSecondsExact, type ProgressEvent, type ReportSession } from '@/playback/progress';
import { audioSwitchNeedsStream, pickSource, planStream, type PlaybackInfoRequest, type StreamPlan, type SubtitleOption } from '@/playback/streamPlan';
import { normalizeSegments, pickTrickplay } from '@/playback/timeline';
import { NOTHING_TO_PLAY, REFRESH_DELAY_MS, type PlaybackAccount, type PlayRequest } from '@/playback/session';
import { VIDEO_FAILED, type EngineEvent, type LoadRequest, type SubtitleChoice } from '@/playback/videoEngine';

import { downloadPlan, landscapeArtwork, sourceItem, sourcePlan, videoLoad, videoNow } from './videoLoads';

export const SIGN_IN_TO_PLAY = 'Sign in to play.';
export const DOWNLOAD_MISSING = 'The downloaded file is missing. Download it again.';
export const NO_PLAYABLE_VERSION = 'The server has no playable version of this item.';
export const LOCAL_REFRESH_TIMEOUT_MS = 3000;
const SEEK_END_MARGIN = 0.5;
const NO_BITRATE_LIMIT = 200_000_000;

/** A failure whose message is the text the player shows as it is. */
export class PlayError extends Error {}

/** The text the player shows for a failure. */
export function failureText(error: unknown): string {
  if (error instanceof PlayError) return error.message;
  return describeError(error).title;
}

// ---- The state ------------------------------------------------------------------------------

/** The account as the decisions need it; its API client stays with the runner. */
export type AccountFacts = Omit<PlaybackAccount, 'api'>;

export interface ReloadChoices {
  audioIndex?: number;
  subtitleIndex?: number | null;
  quality?: number | null;
  forceStream?: boolean;
}

/** What one stream load asks the server for; a reload starts again from the last one. */
export interface StreamLoad {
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

/** A downloaded file of the requested item, as the runner found it. */
export interface FoundDownload {
  record: DownloadRecord;
  /** Null when the file is gone. */
  fileUrl: string | null;
  /** The local address of each saved subtitle file, by its file name. */
  subtitleUrls: Record<string, string>;
  /** A position in ticks waiting in the played-state outbox for the item. */
  waitingTicks: number | null;
}

/** The answer a play or reload waits for, with what it goes on with once the answer comes. */
export type Waiting =
  | { for: 'download'; request: PlayRequest }
  | { for: 'playable'; request: PlayRequest }
  | { for: 'item'; request: PlayRequest; playable: BaseItemDto }
  | { for: 'freshItem'; request: PlayRequest; download: FoundDownload; item: BaseItemDto; foreign: boolean; online: boolean }
  | {
      for: 'playbackInfo';
      load: StreamLoad;
      account: AccountFacts;
      /** What played when the load was asked for; the same item keeps its segments and next. */
      previous: NowPlaying | null;
      maxBitrate: number;
      /** A subtitle whose cues are to be loaded once the new stream is in, when it is text. */
      cuesFor: number | null;
    };

/** A new item's segments and next episode are on their way; its default subtitle comes with them. */
export interface Extras {
  itemId: string;
  defaultSubtitle: SubtitleOption | null;
}

/** What the runner sees around the session when an event comes; the step reads nothing else. */
export interface Outside {
  account: AccountFacts | null;
  /** The engine's position in seconds; 0 while it knows none, when the last reported one counts. */
  enginePosition: number;
  /** The engine switches audio and subtitle tracks inside the playing file. */
  engineTracks: boolean;
  /** A shared-watching service holds the control gate and decides what comes next. */
  gated: boolean;
  autoplayNext: boolean;
  /** The playback settings' maximum bitrate; 0 means no limit. */
  maxBitrate: number;
  online: boolean;
}

export interface VideoState {
  /** The player store as the event finds it; the audio session and the screens write it too. */
  player: PlayerState;
  outside: Outside;
  /** Every play, reload and stop takes the next one; answers for an older one are dropped. */
  loadId: number;
  /** What was asked to play last, to try again. */
  request: PlayRequest | null;
  /** The stream load in use, which a reload changes. */
  load: StreamLoad | null;
  waiting: Waiting | null;
  extras: Extras | null;
  /** Stream addresses already reloaded once from the account's current address. */
  retried: readonly string[];
  /** A playback's reports have started and its stopped report has not been sent. */
  reporting: boolean;
}

/** The part of the state the session keeps; the runner reads the store and the outside afresh for each event. */
export type OwnVideoState = Omit<VideoState, 'player' | 'outside'>;

export const initialOwnVideoState: OwnVideoState = Object.freeze({
  loadId: 0,
  request: null,
  load: null,
  waiting: null,
  extras: null,
  retried: [],
  reporting: false,
});

// ---- Events and effects ---------------------------------------------------------------------

export type VideoEvent =
  | { type: 'play'; request: PlayRequest }
  /** An address already found trustworthy. */
  | { type: 'playSource'; uri: string; target: BaseItemDto | DownloadRecord; startSeconds: number; autoplay: boolean }
  | { type: 'reload'; choices: ReloadChoices }
  | { type: 'retry' }
  /** Play, pause, seek and rate come here once the control gate has let them through. */
  | { type: 'resume' }
  | { type: 'pause' }
  | { type: 'seek'; position: number; report: boolean }
  | { type: 'rate'; rate: number }
  | { type: 'toggleMuted' }
  | { type: 'selectAudio'; index: number }
  | { type: 'selectSubtitle'; index: number | null }
  /** Null goes back to the playback settings' quality. */
  | { type: 'setQuality'; bitrate: number | null }
  | { type: 'playNext' }
  | { type: 'refreshLists' }
  | { type: 'stop' }
  | { type: 'background' }
  | { type: 'engine'; event: EngineEvent }
  | { type: 'downloadFound'; id: number; download: FoundDownload | null }
  | { type: 'playableResolved'; id: number; playable: BaseItemDto | null }
  | { type: 'itemFetched'; id: number; item: BaseItemDto }
  /** The downloaded item asked of the server again; null when it did not answer in time. */
  | { type: 'freshItem'; id: number; item: BaseItemDto | null; waitingTicks: number | null }
  | { type: 'playbackInfo'; id: number; info: PlaybackInfoResponse }
  | { type: 'failed'; id: number; error: unknown }
  | { type: 'extras'; id: number; segments: readonly MediaSegmentDto[]; next: BaseItemDto | null }
  | { type: 'cues'; index: number; text: string | null }
  | { type: 'cuesFailed'; error: unknown };

export type EngineCall =
  | { call: 'load'; request: LoadRequest }
  | { call: 'unload' }
  | { call: 'play' }
  | { call: 'pause' }
  | { call: 'seekTo'; seconds: number }
  | { call: 'setRate'; rate: number }
  | { call: 'setMuted'; muted: boolean }
  | { call: 'selectAudio'; index: number }
  | { call: 'selectSubtitle'; choice: SubtitleChoice | null };

/** The playback information request without the account's user and the engine's profile, which the runner adds. */
export type PlaybackAsk = Omit<PlaybackInfoRequest, 'userId' | 'profile'>;

export type VideoEffect =
  | { type: 'player'; changes: Partial<PlayerState> }
  | ({ type: 'engine' } & EngineCall)
  | { type: 'findDownload'; id: number; item: BaseItemDto }
  | { type: 'resolvePlayable'; id: number; item: BaseItemDto }
  | { type: 'fetchItem'; id: number; itemId: string }
  /** Answers null after `timeoutMs`, or when the server fails. */
  | { type: 'refreshItem'; id: number; itemId: string; timeoutMs: number }
  | { type: 'fetchPlaybackInfo'; id: number; itemId: string; ask: PlaybackAsk }
  | { type: 'fetchExtras'; id: number; item: BaseItemDto; segments: boolean; nextEpisode: boolean }
  | { type: 'fetchCues'; index: number; url: string; local: boolean }
  /** `outboxOnly` keeps positions in the outbox and tells no server. */
  | { type: 'reportStart'; to: 'server' | 'outboxOnly'; session: ReportSession; plan: StreamPlan }
  | { type: 'report'; event: ProgressEvent }
  /** `refresh`: the item whose server lists are asked again once the report has gone. */
  | { type: 'reportStop'; positionTicks: number; paused?: true; refresh?: string }
  | { type: 'refreshLists'; itemId: string; delayMs: number }
  | { type: 'log'; message: string; error: unknown };

export interface VideoStepResult {
  state: VideoState;
  effects: VideoEffect[];
}

// ---- The step -------------------------------------------------------------------------------

/** Where a seek to `seconds` lands: never before 0, nor later than just before a known end. */
export function seekTarget(seconds: number, duration: number): number {
  const wanted = Number.isFinite(seconds) ? seconds : 0;
  return duration > 0 ? Math.max(0, Math.min(wanted, duration - SEEK_END_MARGIN)) : Math.max(0, wanted);
}

/** One event's work: the state as it changes and the effects in the order they are to happen. */
class Turn {
  readonly effects: VideoEffect[] = [];

  constructor(public state: VideoState) {}

  get player(): PlayerState {
    return this.state.player;
  }

  get outside(): Outside {
    return this.state.outside;
  }

  get now(): NowPlaying | null {
    return this.state.player.now;
  }

  /** The engine's position, else the last one it reported. */
  get position(): number {
    return this.outside.enginePosition > 0 ? this.outside.enginePosition : this.player.position;
  }

  /** Whether track switches happen in the engine rather than by a new stream. */
  get engineTracks(): boolean {
    return this.outside.engineTracks && this.now?.plan.playMethod === 'DirectPlay';
  }

  keep(changes: Partial<VideoState>): void {
    this.state = { ...this.state, ...changes };
  }

  /** The store changes in the order of the effects, since a report takes what the store holds when it is sent. */
  show(changes: Partial<PlayerState>): void {
    this.state = { ...this.state, player: { ...this.state.player, ...changes } };
    this.effects.push({ type: 'player', changes });
  }

  engine(call: EngineCall): void {
    this.effects.push({ type: 'engine', ...call });
  }

  do(effect: VideoEffect): void {
    this.effects.push(effect);
  }

  stale(id: number): boolean {
    return id !== this.state.loadId;
  }

  /** The waiting step for an answer to `id`, when the answer is still wanted. */
  waitingFor<K extends Waiting['for']>(id: number, what: K): Extract<Waiting, { for: K }> | null {
    const waiting = this.state.waiting;
    return !this.stale(id) && waiting?.for === what ? (waiting as Extract<Waiting, { for: K }>) : null;
  }
}

function fail(t: Turn, text: string): void {
  t.keep({ waiting: null });
  t.show({ status: 'error', error: text, playing: false });
}

function report(t: Turn, event: ProgressEvent): void {
  if (t.state.reporting) t.do({ type: 'report', event });
}

function startReports(t: Turn, to: 'server' | 'outboxOnly', itemId: string, plan: StreamPlan): void {
  t.keep({ reporting: true });
  t.do({
    type: 'reportStart',
    to,
    session: { itemId, mediaSourceId: plan.mediaSourceId, playSessionId: plan.playSessionId, playMethod: plan.playMethod, canSeek: true },
    plan,
  });
}

/** The stopped report, once per playback. */
function stopReports(t: Turn, positionTicks: number, final?: { refresh: string | null }): void {
  if (!t.state.reporting) return;
  t.keep({ reporting: false });
  if (final === undefined) t.do({ type: 'reportStop', positionTicks });
  else t.do({ type: 'reportStop', positionTicks, paused: true, ...(final.refresh ? { refresh: final.refresh } : {}) });
}

function applyRate(t: Turn): void {
  if (t.player.rate !== 1) t.engine({ call: 'setRate', rate: t.player.rate });
}

/** Ends what plays: the engine lets go, then the stopped report at the last position, then fresh server lists. */
function finish(t: Turn): void {
  const itemId = t.now?.item.Id ?? null;
  const at = t.position;
  t.engine({ call: 'unload' });
  stopReports(t, secondsToTicks(at), { refresh: itemId });
}

function begin(t: Turn, request: PlayRequest | null): void {
  t.keep({ loadId: t.state.loadId + 1 });
  finish(t);
  t.keep({ request, load: null, waiting: null, extras: null });
  t.show({ ...initialPlayerState, status: 'loading', presentation: 'full' });
}

// ---- Loading ----------------------------------------------------------------------------------

function play(t: Turn, request: PlayRequest): void {
  begin(t, request);
  t.keep({ waiting: { for: 'download', request } });
  t.do({ type: 'findDownload', id: t.state.loadId, item: request.item });
}

function downloadFound(t: Turn, id: number, download: FoundDownload | null): void {
  const waiting = t.waitingFor(id, 'download');
  if (waiting === null) return;
  if (download !== null) return playLocal(t, waiting.request, download);
  if (t.outside.account === null) return fail(t, SIGN_IN_TO_PLAY);
  t.keep({ waiting: { for: 'playable', request: waiting.request } });
  t.do({ type: 'resolvePlayable', id, item: waiting.request.item });
}

function playableResolved(t: Turn, id: number, playable: BaseItemDto | null): void {
  const waiting = t.waitingFor(id, 'playable');
  if (waiting === null) return;
  if (!playable?.Id) return fail(t, NOTHING_TO_PLAY);
  t.keep({ waiting: { for: 'item', request: waiting.request, playable } });
  t.do({ type: 'fetchItem', id, itemId: playable.Id });
}

function itemFetched(t: Turn, id: number, item: BaseItemDto): void {
  const waiting = t.waitingFor(id, 'item');
  if (waiting === null) return;
  const { request, playable } = waiting;
  // A series or season resolves to an episode: its own saved position counts, not the fetched item's.
  const saved = playable.Id === request.item.Id ? item.UserData?.PlaybackPositionTicks : playable.UserData?.PlaybackPositionTicks;
  const startTicks = request.startTicks ?? saved ?? 0;
  loadStream(t, {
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
}

function loadStream(t: Turn, load: StreamLoad, cuesFor: number | null = null): void {
  const account = t.outside.account;
  if (account === null) return fail(t, SIGN_IN_TO_PLAY);
  const limit = load.quality ?? t.outside.maxBitrate;
  const maxBitrate = limit > 0 ? limit : NO_BITRATE_LIMIT;
  const previous = t.now;
  const itemId = load.item.Id ?? '';
  const same = previous !== null && previous.item.Id === itemId;
  t.keep({ waiting: { for: 'playbackInfo', load, account, previous, maxBitrate, cuesFor } });
  t.do({
    type: 'fetchPlaybackInfo',
    id: t.state.loadId,
    itemId,
    ask: {
      maxBitrate,
      startTicks: secondsToTicks(load.startSeconds),
      mediaSourceId: same ? previous.plan.mediaSourceId : null,
      audioIndex: load.audioIndex,
      subtitleIndex: load.subtitleIndex,
      forceStream: load.forceStream,
    },
  });
}

function playbackInfo(t: Turn, id: number, info: PlaybackInfoResponse): void {
  const waiting = t.waitingFor(id, 'playbackInfo');
  if (waiting === null) return;
  const { load, account, previous, maxBitrate } = waiting;
  const itemId = load.item.Id ?? '';
  const same = previous !== null && previous.item.Id === itemId;
  const source = pickSource(info.MediaSources, same ? previous.plan.mediaSourceId : null);
  if (source === null) return fail(t, NO_PLAYABLE_VERSION);
  let plan: StreamPlan;
  try {
    const server = { baseUrl: account.baseUrl, token: account.token, deviceId: account.deviceId };
    plan = planStream(server, itemId, source, info.PlaySessionId ?? null, { audioIndex: load.audioIndex, subtitleIndex: load.subtitleIndex });
  } catch (error) {
    return fail(t, failureText(error));
  }
  const duration = ticksToSecondsExact(load.item.RunTimeTicks ?? source.RunTimeTicks) || t.player.duration;
  const now = videoNow(load.item, plan, duration, {
    queue: load.queue,
    segments: same ? previous.segments : [],
    trickplay: pickTrickplay(load.item.Trickplay as never, plan.mediaSourceId),
    bitrateChoice: load.quality,
    bitrate: maxBitrate,
    next: same ? previous.next : (load.queue[0] ?? null),
  });
  t.keep({ load, waiting: null });
  t.show({ now, status: 'loading', error: null, position: load.startSeconds, duration, cues: same ? t.player.cues : null });
  t.engine({
    call: 'load',
    request: videoLoad(load.item, plan, load.startSeconds, load.autoplay, {
      artworkUri: landscapeArtwork(account, load.item),
      audioIndex: plan.audioIndex,
      streams: { audio: plan.audio.map((a) => a.index), subtitles: plan.subtitles.filter((s) => !s.isExternal).map((s) => s.index) },
    }),
  });
  applyRate(t);
  startReports(t, 'server', itemId, plan);
  if (!same) {
    const fallback = plan.subtitles.find((s) => s.isDefault) ?? null;
    t.keep({ extras: { itemId, defaultSubtitle: load.subtitleChosen ? null : fallback } });
    t.do({ type: 'fetchExtras', id, item: load.item, segments: source.HasSegments !== false, nextEpisode: load.item.Type === 'Episode' && load.queue.length === 0 });
  }
  if (waiting.cuesFor !== null) {
    const chosen = plan.subtitles.find((s) => s.index === waiting.cuesFor);
    if (chosen?.isText) loadCues(t, chosen);
  }
}

function extras(t: Turn, id: number, segments: readonly MediaSegmentDto[], following: BaseItemDto | null): void {
  const expected = t.state.extras;
  const current = t.now;
  if (t.stale(id) || expected === null || current === null || current.item.Id !== expected.itemId) return;
  t.keep({ extras: null });
  t.show({ now: { ...current, segments: normalizeSegments(segments), next: following ?? current.next } });
  const fallback = expected.defaultSubtitle;
  if (fallback && (fallback.isText || t.engineTracks)) selectSubtitle(t, fallback.index);
}

function playLocal(t: Turn, request: PlayRequest, download: FoundDownload): void {
  const record = download.record;
  const account = t.outside.account;
  // A record that names no server was made for the signed-in one; ids may differ in form only.
  const foreign = account === null || (record.serverId !== '' && !sameServerId(record.serverId, account.serverId));
  const online = t.outside.online;
  const item: BaseItemDto = { ...record.item, Id: record.itemId };
  if (online && !foreign) {
    t.keep({ waiting: { for: 'freshItem', request, download, item, foreign, online } });
    t.do({ type: 'refreshItem', id: t.state.loadId, itemId: record.itemId, timeoutMs: LOCAL_REFRESH_TIMEOUT_MS });
    return;
  }
  playLocalFile(t, request, download, item, { refreshed: false, foreign, online, waitingTicks: download.waitingTicks });
}

function freshItem(t: Turn, id: number, fresh: BaseItemDto | null, waitingTicks: number | null): void {
  const waiting = t.waitingFor(id, 'freshItem');
  if (waiting === null) return;
  const { request, download, foreign, online } = waiting;
  const item = fresh ? { ...waiting.item, UserData: fresh.UserData, Chapters: fresh.Chapters, Trickplay: fresh.Trickplay } : waiting.item;
  playLocalFile(t, request, download, item, { refreshed: fresh !== null, foreign, online, waitingTicks });
}

function playLocalFile(
  t: Turn,
  request: PlayRequest,
  download: FoundDownload,
  item: BaseItemDto,
  how: { refreshed: boolean; foreign: boolean; online: boolean; waitingTicks: number | null },
): void {
  if (download.fileUrl === null) return fail(t, DOWNLOAD_MISSING);
  const record = download.record;
  const plan = downloadPlan(record, item, download.fileUrl, download.subtitleUrls);
  // A position still waiting to reach the server is newer than the record's, unless the server just answered.
  const waiting = how.refreshed ? null : how.waitingTicks;
  const startSeconds = ticksToSecondsExact(request.startTicks ?? waiting ?? item.UserData?.PlaybackPositionTicks ?? 0);
  const queue = request.queue ?? [];
  const duration = ticksToSecondsExact(item.RunTimeTicks);
  t.keep({ waiting: null });
  // Trickplay images come from the account's server: none offline, none for another server's download.
  const trickplay = how.online && !how.foreign ? pickTrickplay(item.Trickplay as never, plan.mediaSourceId) : null;
  t.show({ now: videoNow(item, plan, duration, { queue, trickplay, next: queue[0] ?? null }), status: 'loading', position: startSeconds, duration });
  t.engine({ call: 'load', request: videoLoad(item, plan, startSeconds, request.autoplay ?? true, { audioIndex: plan.audioIndex }) });
  applyRate(t);
  startReports(t, how.foreign ? 'outboxOnly' : 'server', record.itemId, plan);
  const fallback = plan.subtitles.find((s) => s.isDefault);
  if (fallback) selectSubtitle(t, fallback.index);
}

function playSource(t: Turn, uri: string, target: BaseItemDto | DownloadRecord, startSeconds: number, autoplay: boolean): void {
  const account = t.outside.account;
  const item = sourceItem(target);
  const itemId = item.Id ?? '';
  begin(t, null);
  const plan = sourcePlan(uri, itemId, account);
  const duration = ticksToSecondsExact(item.RunTimeTicks);
  t.show({ now: videoNow(item, plan, duration), status: 'loading', position: startSeconds, duration });
  t.engine({ call: 'load', request: videoLoad(item, plan, startSeconds, autoplay) });
  if (account !== null && itemId !== '') startReports(t, 'server', itemId, plan);
}

function reload(t: Turn, choices: ReloadChoices, cuesFor: number | null = null): void {
  const current = t.now;
  if (current?.plan.isLocal) {
    // A file has no other versions to ask for; after a failure it is played again where it stopped.
    if (t.player.status !== 'error' || t.state.request === null) return;
    return play(t, { ...t.state.request, startTicks: secondsToTicks(t.position) });
  }
  const last = t.state.load;
  if (current === null || last === null) return;
  t.keep({ loadId: t.state.loadId + 1, extras: null });
  const at = t.position;
  stopReports(t, secondsToTicks(at));
  const plan = current.plan;
  const load: StreamLoad = {
    ...last,
    item: current.item,
    queue: current.queue,
    startSeconds: at,
    autoplay: t.player.playing || t.player.status === 'loading',
    audioIndex: choices.audioIndex ?? plan.audioIndex,
    subtitleIndex: choices.subtitleIndex !== undefined ? choices.subtitleIndex : plan.subtitleIndex,
    quality: choices.quality !== undefined ? choices.quality : current.bitrateChoice,
    forceStream: choices.forceStream ?? last.forceStream,
    subtitleChosen: true,
  };
  t.show({ status: 'loading', error: null });
  loadStream(t, load, cuesFor);
}

function retry(t: Turn): void {
  if (t.now !== null) return reload(t, {});
  if (t.state.request !== null) play(t, t.state.request);
}

// ---- Tracks ---------------------------------------------------------------------------------

function recordPlan(t: Turn, changes: Partial<StreamPlan>): void {
  const current = t.now;
  if (current) t.show({ now: { ...current, plan: { ...current.plan, ...changes } } });
}

function selectAudio(t: Turn, index: number): void {
  const current = t.now;
  if (!current || current.plan.audioIndex === index) return;
  if (t.engineTracks) {
    t.engine({ call: 'selectAudio', index });
    recordPlan(t, { audioIndex: index });
    report(t, 'AudioTrackChange');
    return;
  }
  const fallback = current.plan.audio.find((a) => a.isDefault) ?? current.plan.audio[0];
  const forceStream = audioSwitchNeedsStream(current.plan, index) && current.plan.playMethod !== 'Transcode' && fallback?.index !== index;
  reload(t, { audioIndex: index, forceStream: forceStream || undefined });
  // After a reload this reaches no one: the new stream's reports have not started yet.
  report(t, 'AudioTrackChange');
}

function loadCues(t: Turn, subtitle: SubtitleOption): void {
  if (subtitle.url === null) return;
  t.do({ type: 'fetchCues', index: subtitle.index, url: subtitle.url, local: t.now?.plan.isLocal === true });
}

function selectSubtitle(t: Turn, index: number | null): void {
  const playing = t.now;
  if (!playing) return;
  const plan = playing.plan;
  const subtitle = index === null ? null : (plan.subtitles.find((s) => s.index === index) ?? null);
  if (index !== null && subtitle === null) return;
  if (t.engineTracks) {
    t.engine({ call: 'selectSubtitle', choice: subtitle ? { index: subtitle.index, url: subtitle.url, label: subtitle.label, language: subtitle.language } : null });
    t.show({ cues: null });
    recordPlan(t, { subtitleIndex: index });
    report(t, 'SubtitleTrackChange');
    return;
  }
  if (subtitle === null) {
    t.show({ cues: null });
    if (plan.burnedSubtitle) reload(t, { subtitleIndex: null });
    else recordPlan(t, { subtitleIndex: null });
    report(t, 'SubtitleTrackChange');
    return;
  }
  // The page draws a text subtitle it can fetch; a burned one has to leave the picture first.
  if (subtitle.isText && (subtitle.url !== null || plan.burnedSubtitle)) {
    if (plan.burnedSubtitle) reload(t, { subtitleIndex: index });
    else recordPlan(t, { subtitleIndex: index });
    loadCues(t, subtitle);
    report(t, 'SubtitleTrackChange');
    return;
  }
  t.show({ cues: null });
  reload(t, { subtitleIndex: index }, index);
  report(t, 'SubtitleTrackChange');
}

function cues(t: Turn, index: number, text: string | null): void {
  if (t.now?.plan.subtitleIndex !== index) return;
  t.show({ cues: text === null ? null : parseVtt(text) });
}

function setQuality(t: Turn, bitrate: number | null): void {
  const playing = t.now;
  // The quality in use is asked for again only when it changes; a stream does not restart for nothing.
  if (!playing || playing.bitrateChoice === bitrate) return;
  reload(t, { quality: bitrate });
}

// ---- The end --------------------------------------------------------------------------------

function playNext(t: Turn): void {
  const playing = t.now;
  if (!playing?.next) return;
  const next = playing.next;
  const queue = playing.queue[0]?.Id === next.Id ? playing.queue.slice(1) : [];
  play(t, { item: next, queue, startTicks: 0 });
}

function stop(t: Turn): void {
  t.keep({ loadId: t.state.loadId + 1 });
  finish(t);
  t.keep({ request: null, load: null, waiting: null, extras: null });
  t.show({ ...initialPlayerState });
}

function ended(t: Turn): void {
  // While a shared-watching service holds the gate, it decides what follows the end.
  if (t.now?.next && t.outside.autoplayNext && !t.outside.gated) return playNext(t);
  t.show({ status: 'ended', playing: false });
  if (!t.outside.gated) stop(t);
}

/** A plan made on an address the account has since left is reloaded once from the current one. */
function recover(t: Turn): boolean {
  const playing = t.now;
  const account = t.outside.account;
  if (!playing || !account || playing.plan.isLocal || playing.plan.fromPeer) return false;
  const url = playing.plan.url;
  if (url.startsWith(`${account.baseUrl.replace(/\/+$/, '')}/`) || t.state.retried.includes(url)) return false;
  t.keep({ retried: [...t.state.retried, url] });
  reload(t, {});
  return true;
}

function onEngine(t: Turn, event: EngineEvent): void {
  const player = t.player;
  if (player.now === null) return;
  switch (event.type) {
    case 'status':
      if (event.status === 'error') {
        if (recover(t)) return;
        t.show({ status: 'error', error: event.error || VIDEO_FAILED, playing: false });
        stopReports(t, secondsToTicks(t.position));
      } else if (event.status === 'loading') {
        t.show({ status: player.status === 'loading' ? 'loading' : 'buffering' });
      } else {
        t.show({ status: 'ready' });
      }
      return;
    case 'playing':
      if (event.playing === player.playing) return;
      t.show({ playing: event.playing });
      report(t, event.playing ? 'Unpause' : 'Pause');
      return;
    case 'time':
      t.show({ position: event.position, buffered: event.buffered });
      return;
    case 'duration':
      if (event.duration > 0) t.show({ duration: event.duration });
      return;
    case 'rate':
      t.show({ rate: event.rate });
      return;
    case 'muted':
      t.show({ muted: event.muted });
      return;
    case 'pip':
      t.show({ pip: event.active });
      return;
    case 'ended':
      ended(t);
      return;
    case 'remote':
      // A video has no previous item to go back to.
      if (event.command === 'next' && player.now.next) playNext(t);
      return;
  }
}

type Handlers = { [K in VideoEvent['type']]: (t: Turn, event: Extract<VideoEvent, { type: K }>) => void };

const handlers: Handlers = {
  play: (t, e) => play(t, e.request),
  playSource: (t, e) => playSource(t, e.uri, e.target, e.startSeconds, e.autoplay),
  reload: (t, e) => reload(t, e.choices),
  retry: (t) => retry(t),
  resume: (t) => t.engine({ call: 'play' }),
  pause: (t) => t.engine({ call: 'pause' }),
  seek(t, e) {
    t.engine({ call: 'seekTo', seconds: e.position });
    t.show({ position: e.position });
    if (e.report) report(t, 'Seek');
  },
  rate(t, e) {
    t.engine({ call: 'setRate', rate: e.rate });
    t.show({ rate: e.rate });
  },
  toggleMuted(t) {
    const muted = !t.player.muted;
    t.engine({ call: 'setMuted', muted });
    t.show({ muted });
  },
  selectAudio: (t, e) => selectAudio(t, e.index),
  selectSubtitle: (t, e) => selectSubtitle(t, e.index),
  setQuality: (t, e) => setQuality(t, e.bitrate),
  playNext: (t) => playNext(t),
  refreshLists(t) {
    report(t, 'TimeUpdate');
    const itemId = t.now?.item.Id;
    if (itemId) t.do({ type: 'refreshLists', itemId, delayMs: REFRESH_DELAY_MS });
  },
  stop: (t) => stop(t),
  background: (t) => report(t, 'Background'),
  engine: (t, e) => onEngine(t, e.event),
  downloadFound: (t, e) => downloadFound(t, e.id, e.download),
  playableResolved: (t, e) => playableResolved(t, e.id, e.playable),
  itemFetched: (t, e) => itemFetched(t, e.id, e.item),
  freshItem: (t, e) => freshItem(t, e.id, e.item, e.waitingTicks),
  playbackInfo: (t, e) => playbackInfo(t, e.id, e.info),
  failed(t, e) {
    if (!t.stale(e.id)) fail(t, failureText(e.error));
  },
  extras: (t, e) => extras(t, e.id, e.segments, e.next),
  cues: (t, e) => cues(t, e.index, e.text),
  cuesFailed(t, e) {
    t.show({ cues: null });
    t.do({ type: 'log', message: '[player] subtitles failed', error: e.error });
  },
};

/** The session's one step: the state after `event`, and what is to be done about it, in order. */
export function videoStep(state: VideoState, event: VideoEvent): VideoStepResult {
  const t = new Turn(state);
  (handlers[event.type] as (t: Turn, event: VideoEvent) => void)(t, event);
  return { state: t.state, effects: t.effects };
}
