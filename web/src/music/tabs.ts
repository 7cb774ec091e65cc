// The music browser's rules: which views are audio libraries, the tabs of each kind with their
// sorts and empty titles, which library the Music tab shows, and what is remembered per library
// and tab.
import { DEFAULT_MUSIC_OPTIONS, type Item, type MusicOptions } from '@/api/calls';
import { keys, readJson, storage, writeJson } from '@/storage';

export type AudioKind = 'music' | 'books';
export type MusicTabKey = 'albums' | 'artists' | 'playlists' | 'songs' | 'genres' | 'audiobooks' | 'authors';

export const isAudioView = (view: Pick<Item, 'CollectionType'>) => view.CollectionType === 'music' || view.CollectionType === 'books';
export const audioLibraryKind = (view: Pick<Item, 'CollectionType'>): AudioKind => (view.CollectionType === 'books' ? 'books' : 'music');

export interface MusicTab {
  key: MusicTabKey;
  title: string;
}

export const MUSIC_TABS: Readonly<Record<AudioKind, readonly MusicTab[]>> = {
  music: [
    { key: 'albums', title: 'Albums' },
    { key: 'artists', title: 'Artists' },
    { key: 'playlists', title: 'Playlists' },
    { key: 'songs', title: 'Songs' },
    { key: 'genres', title: 'Genres' },
  ],
  books: [
    { key: 'audiobooks', title: 'Audiobooks' },
    { key: 'authors', title: 'Authors' },
  ],
};

export interface SortOption {
  value: string;
  label: string;
}

const NAME = { value: 'SortName', label: 'Name' };
const ADDED = { value: 'DateCreated', label: 'Date added' };
const PLAYED = { value: 'DatePlayed', label: 'Recently played' };
const COUNT = { value: 'PlayCount', label: 'Play count' };
const RANDOM = { value: 'Random', label: 'Random' };

export const SORT_OPTIONS: Readonly<Record<MusicTabKey, readonly SortOption[]>> = {
  albums: [NAME, { value: 'AlbumArtist', label: 'Artist' }, { value: 'ProductionYear', label: 'Year' }, ADDED, PLAYED, COUNT, RANDOM],
  artists: [NAME, ADDED],
  playlists: [NAME, ADDED],
  songs: [NAME, { value: 'Album', label: 'Album' }, { value: 'Artist', label: 'Artist' }, ADDED, PLAYED, COUNT, RANDOM],
  genres: [NAME],
  authors: [NAME],
  audiobooks: [NAME, ADDED, PLAYED],
};

export const EMPTY_TITLES: Readonly<Record<MusicTabKey, string>> = {
  albums: 'No albums',
  artists: 'No artists',
  playlists: 'No playlists yet',
  songs: 'No songs',
  genres: 'No genres',
  audiobooks: 'No audiobooks',
  authors: 'No authors',
};

export const sortLabel = (tab: MusicTabKey, sortBy: string) => SORT_OPTIONS[tab].find((o) => o.value === sortBy)?.label ?? NAME.label;

const NEWEST_FIRST = new Set(['DateCreated', 'DatePlayed', 'PlayCount']);

/** A newly chosen sort starts newest (or most played) first for dates and counts, else A to Z. */
export function withSort(options: MusicOptions, sortBy: string): MusicOptions {
  return { ...options, sortBy, sortOrder: NEWEST_FIRST.has(sortBy) ? 'Descending' : 'Ascending' };
}

/** The "Recently played" and "Most played" rows stand over the albums only sorted by name, unfiltered. */
export const showsPlayedRows = (tab: MusicTabKey, options: MusicOptions) => tab === 'albums' && options.sortBy === 'SortName' && !options.favorites;

/** The stored library when it still exists, else the first audio library. */
export function chooseLibrary(libraries: readonly Item[], storedId: string | null | undefined): Item | null {
  return libraries.find((l) => !!storedId && l.Id === storedId) ?? libraries[0] ?? null;
}

/** The stored tab when the kind has it, else the first. */
export function initialTab(kind: AudioKind, storedKey: string | null | undefined): number {
  return Math.max(0, MUSIC_TABS[kind].findIndex((t) => t.key === storedKey));
}

// -- What the page storage keeps -------------------------------------------------------------

export const storedLibrary = () => storage.getString(keys.musicLibrary) ?? null;
export const storeLibrary = (libraryId: string) => storage.set(keys.musicLibrary, libraryId);

export const storedTab = (libraryId: string) => storage.getString(keys.musicTab(libraryId)) ?? null;
export const storeTab = (libraryId: string, tab: MusicTabKey) => storage.set(keys.musicTab(libraryId), tab);

/** The tab's stored options over the defaults; fields of the wrong kind, or a sort the tab lacks, are ignored. */
export function storedOptions(libraryId: string, tab: MusicTabKey): MusicOptions {
  const raw = readJson<unknown>(keys.musicOptions(libraryId, tab), null);
  const s = (raw !== null && typeof raw === 'object' && !Array.isArray(raw) ? raw : {}) as Partial<MusicOptions>;
  const known = SORT_OPTIONS[tab].some((o) => o.value === s.sortBy);
  return {
    sortBy: known ? s.sortBy! : DEFAULT_MUSIC_OPTIONS.sortBy,
    sortOrder: s.sortOrder === 'Descending' ? 'Descending' : 'Ascending',
    favorites: tab !== 'genres' && s.favorites === true,
  };
}

export const storeOptions = (libraryId: string, tab: MusicTabKey, options: MusicOptions) => writeJson(keys.musicOptions(libraryId, tab), options);
