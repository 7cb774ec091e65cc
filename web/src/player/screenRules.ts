// The rules the player screens follow, kept apart from drawing: when the controls hide, what a
// tap, a drag or a key does, where the scrubber seeks, and what the track and quality sheets
// list.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { episodeLabel } from '@/items/labels';

import type { StreamPlan } from '@/playback/streamPlan';
import type { Chapter } from '@/playback/timeline';

export const CONTROLS_HIDE_MS = 3000;
/** A pointer moving over the picture counts as an interaction at most this often. */
export const POINTER_MOVE_EVERY_MS = 400;
export const SINGLE_TAP_MAX_MS = 300;
export const DOUBLE_TAP_MS = 260;
export const RIPPLE_MS = 700;
export const DRAG_START_PX = 24;
export const DISMISS_DISTANCE_PX = 140;
export const DISMISS_SPEED = 900;
export const PINCH_IN = 0.92;
export const PINCH_OUT = 1.08;
export const LONG_SKIP_SECONDS = 30;

const MINUS = '\u2212';
const DOT = ' \u00b7 ';

/** The controls hide by themselves only while nothing needs them. */
export const controlsAutoHide = (playing: boolean, scrubbing: boolean, sheetOpen: boolean): boolean => playing && !scrubbing && !sheetOpen;

// ---- Taps -------------------------------------------------------------------------------------

export type Third = 'left' | 'middle' | 'right';

export function thirdOf(x: number, width: number): Third {
  if (!(width > 0)) return 'middle';
  if (x < width / 3) return 'left';
  if (x >= (width * 2) / 3) return 'right';
  return 'middle';
}

export interface Ripple {
  side: 'back' | 'forward';
  seconds: number;
  /** Changes with every tap, so the ripple restarts its animation. */
  key: number;
}

/** A double tap on one side skips; taps on the same side while its ripple shows add up. */
export function nextRipple(current: Ripple | null, side: Ripple['side'], seconds: number): Ripple {
  const total = current !== null && current.side === side ? current.seconds + seconds : seconds;
  return { side, seconds: total, key: (current?.key ?? 0) + 1 };
}

export const rippleText = (ripple: Ripple): string => `${ripple.side === 'back' ? MINUS : '+'}${ripple.seconds} s`;

// ---- Dragging down ------------------------------------------------------------------------------

export type DragState = 'pending' | 'active' | 'failed';

/** A drag takes the screen along once it has gone 24 px down; up or sideways first, it never does. */
export function dragState(dx: number, dy: number): DragState {
  if (dy >= DRAG_START_PX && Math.abs(dx) < DRAG_START_PX) return 'active';
  if (dy <= -DRAG_START_PX || Math.abs(dx) >= DRAG_START_PX) return 'failed';
  return 'pending';
}

/** Whether letting go of a drag `distance` px long at `speed` px/s dismisses. */
export const dismissesAt = (distance: number, speed: number, minDistance = DISMISS_DISTANCE_PX, minSpeed = DISMISS_SPEED): boolean =>
  distance > minDistance || speed > minSpeed;

/** Pinching out fills the screen, pinching in fits the picture again. */
export function fillAfterPinch(scale: number, fill: boolean): boolean {
  if (scale > PINCH_OUT) return true;
  if (scale < PINCH_IN) return false;
  return fill;
}

// ---- Keys ---------------------------------------------------------------------------------------

export interface KeyPress {
  key: string;
  shift: boolean;
  meta: boolean;
  alt: boolean;
}

/** The keys the player screens take; every other press goes on to the page. */
export const PLAYER_KEYS: ReadonlySet<string> = new Set([
  ' ',
  'ArrowLeft',
  'ArrowRight',
  'ArrowUp',
  'ArrowDown',
  'Escape',
  'Backspace',
  'Delete',
  ...'fmckjlqnpsr',
]);

/** A key event's key as the screens match it: single characters in lower case. */
export const normalKey = (key: string): string => (key.length === 1 ? key.toLowerCase() : key);

