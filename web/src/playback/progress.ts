// Playback reports: while anything plays the server hears of it (start, progress every 10 s and
// on each change, stopped), so its resume points and played states follow this device.
import type { Api } from '@jellyfin/sdk';
import type { PlaybackProgressInfo } from '@jellyfin/sdk/lib/generated-client/models';

import { reportPlaybackProgress, reportPlaybackStart, reportPlaybackStopped } from '@/api/calls';

export const TICKS_PER_SECOND = 10_000_000;
export const PROGRESS_INTERVAL_MS = 10_000;

export const secondsToTicks = (seconds: number): number => Math.max(0, Math.round((Number.isFinite(seconds) ? seconds : 0) * TICKS_PER_SECOND));
export const ticksToSecondsExact = (ticks: number | null | undefined): number => (typeof ticks === 'number' && Number.isFinite(ticks) && ticks !== 0 ? ticks / TICKS_PER_SECOND : 0);

export type PlayMethod = 'DirectPlay' | 'DirectStream' | 'Transcode';

export type ProgressEvent = 'TimeUpdate' | 'Pause' | 'Unpause' | 'Seek' | 'AudioTrackChange' | 'SubtitleTrackChange' | 'Background';

export interface ReportSession {
  itemId: string;
  mediaSourceId: string;
  playSessionId: string | null;
  playMethod: PlayMethod;
  canSeek: boolean;
}

export interface Snapshot {
  positionTicks: number;
  isPaused: boolean;
  isMuted: boolean;
  playbackRate: number;
  audioStreamIndex: number | null;
  subtitleStreamIndex: number | null;
}

export type ReportRecord = ReportSession & Snapshot;

/** The body Jellyfin takes for a start or progress report. */
export interface ServerReport {
  ItemId: string;
  MediaSourceId: string;
  PlaySessionId: string | null;
  PlayMethod: PlayMethod;
  CanSeek: boolean;
  PositionTicks: number;
  IsPaused: boolean;
  IsMuted: boolean;
  PlaybackRate: number;
  AudioStreamIndex?: number;
  SubtitleStreamIndex: number;
  EventName?: ProgressEvent;
}

export function toServerReport(record: ReportRecord): ServerReport {
  const report: ServerReport = {
    ItemId: record.itemId,
    MediaSourceId: record.mediaSourceId,
    PlaySessionId: record.playSessionId,
    PlayMethod: record.playMethod,
    CanSeek: record.canSeek,
    PositionTicks: record.positionTicks,
    IsPaused: record.isPaused,
    IsMuted: record.isMuted,
    PlaybackRate: record.playbackRate,
    SubtitleStreamIndex: record.subtitleStreamIndex ?? -1,
  };
  if (record.audioStreamIndex !== null && record.audioStreamIndex !== undefined) report.AudioStreamIndex = record.audioStreamIndex;
  return report;
}

export const toStoppedReport = (record: ReportRecord) => ({
  ItemId: record.itemId,
  MediaSourceId: record.mediaSourceId,
  PlaySessionId: record.playSessionId,
  PositionTicks: record.positionTicks,
});

export interface ReportTransport {
  start(record: ReportRecord): Promise<void>;
  progress(record: ReportRecord, event: ProgressEvent): Promise<void>;
  stopped(record: ReportRecord): Promise<void>;
}

/** The three playback reports of the account's server. */
export function serverTransport(api: Api): ReportTransport {
  return {
    start: (record) => reportPlaybackStart(api, toServerReport(record)),
    // The event name and rate are not in the 10.10 schema; its server ignores them and later ones read them.
    progress: (record, event) => reportPlaybackProgress(api, { ...toServerReport(record), EventName: event } as PlaybackProgressInfo),
    stopped: (record) => reportPlaybackStopped(api, toStoppedReport(record)),
  };
}

/**
 * Where reports that fail (or cannot be tried while offline) wait: the played-state outbox wraps
 * a transport for one item. Without one the transport is used as it is.
 */
export type OutboxWrap = (transport: ReportTransport, itemId: string) => ReportTransport;

