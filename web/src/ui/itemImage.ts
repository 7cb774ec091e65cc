// Which picture an item shows: the first image that exists along a fixed chain per item type and
// shape, then the first trickplay frame, then artwork generated from its name.
import type { Item as BaseItemDto } from '@/api/calls';

import { buildImageUrl, buildTrickplayUrl, type ImageServer } from '@/api/media';
import { fallbackArt, type FallbackArt } from '@/theme/art';

export type ImageVariant = 'poster' | 'landscape' | 'square' | 'backdrop';

type SourceName =
  | 'Primary'
  | 'Thumb'
  | 'Backdrop'
  | 'Chapter'
  | 'SeriesThumb'
  | 'ParentBackdrop'
  | 'SeriesPrimary'
  | 'AlbumPrimary'
  | 'ParentPrimary'
  | 'ParentThumb';

export interface ImageSource {
  name: SourceName;
  itemId: string;
  type: 'Primary' | 'Thumb' | 'Backdrop' | 'Chapter';
  tag: string;
  index?: number;
  blurHash?: string;
}

const present = (value: string | null | undefined): value is string => typeof value === 'string' && value !== '';

function blurHashOf(item: BaseItemDto, type: string, tag: string): string | undefined {
  const hashes = (item.ImageBlurHashes as Record<string, Record<string, string> | undefined> | null | undefined)?.[type];
  return hashes?.[tag] ?? undefined;
}

function source(item: BaseItemDto, name: SourceName, itemId: string | null | undefined, type: ImageSource['type'], tag: string | null | undefined, extra: { index?: number; hash?: boolean } = {}): ImageSource | null {
  if (!present(itemId) || !present(tag)) return null;
  const found: ImageSource = { name, itemId, type, tag };
  if (extra.index !== undefined) found.index = extra.index;
  if (extra.hash !== false) {
    const hash = blurHashOf(item, type, tag);
    if (hash !== undefined) found.blurHash = hash;
  }
  return found;
}

function sourceOf(item: BaseItemDto, name: SourceName): ImageSource | null {
  const tags = item.ImageTags ?? {};
  switch (name) {
    case 'Primary':
    case 'Thumb':
      return source(item, name, item.Id, name, tags[name]);
    case 'Backdrop':
      return source(item, name, item.Id, 'Backdrop', item.BackdropImageTags?.[0], { index: 0 });
    case 'Chapter': {
      const index = (item.Chapters ?? []).findIndex((chapter) => present(chapter.ImageTag));
      if (index < 0) return null;
      return source(item, name, item.Id, 'Chapter', item.Chapters![index].ImageTag, { index, hash: false });
    }
    case 'SeriesThumb':
      return (
        source(item, name, item.ParentThumbItemId, 'Thumb', item.ParentThumbImageTag) ??
        source(item, name, item.SeriesId, 'Thumb', item.SeriesThumbImageTag)
      );
    case 'ParentBackdrop':
      return source(item, name, item.ParentBackdropItemId, 'Backdrop', item.ParentBackdropImageTags?.[0], { index: 0 });
    case 'SeriesPrimary':
      return source(item, name, item.SeriesId, 'Primary', item.SeriesPrimaryImageTag);
    case 'AlbumPrimary':
      return source(item, name, item.AlbumId, 'Primary', item.AlbumPrimaryImageTag);
    case 'ParentPrimary':
      return source(item, name, item.ParentPrimaryImageItemId, 'Primary', item.ParentPrimaryImageTag);
    case 'ParentThumb':
      return source(item, name, item.ParentThumbItemId, 'Thumb', item.ParentThumbImageTag, { hash: false });
  }
}

const VIDEO_LIKE = new Set(['Movie', 'Video', 'Trailer', 'MusicVideo', 'Series', 'BoxSet']);
const AUDIO = new Set(['Audio', 'AudioBook']);

export function chainFor(item: BaseItemDto, variant: ImageVariant): SourceName[] {
  const type = item.Type ?? '';
  if (variant === 'backdrop') {
    if (type === 'Episode') return ['Backdrop', 'Primary', 'ParentBackdrop', 'SeriesThumb', 'SeriesPrimary'];
    if (AUDIO.has(type)) return ['Primary', 'AlbumPrimary', 'ParentPrimary', 'ParentBackdrop'];
    return ['Backdrop', 'ParentBackdrop', 'Thumb', 'ParentThumb', 'Primary', 'Chapter', 'SeriesPrimary'];
  }
  const landscape = variant === 'landscape';
  if (type === 'Episode') return ['Primary', 'SeriesThumb', 'ParentBackdrop', 'SeriesPrimary'];
  if (type === 'Season') {
    return landscape
      ? ['Thumb', 'SeriesThumb', 'Backdrop', 'ParentBackdrop', 'Primary', 'SeriesPrimary']
      : ['Primary', 'SeriesPrimary', 'Thumb', 'SeriesThumb', 'ParentBackdrop'];
  }
  if (AUDIO.has(type)) return ['Primary', 'AlbumPrimary', 'ParentPrimary'];
  if (type === 'MusicAlbum') return ['Primary', 'ParentPrimary', 'Backdrop'];
  if (VIDEO_LIKE.has(type)) return landscape ? ['Thumb', 'Backdrop', 'Chapter', 'Primary'] : ['Primary', 'Thumb', 'Backdrop', 'Chapter'];
  return landscape ? ['Thumb', 'Backdrop', 'Primary', 'ParentThumb', 'ParentBackdrop'] : ['Primary', 'Thumb', 'Backdrop', 'ParentPrimary'];
}

