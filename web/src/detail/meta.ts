// The short texts of an item page's meta line and the people shown under it.
import type { Item } from '@/api/calls';
import { formatDuration } from '@/items/labels';

const isNumber = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

export const yearText = (item: Pick<Item, 'ProductionYear'>) => (isNumber(item.ProductionYear) ? String(item.ProductionYear) : null);

export function premiereYear(item: Pick<Item, 'PremiereDate'>): string | null {
  if (!item.PremiereDate) return null;
  const year = new Date(item.PremiereDate).getUTCFullYear();
  return Number.isFinite(year) ? String(year) : null;
}

export const genreText = (item: Pick<Item, 'Genres'>) => item.Genres?.[0] ?? null;
export const durationText = (item: Pick<Item, 'RunTimeTicks'>) => formatDuration(item.RunTimeTicks);
export const ratingText = (item: Pick<Item, 'OfficialRating'>) => item.OfficialRating || null;
export const communityRatingText = (item: Pick<Item, 'CommunityRating'>) =>
  isNumber(item.CommunityRating) ? `★ ${item.CommunityRating.toFixed(1)}` : null;

/** Below 4K only the height counts, so a wide 1920 × 800 film reads "720p". */
export function resolutionLabel(width: number, height: number): string {
  if (width >= 3800 || height >= 2100) return '4K';
  if (height >= 1000) return '1080p';
  if (height >= 700) return '720p';
  return `${height}p`;
}

export function videoQuality(item: Pick<Item, 'MediaStreams' | 'MediaSources'>): string | null {
  const streams = item.MediaStreams?.length ? item.MediaStreams : (item.MediaSources?.[0]?.MediaStreams ?? []);
  const video = streams.find((s) => s.Type === 'Video' && isNumber(s.Height) && s.Height > 0);
  if (!video) return null;
  const label = resolutionLabel(video.Width ?? 0, video.Height!);
  const range = video.VideoRangeType as string | null | undefined;
  if (!range || range === 'SDR' || range === 'Unknown') return label;
  return `${label} ${range === 'DOVI' ? 'Dolby Vision' : range}`;
}

export const countText = (n: number | null | undefined, one: string) =>
  isNumber(n) ? `${n} ${one}${n === 1 ? '' : 's'}` : null;

export function totalDuration(items: readonly Item[]): string | null {
  return formatDuration(items.reduce((sum, i) => sum + (i.RunTimeTicks ?? 0), 0));
}

export const MAX_CAST = 30;

export function personToItem(person: NonNullable<Item['People']>[number]): Item {
  return {
    Id: person.Id,
    Name: person.Name,
    Type: 'Person',
    ImageTags: person.PrimaryImageTag ? { Primary: person.PrimaryImageTag } : {},
    ImageBlurHashes: person.ImageBlurHashes,
    Overview: person.Role || person.Type || undefined,
  } as Item;
}

export const castOf = (item: Pick<Item, 'People'>): Item[] => (item.People ?? []).filter((p) => !!p.Id).slice(0, MAX_CAST).map(personToItem);
