// The timers the together pieces run on, as one small port: the room, the follower and the anchor
// follower never call setTimeout themselves, so tests and benchmarks can drive them on a clock of
// their own.

export type Cancel = () => void;

export interface Timers {
  /** Runs `run` once, `ms` from now. */
  after(ms: number, run: () => void): Cancel;
  /** Runs `run` every `ms` until cancelled. */
  every(ms: number, run: () => void): Cancel;
}

export const realTimers: Timers = {
  after(ms, run) {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
  every(ms, run) {
    const id = setInterval(run, ms);
    return () => clearInterval(id);
  },
};

/** The page's monotonic clock in milliseconds. */
export const pageNow = (): number => performance.now();