export type VideoKeyAction =
  | { type: 'togglePlay' }
  | { type: 'skip'; seconds: number }
  | { type: 'fullscreen' }
  | { type: 'mute' }
  | { type: 'subtitles' }
  | { type: 'closeSheet' }
  | { type: 'close' };

export function videoKeyAction(press: KeyPress, skip: { back: number; forward: number }, sheetOpen: boolean): VideoKeyAction | null {
  switch (press.key) {
    case ' ':
    case 'k':
      return { type: 'togglePlay' };
    case 'ArrowLeft':
    case 'j':
      return { type: 'skip', seconds: -(press.shift ? LONG_SKIP_SECONDS : skip.back) };
    case 'ArrowRight':
    case 'l':
      return { type: 'skip', seconds: press.shift ? LONG_SKIP_SECONDS : skip.forward };
    case 'f':
      return { type: 'fullscreen' };
    case 'm':
      return { type: 'mute' };
    case 'c':
      return { type: 'subtitles' };
    case 'Escape':
      return sheetOpen ? { type: 'closeSheet' } : { type: 'close' };
    default:
      return null;
  }
}

export type GlobalKeyAction = { type: 'togglePlay' } | { type: 'skip'; seconds: number } | { type: 'next' } | { type: 'previous' };

/** The keys that steer playback from any screen while the full player is not up. */
export function globalKeyAction(press: KeyPress, longForm: boolean): GlobalKeyAction | null {
  switch (press.key) {
    case ' ':
    case 'k':
      return { type: 'togglePlay' };
    case 'ArrowLeft':
      return press.shift ? { type: 'previous' } : { type: 'skip', seconds: longForm ? -15 : -10 };
    case 'ArrowRight':
      return press.shift ? { type: 'next' } : { type: 'skip', seconds: longForm ? 30 : 10 };
    default:
      return null;
  }
}

/** What c chooses: off when a subtitle shows, else the first text subtitle, else the first. */
export function subtitleToggle(plan: Pick<StreamPlan, 'subtitles' | 'subtitleIndex'>): number | null {
  if (plan.subtitleIndex !== null) return null;
  const first = plan.subtitles.find((s) => s.isText) ?? plan.subtitles[0];
  return first ? first.index : null;
}

// ---- Skip buttons -------------------------------------------------------------------------------

const ICON_SECONDS = new Set([5, 10, 15, 30, 60]);

/** The skip button's icon: the drawn number's own icon, or the ten-second one for any other. */
export const skipIcon = (direction: 'back' | 'forward', seconds: number): string =>
  `${direction === 'back' ? 'gobackward' : 'goforward'}.${ICON_SECONDS.has(seconds) ? seconds : 10}`;

// ---- Scrubber -----------------------------------------------------------------------------------

export const progressAt = (x: number, width: number): number => (width > 0 ? Math.min(1, Math.max(0, x / width)) : 0);

/** Whether the played part jumps to the new position rather than gliding there. */
export const playedJumps = (from: number, to: number, playing: boolean): boolean => !playing || Math.abs(to - from) > 2;

/** Whether moving from one progress to another passed a chapter mark. */
export const crossesMark = (from: number, to: number, marks: readonly number[]): boolean =>
  marks.some((m) => (from < m && to >= m) || (from > m && to <= m));

/** The preview's left edge: centred over the thumb, kept inside the screen less its gutter. */
export function previewLeft(thumbX: number, previewWidth: number, trackLeft: number, screenWidth: number, gutter: number): number {
  const wanted = trackLeft + thumbX - previewWidth / 2;
  const max = screenWidth - gutter - previewWidth;
  return Math.max(gutter, Math.min(max, wanted)) - trackLeft;
}

// ---- Text ---------------------------------------------------------------------------------------

/** The line under the title: series and episode, else the chapter, else the year. */
export function playerSecondLine(item: BaseItemDto, chapter: Chapter | null): string | null {
  if (item.Type === 'Episode') {
    const parts = [item.SeriesName, episodeLabel(item)].filter((p): p is string => typeof p === 'string' && p !== '');
    if (parts.length > 0) return parts.join(DOT);
  }
  if (chapter !== null) return chapter.name;
  return typeof item.ProductionYear === 'number' ? String(item.ProductionYear) : null;
}

