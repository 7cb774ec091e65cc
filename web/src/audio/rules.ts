// Where previous and the chapter buttons take the listener, decided from the position alone so
// the audio session, the media keys and the player screen move the same way.
import type { Chapter } from '@/playback/timeline';

/** Further into an entry or chapter than this, going back restarts it instead of leaving it. */
export const RESTART_AFTER_SECONDS = 3;

export type PreviousMove = 'restart' | 'previous';

export function previousMove(position: number, hasPrevious: boolean): PreviousMove {
  return position > RESTART_AFTER_SECONDS || !hasPrevious ? 'restart' : 'previous';
}

export type ChapterMove = { kind: 'seek'; to: number } | { kind: 'previous' } | { kind: 'next' };

/** `chapters` sorted by start, as `chaptersOf` gives them. */
export function chapterMove(chapters: readonly Chapter[], position: number, direction: 'back' | 'forward'): ChapterMove {
  if (chapters.length === 0) return { kind: direction === 'back' ? 'previous' : 'next' };
  if (direction === 'forward') {
    const next = chapters.find((c) => c.start > position);
    return next !== undefined ? { kind: 'seek', to: next.start } : { kind: 'next' };
  }
  let current = -1;
  chapters.forEach((c, n) => {
    if (c.start <= position) current = n;
  });
  if (current === -1) return { kind: 'previous' };
  if (position - chapters[current].start > RESTART_AFTER_SECONDS) return { kind: 'seek', to: chapters[current].start };
  return current > 0 ? { kind: 'seek', to: chapters[current - 1].start } : { kind: 'previous' };
}

/** Where the chapter playing at `position` ends (the next one's start), or null in the last one. */
export function chapterEndAt(chapters: readonly Chapter[], position: number): number | null {
  return chapters.find((c) => c.start > position)?.start ?? null;
}
