// The sleep timer: pause after some minutes, or at the end of the current track or chapter, with
// the volume falling over the last seconds of a timed one. Pure over the times it is given, so the
// audio session's one-second tick and the screens that show the time left agree.
import { formatTime } from '@/playback/timeline';

export type SleepValue =
  | { kind: 'off' }
  | { kind: 'minutes'; minutes: number; /** Milliseconds since the epoch. */ endsAt: number }
  | { kind: 'end'; itemKey: string; /** Seconds into the item; null for the end of the track. */ chapterEnd: number | null };

export const SLEEP_MINUTES = [5, 15, 30, 45, 60] as const;
export const SLEEP_OFF: SleepValue = { kind: 'off' };
export const SLEEP_FADE_MS = 10_000;
// A chapter's pause comes just before the next chapter's first words.
const CHAPTER_END_LEAD_SECONDS = 0.25;

export function sleepFor(minutes: number, now: number): SleepValue {
  if (!Number.isFinite(minutes) || minutes <= 0) throw new RangeError(`A sleep timer needs a positive number of minutes, not ${minutes}`);
  return { kind: 'minutes', minutes, endsAt: now + minutes * 60_000 };
}

export function sleepAtEnd(itemKey: string, chapterEnd: number | null = null): SleepValue {
  return { kind: 'end', itemKey, chapterEnd: chapterEnd !== null && Number.isFinite(chapterEnd) ? chapterEnd : null };
}

/** Milliseconds left of a timed sleep, or null when it waits for an end (or is off). */
export function sleepRemaining(value: SleepValue, now: number): number | null {
  return value.kind === 'minutes' ? Math.max(0, value.endsAt - now) : null;
}

export interface SleepCheck {
  now: number;
  /** The queue entry playing now. */
  currentKey: string | null;
  /** Seconds into it. */
  position: number;
  /** The entry has just played to its end. */
  trackEnded: boolean;
}

export function sleepDue(value: SleepValue, check: SleepCheck): boolean {
  switch (value.kind) {
    case 'off':
      return false;
    case 'minutes':
      return check.now >= value.endsAt;
    case 'end':
      if (value.chapterEnd !== null && check.currentKey === value.itemKey) return check.position >= value.chapterEnd - CHAPTER_END_LEAD_SECONDS;
      return check.trackEnded || check.currentKey !== value.itemKey;
  }
}

/** Full volume until the last seconds of a timed sleep, then a straight fall to silence. */
export function sleepFadeVolume(value: SleepValue, now: number): number {
  if (value.kind !== 'minutes') return 1;
  const left = value.endsAt - now;
  if (left >= SLEEP_FADE_MS) return 1;
  return Math.max(0, left / SLEEP_FADE_MS);
}

/** "4:05" or "1:02:05" for milliseconds left, counting a started second as a whole one. */
export function formatRemaining(ms: number): string {
  return formatTime(Math.ceil(Math.max(0, Number.isFinite(ms) ? ms : 0) / 1000));
}
