// Music and spoken word play in the page, never through libmpv. The engine plays the current
// entry and gets the next one ready while it plays, so that a song follows the one before
// without a gap as it is heard, not only as an element reports it.
//
// An audio element loaded ahead and left waiting is of no use for that here: this web view plays
// it only after as long a silence as it waited. So a song that fits in memory is fetched and
// decoded whole through Web Audio, and the next one is scheduled to begin on the audio clock at
// the very moment the current one ends, with the MP3 encoder's silence cut from both ends. What
// is too long for that, plays at another speed, or cannot be decoded, streams through an element
// started when its turn comes. The engine tells the session an entry has begun when it is heard,
// and publishes what plays to the media session for the media keys and the system's controls.
import { setAudioModeAsync } from 'expo-audio';

import { mediaSession as pageMediaSession, type PageMediaSession } from '@/desktop';
import { publicArtwork } from '@/playback/videoEngine';

import { mp3Padding, playedSpan } from './mp3Gapless';
import {
  DecodedVoice,
  StreamedVoice,
  type AudioContextLike,
  type DecodedSound,
  type GainLike,
  type MediaElementLike,
  type Voice,
} from './voices';

export type { AudioContextLike, MediaElementLike } from './voices';

export const STATUS_INTERVAL_MS = 500;
export const AUDIO_FAILED = 'The audio could not be played.';
// A start closer to the beginning than this plays from the beginning.
const MIN_START_SECONDS = 0.5;
const DEFAULT_SKIP_SECONDS = 10;
/**
 * Songs up to this long are decoded whole: ten minutes of stereo at 48 kHz is 230 MB of samples,
 * and the current song and the next are held at once. Longer ones stream.
 */
export const MAX_DECODED_SECONDS = 600;
/**
 * How long the first song of a load may take to be fetched and decoded before it streams
 * instead: a slow server should not hold up the start, only the next song's gapless join.
 */
export const START_WAIT_MS = 1500;
/** How long the audio clock is given to start running when asked; a page not yet allowed sound never does. */
const RESUME_WAIT_MS = 250;
// The MP3 encoder's tag is in the first frame, after any ID3 tag; this is plenty for both.
const HEAD_BYTES = 256 * 1024;
// The position told to the media session is allowed to run off by this before it is told again.
const SESSION_DRIFT_SECONDS = 1;
/**
 * After the last sound, the audio clock rests (and frees the sound device) once this has passed:
 * at once would cut the end of the song still on its way out to the speakers.
 */
const REST_AFTER_MS = 10_000;

export interface AudioTrack {
  /** The queue entry's key. */
  key: string;
  /** A stream address, or a downloaded file's asset address. */
  uri: string;
  /** The entry's length as the server knows it, 0 when unknown. */
  seconds?: number;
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
  /** Another entry is heard now: the next one, by itself at an end or by `next`. */
  | { type: 'track'; key: string; previousKey: string | null; time: number }
  /** The last entry played to its end. */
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

export interface AudioEngineOptions {
  /** Null where the page has no Web Audio: everything then streams. */
  createContext?: () => AudioContextLike | null;
  createElement?: () => MediaElementLike;
  /** The whole body at an address, for decoding. */
  fetchBytes?: (uri: string, signal: AbortSignal) => Promise<ArrayBuffer>;
  setAudioMode?: (background: boolean) => Promise<void>;
  mediaSession?: () => PageMediaSession | null;
}

const defaultContext = (): AudioContextLike | null =>
  typeof AudioContext === 'undefined' ? null : new AudioContext({ latencyHint: 'playback' });

const defaultElement = (): MediaElementLike => new Audio();

async function defaultFetch(uri: string, signal: AbortSignal): Promise<ArrayBuffer> {
  // The address carries the account's token, which the web view's disk cache would keep.
  const response = await fetch(uri, { signal, cache: 'no-store' });
  if (!response.ok) throw new Error(`HTTP ${response.status}`);
  return response.arrayBuffer();
}

const defaultAudioMode = (background: boolean) =>
  setAudioModeAsync({
    playsInSilentMode: true,
    shouldPlayInBackground: background,
    interruptionMode: 'doNotMix',
    allowsRecording: false,
    shouldRouteThroughEarpiece: false,
  });

const ignore = () => {};

/** The entry heard now (or about to be): its voice once it has one. */
interface Current {
  track: AudioTrack;
  voice: Voice | null;
  /** Where to start and whether to play, until there is a voice. */
  from: number;
  play: boolean;
  /** The fetch of its decoding, while the load waits for it. */
  fetching: AbortController | null;
  /**
   * False while the session still takes the entry before it for the current one: it streams
   * after that one ended, and is not heard yet, so its state is no news to the session.
   */
  told: boolean;
}

/** The entry after it: decoding, decoded, or to be streamed when its turn comes. */
interface Upcoming {
  track: AudioTrack;
  sound: DecodedSound | 'stream' | null;
  fetching: AbortController | null;
  /** Scheduled to begin where the current one ends. */
  voice: DecodedVoice | null;
}

export class AudioEngine {
  private context: AudioContextLike | null | undefined;
  private gain: GainLike | null = null;
  private now: Current | null = null;
  private next_: Upcoming | null = null;
  /** Counts loads, so that a decoding finishing late knows it was for a load since replaced. */
  private generation = 0;
  private junction: ReturnType<typeof setTimeout> | null = null;
  private rest: ReturnType<typeof setTimeout> | null = null;
  private ticker: ReturnType<typeof setInterval> | null = null;
  private rate = 1;
  private volume = 1;
  private lockControls: LockControls | null = null;
  private told: { key: string; playing: boolean; position: number; at: number; duration: number; rate: number } | null = null;
  /** The voice, position and playing of the ticker's last status, for telling an element that plays on from one that waits. */
  private lastStatus: { voice: Voice; position: number; playing: boolean } | null = null;
  private audioModeSet = false;
  private failedKey: string | null = null;
  private readonly listeners = new Set<AudioEngineListener>();
  private readonly makeContext: () => AudioContextLike | null;
  private readonly makeElement: () => MediaElementLike;
  private readonly fetchBytes: (uri: string, signal: AbortSignal) => Promise<ArrayBuffer>;
  private readonly applyAudioMode: (background: boolean) => Promise<void>;
  private readonly session: () => PageMediaSession | null;

