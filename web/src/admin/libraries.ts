// The library kinds and the refresh modes of one library.
import type { RefreshMode } from './client';

const KINDS: Record<string, { label: string; icon: string }> = {
  movies: { label: 'Movies', icon: 'film' },
  tvshows: { label: 'Shows', icon: 'tv' },
  music: { label: 'Music', icon: 'music.note' },
  musicvideos: { label: 'Music videos', icon: 'video' },
  homevideos: { label: 'Home videos and photos', icon: 'photo' },
  boxsets: { label: 'Collections', icon: 'square.stack.3d.up' },
  books: { label: 'Books', icon: 'book' },
  playlists: { label: 'Playlists', icon: 'music.note.list' },
  mixed: { label: 'Mixed', icon: 'folder' },
};

/** A library's kind by its collection type; none is mixed, an unknown type shows its own name. */
export function libraryKind(collectionType: string | null | undefined): { label: string; icon: string } {
  const type = collectionType || 'mixed';
  return KINDS[type] ?? { label: type, icon: 'folder' };
}

export const REFRESH_MODES: readonly { mode: RefreshMode; label: string; word: string }[] = [
  { mode: 'scan', label: 'Scan for new and changed files', word: 'Scan' },
  { mode: 'missing', label: 'Find missing metadata and images', word: 'Metadata refresh' },
  { mode: 'replace', label: 'Replace all metadata and images', word: 'Full metadata refresh' },
];
