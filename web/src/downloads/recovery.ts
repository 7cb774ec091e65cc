// Downloads found again from their folders. A download's folder holds the item as it was kept
// offline (item.json, written before the transfer) and, once the transfer is through, the media
// file under its own name (a transfer under way writes "<name>.part"). When the list of
// downloads was lost, that is enough to list a finished download again, and a transfer under way
// again as a paused one that goes on from its part file; a folder that holds a media file but not
// enough to describe it is left where it is.
import type { MediaSourceInfo } from '@jellyfin/sdk/lib/generated-client/models';

import { sameServerId } from '@/api/serverId';
import { DOWNLOAD_SCHEMA_VERSION, type DownloadImages, type DownloadRecord, type SavedSubtitle, type SlimItem } from '@/media/records';

import type { FileStore } from './files';
import type { Owner } from './machine';
import { extensionOf, groupFor, mediaKindOf, savedSubtitles, sortFor } from './plans';

export const ITEM_FILE = 'item.json';
// The engine writes a transfer under way beside the file it becomes, under this ending.
const PART = '.part';

/** What one folder of no record holds. */
export type FolderFinding =
  | {
      name: string;
      found: 'download';
      item: SlimItem & { Id: string; ServerId: string };
      mediaFile: string;
      bytes: number;
      images: DownloadImages;
      subtitles: SavedSubtitle[];
      hasLyrics: boolean;
    }
  /** A transfer under way: the item, and the part file of its media. */
  | { name: string; found: 'unfinished'; item: SlimItem & { Id: string; ServerId: string }; mediaFile: string; bytes: number }
  /** A finished media file, without an item that says what it is. */
  | { name: string; found: 'media' }
  /** No finished media file: an abandoned transfer, or nothing at all. */
  | { name: string; found: 'nothing' };

// Every container a plan may name its file after, most common first.
const MEDIA_EXTENSIONS = ['mp4', 'mkv', 'webm', 'm4v', 'mov', 'avi', 'ts', 'mpg', 'wmv', 'mp3', 'm4a', 'flac', 'aac', 'ogg', 'opus', 'wav', 'wma'];

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** The file names the media of a folder may have: the item's own container first. */
export function mediaCandidates(item: SlimItem | null): string[] {
  const own = item ? [extensionOf(item.Container ?? item.MediaSources?.[0]?.Container, '')] : [];
  return [...new Set([...own, ...MEDIA_EXTENSIONS].filter((extension) => extension !== ''))].map((extension) => `media.${extension}`);
}

/** The item of an item.json that says enough to list its download: an id, a server and a media kind. */
export function describedItem(text: string | null): (SlimItem & { Id: string; ServerId: string }) | null {
  if (text === null) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(value) || typeof value.Id !== 'string' || value.Id === '' || typeof value.ServerId !== 'string' || value.ServerId === '') return null;
  const item = value as SlimItem & { Id: string; ServerId: string };
  return mediaKindOf(item) === null ? null : item;
}

const sourceOf = (item: SlimItem): MediaSourceInfo => item.MediaSources?.[0] ?? { Id: item.Id, MediaStreams: item.MediaStreams };

/** Looks into downloads/<name>: its item, its media file and what was saved beside it. */
export async function lookInFolder(files: FileStore, name: string): Promise<FolderFinding> {
  const dir = `downloads/${name}`;
  const item = describedItem(await files.readText(`${dir}/${ITEM_FILE}`));
  let mediaFile: string | null = null;
  let bytes = 0;
  for (const candidate of mediaCandidates(item)) {
    bytes = await files.size(`${dir}/${candidate}`);
    if (bytes > 0) {
      mediaFile = candidate;
      break;
    }
  }
  if (mediaFile === null) {
    if (item === null) return { name, found: 'nothing' };
    for (const candidate of mediaCandidates(item)) {
      const part = await files.size(`${dir}/${candidate}${PART}`);
      if (part > 0) return { name, found: 'unfinished', item, mediaFile: candidate, bytes: part };
    }
    return { name, found: 'nothing' };
  }
  if (item === null) return { name, found: 'media' };
  const there = async (file: string) => (await files.size(`${dir}/${file}`)) > 0;
  const images: DownloadImages = {};
  if (await there('primary.jpg')) images.primary = 'primary.jpg';
  if (await there('backdrop.jpg')) images.backdrop = 'backdrop.jpg';
  const subtitles: SavedSubtitle[] = [];
  if (mediaKindOf(item) === 'video') for (const subtitle of savedSubtitles(sourceOf(item))) if (await there(subtitle.file)) subtitles.push(subtitle);
  const hasLyrics = mediaKindOf(item) === 'audio' && (await there('lyrics.json'));
  return { name, found: 'download', item, mediaFile, bytes, images, subtitles, hasLyrics };
}

/**
 * The record of a download found in its folder: completed, or paused where its transfer was
 * under way. The folder does not say whose sign-in
 * fetched it; the first account this device holds on its server stands for it.
 */
export function recoveredRecord(
  finding: Extract<FolderFinding, { found: 'download' | 'unfinished' }>,
  accounts: readonly Owner[],
  now: number,
  order: number,
): DownloadRecord {
  const { item, name, mediaFile, bytes } = finding;
  const { images = {}, subtitles = [], hasLyrics = false } = finding.found === 'download' ? finding : {};
  const done = finding.found === 'download';
  const source = sourceOf(item);
  const own = extensionOf(item.Container ?? source.Container, '');
  return {
    schemaVersion: DOWNLOAD_SCHEMA_VERSION,
    itemId: item.Id,
    serverId: item.ServerId,
    userId: accounts.find((a) => sameServerId(a.serverId, item.ServerId))?.userId ?? '',
    kind: mediaKindOf(item) ?? 'video',
    item,
    group: groupFor(item),
    sort: sortFor(item),
    // A transfer found under way waits for the user, who may go on with it.
    state: done ? 'completed' : 'paused',
    bytesTotal: done ? bytes : null,
    bytesDone: bytes,
    speed: 0,
    progressAt: null,
    attempts: 0,
    retryAt: null,
    error: null,
    dir: `downloads/${name}`,
    mediaFile,
    mediaSourceId: source.Id || item.Id,
    method: own === '' || mediaFile === `media.${own}` ? 'original' : 'transcode',
    quality: 0,
    images,
    subtitles,
    hasLyrics,
    order,
    createdAt: now,
    completedAt: done ? now : null,
  };
}
