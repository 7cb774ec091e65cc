// How a download record moves between its states, when a failed one is tried again, how its
// speed is smoothed and which ones start next. Pure: each rule takes records and the time in
// milliseconds and answers new values. An event a state does not take answers the very same
// record object, so the store knows that nothing changed.
import type { DownloadRecord, DownloadState } from '@/media/records';

/** Automatic retries after consecutive failures; after that only the user retries. */
export const MAX_AUTO_RETRIES = 4;
const FIRST_RETRY_MS = 15_000;
const LONGEST_RETRY_MS = 30 * 60_000;
const KEEP = 0.7;
/** Progress events closer together than this say too little about the speed. */
const SHORTEST_MEASURE_S = 0.2;

export type DownloadEventOf =
  | { type: 'start'; now: number }
  | { type: 'progress'; now: number; bytesDone: number; bytesTotal?: number | null }
  | { type: 'pause' }
  | { type: 'resume' }
  | { type: 'complete'; now: number; bytes: number }
  | { type: 'fail'; now: number; error: string }
  | { type: 'retry' }
  | { type: 'autoRetry'; now: number }
  | { type: 'cancel' };

const ACTIVE: readonly DownloadState[] = ['queued', 'downloading', 'paused', 'failed'];

export const isActive = (record: Pick<DownloadRecord, 'state'>) => ACTIVE.includes(record.state);

/** 15 s after the first failure, four times as long after each further one, at most 30 min. */
export function retryDelayMs(failures: number): number {
  return Math.min(LONGEST_RETRY_MS, FIRST_RETRY_MS * 4 ** (Math.max(1, failures) - 1));
}

export function smoothSpeed(old: number, measured: number): number {
  return old > 0 ? KEEP * old + (1 - KEEP) * measured : measured;
}

function progress(record: DownloadRecord, now: number, bytesDone: number, bytesTotal: number | null | undefined) {
  const dt = record.progressAt !== null ? (now - record.progressAt) / 1000 : 0;
  const db = bytesDone - record.bytesDone;
  const speed = dt > SHORTEST_MEASURE_S && db >= 0 ? smoothSpeed(record.speed, db / dt) : record.speed;
  return {
    ...record,
    speed,
    bytesTotal: bytesTotal != null && bytesTotal > 0 ? bytesTotal : record.bytesTotal,
    bytesDone: Math.max(0, bytesDone),
    progressAt: now,
  };
}

export function transition(record: DownloadRecord, event: DownloadEventOf): DownloadRecord {
  const from = record.state;
  switch (event.type) {
    case 'start':
      if (from !== 'queued') return record;
      return { ...record, state: 'downloading', error: null, retryAt: null, progressAt: event.now, speed: 0 };
    case 'progress':
      if (from !== 'downloading') return record;
      return progress(record, event.now, event.bytesDone, event.bytesTotal);
    case 'pause':
      if (from !== 'queued' && from !== 'downloading') return record;
      return { ...record, state: 'paused', speed: 0 };
    case 'resume':
      if (from !== 'paused') return record;
      return { ...record, state: 'queued' };
    case 'complete':
      if (from !== 'downloading' && from !== 'queued' && from !== 'paused') return record;
      return {
        ...record,
        state: 'completed',
        bytesDone: event.bytes,
        bytesTotal: event.bytes,
        speed: 0,
        attempts: 0,
        retryAt: null,
        error: null,
        completedAt: event.now,
      };
    case 'fail': {
      if (from !== 'downloading' && from !== 'queued') return record;
      const attempts = record.attempts + 1;
      return {
        ...record,
        state: 'failed',
        attempts,
        error: event.error,
        speed: 0,
        retryAt: attempts <= MAX_AUTO_RETRIES ? event.now + retryDelayMs(attempts) : null,
      };
    }
    case 'retry':
      if (from !== 'failed') return record;
      return { ...record, state: 'queued', attempts: 0, retryAt: null, error: null };
    case 'autoRetry':
      if (from !== 'failed' || record.retryAt === null || record.retryAt > event.now) return record;
      return { ...record, state: 'queued', retryAt: null };
    case 'cancel':
      if (from === 'completed' || from === 'cancelled') return record;
      return { ...record, state: 'cancelled', speed: 0 };
  }
}

const byQueue = (a: DownloadRecord, b: DownloadRecord) => a.order - b.order || a.createdAt - b.createdAt;

/** The queued records to start now so that at most `max` run. */
export function pickToStart(records: Iterable<DownloadRecord>, max: number): DownloadRecord[] {
  const all = [...records];
  const running = all.filter((r) => r.state === 'downloading').length;
  const free = Math.max(0, max - running);
  if (free === 0) return [];
  return all
    .filter((r) => r.state === 'queued')
    .sort(byQueue)
    .slice(0, free);
}

export function dueForRetry(records: Iterable<DownloadRecord>, now: number): DownloadRecord[] {
  return [...records].filter((r) => r.state === 'failed' && r.retryAt !== null && r.retryAt <= now);
}

/** Seconds left at the current speed; null when that cannot be told. */
export function etaSeconds(record: Pick<DownloadRecord, 'bytesDone' | 'bytesTotal' | 'speed'>): number | null {
  const total = record.bytesTotal;
  if (total == null || !(record.speed > 0)) return null;
  const left = total - record.bytesDone;
  return left > 0 ? Math.round(left / record.speed) : 0;
}

/**
 * Moves one active download to `index` in the queue; answers the new `order` of every active
 * record whose position changed, or nothing when the id is not among them.
 */
export function reorder(records: Iterable<DownloadRecord>, itemId: string, index: number): Record<string, number> {
  const active = [...records].filter(isActive).sort((a, b) => a.order - b.order);
  const at = active.findIndex((r) => r.itemId === itemId);
  if (at < 0) return {};
  const [moved] = active.splice(at, 1);
  active.splice(Math.min(Math.max(0, index), active.length), 0, moved);
  const changed: Record<string, number> = {};
  active.forEach((r, position) => {
    if (r.order !== position) changed[r.itemId] = position;
  });
  return changed;
}
