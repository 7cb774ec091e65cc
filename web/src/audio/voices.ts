// The two ways one queue entry sounds. A decoded voice plays a song decoded whole into memory
// through Web Audio, so that it can be started at an exact moment of the audio clock: the next
// song is scheduled to begin on the very sample the current one ends. A streamed voice plays
// the entry through an audio element, which starts at once and holds little in memory, for what
// is too long to decode, plays at another speed, or cannot be decoded.
import { mediaUrl } from '@/desktop';

import type { PlayedSpan } from './mp3Gapless';

/** The part of a Web Audio node the voices use. */
export interface SoundNode {
  connect(destination: SoundNode): unknown;
  disconnect(): void;
}

export interface BufferSourceLike extends SoundNode {
  buffer: AudioBuffer | null;
  onended: ((event: Event) => unknown) | null;
  start(when: number, offset: number, duration: number): void;
  stop(): void;
}

export interface GainLike extends SoundNode {
  readonly gain: { value: number };
}

/** The part of an AudioContext the engine uses. */
export interface AudioContextLike {
  readonly currentTime: number;
  readonly state: string;
  readonly destination: SoundNode;
  createBufferSource(): BufferSourceLike;
  createGain(): GainLike;
  decodeAudioData(data: ArrayBuffer): Promise<AudioBuffer>;
  resume(): Promise<void>;
  suspend(): Promise<void>;
}

/** The part of an audio element the engine uses. */
export interface MediaElementLike {
  src: string;
  preload: string;
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly ended: boolean;
  readonly readyState: number;
  readonly error: { message: string } | null;
  volume: number;
  playbackRate: number;
  defaultPlaybackRate: number;
  play(): Promise<void>;
  pause(): void;
  load(): void;
  removeAttribute(name: string): void;
  addEventListener(type: string, listener: () => void): void;
  removeEventListener(type: string, listener: () => void): void;
}

/** A song decoded whole, and the part of it that is the song. */
export interface DecodedSound {
  buffer: AudioBuffer;
  span: PlayedSpan;
}

export interface VoiceEvents {
  /** Played to its end by itself. */
  ended(): void;
  /** First heard (a streamed voice, once its element plays). */
  heard(): void;
  /** Its element gave up. */
  failed(message: string): void;
  /** Its state changed in a way the status shows. */
  changed(): void;
}

const HAVE_METADATA = 1;
const HAVE_FUTURE_DATA = 3;

const clamp = (value: number, max: number) => Math.min(Math.max(0, value), max > 0 ? max : Infinity);

export class DecodedVoice {
  readonly kind = 'decoded';
  private source: BufferSourceLike | null = null;
  /** The audio clock's time at which `from` plays (or is to play). */
  private startedAt = 0;
  /** Seconds into the song where it stands, or where it started from. */
  private from: number;
  private running = false;

  constructor(
    readonly key: string,
    private readonly context: AudioContextLike,
    private readonly output: SoundNode,
    readonly sound: DecodedSound,
    from: number,
    private readonly events: Pick<VoiceEvents, 'ended'>,
  ) {
    this.from = clamp(from, sound.span.duration);
  }

  get duration(): number {
    return this.sound.span.duration;
  }

  get playing(): boolean {
    return this.running;
  }

  /** Seconds into the song heard now; before a scheduled start, where it will start. */
  position(): number {
    if (!this.running) return this.from;
    return clamp(this.from + Math.max(0, this.context.currentTime - this.startedAt), this.duration);
  }

  /** The audio clock's time at which it ends, while it plays. */
  get endsAt(): number | null {
    return this.running ? this.startedAt + (this.duration - this.from) : null;
  }

  /** Plays from its position, starting at the audio clock's `when` (now, when that has passed). */
  start(when: number = this.context.currentTime): void {
    this.halt();
    const source = this.context.createBufferSource();
    source.buffer = this.sound.buffer;
    source.connect(this.output);
    source.onended = () => {
      source.disconnect();
      if (this.source !== source) return;
      this.source = null;
      this.running = false;
      this.from = this.duration;
      this.events.ended();
    };
    const at = Math.max(when, this.context.currentTime);
    source.start(at, this.sound.span.offset + this.from, this.duration - this.from);
    this.source = source;
    this.startedAt = at;
    this.running = true;
  }