export function nextUpTitle(item: BaseItemDto): string {
  const label = episodeLabel(item);
  if (label !== null && item.Name) return `${label}${DOT}${item.Name}`;
  return item.Name || 'Next episode';
}

// ---- Sheets -------------------------------------------------------------------------------------

export interface SheetRowSpec {
  key: string;
  label: string;
  detail?: string;
  selected: boolean;
  choose(): void;
}

export interface SheetSection {
  title: string;
  empty?: string;
  rows: SheetRowSpec[];
}

export interface TrackActions {
  selectAudio(index: number): void;
  selectSubtitle(index: number | null): void;
}

export function trackSections(plan: StreamPlan, act: TrackActions): SheetSection[] {
  const audio = plan.audio.map((a, i) => ({
    key: `a${a.index}`,
    label: a.label,
    detail: a.isDefault && !/default/i.test(a.label) ? 'Default' : undefined,
    // Without a choice of its own the plan plays the first track.
    selected: plan.audioIndex === null ? i === 0 : plan.audioIndex === a.index,
    choose: () => act.selectAudio(a.index),
  }));
  const subtitles = plan.subtitles.map((s) => {
    const detail = [s.isForced ? 'Forced' : null, s.isText ? null : 'Burned in by the server'].filter((d): d is string => d !== null);
    return {
      key: `s${s.index}`,
      label: s.label,
      detail: detail.length > 0 ? detail.join(DOT) : undefined,
      selected: plan.subtitleIndex === s.index,
      choose: () => act.selectSubtitle(s.index),
    };
  });
  return [
    { title: 'Audio', empty: 'No audio tracks', rows: audio },
    {
      title: 'Subtitles',
      rows: [{ key: 'off', label: 'Off', selected: plan.subtitleIndex === null, choose: () => act.selectSubtitle(null) }, ...subtitles],
    },
  ];
}

export const SPEED_CHOICES = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2] as const;

export interface SettingsInput {
  plan: StreamPlan;
  rate: number;
  quality: number | null;
  wifiLabel: string;
  cellularLabel: string;
  qualities: readonly { value: number; label: string }[];
  setQuality(bitrate: number | null): void;
  setRate(rate: number): void;
}

const METHOD_WORDS: Record<StreamPlan['playMethod'], string> = { Transcode: 'Transcoding', DirectStream: 'Direct stream', DirectPlay: 'Direct play' };

export function settingsSections(input: SettingsInput): SheetSection[] {
  const { plan } = input;
  let quality: SheetSection;
  if (plan.isLocal) {
    quality = plan.fromPeer
      ? { title: `Quality${DOT}Nearby`, rows: [{ key: 'local', label: "Streams the host's file", selected: true, choose: () => {} }] }
      : { title: `Quality${DOT}Downloaded`, rows: [{ key: 'local', label: 'Plays the file on this device', selected: true, choose: () => {} }] };
  } else {
    const bitrateOf = (value: number) => (value === 0 ? 200_000_000 : value);
    quality = {
      title: `Quality${DOT}${METHOD_WORDS[plan.playMethod]}`,
      rows: [
        {
          key: 'auto',
          label: 'Auto',
          detail: `From settings: ${input.wifiLabel} on Wi-Fi, ${input.cellularLabel} on cellular`,
          selected: input.quality === null,
          choose: () => input.setQuality(null),
        },
        ...input.qualities.map((q) => ({
          key: `q${q.value}`,
          label: q.label,
          selected: input.quality === bitrateOf(q.value),
          choose: () => input.setQuality(bitrateOf(q.value)),
        })),
      ],
    };
  }
  const speed: SheetSection = {
    title: 'Playback Speed',
    rows: SPEED_CHOICES.map((r) => ({
      key: `r${r}`,
      label: r === 1 ? 'Normal' : `${r}\u00d7`,
      selected: Math.abs(input.rate - r) <= 0.01,
      choose: () => input.setRate(r),
    })),
  };
  return [quality, speed];
}
