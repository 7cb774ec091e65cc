// What the player screens show along an item's time: skip prompts for intros and credits, when
// the next-up card comes, chapters and their marks, the trickplay thumbnail for a scrubber
// position, and the time texts.
import type { ChapterInfo, MediaSegmentDto, TrickplayInfoDto } from '@jellyfin/sdk/lib/generated-client/models';

import { absolute, type StreamServer } from './streamPlan';

export type SegmentKind = 'Intro' | 'Outro' | 'Recap' | 'Preview' | 'Commercial';

export interface Segment {
  kind: SegmentKind;
  /** Seconds. */
  start: number;
  end: number;
}

export interface SkipPrompt {
  segment: Segment;
  label: string;
  /** Where pressing the prompt seeks to, in seconds. */
  target: number;
}

export interface Chapter {
  name: string;
  /** Seconds. */
  start: number;
}

export interface TrickplayResolution {
  width: number;
  height: number;
  tileWidth: number;
  tileHeight: number;
  count: number;
  /** Milliseconds per thumbnail. */
  interval: number;
}

export interface TrickplayTile {
  sheet: number;
  /** Pixels from the sheet's left and top edges. */
  x: number;
  y: number;
}

export type NextUpPhase = 'hidden' | 'dismissed' | 'counting';

export const NEXT_UP_FALLBACK_SECONDS = 30;
export const NEXT_UP_COUNTDOWN_SECONDS = 10;
const MIN_SEGMENT_SECONDS = 2;
// A prompt leaves a moment before its segment ends, so it never jumps a mere second ahead.
const PROMPT_LEAD_SECONDS = 1;
const CREDITS_SLACK_SECONDS = 5;
const SHORT_ITEM_SECONDS = 120;
const TICKS_PER_SECOND = 10_000_000;

const LABELS: Record<SegmentKind, string> = {
  Intro: 'Skip Intro',
  Outro: 'Skip Credits',
  Recap: 'Skip Recap',
  Preview: 'Skip Preview',
  Commercial: 'Skip Ad',
};

const isNumber = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
const knownDuration = (duration: number | null | undefined): duration is number => isNumber(duration) && duration > 0;

/** The server's segments of the kinds the player knows, in seconds, long enough to skip, by start. */
export function normalizeSegments(segments: readonly MediaSegmentDto[] | null | undefined): Segment[] {
  const out: Segment[] = [];
  for (const s of segments ?? []) {
    const kind = s.Type as string | undefined;
    if (kind === undefined || !(kind in LABELS) || !isNumber(s.StartTicks) || !isNumber(s.EndTicks)) continue;
    const start = s.StartTicks / TICKS_PER_SECOND;
    const end = s.EndTicks / TICKS_PER_SECOND;
    if (end - start >= MIN_SEGMENT_SECONDS) out.push({ kind: kind as SegmentKind, start, end });
  }
  return out.sort((a, b) => a.start - b.start);
}

const isCredits = (segment: Segment, duration: number | null | undefined) =>
  segment.kind === 'Outro' && knownDuration(duration) && duration - segment.end <= CREDITS_SLACK_SECONDS;

export function skipPromptAt(
  segments: readonly Segment[],
  position: number,
  duration: number | null | undefined,
  hasNext: boolean,
): SkipPrompt | null {
  const segment = segments.find((s) => s.start <= position && position < s.end - PROMPT_LEAD_SECONDS);
  if (segment === undefined) return null;
  // At the credits of an item with a successor the next-up card takes the prompt's place.
  if (hasNext && isCredits(segment, duration)) return null;
  return { segment, label: LABELS[segment.kind], target: knownDuration(duration) ? Math.min(segment.end, duration) : segment.end };
}

/** When the next-up card appears, in seconds, or null when it never does. */
export function nextUpStartsAt(segments: readonly Segment[], duration: number | null | undefined): number | null {
  if (!knownDuration(duration)) return null;
  const credits = segments.find((s) => isCredits(s, duration));
  if (credits !== undefined) return credits.start;
  if (duration < SHORT_ITEM_SECONDS) return null;
  return duration - NEXT_UP_FALLBACK_SECONDS;
}

export function nextUpPhase(position: number, startsAt: number | null, hasNext: boolean, dismissedAt: number | null): NextUpPhase {
  if (!hasNext || startsAt === null || position < startsAt) return 'hidden';
  if (dismissedAt !== null && dismissedAt >= startsAt) return 'dismissed';
  return 'counting';
}