  pause(): void {
    this.from = this.position();
    this.halt();
  }

  seek(seconds: number): void {
    const was = this.running;
    this.halt();
    this.from = clamp(seconds, this.duration);
    if (was) this.start();
  }

  dispose(): void {
    this.halt();
  }

  private halt(): void {
    const source = this.source;
    this.source = null;
    this.running = false;
    if (source === null) return;
    // Its end is ours to tell, not the node's: stopping it is no end of the song.
    source.onended = null;
    try {
      source.stop();
    } catch {
      // Never started, or already stopped.
    }
    source.disconnect();
  }
}

export class StreamedVoice {
  readonly kind = 'streamed';
  private readonly element: MediaElementLike;
  private wantPlay = false;
  private from: number;
  private wasHeard = false;
  /**
   * The element said it plays (or finished a seek while playing) since it last said it waits:
   * its ready state may lag behind that, and it then has what it needs all the same.
   */
  private flowing = false;
  private readonly handlers: [string, () => void][];

  constructor(
    readonly key: string,
    uri: string,
    from: number,
    rate: number,
    volume: number,
    makeElement: () => MediaElementLike,
    private readonly events: VoiceEvents,
  ) {
    this.from = Math.max(0, from);
    const element = makeElement();
    this.element = element;
    this.handlers = [
      ['loadedmetadata', () => this.onMetadata(rate)],
      [
        'playing',
        () => {
          this.flowing = true;
          if (!this.wasHeard) {
            this.wasHeard = true;
            events.heard();
          }
          events.changed();
        },
      ],
      ['ended', () => events.ended()],
      ['error', () => events.failed(element.error?.message ?? '')],
      ['pause', () => events.changed()],
      [
        'waiting',
        () => {
          this.flowing = false;
          events.changed();
        },
      ],
      [
        'seeked',
        () => {
          if (!element.paused) this.flowing = true;
          events.changed();
        },
      ],
      ['durationchange', () => events.changed()],
    ];
    for (const [type, handler] of this.handlers) element.addEventListener(type, handler);
    element.preload = 'auto';
    element.volume = volume;
    element.src = mediaUrl(uri);
    // A new source puts the rate back to the default one.
    element.defaultPlaybackRate = rate;
    element.playbackRate = rate;
  }

  private get ready(): boolean {
    return this.element.readyState >= HAVE_METADATA;
  }

  private onMetadata(rate: number): void {
    const element = this.element;
    element.playbackRate = rate;
    if (this.from > 0) element.currentTime = this.from;
    if (this.wantPlay) element.play().catch(() => {});
    this.events.changed();
  }

  get duration(): number {
    const d = this.element.duration;
    return Number.isFinite(d) && d > 0 ? d : 0;
  }

  get playing(): boolean {
    return !this.element.paused && !this.element.ended;
  }

  get loaded(): boolean {
    return this.ready || this.duration > 0;
  }

  get buffering(): boolean {
    return this.wantPlay && !this.element.ended && this.element.readyState < HAVE_FUTURE_DATA && !this.flowing;
  }

  get heard(): boolean {
    return this.wasHeard;
  }

  get error(): string | null {
    return this.element.error ? this.element.error.message : null;
  }

  position(): number {
    return this.ready ? this.element.currentTime : this.from;
  }

  play(): void {
    this.wantPlay = true;
    // Before its metadata it starts where it was asked to, once it knows how long it is.
    if (this.ready || this.from === 0) this.element.play().catch(() => {});
  }

  pause(): void {
    this.wantPlay = false;
    this.element.pause();
  }

  seek(seconds: number): void {
    // Until it says it has the new place, it may well wait for it.
    this.flowing = false;
    if (this.ready) this.element.currentTime = seconds;
    else this.from = seconds;
  }

  setRate(rate: number): void {
    this.element.defaultPlaybackRate = rate;
    this.element.playbackRate = rate;
  }

  setVolume(volume: number): void {
    this.element.volume = volume;
  }

  dispose(): void {
    const element = this.element;
    for (const [type, handler] of this.handlers) element.removeEventListener(type, handler);
    try {
      element.pause();
      element.removeAttribute('src');
      element.load();
    } catch {
      // Nothing was loaded.
    }
  }
}

export type Voice = DecodedVoice | StreamedVoice;
