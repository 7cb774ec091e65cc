// The words and numbers every item view shows: shapes, episode numbers, durations, clocks,
// remaining time, played fractions, subtitles and what a download's state reads out as.
import type { Item } from '@/api/calls';
import type { DownloadStatus } from '@/media/records';
import type { TileShape } from '@/theme/tokens';
import type { ImageVariant } from '@/ui/itemImage';

export type { TileShape };

export const TICKS_PER_SECOND = 10_000_000;

export const SHAPES: Readonly<Record<TileShape, { variant: ImageVariant; aspect: number }>> = {
  poster: { variant: 'poster', aspect: 2 / 3 },
  thumb: { variant: 'landscape', aspect: 16 / 9 },
  square: { variant: 'square', aspect: 1 },
  circle: { variant: 'square', aspect: 1 },
};

const THUMB_TYPES = new Set(['Episode', 'Video', 'MusicVideo', 'CollectionFolder', 'UserView']);
const SQUARE_TYPES = new Set(['MusicAlbum', 'Audio', 'Playlist', 'MusicGenre', 'Genre']);
const CIRCLE_TYPES = new Set(['MusicArtist', 'Person']);

export function shapeFor(item: Pick<Item, 'Type'>): TileShape {
  const type = item.Type ?? '';
  if (THUMB_TYPES.has(type)) return 'thumb';
  if (SQUARE_TYPES.has(type)) return 'square';
  if (CIRCLE_TYPES.has(type)) return 'circle';
  return 'poster';
}

const WIDE_RATIO = 1.2;

/** Posters or thumbs by the artwork the items report, once at least half of them report one. */
export function shapeForList(items: readonly Pick<Item, 'PrimaryImageAspectRatio'>[], fallback: TileShape): TileShape {
  if ((fallback !== 'poster' && fallback !== 'thumb') || items.length === 0) return fallback;
  const ratios = items.map((i) => i.PrimaryImageAspectRatio).filter((r): r is number => typeof r === 'number' && r > 0);
  if (ratios.length < Math.ceil(items.length / 2)) return fallback;
  const wide = ratios.filter((r) => r > WIDE_RATIO).length;
  return wide > ratios.length / 2 ? 'thumb' : 'poster';
}

const isNumber = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

export function episodeLabel(item: Pick<Item, 'ParentIndexNumber' | 'IndexNumber'>): string | null {
  const season = isNumber(item.ParentIndexNumber) ? item.ParentIndexNumber : null;
  const episode = isNumber(item.IndexNumber) ? item.IndexNumber : null;
  if (season === null && episode === null) return null;
  if (season === null) return `E${episode}`;
  if (episode === null) return `S${season}`;
  return `S${season} · E${episode}`;
}

const wholeSeconds = (ticks: number | null | undefined) => (isNumber(ticks) ? Math.round(ticks / TICKS_PER_SECOND) : 0);

