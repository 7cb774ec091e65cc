// What the video session asks of a video engine, whichever plays: libmpv beneath the page or
// the page's own video element. Nothing above the engines knows which one it talks to.

/** One media to play. */
export interface LoadRequest {
  /** A stream address, or a local file's address. */
  uri: string;
  isHls: boolean;
  startSeconds: number;
  title: string;
  subtitle?: string | null;
  artworkUri?: string | null;
  /** false loads the media paused; absent or true plays it. */
  autoplay?: boolean;
  /** The server's index of the chosen audio stream. */
  audioIndex?: number | null;
  /** The server's indexes, in the server's order, of the audio and the embedded subtitle streams. */
  streams?: { audio: number[]; subtitles: number[] } | null;
}

/** A subtitle to show: an embedded stream (url null) or a file of its own. */
export interface SubtitleChoice {
  index: number;
  url: string | null;
  label: string;
  language: string | null;
}

export type EngineEvent =
  | { type: 'status'; status: 'loading' | 'ready' }
  | { type: 'status'; status: 'error'; error: string }
  | { type: 'playing'; playing: boolean }
  | { type: 'time'; position: number; buffered: number }
  | { type: 'duration'; duration: number }
  | { type: 'rate'; rate: number }
  | { type: 'muted'; muted: boolean }
  | { type: 'pip'; active: boolean }
  | { type: 'ended' }
  | { type: 'remote'; command: 'next' | 'previous' };

export type EngineListener = (event: EngineEvent) => void;

export interface VideoEngine {
  subscribe(listener: EngineListener): () => void;
  load(request: LoadRequest): void;
  unload(): void;
  play(): void;
  pause(): void;
  seekTo(seconds: number): void;
  setRate(rate: number): void;
  setMuted(muted: boolean): void;
  startPip(): void;
  toggleFullscreen(element?: Element | null): void;
  /** Seconds. */
  readonly position: number;
  readonly pipSupported: boolean;
  /** Switching tracks inside the playing file; only libmpv can. */
  readonly tracks?: {
    selectAudio(index: number): void;
    selectSubtitle(choice: SubtitleChoice | null): void;
  };
}

export const VIDEO_FAILED = 'The video could not be played.';

/** A listener set that hands each event to every listener. */
export function engineListeners() {
  const listeners = new Set<EngineListener>();
  return {
    subscribe(listener: EngineListener): () => void {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    emit(event: EngineEvent): void {
      for (const listener of [...listeners]) listener(event);
    },
  };
}

/**
 * An image address without any token parameter. Artwork leaves the page for the desktop's media
 * controls, which every program of the session can read, and Jellyfin serves item images
 * without authentication anyway.
 */
export function publicArtwork(uri: string | null | undefined): string | null {
  if (!uri) return null;
  const mark = uri.indexOf('?');
  if (mark < 0) return uri;
  const kept = uri
    .slice(mark + 1)
    .split('&')
    .filter((p) => p !== '' && !/^(api_?key)(=|$)/i.test(p));
  return kept.length === 0 ? uri.slice(0, mark) : `${uri.slice(0, mark)}?${kept.join('&')}`;
}
