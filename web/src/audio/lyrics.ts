// Lyrics as the player shows them: the server's lines turned into text with start times in
// seconds, and which line is being sung at a position.
import type { BaseItemDto, LyricDto } from '@jellyfin/sdk/lib/generated-client/models';

import { TICKS_PER_SECOND } from '@/playback/progress';

export interface LyricsLine {
  text: string;
  /** Seconds; null for unsynced lyrics. */
  start: number | null;
}

export interface Lyrics {
  synced: boolean;
  lines: LyricsLine[];
}

export type LyricsState =
  | { itemId: string; status: 'loading' }
  | { itemId: string; status: 'ready'; lyrics: Lyrics }
  | { itemId: string; status: 'none' };

// A line shows as current a moment before its start, so the highlight never trails the voice.
const ACTIVE_LEAD_SECONDS = 0.05;

/** Whether asking the server for lyrics can be worth it: a lyric stream, or no word that there are none. */
export function mayHaveLyrics(item: BaseItemDto): boolean {
  const streams = [...(item.MediaStreams ?? []), ...(item.MediaSources ?? []).flatMap((s) => s.MediaStreams ?? [])];
  if (streams.some((s) => s.Type === 'Lyric')) return true;
  return item.HasLyrics !== false;
}

export function fromLyricDto(dto: LyricDto | null | undefined): Lyrics | null {
  const lines: LyricsLine[] = (dto?.Lyrics ?? []).map((l) => {
    const start = typeof l.Start === 'number' ? l.Start / TICKS_PER_SECOND : NaN;
    return { text: (l.Text ?? '').trim(), start: Number.isFinite(start) ? start : null };
  });
  let first = 0;
  let last = lines.length;
  while (first < last && lines[first].text === '') first++;
  while (last > first && lines[last - 1].text === '') last--;
  const kept = lines.slice(first, last);
  if (kept.length === 0) return null;
  if (kept.every((l) => l.start !== null)) {
    // A stable sort keeps lines that share a start in the order the file has them.
    return { synced: true, lines: [...kept].sort((a, b) => (a.start as number) - (b.start as number)) };
  }
  return { synced: false, lines: kept.map((l) => ({ text: l.text, start: null })) };
}

/** The index of the line being sung at `position` seconds; -1 before the first or for unsynced lyrics. */
export function activeLine(lyrics: Lyrics | null | undefined, position: number): number {
  if (!lyrics?.synced || !Number.isFinite(position)) return -1;
  let found = -1;
  lyrics.lines.forEach((line, n) => {
    if (line.start !== null && line.start <= position + ACTIVE_LEAD_SECONDS) found = n;
  });
  return found;
}
