// The rules of the audio player screen kept apart from drawing: the artwork's size, the queue's
// sections and keyboard selection, the keys, and the texts of the speed and sleep controls.
import { queueSections, type Queue, type QueueEntry } from '@/audio/queue';
import type { SleepValue } from '@/audio/sleepTimer';
import type { Chapter } from '@/playback/timeline';

import type { KeyPress } from './screenRules';

export const SPEEDS = [0.75, 1, 1.25, 1.5, 1.75, 2] as const;
export const QUEUE_ROW_HEIGHT = 60;
export const REST_LISTED = 150;
export const WIDE_FROM = 900;

/** The square artwork's side for a window and the transport under it. */
export function artSize(width: number, height: number, wide: boolean, longForm: boolean, margins: number): number {
  const control = (wide ? Math.min(560, width / 2) : Math.min(width, 600)) - margins;
  const room = height - (longForm ? 330 : 360) - (wide ? 110 : 40);
  return Math.max(140, Math.min(560, control, room));
}

export interface QueueList {
  current: QueueEntry | null;
  upNext: QueueEntry[];
  rest: QueueEntry[];
  /** How many of the rest are not listed. */
  more: number;
}

export function queueList(queue: Queue): QueueList {
  const sections = queueSections(queue);
  const rest = sections.rest.map((p) => p.entry);
  return {
    current: sections.current?.entry ?? null,
    upNext: sections.upNext.map((p) => p.entry),
    rest: rest.slice(0, REST_LISTED),
    more: Math.max(0, rest.length - REST_LISTED),
  };
}

/** The entries the keyboard moves over: up next, then the listed rest. */
export const selectable = (list: QueueList): QueueEntry[] => [...list.upNext, ...list.rest];

/** The selection one step up or down; from nothing, the first entry. */
export function stepSelection(keys: readonly string[], selected: string | null, step: 1 | -1): string | null {
  if (keys.length === 0) return null;
  const at = selected === null ? -1 : keys.indexOf(selected);
  if (at < 0) return keys[0];
  return keys[Math.max(0, Math.min(keys.length - 1, at + step))];
}

/** The entry to select once `key` is removed: the one after it, else the one before. */
export function neighbourAfterRemoval(keys: readonly string[], key: string): string | null {
  const at = keys.indexOf(key);
  if (at < 0) return null;
  return keys[at + 1] ?? keys[at - 1] ?? null;
}

/** The queue positions for moving an entry one place, kept among the entries after the current one. */
export function oneMove(queue: Queue, key: string, step: 1 | -1): { from: number; to: number } | null {
  const from = queue.entries.findIndex((e) => e.key === key);
  if (from <= queue.index) return null;
  const to = from + step;
  if (to <= queue.index || to >= queue.entries.length) return null;
  return { from, to };
}

/** Where a row dragged `dy` pixels within its section ends up: its index plus whole rows, inside the section. */
export function dragTarget(index: number, dy: number, count: number): number {
  return Math.max(0, Math.min(count - 1, index + Math.round(dy / QUEUE_ROW_HEIGHT)));
}

export type NowPlayingKeyAction =
  | { type: 'togglePlay' }
  | { type: 'skip'; seconds: number }
  | { type: 'next' }
  | { type: 'previous' }
  | { type: 'select'; step: 1 | -1 }
  | { type: 'move'; step: 1 | -1 }
  | { type: 'jump' }
  | { type: 'remove' }
  | { type: 'queue' }
  | { type: 'lyrics' }
  | { type: 'closeSheet' }
  | { type: 'minimise' }
  | { type: 'closePanel' };

export interface NowPlayingKeyContext {
  longForm: boolean;
  panel: 'queue' | 'lyrics' | 'none';
  sheetOpen: boolean;
  wide: boolean;
  hasLyrics: boolean;
}

export function nowPlayingKeyAction(press: KeyPress, ctx: NowPlayingKeyContext): NowPlayingKeyAction | null {
  const queueOpen = ctx.panel === 'queue';
  switch (press.key) {
    case ' ':
    case 'k':
      return { type: 'togglePlay' };
    case 'ArrowLeft':
      if (press.shift) return { type: 'previous' };
      return { type: 'skip', seconds: ctx.longForm ? -15 : -10 };
    case 'ArrowRight':
      if (press.shift) return { type: 'next' };
      return { type: 'skip', seconds: ctx.longForm ? 30 : 10 };
    case 'ArrowUp':
    case 'ArrowDown': {
      if (!queueOpen) return null;
      const step = press.key === 'ArrowUp' ? -1 : 1;
      return press.alt ? { type: 'move', step } : { type: 'select', step };
    }
    case 'Enter':
      return queueOpen ? { type: 'jump' } : null;
    case 'Backspace':
    case 'Delete':
      return queueOpen ? { type: 'remove' } : null;
    case 'q':
      return { type: 'queue' };
    case 'l':
      return ctx.hasLyrics ? { type: 'lyrics' } : null;
    case 'Escape':
      if (ctx.sheetOpen) return { type: 'closeSheet' };
      if (ctx.wide || ctx.panel === 'none') return { type: 'minimise' };
      return { type: 'closePanel' };
    default:
      return null;
  }
}

/** A rate as the speed control shows it: at most two decimals and the sign ×. */
export const rateText = (rate: number): string => `${Number(rate.toFixed(2))}\u00d7`;

export const speedRowLabel = (rate: number): string => (rate === 1 ? 'Normal (1\u00d7)' : rateText(rate));

/** The sleep option at the end of what plays: the chapter while inside one, else the track. */
export function sleepEndOption(chapters: readonly Chapter[], position: number): { label: string; chapterEnd: number | null } {
  const inside = chapters.length > 0 && chapters[0].start <= position;
  if (!inside) return { label: 'At the end of this track', chapterEnd: null };
  const next = chapters.find((c) => c.start > position);
  // The last chapter ends with the track.
  return { label: 'At the end of this chapter', chapterEnd: next ? next.start : null };
}

/** The text on the sleep pill. */
export function sleepPillText(value: SleepValue, remainingMs: number | null, format: (ms: number) => string): string {
  if (value.kind === 'minutes' && remainingMs !== null) return format(remainingMs);
  if (value.kind === 'end') return 'End';
  return 'Sleep';
}

export const queueButtonLabel = (following: number): string => (following > 0 ? `Queue, ${following} up next` : 'Queue');

/** Lyrics run right to left when any line holds Arabic script. */
export const rightToLeft = (lines: readonly { text: string }[]): boolean => lines.some((l) => /[\u0600-\u06FF\u0750-\u077F\u08A0-\u08FF]/.test(l.text));
