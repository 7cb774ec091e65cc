// Resume positions kept on the device for spoken-word audio (audiobooks, podcasts, lectures),
// whose positions on the server are often missing, and the rules that tell such items apart.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { keys, readJson, writeJson } from '@/storage';

import { secondsToTicks, ticksToSecondsExact } from './progress';

export const MAX_POSITIONS = 400;
export const MIN_RESUME_SECONDS = 10;
export const FINISHED_TAIL_SECONDS = 30;
export const LONG_ITEM_SECONDS = 1200;
export const LONG_ALBUM_MEDIAN_SECONDS = 600;

export interface SavedPosition {
  seconds: number;
  /** Seconds, or 0 when unknown. */
  duration: number;
  /** Milliseconds since the epoch. */
  at: number;
}

const known = (duration: number | null | undefined): duration is number => typeof duration === 'number' && Number.isFinite(duration) && duration > 0;

/** Too early to count as started, or so close to the end that the item counts as finished. */
const notWorthKeeping = (seconds: number, duration: number | null | undefined) =>
  seconds < MIN_RESUME_SECONDS || (known(duration) && seconds >= duration - FINISHED_TAIL_SECONDS);

export interface PositionBacking {
  read(): unknown;
  write(value: Record<string, SavedPosition>): void;
}

const isEntry = (value: unknown): value is SavedPosition =>
  typeof value === 'object' &&
  value !== null &&
  typeof (value as SavedPosition).seconds === 'number' &&
  typeof (value as SavedPosition).at === 'number';

export class PositionStore {
  private map: Record<string, SavedPosition> | null = null;

  constructor(private readonly backing: PositionBacking) {}

  private entries(): Record<string, SavedPosition> {
    if (this.map === null) {
      const stored = this.backing.read();
      this.map = {};
      if (typeof stored === 'object' && stored !== null) {
        for (const [id, entry] of Object.entries(stored)) {
          if (isEntry(entry)) this.map[id] = { seconds: entry.seconds, duration: typeof entry.duration === 'number' ? entry.duration : 0, at: entry.at };
        }
      }
    }
    return this.map;
  }

  get(itemId: string): SavedPosition | null {
    return this.entries()[itemId] ?? null;
  }

  save(itemId: string, seconds: number, duration: number | null | undefined, now: number = Date.now()): void {
    const map = this.entries();
    if (notWorthKeeping(seconds, duration)) {
      if (!(itemId in map)) return;
      delete map[itemId];
    } else {
      map[itemId] = { seconds, duration: known(duration) ? duration : 0, at: now };
      const ids = Object.keys(map);
      if (ids.length > MAX_POSITIONS) {
        ids.sort((a, b) => map[a].at - map[b].at);
        for (const id of ids.slice(0, ids.length - MAX_POSITIONS)) delete map[id];
      }
    }
    this.backing.write(map);
  }

  forget(itemId: string): void {
    const map = this.entries();
    if (!(itemId in map)) return;
    delete map[itemId];
    this.backing.write(map);
  }
}

export const positions = new PositionStore({
  read: () => readJson<unknown>(keys.audioPositions, null),
  write: (value) => writeJson(keys.audioPositions, value),
});

/** Where to resume: the later of the device's and the server's positions; 0 for "from the start". */
export function resumeSeconds(entry: SavedPosition | null, serverSeconds: number, duration: number | null | undefined): number {
  const p = Math.max(entry?.seconds ?? 0, serverSeconds || 0);
  return notWorthKeeping(p, duration) ? 0 : p;
}

const LONG_FORM_GENRE = /audio ?books?|spoken|speech|lecture|talk|podcast|sermon|recitation|quran|qur'an|tilawa|drama|story|stories/i;

type Kind = Pick<BaseItemDto, 'Type' | 'RunTimeTicks' | 'Genres'>;

const hasLongFormGenre = (item: Kind) => (item.Genres ?? []).some((g) => typeof g === 'string' && LONG_FORM_GENRE.test(g));
const runSeconds = (item: Kind) => ticksToSecondsExact(item.RunTimeTicks);

export const isLongFormItem = (item: Kind): boolean => item.Type === 'AudioBook' || runSeconds(item) >= LONG_ITEM_SECONDS || hasLongFormGenre(item);

export const isLongFormLibrary = (library: { CollectionType?: string | null } | null | undefined): boolean =>
  library?.CollectionType === 'books' || library?.CollectionType === 'audiobooks';

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

export function isLongFormList(items: readonly Kind[], from?: Kind | null, library?: { CollectionType?: string | null } | null): boolean {
  if (isLongFormLibrary(library)) return true;
  if (from && (from.Type === 'AudioBook' || hasLongFormGenre(from))) return true;
  if (items.some((i) => i.Type === 'AudioBook')) return true;
  const runs = items.map(runSeconds).filter((s) => s > 0);
  if (runs.length === 0) return false;
  return runs.length === 1 ? runs[0] >= LONG_ITEM_SECONDS : median(runs) >= LONG_ALBUM_MEDIAN_SECONDS;
}

/** A long-form item's resume point in ticks, for lists to show; null when it has none. */
export function audioResumeTicks(item: BaseItemDto, store: PositionStore = positions): number | null {
  if (!item.Id || !isLongFormItem(item)) return null;
  const seconds = resumeSeconds(store.get(item.Id), ticksToSecondsExact(item.UserData?.PlaybackPositionTicks), ticksToSecondsExact(item.RunTimeTicks));
  return seconds > 0 ? secondsToTicks(seconds) : null;
}
