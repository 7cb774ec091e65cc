// The download engine: starts, pauses, resumes, stops, lists and forgets the shell's transfers
// and reports their progress. In the desktop program it is a thin layer over the shell's
// download commands and its `download` channel; in a browser it is inert.
//
// This file takes the shell's functions as arguments and imports nothing at run time, so it can
// be evaluated by itself inside the real web view.
import type { DownloadEvent, Listener, Unsubscribe } from '@/desktop';

export interface EngineListener {
  /** `expected` is 0 when the server did not tell the size. */
  onBegin(id: string, expected: number): void;
  /** `total` is 0 when it cannot be told. */
  onProgress(id: string, done: number, total: number): void;
  onDone(id: string, bytes: number): void;
  /** `code` is the HTTP status that ended the transfer, or 0. */
  onError(id: string, message: string, code: number): void;
}

export interface StartRequest {
  /** The record's item id. */
  id: string;
  url: string;
  /** Absolute path inside the data folder. */
  destination: string;
  headers?: Record<string, string> | null;
}

export type NativeTaskState = 'done' | 'downloading' | 'paused' | 'failed' | 'other';

export interface NativeTask {
  id: string;
  state: NativeTaskState;
  bytesDone: number;
  bytesTotal: number;
}

export interface DownloadEngine {
  readonly supported: boolean;
  /** A second argument (a parallel limit, say) is accepted and ignored: the manager keeps it. */
  configure(listener: EngineListener, options?: unknown): void;
  /** Resolves once the shell has answered; a refusal reaches the listener as an error with code 0. */
  start(request: StartRequest): Promise<void>;
  pause(id: string): Promise<void>;
  resume(id: string): Promise<void>;
  stop(id: string): Promise<void>;
  existing(): Promise<NativeTask[]>;
  finish(id: string): void;
}

/** The shell's command call, as the page glue offers it. */
export type EngineInvoke = (name: string, args?: Record<string, unknown>) => Promise<unknown>;
export type DownloadEvents = (listener: Listener<DownloadEvent>) => Unsubscribe;

const LOG_PREFIX = '[downloads]';
const KNOWN_STATES: readonly NativeTaskState[] = ['done', 'downloading', 'paused', 'failed'];

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

function asTask(entry: unknown): NativeTask {
  const e = (typeof entry === 'object' && entry !== null ? entry : {}) as Record<string, unknown>;
  const state = KNOWN_STATES.find((known) => known === e.state) ?? 'other';
  return {
    id: String(e.id ?? ''),
    state,
    bytesDone: typeof e.bytesDone === 'number' ? e.bytesDone : 0,
    bytesTotal: typeof e.bytesTotal === 'number' ? e.bytesTotal : 0,
  };
}

/**
 * The engine over the shell. `beforeStart` answers once the file operations asked for so far
 * are done: a transfer must not begin while the folder it writes into is still being made or
 * an old file of its name is still waiting to be removed, or a fast transfer's file would be
 * removed after it completed.
 */
export function createDesktopEngine(
  invoke: EngineInvoke,
  onDownloadEvent: DownloadEvents,
  beforeStart: () => Promise<void> = () => Promise.resolve(),
): DownloadEngine {
  let listener: EngineListener | null = null;

  // Subscribed once, for the page's life. Until the manager has configured the engine nobody
  // could act on an event, so those are dropped.
  onDownloadEvent((event) => {
    const to = listener;
    if (to === null) return;
    switch (event.type) {
      case 'begin':
        to.onBegin(event.id, event.expected);
        break;
      case 'progress':
        to.onProgress(event.id, event.done, event.total);
        break;
      case 'done':
        to.onDone(event.id, event.bytes);
        break;
      case 'error':
        to.onError(event.id, event.message, event.code);
        break;
    }
  });

  const quietly = (name: string, id: string) =>
    invoke(name, { id }).then(
      () => undefined,
      (error: unknown) => {
        console.warn(`${LOG_PREFIX} ${name} failed for ${id}:`, messageOf(error));
      },
    );

  return {
    supported: true,
    configure(next) {
      listener = next;
    },
    async start({ id, url, destination, headers }) {
      await beforeStart();
      try {
        await invoke('download_start', { task: { id, url, destination, headers: headers ?? {} } });
      } catch (error) {
        listener?.onError(id, messageOf(error), 0);
      }
    },
    pause: (id) => quietly('download_pause', id),
    resume: (id) => quietly('download_resume', id),
    stop: (id) => quietly('download_stop', id),
    async existing() {
      const answer = await invoke('download_existing');
      return Array.isArray(answer) ? answer.map(asTask) : [];
    },
    finish(id) {
      void quietly('download_finish', id);
    },
  };
}

/** The engine of a browser, where nothing can be downloaded. */
export const inertEngine: DownloadEngine = {
  supported: false,
  configure() {},
  start: () => Promise.resolve(),
  pause: () => Promise.resolve(),
  resume: () => Promise.resolve(),
  stop: () => Promise.resolve(),
  existing: () => Promise.resolve([]),
  finish() {},
};
