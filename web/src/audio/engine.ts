// Music and spoken word play in the page, through the Expo audio playlist (an HTML audio element
// per entry underneath), never through libmpv. The engine keeps the current entry and the next
// one loaded together, so that a song follows the one before without a gap, corrects the web
// playlist's status where it lags, and publishes what plays to the browser's media session for
// the media keys and the system's controls.
import { createAudioPlaylist, setAudioModeAsync, type AudioPlaylistStatus } from 'expo-audio';

import { mediaUrl } from '@/desktop/shell';
import { publicArtwork } from '@/playback/videoEngine';

export const STATUS_INTERVAL_MS = 500;
export const AUDIO_FAILED = 'The audio could not be played.';
// A start closer to the beginning than this plays from the beginning.
const MIN_START_SECONDS = 0.5;
// The live position runs on from the last status by at most this much.
const MAX_EXTRAPOLATION_SECONDS = 1;
const DEFAULT_SKIP_SECONDS = 10;

export interface AudioTrack {
  /** The queue entry's key. */
  key: string;
  /** A stream address, or a downloaded file's asset address. */
  uri: string;
}

export type RemoteCommand =
  | { action: 'play' }
  | { action: 'pause' }
  | { action: 'next' }
  | { action: 'previous' }
  | { action: 'skip'; seconds: number }
  | { action: 'seek'; seconds: number };

export type AudioEngineEvent =
  | { type: 'status'; position: number; duration: number; playing: boolean; buffering: boolean; loaded: boolean }
  /** The playlist moved to another entry (by itself at an end, or by `next`). */
  | { type: 'track'; key: string; previousKey: string | null; time: number }
  /** The last loaded entry played to its end. */
  | { type: 'ended' }
  | { type: 'error'; message: string }
  /** A media key or the system's controls asked for something. */
  | { type: 'remote'; command: RemoteCommand };

export type AudioEngineListener = (event: AudioEngineEvent) => void;

export interface LockScreenMetadata {
  title: string;
  artist: string | null;
  album: string | null;
  artworkUri: string | null;
}

/** "tracks": next and previous; "seek": skipping forward and back, for spoken word. */
export type LockControls = 'tracks' | 'seek';

/** The part of the Expo web playlist the engine uses. */
export interface PlaylistLike {
  readonly currentIndex: number;
  readonly currentTime: number;
  readonly duration: number;
  volume: number;
  playbackRate: number;
  play(): void;
  pause(): void;
  next(): void;
  seekTo(seconds: number): Promise<void> | void;
  add(source: { uri: string }): void;
  remove(index: number): void;
  clear(): void;
  addListener(event: 'playlistStatusUpdate', listener: (status: AudioPlaylistStatus) => void): { remove(): void };
  addListener(event: 'trackChanged', listener: (change: { previousIndex: number; currentIndex: number }) => void): { remove(): void };
}

export interface AudioEngineOptions {
  createPlaylist?: () => PlaylistLike;
  setAudioMode?: (background: boolean) => Promise<void>;
  /** Monotonic milliseconds. */
  now?: () => number;
  mediaSession?: () => MediaSession | null;
}

const defaultPlaylist = (): PlaylistLike =>
  createAudioPlaylist({ sources: [], updateInterval: STATUS_INTERVAL_MS, loop: 'none' }) as unknown as PlaylistLike;

const defaultAudioMode = (background: boolean) =>
  setAudioModeAsync({
    playsInSilentMode: true,
    shouldPlayInBackground: background,
    interruptionMode: 'doNotMix',
    allowsRecording: false,
    shouldRouteThroughEarpiece: false,
  });

const pageMediaSession = (): MediaSession | null => (globalThis.navigator as Navigator | undefined)?.mediaSession ?? null;

const monotonic = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

const ignore = () => {};

