// What kind of library a view is, which of them the client shows, and which item types its
// grid lists.
import type { Item } from '@/api/calls';

export type LibraryKind = 'movies' | 'tvshows' | 'music' | 'boxsets' | 'playlists' | 'mixed' | 'other';

const KNOWN = new Set(['movies', 'tvshows', 'music', 'boxsets', 'playlists']);

export function libraryKind(view: Pick<Item, 'CollectionType'> | null | undefined): LibraryKind {
  const type = view?.CollectionType;
  if (!type) return 'mixed';
  return KNOWN.has(type) ? (type as LibraryKind) : 'other';
}

const ITEM_TYPES: Readonly<Record<LibraryKind, readonly string[]>> = {
  movies: ['Movie'],
  tvshows: ['Series'],
  boxsets: ['BoxSet'],
  playlists: ['Playlist'],
  music: ['MusicAlbum'],
  mixed: ['Movie', 'Series'],
  other: ['Movie', 'Series', 'Video', 'MusicVideo', 'BoxSet'],
};

export const gridItemTypes = (kind: LibraryKind): string[] => [...ITEM_TYPES[kind]];

/** Live TV and channels have screens of their own that this client does not offer. */
export function isSupportedView(view: Pick<Item, 'CollectionType' | 'Type'>): boolean {
  return view.CollectionType !== 'livetv' && view.Type !== 'Channel';
}
