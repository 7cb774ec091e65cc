// The filters and sort of each library, remembered across restarts and accounts (library ids
// are unique per server).
import { create } from 'zustand';

import type { SortOrder } from '@/api/calls';
import { keys, readJson, writeJson } from '@/storage';

export type PlayedFilter = 'all' | 'played' | 'unplayed';

export interface LibraryFilters {
  sortBy: string;
  sortOrder: SortOrder;
  played: PlayedFilter;
  favorites: boolean;
  genres: string[];
  years: number[];
}

export const DEFAULT_FILTERS: Readonly<LibraryFilters> = {
  sortBy: 'SortName',
  sortOrder: 'Ascending',
  played: 'all',
  favorites: false,
  genres: [],
  years: [],
};

export const SORT_OPTIONS = [
  { value: 'SortName', label: 'Name' },
  { value: 'DateCreated', label: 'Date added' },
  { value: 'PremiereDate', label: 'Release date' },
  { value: 'CommunityRating', label: 'Rating' },
  { value: 'Runtime', label: 'Runtime' },
  { value: 'DatePlayed', label: 'Last played' },
  { value: 'Random', label: 'Random' },
] as const;

export const sortLabel = (sortBy: string) => SORT_OPTIONS.find((o) => o.value === sortBy)?.label ?? 'Name';

export const PLAYED_OPTIONS: readonly { value: PlayedFilter; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'unplayed', label: 'Unplayed' },
  { value: 'played', label: 'Played' },
];

export function hasActiveFilters(filters: LibraryFilters): boolean {
  return filters.played !== 'all' || filters.favorites || filters.genres.length > 0 || filters.years.length > 0;
}

export function toggle<T>(list: readonly T[], value: T): T[] {
  return list.includes(value) ? list.filter((v) => v !== value) : [...list, value];
}

type Stored = Record<string, Partial<LibraryFilters>>;

function load(): Stored {
  const stored = readJson<unknown>(keys.libraryFilters, {});
  return stored !== null && typeof stored === 'object' && !Array.isArray(stored) ? (stored as Stored) : {};
}

/** The defaults with the stored fields on top; fields of the wrong kind are ignored. */
export function withDefaults(stored: Partial<LibraryFilters> | undefined): LibraryFilters {
  const s = stored ?? {};
  return {
    sortBy: typeof s.sortBy === 'string' ? s.sortBy : DEFAULT_FILTERS.sortBy,
    sortOrder: s.sortOrder === 'Descending' ? 'Descending' : 'Ascending',
    played: s.played === 'played' || s.played === 'unplayed' ? s.played : 'all',
    favorites: s.favorites === true,
    genres: Array.isArray(s.genres) ? s.genres.filter((g): g is string => typeof g === 'string') : [],
    years: Array.isArray(s.years) ? s.years.filter((y): y is number => Number.isInteger(y)) : [],
  };
}

interface FilterState {
  byLibrary: Stored;
  get(libraryId: string): LibraryFilters;
  update(libraryId: string, patch: Partial<LibraryFilters>): void;
  clear(libraryId: string): void;
}

function save(byLibrary: Stored) {
  writeJson(keys.libraryFilters, byLibrary);
}

export const useLibraryFilters = create<FilterState>((set, get) => ({
  byLibrary: load(),
  get: (libraryId) => withDefaults(get().byLibrary[libraryId]),
  update(libraryId, patch) {
    const byLibrary = { ...get().byLibrary, [libraryId]: { ...get().byLibrary[libraryId], ...patch } };
    save(byLibrary);
    set({ byLibrary });
  },
  clear(libraryId) {
    const { [libraryId]: _gone, ...rest } = get().byLibrary;
    save(rest);
    set({ byLibrary: rest });
  },
}));

export function useFiltersFor(libraryId: string): LibraryFilters {
  const stored = useLibraryFilters((s) => s.byLibrary[libraryId]);
  // The same stored record gives the same object, so screens re-render only on a change.
  return mergedFilters(stored);
}

const merged = new WeakMap<object, LibraryFilters>();
function mergedFilters(stored: Partial<LibraryFilters> | undefined): LibraryFilters {
  if (stored === undefined) return DEFAULT_FILTERS as LibraryFilters;
  let value = merged.get(stored);
  if (value === undefined) {
    value = withDefaults(stored);
    merged.set(stored, value);
  }
  return value;
}
