// A virtual clock with timers, and a simulated player on it. The together pieces take their clock,
// timers and player port as arguments, so their decisions can be checked here on time that moves
// only when the test says so; the real players behind the ports are driven by the e2e suite.
import type { PlayerPort } from '@/playback/ports';
import type { DriftTuning } from '@/together/drift';
import type { Timers } from '@/together/timers';

interface Pending {
  at: number;
  seq: number;
  run: () => void;
  every: number | null;
  live: boolean;
}

export class ManualClock implements Timers {
  private time: number;
  private seq = 0;
  private queue: Pending[] = [];

  constructor(start = 0) {
    this.time = start;
  }

  now = (): number => this.time;

  after(ms: number, run: () => void) {
    return this.arm(ms, run, null);
  }

  every(ms: number, run: () => void) {
    return this.arm(ms, run, ms);
  }

  /** How many timers are armed. */
  get armed(): number {
    return this.queue.filter((p) => p.live).length;
  }

  /** Moves time on by `ms`, running every timer that falls due on the way, in order. */
  advance(ms: number): void {
    const end = this.time + ms;
    for (;;) {
      const due = this.queue.filter((p) => p.live && p.at <= end).sort((a, b) => a.at - b.at || a.seq - b.seq)[0];
      if (due === undefined) break;
      this.time = Math.max(this.time, due.at);
      if (due.every === null) due.live = false;
      else due.at += due.every;
      due.run();
    }
    this.time = end;
    this.queue = this.queue.filter((p) => p.live);
  }

  private arm(ms: number, run: () => void, every: number | null) {
    const p: Pending = { at: this.time + Math.max(0, ms), seq: this.seq++, run, every, live: true };
    this.queue.push(p);
    return () => {
      p.live = false;
    };
  }
}

export interface SimOptions {
  position?: number;
  playing?: boolean;
  drift?: DriftTuning;
  track?: string | null;
  /** Seconds a seek lands after its target (a player that loads past the aim). */
  seekLag?: number;
  /** Media seconds per real second when the rate is 1; a clock that runs slightly fast or slow. */
  skew?: number;
}

/** A player port whose position runs on the virtual clock. */
export class SimPlayer implements PlayerPort {
  readonly calls: string[] = [];
  rate = 1;
  playing: boolean;
  buffering = false;
  trackKey: string | null | undefined;
  readonly drift?: DriftTuning;
  private base: number;
  private baseAt: number;
  private readonly listeners = new Set<(buffering: boolean) => void>();

  constructor(
    private readonly clock: ManualClock,
    private readonly options: SimOptions = {},
  ) {
    this.base = options.position ?? 0;
    this.baseAt = clock.now();
    this.playing = options.playing ?? false;
    this.drift = options.drift;
    this.trackKey = options.track;
    if (this.trackKey !== undefined) this.track = () => this.trackKey ?? null;
  }

  track?: () => string | null;

  position(): number {
    if (!this.playing) return this.base;
    return this.base + ((this.clock.now() - this.baseAt) / 1000) * this.rate * (this.options.skew ?? 1);
  }

  private rebase(): void {
    this.base = this.position();
    this.baseAt = this.clock.now();
  }

  isPlaying(): boolean {
    return this.playing;
  }

  resync(): void {}

  isBuffering(): boolean {
    return this.buffering;
  }

  play(): void {
    this.calls.push('play');
    this.rebase();
    this.playing = true;
  }

  pause(): void {
    this.calls.push('pause');
    this.rebase();
    this.playing = false;
  }

  seek(seconds: number): void {
    this.calls.push(`seek ${seconds.toFixed(3)}`);
    this.base = Math.max(0, seconds + (this.options.seekLag ?? 0));
    this.baseAt = this.clock.now();
  }

  setRate(rate: number): void {
    this.calls.push(`rate ${rate}`);
    this.rebase();
    this.rate = rate;
  }

  setBuffering(buffering: boolean): void {
    if (buffering === this.buffering) return;
    this.buffering = buffering;
    for (const listener of this.listeners) listener(buffering);
  }

  onBuffering(listener: (buffering: boolean) => void) {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  dispose(): void {
    this.listeners.clear();
  }

  /** The calls made since the last look. */
  take(): string[] {
    return this.calls.splice(0);
  }
}

/** A seeded random source, so a jittery run is the same every time. */
export function seeded(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}
