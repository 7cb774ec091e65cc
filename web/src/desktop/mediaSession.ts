// The page's media session, carried to the desktop's media controls. This web view keeps what a
// page tells its media session to itself, so in the desktop application the page is given a
// media session of ours instead: it passes everything on to the web view's own and publishes the
// same metadata, state and position as the shell's Now Playing entry, and the shell's remote
// events (media keys, the desktop's player controls) call the page's action handlers. It
// publishes only while the page has metadata set, and withdraws the entry when that goes.
import type { NowPlayingInfo, RemoteCommand } from './contract';
import { isDesktop, nowPlaying, type Listener, type Unsubscribe } from './shell';

/** The shell's side of Now Playing, as `nowPlaying` in shell.ts offers it. */
export interface NowPlayingPort {
  update(info: NowPlayingInfo): Promise<unknown>;
  clear(): Promise<unknown>;
  onRemote(listener: Listener<RemoteCommand>): Unsubscribe;
}

/** What the page's players use of a media session. */
export type PageMediaSession = Pick<MediaSession, 'metadata' | 'playbackState' | 'setActionHandler' | 'setPositionState'>;

interface Position {
  duration: number;
  rate: number;
  position: number;
  /** Milliseconds, on `now`'s clock, when it was given. */
  at: number;
}

const ignore = () => {};

export class ShellMediaSession implements PageMediaSession {
  private meta: MediaMetadata | null = null;
  private state: MediaSessionPlaybackState = 'none';
  private positionState: Position | null = null;
  private readonly handlers = new Map<MediaSessionAction, MediaSessionActionHandler>();
  private published = false;
  private queued = false;

  constructor(
    private readonly real: PageMediaSession | null,
    private readonly shell: NowPlayingPort,
    private readonly now: () => number = () => Date.now(),
    private readonly later: (run: () => void) => void = (run) => queueMicrotask(run),
  ) {
    shell.onRemote((command) => this.onRemote(command));
  }

  get metadata(): MediaMetadata | null {
    return this.meta;
  }

  set metadata(value: MediaMetadata | null) {
    this.meta = value;
    this.passOn((real) => (real.metadata = value));
    this.changed();
  }

  get playbackState(): MediaSessionPlaybackState {
    return this.state;
  }

  set playbackState(value: MediaSessionPlaybackState) {
    // The position ran on until now at the old state, and goes on from here at the new one.
    const p = this.positionState;
    if (p !== null) this.positionState = { ...p, position: this.position(), at: this.now() };
    this.state = value;
    this.passOn((real) => (real.playbackState = value));
    this.changed();
  }

  setActionHandler(action: MediaSessionAction, handler: MediaSessionActionHandler | null): void {
    if (handler === null) this.handlers.delete(action);
    else this.handlers.set(action, handler);
    this.passOn((real) => real.setActionHandler(action, handler));
  }

  setPositionState(state?: MediaPositionState): void {
    if (state === undefined || !(typeof state.duration === 'number' && state.duration > 0)) {
      this.positionState = null;
    } else {
      const rate = typeof state.playbackRate === 'number' && state.playbackRate > 0 ? state.playbackRate : 1;
      this.positionState = { duration: state.duration, rate, position: Math.max(0, state.position ?? 0), at: this.now() };
    }
    this.passOn((real) => real.setPositionState?.(state));
    this.changed();
  }

  /** The position now, run on from the last one given while it plays. */
  private position(): number {
    const p = this.positionState;
    if (p === null) return 0;
    const ahead = this.state === 'playing' ? ((this.now() - p.at) / 1000) * p.rate : 0;
    return Math.min(p.duration, p.position + ahead);
  }

  // The web view may lack parts of the interface; what it lacks it does not get.
  private passOn(write: (real: PageMediaSession) => void): void {
    if (this.real === null) return;
    try {
      write(this.real);
    } catch {
      // Not supported here.
    }
  }

  // A page sets metadata, state and position one after the other; they go to the shell as one.
  private changed(): void {
    if (this.queued) return;
    this.queued = true;
    this.later(() => {
      this.queued = false;
      this.publish();
    });
  }

  private publish(): void {
    const meta = this.meta;
    if (meta === null) {
      if (this.published) this.shell.clear().catch(ignore);
      this.published = false;
      return;
    }
    this.published = true;
    this.shell.update(nowPlayingOf(meta, this.state, this.positionState, this.position())).catch(ignore);
  }

  private call(action: MediaSessionAction, details: Partial<MediaSessionActionDetails> = {}): boolean {
    const handler = this.handlers.get(action);
    if (handler === undefined) return false;
    handler({ action, ...details });
    return true;
  }

  private onRemote(command: RemoteCommand): void {
    // Whatever else publishes Now Playing (libmpv's video) has these keys meanwhile.
    if (!this.published) return;
    switch (command.command) {
      case 'play':
      case 'pause':
        this.call(command.command);
        return;
      case 'toggle':
        this.call(this.state === 'playing' ? 'pause' : 'play');
        return;
      case 'next':
        this.call('nexttrack');
        return;
      case 'previous':
        this.call('previoustrack');
        return;
      case 'skip': {
        const seconds = command.seconds;
        if (this.call(seconds < 0 ? 'seekbackward' : 'seekforward', { seekOffset: Math.abs(seconds) })) return;
        this.call('seekto', { seekTime: Math.max(0, this.position() + seconds) });
        return;
      }
      case 'seek':
        if (command.position !== null) this.call('seekto', { seekTime: command.position });
        return;
    }
  }
}

/** The Now Playing record of a media session's metadata, state and position. */
export function nowPlayingOf(meta: MediaMetadata, state: MediaSessionPlaybackState, p: Position | null, position: number): NowPlayingInfo {
  const artwork = meta.artwork.find((a) => /^https?:\/\//i.test(a.src))?.src ?? null;
  return {
    title: meta.title || 'Audio',
    subtitle: meta.artist || null,
    album: meta.album || null,
    artworkUrl: artwork,
    duration: p?.duration ?? 0,
    position,
    playing: state === 'playing',
    rate: p?.rate ?? 1,
  };
}

let shared: PageMediaSession | null | undefined;

/**
 * The media session the page's players use: in the desktop application the one that reaches
 * the desktop's media controls, elsewhere the browser's own (or none).
 */
export function mediaSession(): PageMediaSession | null {
  if (shared === undefined) {
    const real = typeof navigator === 'undefined' ? null : (navigator.mediaSession ?? null);
    shared = isDesktop ? new ShellMediaSession(real, nowPlaying) : real;
  }
  return shared;
}