export class AudioEngine {
  private playlist: PlaylistLike | null = null;
  private keys: string[] = [];
  private pendingStart: number | null = null;
  private pendingPlay = false;
  private loading = false;
  private lastKey: string | null = null;
  private lastPosition = 0;
  private lastDuration = 0;
  private statusAt = 0;
  private statusPlaying = false;
  private rate = 1;
  private lockControls: LockControls | null = null;
  private audioModeSet = false;
  private failedKey: string | null = null;
  private readonly listeners = new Set<AudioEngineListener>();
  private readonly makePlaylist: () => PlaylistLike;
  private readonly applyAudioMode: (background: boolean) => Promise<void>;
  private readonly clock: () => number;
  private readonly session: () => MediaSession | null;

  constructor(options: AudioEngineOptions = {}) {
    this.makePlaylist = options.createPlaylist ?? defaultPlaylist;
    this.applyAudioMode = options.setAudioMode ?? defaultAudioMode;
    this.clock = options.now ?? monotonic;
    this.session = options.mediaSession ?? pageMediaSession;
  }

  subscribe(listener: AudioEngineListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private emit(event: AudioEngineEvent): void {
    for (const listener of [...this.listeners]) listener(event);
  }

  // ---- Loading --------------------------------------------------------------------------------

  private ensureAudioMode(): void {
    if (this.audioModeSet) return;
    this.audioModeSet = true;
    this.applyAudioMode(true).catch(() => {
      // Tried again before the next load.
      this.audioModeSet = false;
    });
  }

  private ensurePlaylist(): PlaylistLike {
    if (this.playlist !== null) return this.playlist;
    const playlist = this.makePlaylist();
    playlist.addListener('playlistStatusUpdate', (status) => this.onStatus(status));
    playlist.addListener('trackChanged', (change) => this.onTrackChanged(change.previousIndex, change.currentIndex));
    this.playlist = playlist;
    return playlist;
  }

  load(track: AudioTrack, next: AudioTrack | null, startSeconds: number, autoplay: boolean): void {
    this.ensureAudioMode();
    const playlist = this.ensurePlaylist();
    playlist.pause();
    playlist.clear();
    this.keys = [track.key];
    this.failedKey = null;
    this.lastKey = track.key;
    this.lastDuration = 0;
    this.statusPlaying = false;
    this.statusAt = this.clock();
    const start = Number.isFinite(startSeconds) && startSeconds > MIN_START_SECONDS ? startSeconds : 0;
    this.lastPosition = start;
    this.loading = true;
    this.pendingStart = start > 0 ? start : null;
    this.pendingPlay = start > 0 && autoplay;
    playlist.add({ uri: mediaUrl(track.uri) });
    if (next !== null && next.key !== track.key) {
      playlist.add({ uri: mediaUrl(next.uri) });
      this.keys.push(next.key);
    }
    if (this.rate !== 1) playlist.playbackRate = this.rate;
    if (start === 0 && autoplay) this.playNow();
  }

  /** Keeps exactly the current entry and `next` loaded, touching nothing when that is so already. */
  setNext(next: AudioTrack | null): void {
    const playlist = this.playlist;
    if (playlist === null || this.keys.length === 0) return;
    let current = playlist.currentIndex;
    const wanted = next !== null && next.key !== this.keys[current] ? next : null;
    const holds = current === 0 && (wanted === null ? this.keys.length === 1 : this.keys.length === 2 && this.keys[1] === wanted.key);
    if (holds) return;
    // Entries that already played go first: removing them leaves the current element alone.
    while (current > 0) {
      playlist.remove(0);
      this.keys.shift();
      current--;
    }
    if (this.keys.length === 2 && wanted !== null && this.keys[1] === wanted.key) return;
    while (this.keys.length > 1) {
      playlist.remove(this.keys.length - 1);
      this.keys.pop();
    }
    if (wanted !== null) {
      playlist.add({ uri: mediaUrl(wanted.uri) });
      this.keys.push(wanted.key);
    }
  }

  /** Moves to the loaded next entry, which starts at once as it is already buffered. */
  next(): void {
    if (this.playlist === null || this.nextKey === null) return;
    this.playlist.next();
  }

  unload(): void {
    this.pendingStart = null;
    this.pendingPlay = false;
    this.loading = false;
    this.keys = [];
    this.lastKey = null;
    this.lastPosition = 0;
    this.lastDuration = 0;
    this.statusPlaying = false;
    try {
      this.playlist?.pause();
      this.playlist?.clear();
    } catch {
      // Nothing was loaded.
    }
    this.clearLockScreen();
  }

  resetAudioMode(): void {
    this.audioModeSet = false;
    this.applyAudioMode(false).catch(ignore);
  }

  // ---- Controls -------------------------------------------------------------------------------

  private playNow(): void {
    const playlist = this.playlist;
    if (playlist === null) return;
    playlist.play();
    if (this.rate !== 1) playlist.playbackRate = this.rate;
  }

  play(): void {
    if (this.pendingStart !== null) {
      this.pendingPlay = true;
      return;
    }
    this.playNow();
  }

  pause(): void {
    this.freeze(true);
    this.pendingPlay = false;
    this.playlist?.pause();
  }

  seekTo(seconds: number): void {
    const target = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
    if (this.pendingStart !== null) {
      this.pendingStart = target;
    } else {
      void this.playlist?.seekTo(target);
    }
    this.lastPosition = target;
    this.statusAt = this.clock();
  }

  setRate(rate: number): void {
    // The time so far ran at the old rate; from here it runs at the new one.
    this.freeze(false);
    this.rate = rate;
    if (this.playlist !== null) this.playlist.playbackRate = rate;
  }

  setVolume(volume: number): void {
    const v = Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : 1));
    if (this.playlist !== null) this.playlist.volume = v;
  }

  /** Takes the live position as the last one; `stopped` also ends its running on. */
  private freeze(stopped: boolean): void {
    this.lastPosition = this.livePosition;
    this.statusAt = this.clock();
    if (stopped) this.statusPlaying = false;
  }

  // ---- What plays -----------------------------------------------------------------------------

  get loaded(): boolean {
    return this.keys.length > 0;
  }

  /** Seconds into the current entry, as the last status said (or the pending start). */
  get position(): number {
    if (this.pendingStart !== null) return this.pendingStart;
    return this.lastPosition;
  }

  get duration(): number {
    return this.lastDuration;
  }

  /** The position now: the last one, run on while it plays, at most a second ahead. */
  get livePosition(): number {
    if (this.pendingStart !== null) return this.pendingStart;
    if (!this.statusPlaying || this.loading) return this.lastPosition;
    const ahead = ((this.clock() - this.statusAt) / 1000) * this.rate;
    return this.lastPosition + Math.min(MAX_EXTRAPOLATION_SECONDS, Math.max(0, ahead));
  }

  get currentKey(): string | null {
    const index = this.playlist?.currentIndex ?? 0;
    return this.keys[index] ?? null;
  }

  get nextKey(): string | null {
    const index = this.playlist?.currentIndex ?? 0;
    return this.keys[index + 1] ?? null;
  }

  // ---- The playlist's events ------------------------------------------------------------------

  private onStatus(status: AudioPlaylistStatus): void {
    if (this.keys.length === 0) return;
    const key = this.keys[status.currentIndex] ?? null;
    let loaded = status.isLoaded;
    let buffering = status.isBuffering;
    // The web playlist attaches its handlers to a preloaded element after that element has
    // loaded, so it keeps saying "not loaded, buffering" while the time runs on.
    if (key === this.lastKey && status.playing && Math.abs(status.currentTime - this.lastPosition) > 0.001) {
      loaded = true;
      buffering = false;
    }
    if (status.duration > 0) loaded = true;
    if (this.loading && loaded) {
      this.loading = false;
      const start = this.pendingStart;
      const play = this.pendingPlay;
      this.pendingStart = null;
      this.pendingPlay = false;
      if (start !== null) {
        void this.playlist?.seekTo(start);
        this.lastPosition = start;
        this.statusAt = this.clock();
        if (play) this.playNow();
        this.lastKey = key;
        if (status.duration > 0) this.lastDuration = status.duration;
        return;
      }
    }
    if (!this.loading) {
      this.lastPosition = status.currentTime;
      this.statusAt = this.clock();
      this.statusPlaying = status.playing && !buffering;
    }
    this.lastKey = key;
    if (status.duration > 0) this.lastDuration = status.duration;
    const error = this.mediaError();
    if (error !== null && key !== null && this.failedKey !== key) {
      this.failedKey = key;
      this.emit({ type: 'error', message: error });
      return;
    }
    this.emit({ type: 'status', position: this.position, duration: this.lastDuration, playing: status.playing, buffering, loaded });
    if (status.didJustFinish && status.currentIndex === this.keys.length - 1) {
      this.statusPlaying = false;
      this.emit({ type: 'ended' });
    }
  }

  private onTrackChanged(previousIndex: number, currentIndex: number): void {
    const key = this.keys[currentIndex];
    if (key === undefined) return;
    const previousKey = this.keys[previousIndex] ?? null;
    this.lastKey = key;
    this.lastPosition = 0;
    this.lastDuration = this.playlist?.duration ?? 0;
    this.statusAt = this.clock();
    this.failedKey = null;
    this.emit({ type: 'track', key, previousKey, time: Date.now() });
  }

  // The web playlist keeps its elements to itself and reports a failure only as "not loaded";
  // the element's own error carries the reason.
  private mediaError(): string | null {
    const media = (this.playlist as { _currentMedia?: HTMLMediaElement | null } | null)?._currentMedia;
    const error = media?.error;
    if (!error) return null;
    return error.message || AUDIO_FAILED;
  }

  // ---- The media session ----------------------------------------------------------------------

  setLockScreen(metadata: LockScreenMetadata, controls: LockControls): void {
    const session = this.session();
    if (session === null) return;
    try {
      if (typeof MediaMetadata !== 'undefined') {
        const artwork = publicArtwork(metadata.artworkUri);
        session.metadata = new MediaMetadata({
          title: metadata.title,
          artist: metadata.artist ?? '',
          album: metadata.album ?? '',
          artwork: artwork === null ? [] : [{ src: artwork, sizes: '600x600' }],
        });
      }
    } catch {
      // A browser that rejects the metadata keeps its old entry.
    }
    if (controls === this.lockControls) return;
    this.lockControls = controls;
    const remote = (command: RemoteCommand) => () => this.emit({ type: 'remote', command });
    const handlers: [MediaSessionAction, MediaSessionActionHandler | null][] = [
      ['play', remote({ action: 'play' })],
      ['pause', remote({ action: 'pause' })],
      [
        'seekto',
        (d) => {
          if (typeof d.seekTime === 'number') this.emit({ type: 'remote', command: { action: 'seek', seconds: d.seekTime } });
        },
      ],
      ['nexttrack', controls === 'tracks' ? remote({ action: 'next' }) : null],
      ['previoustrack', controls === 'tracks' ? remote({ action: 'previous' }) : null],
      ['seekforward', controls === 'seek' ? (d) => this.emit({ type: 'remote', command: { action: 'skip', seconds: d.seekOffset ?? DEFAULT_SKIP_SECONDS } }) : null],
      ['seekbackward', controls === 'seek' ? (d) => this.emit({ type: 'remote', command: { action: 'skip', seconds: -(d.seekOffset ?? DEFAULT_SKIP_SECONDS) } }) : null],
    ];
    for (const [action, handler] of handlers) {
      try {
        session.setActionHandler(action, handler);
      } catch {
        // This browser does not know the action.
      }
    }
  }

  private clearLockScreen(): void {
    const session = this.session();
    this.lockControls = null;
    if (session === null) return;
    try {
      session.metadata = null;
      for (const action of ['play', 'pause', 'seekto', 'nexttrack', 'previoustrack', 'seekforward', 'seekbackward'] as MediaSessionAction[]) {
        session.setActionHandler(action, null);
      }
    } catch {
      // Nothing to take away.
    }
  }
}

/** The page's one audio engine; it makes its playlist on the first load. */
export const audioEngine = new AudioEngine();
