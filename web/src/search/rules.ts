// How search answers are shown: the sections by item type in their fixed order, the filters
// over them, the top result and its line, and the list of recent searches.
import type { Item } from '@/api/calls';
import { formatDuration } from '@/items/labels';

export type SectionKey =
  | 'movies'
  | 'series'
  | 'episodes'
  | 'collections'
  | 'artists'
  | 'albums'
  | 'songs'
  | 'playlists'
  | 'people'
  | 'videos'
  | 'other';

export interface SearchSection {
  key: SectionKey;
  title: string;
  items: Item[];
}

/** Display order; "other" takes every type the others do not name and always comes last. */
export const SEARCH_SECTIONS: readonly { key: SectionKey; title: string; types: readonly string[] }[] = [
  { key: 'movies', title: 'Movies', types: ['Movie'] },
  { key: 'series', title: 'Shows', types: ['Series'] },
  { key: 'episodes', title: 'Episodes', types: ['Episode'] },
  { key: 'collections', title: 'Collections', types: ['BoxSet'] },
  { key: 'artists', title: 'Artists', types: ['MusicArtist'] },
  { key: 'albums', title: 'Albums', types: ['MusicAlbum'] },
  { key: 'songs', title: 'Songs', types: ['Audio', 'AudioBook'] },
  { key: 'playlists', title: 'Playlists', types: ['Playlist'] },
  { key: 'people', title: 'People', types: ['Person'] },
  { key: 'videos', title: 'Videos', types: ['Video', 'MusicVideo', 'Trailer'] },
  { key: 'other', title: 'Other', types: [] },
];

export type SearchFilter = 'all' | 'movies' | 'shows' | 'episodes' | 'music' | 'people';

export const SEARCH_FILTERS: readonly { value: SearchFilter; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'movies', label: 'Movies' },
  { value: 'shows', label: 'Shows' },
  { value: 'episodes', label: 'Episodes' },
  { value: 'music', label: 'Music' },
  { value: 'people', label: 'People' },
];

const FILTER_SECTIONS: Readonly<Record<Exclude<SearchFilter, 'all'>, readonly SectionKey[]>> = {
  movies: ['movies', 'collections', 'videos'],
  shows: ['series'],
  episodes: ['episodes'],
  music: ['artists', 'albums', 'songs', 'playlists'],
  people: ['people'],
};

export const TYPE_LABELS: Readonly<Record<string, string>> = {
  Movie: 'Movie',
  Series: 'Show',
  Episode: 'Episode',
  MusicAlbum: 'Album',
  Audio: 'Song',
  MusicArtist: 'Artist',
  Person: 'Person',
  Playlist: 'Playlist',
  BoxSet: 'Collection',
  Video: 'Video',
};

const sectionOfType = new Map(SEARCH_SECTIONS.flatMap((s) => s.types.map((t) => [t, s.key] as const)));

/** One entry per id (the first stays), each in its type's section, empty sections left out. */
export function groupSearchResults(items: readonly Item[]): SearchSection[] {
  const seen = new Set<string>();
  const byKey = new Map<SectionKey, Item[]>();
  for (const item of items) {
    if (item.Id) {
      if (seen.has(item.Id)) continue;
      seen.add(item.Id);
    }
    const key = sectionOfType.get(item.Type ?? '') ?? 'other';
    const list = byKey.get(key);
    if (list) list.push(item);
    else byKey.set(key, [item]);
  }
  return SEARCH_SECTIONS.filter((s) => byKey.has(s.key)).map((s) => ({ key: s.key, title: s.title, items: byKey.get(s.key)! }));
}

export function filterSections(sections: readonly SearchSection[], filter: SearchFilter): SearchSection[] {
  if (filter === 'all') return [...sections];
  const wanted = FILTER_SECTIONS[filter];
  return sections.filter((s) => wanted.includes(s.key));
}

export const topResult = (sections: readonly SearchSection[]): Item | null => sections[0]?.items[0] ?? null;

/** What the results show under a filter: its sections, and a top result only under "All". */
export function searchView(items: readonly Item[], filter: SearchFilter): { sections: SearchSection[]; top: Item | null } {
  const sections = filterSections(groupSearchResults(items), filter);
  return { sections, top: filter === 'all' ? topResult(sections) : null };
}

const yearText = (item: Item) => (typeof item.ProductionYear === 'number' ? String(item.ProductionYear) : null);

/** "<type label> · <year> · <duration>", leaving out what is unknown. */
export function topResultMeta(item: Item): string {
  return [TYPE_LABELS[item.Type ?? ''] ?? null, yearText(item), formatDuration(item.RunTimeTicks)].filter((p): p is string => !!p).join(' · ');
}

const PLAYABLE_TOP = new Set(['Movie', 'Episode', 'Video', 'MusicVideo', 'Audio', 'MusicAlbum', 'Series', 'Playlist']);
export const topResultPlays = (item: Item) => PLAYABLE_TOP.has(item.Type ?? '');

export const MAX_RECENT_SEARCHES = 10;

/** The trimmed term first, then the list without any entry equal to it ignoring case, cut to max. */
export function pushRecentSearch(list: readonly string[], term: string, max = MAX_RECENT_SEARCHES): string[] {
  const trimmed = term.trim();
  if (trimmed === '') return [...list];
  const wanted = trimmed.toLowerCase();
  return [trimmed, ...list.filter((entry) => entry.toLowerCase() !== wanted)].slice(0, max);
}

/** The words under "No results for …". */
export function noResultsMessage(filter: SearchFilter, downloads: boolean): string {
  if (downloads) return 'The server cannot be reached, so only downloads are searched.';
  return filter === 'all' ? 'Check the spelling or try fewer words.' : 'Check the spelling or choose another filter.';
}