export const noOutbox: OutboxWrap = (transport) => transport;

export interface ReporterTimer {
  every(ms: number, run: () => void): () => void;
}

export const realTimer: ReporterTimer = {
  every(ms, run) {
    const id = setInterval(run, ms);
    return () => clearInterval(id);
  },
};

export type ReporterState = 'idle' | 'active' | 'stopped';

export class ProgressReporter {
  private state: ReporterState = 'idle';
  private session: ReportSession | null = null;
  private cancelTimer: (() => void) | null = null;
  private chain: Promise<void>;

  /** `after`: the reports of an earlier playback, which the server must hear first. */
  constructor(
    private readonly transport: ReportTransport,
    private readonly snapshot: () => Snapshot,
    private readonly timer: ReporterTimer = realTimer,
    private readonly intervalMs: number = PROGRESS_INTERVAL_MS,
    private readonly onError: (error: unknown) => void = () => {},
    after: Promise<void> = Promise.resolve(),
  ) {
    this.chain = after.catch(() => {});
  }

  current(): ReporterState {
    return this.state;
  }

  start(session: ReportSession): void {
    if (this.state === 'active') return;
    this.session = session;
    this.state = 'active';
    this.send((record) => this.transport.start(record));
    this.cancelTimer = this.timer.every(this.intervalMs, () => this.tick('TimeUpdate'));
  }

  tick(event: ProgressEvent): void {
    if (this.state !== 'active') return;
    this.send((record) => this.transport.progress(record, event));
  }

  /** Sends the stopped report once; answers when every report so far has been sent. */
  stop(extra: Partial<Snapshot> = {}): Promise<void> {
    if (this.state === 'active') {
      this.state = 'stopped';
      this.cancelTimer?.();
      this.cancelTimer = null;
      this.send((record) => this.transport.stopped(record), extra);
    }
    return this.chain;
  }

  // Each report is built when it is its turn and sent after the previous one, so the server
  // receives them in order and one at a time; a failure does not hold up the rest.
  private send(call: (record: ReportRecord) => Promise<void>, extra: Partial<Snapshot> = {}): void {
    const session = this.session!;
    const record = { ...session, ...this.snapshot(), ...extra };
    record.positionTicks = Math.max(0, Math.round(record.positionTicks) || 0);
    this.chain = this.chain.then(() => call(record)).catch((error: unknown) => this.onError(error));
  }
}

/**
 * The reports of one playback after another: a playback's start waits until the stopped report
 * of the one before has gone, so the server never hears two at once or out of order. A session
 * starts each playback here and stops it once; `settled` answers when every stopped report so
 * far has been sent.
 */
export class ReportSequence {
  private reporter: ProgressReporter | null = null;
  private stopping: Promise<void> = Promise.resolve();

  constructor(
    private readonly timer: ReporterTimer = realTimer,
    private readonly onError: (error: unknown) => void = () => {},
  ) {}

  /** A playback's reports have started and its stopped report is still to come. */
  get active(): boolean {
    return this.reporter !== null;
  }

  /** `snapshot` is read for every report of this playback, when it is sent. */
  start(transport: ReportTransport, session: ReportSession, snapshot: () => Snapshot): void {
    const reporter = new ProgressReporter(transport, snapshot, this.timer, PROGRESS_INTERVAL_MS, this.onError, this.stopping);
    this.reporter = reporter;
    reporter.start(session);
  }

  tick(event: ProgressEvent): void {
    this.reporter?.tick(event);
  }

  /**
   * Sends the stopped report of the playback with `extra` over its snapshot, then runs `after`;
   * answers once both are done. With no playback it answers when the last stopped report has gone.
   */
  stop(extra: Partial<Snapshot> = {}, after?: () => void): Promise<void> {
    const reporter = this.reporter;
    this.reporter = null;
    if (reporter === null) return this.stopping;
    const sent = reporter.stop(extra);
    const done = after === undefined ? sent : sent.then(after);
    this.stopping = this.stopping.then(() => done);
    return done;
  }

  settled(): Promise<void> {
    return this.stopping;
  }
}
