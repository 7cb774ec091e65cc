// The offset between this device's monotonic clock and a remote one (a together host's, or the
// Jellyfin server's for SyncPlay), learnt from ping round trips. A round trip that took long says
// little about the offset, since its two legs may have differed by up to its whole length, so
// the estimate trusts the faster half of the recent samples and takes their median.

export interface ClockSample {
  /** Milliseconds to add to the local clock to read the remote one. */
  offset: number;
  /** Milliseconds the round trip spent on the way, without the remote's own time. */
  rtt: number;
}

export interface ClockEstimate {
  offset: number;
  rtt: number;
  /** Milliseconds between the smallest and largest offset that went into the estimate. */
  spread: number;
  /** How many samples are kept. */
  samples: number;
}

/** A round trip slower than this is no measurement at all. */
export const MAX_RTT_MS = 10_000;
export const DEFAULT_KEEP = 16;

/**
 * One sample from the four times of a round trip: t0 local send, t1 remote receive, t2 remote
 * send, t3 local receive.
 */
export function measure(t0: number, t1: number, t2: number, t3: number): ClockSample {
  return { offset: (t1 - t0 + (t2 - t3)) / 2, rtt: t3 - t0 - (t2 - t1) };
}

/** The median; of an even count, the mean of the two middle values. NaN of none. */
export function median(values: readonly number[]): number {
  if (values.length === 0) return NaN;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export const isUsable = (sample: ClockSample): boolean =>
  Number.isFinite(sample.offset) && Number.isFinite(sample.rtt) && sample.rtt >= 0 && sample.rtt <= MAX_RTT_MS;

/** The kept samples after one more round trip; the same list when the sample is unusable. */
export function addSample(samples: readonly ClockSample[], sample: ClockSample, keep: number = DEFAULT_KEEP): readonly ClockSample[] {
  if (!isUsable(sample)) return samples;
  const next = [...samples, sample];
  return next.length > keep ? next.slice(next.length - keep) : next;
}

export function estimateOf(samples: readonly ClockSample[]): ClockEstimate | null {
  if (samples.length === 0) return null;
  const fastest = [...samples].sort((a, b) => a.rtt - b.rtt).slice(0, Math.max(1, Math.ceil(samples.length / 2)));
  const offsets = fastest.map((s) => s.offset);
  return {
    offset: median(offsets),
    rtt: median(fastest.map((s) => s.rtt)),
    spread: Math.max(...offsets) - Math.min(...offsets),
    samples: samples.length,
  };
}

// "2024-05-03T10:00:00.1234567Z": the server writes seven digits of fraction, which Date.parse
// would cut to milliseconds; the rest is kept as a fraction of a millisecond.
const ISO = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:?\d{2})?$/i;

/** Milliseconds since the epoch of an ISO date text; NaN for an empty or unreadable one. */
export function isoToMs(text: string): number {
  const m = ISO.exec(text.trim());
  if (m === null) return text.trim() === '' ? NaN : Date.parse(text);
  const [, y, mo, d, h, mi, s, fraction, zone] = m;
  let ms = Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s));
  if (fraction !== undefined) ms += Number(`0.${fraction}`) * 1000;
  if (zone !== undefined && zone.toUpperCase() !== 'Z') {
    const sign = zone.startsWith('-') ? -1 : 1;
    const digits = zone.slice(1).replace(':', '');
    ms -= sign * (Number(digits.slice(0, 2)) * 60 + Number(digits.slice(2))) * 60_000;
  }
  return ms;
}

/** The samples of one remote clock and the estimate over them. */
export class ClockSync {
  private kept: readonly ClockSample[] = [];

  constructor(readonly keep: number = DEFAULT_KEEP) {}

  /** Answers whether the round trip was kept. */
  add(t0: number, t1: number, t2: number, t3: number): boolean {
    const before = this.kept;
    this.kept = addSample(before, measure(t0, t1, t2, t3), this.keep);
    return this.kept !== before;
  }

  count(): number {
    return this.kept.length;
  }

  reset(): void {
    this.kept = [];
  }

  estimate(): ClockEstimate | null {
    return estimateOf(this.kept);
  }

  /** The remote clock at local time `localNow`, or null while nothing is known. */
  remoteAt(localNow: number): number | null {
    const e = this.estimate();
    return e === null ? null : localNow + e.offset;
  }
}
