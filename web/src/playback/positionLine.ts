// A smooth position between the player's reports, which come at most four times a second. The
// estimate never runs more than a second (at the current speed) past the last report, so a
// stall the player has not told of yet shows as a short pause, not a jump back.

interface Report {
  position: number;
  /** Milliseconds of a monotonic clock. */
  time: number;
}

const WINDOW_MS = 2000;
const MAX_LEAD_SECONDS = 1;

export class PositionLine {
  private reports: Report[] = [];

  report(position: number, time: number): void {
    this.reports.push({ position, time });
    this.reports = this.reports.filter((r) => time - r.time <= WINDOW_MS);
  }

  /** Seconds at `now` playing at `rate`, or null without a report. */
  estimate(now: number, rate: number): number | null {
    const last = this.reports.at(-1);
    if (last === undefined) return null;
    const within = this.reports.filter((r) => now - r.time <= WINDOW_MS);
    const best = within.length === 0 ? last.position : Math.max(...within.map((r) => r.position + ((now - r.time) / 1000) * rate));
    return Math.min(Math.max(best, last.position), last.position + MAX_LEAD_SECONDS * Math.max(rate, 1));
  }

  /** Starts afresh from the estimate at `now` under the old rate, so a speed change does not jump. */
  rerate(now: number, oldRate: number): void {
    const position = this.estimate(now, oldRate);
    this.reports = position === null ? [] : [{ position, time: now }];
  }

  reset(): void {
    this.reports = [];
  }
}
