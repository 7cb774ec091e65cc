// What may go into which playlist, how names are cleaned, the recent list and the list edits the
// screens show before the server confirms them.
import type { Item } from '@/api/calls';
import { keys, readJson, writeJson } from '@/storage';

export type PlaylistMedia = 'Audio' | 'Video';

export const DEFAULT_PLAYLIST_NAME = 'New playlist';
export const MAX_NAME_LENGTH = 200;
export const RECENT_KEY = keys.playlistsRecent;
/** How many recent playlists are remembered, and how many the sheet shows first. */
export const MAX_RECENT_KEPT = 20;
export const MAX_RECENT = 5;

const AUDIO_TYPES = new Set(['Audio', 'AudioBook', 'MusicAlbum', 'MusicArtist', 'MusicGenre']);
const NOT_ADDABLE = new Set(['Person', 'CollectionFolder', 'UserView', 'Folder', 'Genre', 'Studio']);

/** The kind of playlist the items belong in, judged by the first of them. */
export function playlistMediaFor(items: readonly Pick<Item, 'Type' | 'MediaType'>[]): PlaylistMedia {
  const first = items[0];
  if (!first) return 'Audio';
  if (first.Type === 'Playlist') return first.MediaType === 'Video' ? 'Video' : 'Audio';
  return AUDIO_TYPES.has(first.Type ?? '') || first.MediaType === 'Audio' ? 'Audio' : 'Video';
}

export function canAddToPlaylist(item: Pick<Item, 'Id' | 'Type'>): boolean {
  return !!item.Id && !NOT_ADDABLE.has(item.Type ?? '');
}

/** A playlist without a media type takes anything. */
export function fits(playlist: Pick<Item, 'MediaType'>, kind: PlaylistMedia): boolean {
  const type = playlist.MediaType;
  return !type || type === 'Unknown' || type === kind;
}

export function playlistName(text: string, fallback: string = DEFAULT_PLAYLIST_NAME): string {
  const name = text.replace(/\s+/g, ' ').trim();
  return name === '' ? fallback : name.slice(0, MAX_NAME_LENGTH);
}

/** The id first, its older place dropped, the list cut to its length. */
export function withRecent(ids: readonly string[], id: string): string[] {
  return [id, ...ids.filter((other) => other !== id)].slice(0, MAX_RECENT_KEPT);
}

export function recentIds(): string[] {
  const stored = readJson<unknown>(RECENT_KEY, []);
  return Array.isArray(stored) ? stored.filter((id): id is string => typeof id === 'string' && id !== '') : [];
}

export function touchRecent(id: string): void {
  writeJson(RECENT_KEY, withRecent(recentIds(), id));
}

export function forgetRecent(id: string): void {
  const ids = recentIds();
  if (ids.includes(id)) writeJson(RECENT_KEY, ids.filter((other) => other !== id));
}

const byName = new Intl.Collator(undefined, { sensitivity: 'base' });

export interface SheetOrder {
  recent: Item[];
  all: Item[];
}

/** The recent playlists in recent order, then the others by name (case and accents aside). */
export function sheetOrder(playlists: readonly Item[], recent: readonly string[]): SheetOrder {
  const byId = new Map(playlists.filter((p) => !!p.Id).map((p) => [p.Id!, p]));
  const first: Item[] = [];
  for (const id of recent) {
    const playlist = byId.get(id);
    if (playlist && !first.includes(playlist)) first.push(playlist);
    if (first.length === MAX_RECENT) break;
  }
  const all = playlists.filter((p) => !first.includes(p)).sort((a, b) => byName.compare(a.Name ?? '', b.Name ?? ''));
  return { recent: first, all };
}

export function moveEntry<T>(list: readonly T[], from: number, to: number): T[] {
  const copy = [...list];
  if (!Number.isInteger(from) || from < 0 || from >= list.length) return copy;
  const target = Math.min(Math.max(Math.round(to), 0), list.length - 1);
  const [entry] = copy.splice(from, 1);
  copy.splice(target, 0, entry);
  return copy;
}

export function removeEntries(list: readonly Item[], entryIds: readonly string[]): Item[] {
  const gone = new Set(entryIds);
  return list.filter((entry) => !entry.PlaylistItemId || !gone.has(entry.PlaylistItemId));
}

export const itemCount = (n: number) => `${n} ${n === 1 ? 'item' : 'items'}`;