export function formatDuration(ticks: number | null | undefined): string | null {
  const seconds = wholeSeconds(ticks);
  if (seconds <= 0) return null;
  if (seconds < 60) return `${seconds} s`;
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  if (hours === 0) return `${minutes} min`;
  return minutes === 0 ? `${hours} h` : `${hours} h ${minutes} min`;
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatClock(ticks: number | null | undefined): string | null {
  const seconds = wholeSeconds(ticks);
  if (seconds <= 0) return null;
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = seconds % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${m}:${two(s)}`;
}

type Timed = Pick<Item, 'RunTimeTicks' | 'UserData'>;

export function remainingLabel(item: Timed): string | null {
  const position = item.UserData?.PlaybackPositionTicks ?? 0;
  const runTime = item.RunTimeTicks ?? 0;
  if (!(position > 0) || !(runTime > 0) || position >= runTime) return null;
  const left = formatDuration(runTime - position);
  return left === null ? null : `${left} left`;
}

export function playedFraction(item: Timed): number | null {
  const percent = item.UserData?.PlayedPercentage;
  if (isNumber(percent) && percent > 0 && percent < 100) return percent / 100;
  const position = item.UserData?.PlaybackPositionTicks ?? 0;
  const runTime = item.RunTimeTicks ?? 0;
  if (position > 0 && runTime > 0 && position < runTime) return position / runTime;
  return null;
}

const yearOf = (date: string | null | undefined): number | null => {
  if (!date) return null;
  const year = new Date(date).getUTCFullYear();
  return Number.isFinite(year) ? year : null;
};

export function subtitleFor(item: Item): string | null {
  switch (item.Type) {
    case 'Episode': {
      const parts = [item.SeriesName, episodeLabel(item)].filter((p): p is string => !!p);
      return parts.length ? parts.join(' · ') : null;
    }
    case 'Audio':
    case 'MusicAlbum':
      return item.AlbumArtist || item.Artists?.[0] || null;
    case 'Season':
      return item.SeriesName || null;
    case 'Series': {
      const year = item.ProductionYear;
      if (!isNumber(year)) return null;
      if (item.Status === 'Continuing') return `${year} –`;
      const end = yearOf(item.EndDate);
      return end !== null && end !== year ? `${year} – ${end}` : String(year);
    }
    default:
      return isNumber(item.ProductionYear) ? String(item.ProductionYear) : null;
  }
}

export type { DownloadStatus };

export function downloadLabel(status: DownloadStatus): string | null {
  switch (status.state) {
    case 'completed':
      return 'downloaded';
    case 'downloading':
      return `downloading ${Math.round(status.progress * 100)} percent`;
    case 'queued':
      return 'waiting to download';
    case 'paused':
      return 'download paused';
    case 'failed':
      return 'download failed';
    default:
      return null;
  }
}

const NO_PLAYED_MARK = new Set(['MusicAlbum', 'Audio', 'Series']);

/** A played mark on the tile: never for albums, songs or series (a series shows its count). */
export function showsPlayedMark(item: Item): boolean {
  return item.UserData?.Played === true && !NO_PLAYED_MARK.has(item.Type ?? '');
}

export function unplayedCount(item: Item): number | null {
  if (item.Type !== 'Series') return null;
  const count = item.UserData?.UnplayedItemCount;
  return isNumber(count) && count > 0 ? count : null;
}

/** The smallest width a progress bar is drawn at, so a barely started item still shows one. */
export const MIN_PROGRESS_WIDTH = 0.02;
export const progressBarWidth = (fraction: number) => Math.min(1, Math.max(MIN_PROGRESS_WIDTH, fraction));

const plural = (n: number, one: string) => `${n} ${one}${n === 1 ? '' : 's'}`;

export function artistCounts(item: Pick<Item, 'AlbumCount' | 'SongCount'>): string {
  const parts: string[] = [];
  if (isNumber(item.AlbumCount)) parts.push(plural(item.AlbumCount, 'album'));
  if (isNumber(item.SongCount)) parts.push(plural(item.SongCount, 'song'));
  return parts.join(' · ');
}

/** Tile title: the caller's, else an episode's series, else the item's name. */
export function tileTitle(item: Item, given?: string): string {
  if (given !== undefined) return given;
  if (item.Type === 'Episode') return item.SeriesName || item.Name || '';
  return item.Name ?? '';
}

/** Tile subtitle: the caller's (empty means none), else an episode's own name, else the default. */
export function tileSubtitle(item: Item, given?: string): string | null {
  if (given !== undefined) return given === '' ? null : given;
  if (item.Type === 'Episode') return item.Name || null;
  return subtitleFor(item);
}

/** What a tile reads out: title, subtitle, remaining time, "played" and the download's state. */
export function tileLabel(parts: { title: string; subtitle: string | null; remaining: string | null; played: boolean; download: string | null }): string {
  return [parts.title, parts.subtitle, parts.remaining, parts.played ? 'played' : null, parts.download].filter((p): p is string => !!p).join(', ');
}