export function pickSource(item: BaseItemDto, variant: ImageVariant): ImageSource | null {
  for (const name of chainFor(item, variant)) {
    const found = sourceOf(item, name);
    if (found) return found;
  }
  return null;
}

const COLLECTION_ICONS: Record<string, string> = {
  movies: 'film',
  tvshows: 'tv',
  music: 'music.note',
  books: 'waveform',
  boxsets: 'folder',
  playlists: 'music.note.list',
  homevideos: 'play.rectangle',
  photos: 'photo',
  livetv: 'antenna.radiowaves.left.and.right',
  musicvideos: 'play.rectangle',
};

const TYPE_ICONS: Record<string, string> = {
  Movie: 'film',
  Trailer: 'film',
  Video: 'play.rectangle',
  MusicVideo: 'play.rectangle',
  Series: 'tv',
  Season: 'tv',
  Episode: 'tv',
  MusicAlbum: 'music.note',
  Audio: 'music.note',
  MusicGenre: 'music.note',
  AudioBook: 'waveform',
  Book: 'book',
  MusicArtist: 'music.mic',
  Person: 'person',
  Playlist: 'music.note.list',
  BoxSet: 'folder',
  CollectionFolder: 'folder',
  UserView: 'folder',
  Folder: 'folder',
  Genre: 'theatermasks',
  Channel: 'antenna.radiowaves.left.and.right',
  TvChannel: 'antenna.radiowaves.left.and.right',
  LiveTvChannel: 'antenna.radiowaves.left.and.right',
};

export function iconForType(type: string | null | undefined, collectionType?: string | null): string {
  return (collectionType && COLLECTION_ICONS[collectionType]) || (type && TYPE_ICONS[type]) || 'play.rectangle';
}

/** The first letter or digit of the first two words, in upper case. */
export function initials(text: string): string {
  const firsts: string[] = [];
  for (const word of text.split(/\s+/)) {
    const first = word.match(/[\p{L}\p{N}]/u);
    if (first) firsts.push(first[0]);
    if (firsts.length === 2) break;
  }
  return firsts.join('').toUpperCase();
}

export interface GeneratedArt {
  art: FallbackArt;
  icon: string;
  title: string;
}

export function generatedArt(name: string | null | undefined, type: string | null | undefined, collectionType: string | null | undefined, id: string | null | undefined): GeneratedArt {
  const trimmed = (name ?? '').trim();
  return { art: fallbackArt(trimmed, id ?? ''), icon: iconForType(type, collectionType), title: trimmed !== '' ? trimmed : 'Untitled' };
}

export function generatedArtFor(item: BaseItemDto): GeneratedArt {
  const name = item.Type === 'Episode' && present(item.SeriesName) ? item.SeriesName : item.Name;
  return generatedArt(name, item.Type, item.CollectionType, item.Id);
}

export interface TrickplayFrame {
  uri: string;
  columns: number;
  rows: number;
}

const TRICKPLAY_TYPES = new Set([...VIDEO_LIKE, 'Episode']);

export function trickplayFrame(item: BaseItemDto, server: ImageServer): TrickplayFrame | null {
  if (!TRICKPLAY_TYPES.has(item.Type ?? '') || !present(item.Id) || !item.Trickplay) return null;
  for (const [mediaSourceId, byWidth] of Object.entries(item.Trickplay)) {
    let best: { width: number; columns: number; rows: number } | null = null;
    for (const [widthText, info] of Object.entries(byWidth ?? {})) {
      const width = Number(widthText);
      if (!(width > 0) || !info?.ThumbnailCount) continue;
      if (!best || width > best.width) best = { width, columns: info.TileWidth || 1, rows: info.TileHeight || 1 };
    }
    if (best) {
      return { uri: buildTrickplayUrl(server, { itemId: item.Id, width: best.width, sheet: 0, mediaSourceId }), columns: best.columns, rows: best.rows };
    }
  }
  return null;
}

export type ResolvedImage =
  | { kind: 'remote'; source: ImageSource; blurHash?: string; uri: string }
  | { kind: 'trickplay'; frame: TrickplayFrame }
  | ({ kind: 'generated' } & GeneratedArt);

export function resolveImage(item: BaseItemDto, variant: ImageVariant, pixels: { width: number; height: number }, server: ImageServer | null): ResolvedImage {
  if (server) {
    const found = pickSource(item, variant);
    if (found) {
      const uri = buildImageUrl(server, { itemId: found.itemId, type: found.type, tag: found.tag, index: found.index, width: pixels.width, height: pixels.height });
      return found.blurHash !== undefined ? { kind: 'remote', source: found, blurHash: found.blurHash, uri } : { kind: 'remote', source: found, uri };
    }
    const frame = trickplayFrame(item, server);
    if (frame) return { kind: 'trickplay', frame };
  }
  return { kind: 'generated', ...generatedArtFor(item) };
}