  constructor(options: AudioEngineOptions = {}) {
    this.makeContext = options.createContext ?? defaultContext;
    this.makeElement = options.createElement ?? defaultElement;
    this.fetchBytes = options.fetchBytes ?? defaultFetch;
    this.applyAudioMode = options.setAudioMode ?? defaultAudioMode;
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

  private audio(): AudioContextLike | null {
    if (this.context === undefined) {
      try {
        this.context = this.makeContext();
      } catch {
        this.context = null;
      }
      if (this.context !== null) {
        this.gain = this.context.createGain();
        this.gain.gain.value = this.volume;
        this.gain.connect(this.context.destination);
      }
    }
    return this.context;
  }

  /** Whether an entry is decoded whole rather than streamed. */
  private decodes(track: AudioTrack): boolean {
    const seconds = track.seconds ?? 0;
    // Web Audio changes the pitch with the speed; the element keeps it.
    return this.rate === 1 && seconds > 0 && seconds <= MAX_DECODED_SECONDS && this.audio() !== null;
  }

  /** The entry decoded, with the encoder's silence marked off; null when it cannot be. */
  private async decode(track: AudioTrack, signal: AbortSignal): Promise<DecodedSound | null> {
    const context = this.audio();
    if (context === null) return null;
    try {
      const bytes = await this.fetchBytes(track.uri, signal);
      // Read before decoding, which may take the bytes over.
      const mp3 = mp3Padding(new Uint8Array(bytes, 0, Math.min(bytes.byteLength, HEAD_BYTES)).slice());
      const buffer = await context.decodeAudioData(bytes);
      if (signal.aborted) return null;
      return { buffer, span: playedSpan(buffer.length, buffer.sampleRate, mp3) };
    } catch {
      return null;
    }
  }

  /** Whether the audio clock runs, asking it to; a page that may not play sound yet says no. */
  private async running(): Promise<boolean> {
    const context = this.audio();
    if (context === null) return false;
    if (context.state === 'running') return true;
    try {
      await Promise.race([context.resume(), new Promise((resolve) => setTimeout(resolve, RESUME_WAIT_MS))]);
    } catch {
      return false;
    }
    return context.state === 'running';
  }

  load(track: AudioTrack, next: AudioTrack | null, startSeconds: number, autoplay: boolean): void {
    this.ensureAudioMode();
    this.halt();
    if (this.rest !== null) clearTimeout(this.rest);
    this.rest = null;
    const generation = ++this.generation;
    const from = Number.isFinite(startSeconds) && startSeconds > MIN_START_SECONDS ? startSeconds : 0;
    this.failedKey = null;
    this.now = { track, voice: null, from, play: autoplay, fetching: null, told: true };
    this.next_ = next !== null && next.key !== track.key ? { track: next, sound: null, fetching: null, voice: null } : null;
    this.startTicker();
    if (!this.decodes(track)) return this.stream(null);
    const fetching = new AbortController();
    this.now.fetching = fetching;
    const ready = this.decode(track, fetching.signal).then(async (sound) => (sound !== null && (await this.running()) ? sound : null));
    const late = new Promise<null>((resolve) => setTimeout(() => resolve(null), START_WAIT_MS));
    void Promise.race([ready, late]).then((sound) => {
      const now = this.now;
      if (generation !== this.generation || now === null || now.voice !== null) return;
      now.fetching = null;
      // Decoded sound would change its pitch with the speed, which may have been set meanwhile.
      if (sound === null || this.rate !== 1) {
        fetching.abort();
        return this.stream(null);
      }
      const voice = this.decodedVoice(track.key, sound, now.from);
      now.voice = voice;
      if (now.play) voice.start();
      this.settled();
    });
  }

  /** The current entry streams, from where it was to start; `previous` was heard before it. */
  private stream(previous: string | null): void {
    const now = this.now;
    if (now === null) return;
    const key = now.track.key;
    // At a change of entry, the session hears of it when the new one is heard (or fails).
    const announce = () => {
      if (previous === null) return;
      now.told = true;
      this.emit({ type: 'track', key, previousKey: previous, time: Date.now() });
      previous = null;
    };
    const voice: StreamedVoice = new StreamedVoice(key, now.track.uri, now.from, this.rate, this.volume, this.makeElement, {
      ended: () => {
        if (this.voice(voice)) this.onEnd();
      },
      heard: () => {
        if (this.voice(voice)) announce();
      },
      failed: (message) => {
        if (!this.voice(voice)) return;
        announce();
        this.onFailed(key, message);
      },
      changed: () => {
        if (this.voice(voice)) this.status();
      },
    });
    now.voice = voice;
    if (now.play) voice.play();
    this.settled();
  }

  private decodedVoice(key: string, sound: DecodedSound, from: number): DecodedVoice {
    const context = this.audio() as AudioContextLike;
    const voice: DecodedVoice = new DecodedVoice(key, context, this.gain as GainLike, sound, from, {
      ended: () => {
        if (this.voice(voice)) this.onEnd();
      },
    });
    return voice;
  }

  private voice(voice: Voice): boolean {
    return this.now?.voice === voice;
  }

  /** The current entry has its voice: tell what it is doing, and get the next one ready. */
  private settled(): void {
    this.status();
    this.prepare();
  }

  /** Keeps exactly `next` after the current entry, touching nothing when that is so already. */
  setNext(next: AudioTrack | null): void {
    const now = this.now;
    if (now === null) return;
    const wanted = next !== null && next.key !== now.track.key ? next : null;
    const held = this.next_;
    if (held === null ? wanted === null : wanted !== null && held.track.key === wanted.key && held.track.uri === wanted.uri) return;
    this.dropNext();
    this.next_ = wanted === null ? null : { track: wanted, sound: null, fetching: null, voice: null };
    if (now.voice !== null) this.prepare();
  }

  /** Decodes the next entry while the current one plays, and schedules it once both allow. */
  private prepare(): void {
    const up = this.next_;
    if (up === null || up.sound !== null || up.fetching !== null) return this.schedule();
    if (!this.decodes(up.track)) {
      up.sound = 'stream';
      return;
    }
    const fetching = new AbortController();
    up.fetching = fetching;
    void this.decode(up.track, fetching.signal).then(async (sound) => {
      // The audio clock may have been put to rest since the last song; it has to run by the join.
      const usable = sound !== null && (await this.running());
      if (this.next_ !== up) return;
      up.fetching = null;
      up.sound = usable ? sound : 'stream';
      this.schedule();
    });
  }

  /** Starts the decoded next entry on the audio clock where the decoded current one ends. */
  private schedule(): void {
    this.unschedule();
    const up = this.next_;
    const current = this.now?.voice;
    const context = this.context;
    if (up === null || current?.kind !== 'decoded' || !current.playing || up.sound === null || up.sound === 'stream') return;
    if (this.rate !== 1 || !context || context.state !== 'running') return;
    const at = current.endsAt;
    if (at === null) return;
    const voice = this.decodedVoice(up.track.key, up.sound, 0);
    voice.start(at);
    up.voice = voice;
    this.armJunction(at);
  }

  private armJunction(at: number, atLeastMs = 0): void {
    const context = this.context as AudioContextLike;
    this.junction = setTimeout(
      () => {
        this.junction = null;
        // The page's timers and the audio clock part by a little: wait until the clock is there.
        if (context.currentTime < at - 0.002) return this.armJunction(at, 5);
        this.promote();
      },
      Math.max(atLeastMs, (at - context.currentTime) * 1000),
    );
  }

  /** Takes back the next entry's start, as a pause, a seek or another next entry wants. */
  private unschedule(): void {
    if (this.junction !== null) clearTimeout(this.junction);
    this.junction = null;
    const up = this.next_;
    if (up?.voice) {
      up.voice.dispose();
      up.voice = null;
    }
  }

  /** The scheduled next entry is heard now: it becomes the current one. */
  private promote(): void {
    const up = this.next_;
    const before = this.now;
    if (up?.voice == null || before === null) return;
    if (this.junction !== null) clearTimeout(this.junction);
    this.junction = null;
    this.next_ = null;
    // The entry before is left to play out its last moment, which stopping it now could cut.
    this.now = { track: up.track, voice: up.voice, from: 0, play: true, fetching: null, told: true };
    this.failedKey = null;
    this.emit({ type: 'track', key: up.track.key, previousKey: before.track.key, time: Date.now() });
    this.status();
  }

  /** Moves to the next entry now: decoded when it is, else streamed from its beginning. */
  private advance(): void {
    const up = this.next_;
    const before = this.now;
    if (up === null || before === null) return;
    this.dropNext();
    before.voice?.dispose();
    before.fetching?.abort();
    this.now = { track: up.track, voice: null, from: 0, play: true, fetching: null, told: false };
    this.failedKey = null;
    const sound = up.sound;
    if (sound === null || sound === 'stream' || this.rate !== 1 || this.context?.state !== 'running') return this.stream(before.track.key);
    const voice = this.decodedVoice(up.track.key, sound, 0);
    this.now.voice = voice;
    this.now.told = true;
    voice.start();
    this.emit({ type: 'track', key: up.track.key, previousKey: before.track.key, time: Date.now() });
    this.settled();
  }

  private onEnd(): void {
    if (this.next_?.voice) return this.promote();
    if (this.next_ !== null) return this.advance();
    this.status();
    this.emit({ type: 'ended' });
  }

  private onFailed(key: string, message: string): void {
    if (this.failedKey === key) return;
    this.failedKey = key;
    this.emit({ type: 'error', message: message || AUDIO_FAILED });
  }

  /** Moves to the next entry, which plays at once when it is decoded already. */
  next(): void {
    this.advance();
  }

  private dropNext(): void {
    this.unschedule();
    this.next_?.fetching?.abort();
    this.next_ = null;
  }

  /** Ends everything that plays or is being got ready, but keeps the media session. */
  private halt(): void {
    this.generation++;
    this.dropNext();
    this.now?.fetching?.abort();
    this.now?.voice?.dispose();
    this.now = null;
    if (this.ticker !== null) clearInterval(this.ticker);
    this.ticker = null;
  }

  unload(): void {
    this.halt();
    this.failedKey = null;
    this.told = null;
    const context = this.context;
    if (context && this.rest === null) {
      // An idle audio clock still takes the sound device.
      this.rest = setTimeout(() => {
        this.rest = null;
        if (this.now === null && context.state === 'running') context.suspend().catch(ignore);
      }, REST_AFTER_MS);
    }
    this.clearLockScreen();
  }

  resetAudioMode(): void {
    this.audioModeSet = false;
    this.applyAudioMode(false).catch(ignore);
  }

  // ---- Controls -------------------------------------------------------------------------------

  play(): void {
    const now = this.now;
    if (now === null) return;
    now.play = true;
    const voice = now.voice;
    if (voice === null) return;
    if (voice.kind === 'decoded') {
      if (!voice.playing) voice.start();
      this.schedule();
    } else {
      voice.play();
    }
    this.status();
  }

  pause(): void {
    const now = this.now;
    if (now === null) return;
    now.play = false;
    this.unschedule();
    now.voice?.pause();
    this.status();
  }

  seekTo(seconds: number): void {
    const now = this.now;
    if (now === null) return;
    const target = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
    if (now.voice === null) {
      now.from = target;
      return;
    }
    now.voice.seek(target);
    // The position jumped: it says nothing of whether the element plays on.
    this.lastStatus = null;
    if (now.voice.kind === 'decoded') this.schedule();
    // A seek is news to the media session however short it is.
    this.told = null;
    this.status();
  }

  setRate(rate: number): void {
    this.rate = rate;
    const now = this.now;
    const voice = now?.voice;
    if (now && voice?.kind === 'decoded' && rate !== 1) {
      // Decoded sound would change its pitch: the rest of the entry streams instead.
      this.unschedule();
      now.from = voice.position();
      now.play = voice.playing || now.play;
      voice.dispose();
      now.voice = null;
      this.stream(null);
      return;
    }
    if (voice?.kind === 'streamed') voice.setRate(rate);
    this.status();
  }

  setVolume(volume: number): void {
    const v = Math.min(1, Math.max(0, Number.isFinite(volume) ? volume : 1));
    this.volume = v;
    if (this.gain !== null) this.gain.gain.value = v;
    const voice = this.now?.voice;
    if (voice?.kind === 'streamed') voice.setVolume(v);
  }

  // ---- What plays -----------------------------------------------------------------------------

  get loaded(): boolean {
    return this.now !== null;
  }

  /** Seconds into the current entry heard now (or where it is to start). */
  get position(): number {
    const now = this.now;
    if (now === null) return 0;
    return now.voice === null ? now.from : now.voice.position();
  }

  get duration(): number {
    return this.now?.voice?.duration ?? 0;
  }

  /** The position now; the voices tell it as it is heard, so it is the position. */
  get livePosition(): number {
    return this.position;
  }

  get currentKey(): string | null {
    return this.now?.track.key ?? null;
  }

  get nextKey(): string | null {
    return this.next_?.track.key ?? null;
  }

  /** Whether the current entry plays decoded (and so joins the next one without a gap). */
  get decoded(): boolean {
    return this.now?.voice?.kind === 'decoded';
  }

  // ---- Telling what plays ---------------------------------------------------------------------

  private startTicker(): void {
    if (this.ticker === null) this.ticker = setInterval(() => this.status(true), STATUS_INTERVAL_MS);
  }

  /** `periodic`: the ticker's status, a whole period after the one before it. */
  private status(periodic = false): void {
    const voice = this.now?.voice;
    if (voice == null || !this.now?.told) return;
    if (voice.kind === 'streamed') {
      const error = voice.error;
      if (error !== null) return this.onFailed(voice.key, error);
    }
    const playing = voice.playing;
    const position = voice.position();
    // An element's ready state may lag behind while its sound goes on (a stream that arrives
    // slowly): one that plays and whose time moved since the last ticker's status is loaded and
    // not waiting, whatever that state says. The other way round, one that plays and whose time
    // stood still for a whole period waits for its data, whatever it said: a streamed element
    // can say it has its new place after a seek and then stand for seconds.
    const last = this.lastStatus;
    const since = playing && last !== null && last.voice === voice ? position - last.position : null;
    const movesOn = since !== null && since > 0.001;
    // Played through the whole period: an element just told to play takes a moment to start.
    const stands = periodic && since !== null && last?.playing === true && Math.abs(since) <= 0.001;
    if (periodic) this.lastStatus = { voice, position, playing };
    const buffering = voice.kind === 'streamed' && ((voice.buffering && !movesOn) || stands);
    const loaded = voice.kind === 'decoded' || voice.loaded || movesOn;
    this.emit({ type: 'status', position, duration: voice.duration, playing, buffering, loaded });
    this.tellSession(voice);
  }

  /** The media session's state and position, told again only when they part from what it has. */
  private tellSession(voice: Voice): void {
    const session = this.session();
    if (session === null) return;
    const at = Date.now();
    const position = voice.position();
    const playing = voice.playing;
    const duration = voice.duration;
    const told = this.told;
    const expected = told === null ? null : told.position + (told.playing ? ((at - told.at) / 1000) * told.rate : 0);
    if (
      told !== null &&
      told.key === voice.key &&
      told.playing === playing &&
      told.rate === this.rate &&
      Math.abs(told.duration - duration) < 0.5 &&
      expected !== null &&
      Math.abs(expected - position) < SESSION_DRIFT_SECONDS
    ) {
      return;
    }
    this.told = { key: voice.key, playing, position, at, duration, rate: this.rate };
    try {
      session.playbackState = playing ? 'playing' : 'paused';
      if (duration > 0) session.setPositionState?.({ duration, playbackRate: this.rate, position: Math.min(position, duration) });
    } catch {
      // A browser without position state keeps only the state.
    }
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
    // The new entry's state and position follow its metadata.
    this.told = null;
    const voice = this.now?.voice;
    if (voice) this.tellSession(voice);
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
      session.playbackState = 'none';
      for (const action of ['play', 'pause', 'seekto', 'nexttrack', 'previoustrack', 'seekforward', 'seekbackward'] as MediaSessionAction[]) {
        session.setActionHandler(action, null);
      }
    } catch {
      // Nothing to take away.
    }
  }
}

/** The page's one audio engine; it makes its audio clock on the first decoded song. */
export const audioEngine = new AudioEngine();