/** Seconds left of the countdown; `startedAt` and `now` are milliseconds of one clock. */
export function countdownLeft(startedAt: number, now: number, total: number = NEXT_UP_COUNTDOWN_SECONDS): number {
  return Math.max(0, total - (now - startedAt) / 1000);
}

// ---- Chapters and trickplay -----------------------------------------------------------------

export function chaptersOf(chapters: readonly ChapterInfo[] | null | undefined, duration?: number | null): Chapter[] {
  const out: Chapter[] = [];
  (chapters ?? []).forEach((c, n) => {
    const start = (c.StartPositionTicks ?? 0) / TICKS_PER_SECOND;
    if (!isNumber(start) || start < 0 || (knownDuration(duration) && start >= duration)) return;
    out.push({ name: c.Name || `Chapter ${n + 1}`, start });
  });
  return out.sort((a, b) => a.start - b.start);
}

export function chapterAt(chapters: readonly Chapter[], seconds: number): Chapter | null {
  let found: Chapter | null = null;
  for (const c of chapters) if (c.start <= seconds) found = c;
  return found;
}

/** Each chapter's start as a fraction of the item, leaving out those at its very edges. */
export function chapterMarks(chapters: readonly Chapter[], duration: number | null | undefined): number[] {
  if (!knownDuration(duration)) return [];
  return chapters.map((c) => c.start / duration).filter((f) => f > 0.005 && f < 0.995);
}

/** Per media source, per width, as the item's "Trickplay" field has it. */
export type TrickplayMap = Record<string, Record<string, TrickplayInfoDto>> | null | undefined;

export function pickTrickplay(map: TrickplayMap, mediaSourceId: string | null | undefined, targetWidth = 320): TrickplayResolution | null {
  if (!map) return null;
  const perSource = (mediaSourceId != null ? map[mediaSourceId] : undefined) ?? Object.values(map)[0];
  let best: TrickplayResolution | null = null;
  for (const info of Object.values(perSource ?? {})) {
    const r = {
      width: info.Width ?? 0,
      height: info.Height ?? 0,
      tileWidth: info.TileWidth ?? 0,
      tileHeight: info.TileHeight ?? 0,
      count: info.ThumbnailCount ?? 0,
      interval: info.Interval ?? 0,
    };
    if (!Object.values(r).every((v) => isNumber(v) && v !== 0)) continue;
    if (best === null || Math.abs(r.width - targetWidth) < Math.abs(best.width - targetWidth)) best = r;
  }
  return best;
}

export function trickplayTile(r: TrickplayResolution, seconds: number): TrickplayTile {
  const index = Math.min(r.count - 1, Math.max(0, Math.floor((seconds * 1000) / r.interval)));
  const perSheet = r.tileWidth * r.tileHeight;
  const onSheet = index % perSheet;
  return {
    sheet: Math.floor(index / perSheet),
    x: (onSheet % r.tileWidth) * r.width,
    y: Math.floor(onSheet / r.tileWidth) * r.height,
  };
}

/** A sheet's address, without the token it needs: it is shown through `useSignedImage`, which sends it in a header. */
export function trickplaySheetUrl(server: StreamServer, itemId: string, mediaSourceId: string, width: number, sheet: number): string {
  return absolute(server.baseUrl, `/Videos/${encodeURIComponent(itemId)}/Trickplay/${width}/${sheet}.jpg?MediaSourceId=${encodeURIComponent(mediaSourceId)}`);
}

// ---- Time texts -----------------------------------------------------------------------------

const MINUS = '\u2212';
const two = (n: number) => String(n).padStart(2, '0');

function parts(seconds: number): [hours: number, minutes: number, seconds: number] {
  const whole = Math.floor(Math.abs(isNumber(seconds) ? seconds : 0));
  return [Math.floor(whole / 3600), Math.floor((whole % 3600) / 60), whole % 60];
}

/** "4:05", "1:02:05", or with the minus sign "−1:05". */
export function formatTime(seconds: number): string {
  const [h, m, s] = parts(seconds);
  const sign = isNumber(seconds) && seconds <= -1 ? MINUS : '';
  return h > 0 ? `${sign}${h}:${two(m)}:${two(s)}` : `${sign}${m}:${two(s)}`;
}

/** The time as read aloud: "1 hour 2 minutes 5 seconds". */
export function spokenTime(seconds: number): string {
  const [h, m, s] = parts(seconds);
  const word = (n: number, unit: string) => `${n} ${unit}${n === 1 ? '' : 's'}`;
  const out: string[] = [];
  if (h !== 0) out.push(word(h, 'hour'));
  if (m !== 0) out.push(word(m, 'minute'));
  out.push(word(s, 'second'));
  return out.join(' ');
}
