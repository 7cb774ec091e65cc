import { DEFAULT_MUSIC_OPTIONS } from '@/api/calls';
import { chooseLibrary, initialTab, showsPlayedRows, storedOptions, withSort, type MusicTabKey } from '@/music/tabs';
import { storage } from '@/storage';

describe('music browser rules', () => {
  it.each([
    ['DateCreated', 'Descending'],
    ['DatePlayed', 'Descending'],
    ['PlayCount', 'Descending'],
    ['SortName', 'Ascending'],
    ['ProductionYear', 'Ascending'],
    ['Random', 'Ascending'],
  ])('start the sort %s %s', (sortBy, order) => {
    expect(withSort({ sortBy: 'SortName', sortOrder: order === 'Ascending' ? 'Descending' : 'Ascending', favorites: true }, sortBy)).toEqual({
      sortBy,
      sortOrder: order,
      favorites: true,
    });
  });

  it.each<[MusicTabKey, string, boolean, boolean]>([
    ['albums', 'SortName', false, true],
    ['albums', 'SortName', true, false],
    ['albums', 'ProductionYear', false, false],
    ['songs', 'SortName', false, false],
  ])('on %s sorted by %s, favourites %s, show the played rows: %s', (tab, sortBy, favorites, shown) => {
    expect(showsPlayedRows(tab, { sortBy, sortOrder: 'Ascending', favorites })).toBe(shown);
  });

  it('show the stored library while it exists, else the first, else none', () => {
    const music = { Id: 'm', CollectionType: 'music' } as const;
    const books = { Id: 'b', CollectionType: 'books' } as const;
    expect(chooseLibrary([music, books], 'b')).toBe(books);
    expect(chooseLibrary([music, books], 'removed')).toBe(music);
    expect(chooseLibrary([music, books], null)).toBe(music);
    expect(chooseLibrary([], 'b')).toBeNull();
  });

  it("open a kind's stored tab only when the kind has it", () => {
    expect([initialTab('music', 'songs'), initialTab('books', 'songs'), initialTab('books', 'authors'), initialTab('music', null)]).toEqual([3, 0, 1, 0]);
  });

  it.each<[string, MusicTabKey, ReturnType<typeof storedOptions>]>([
    ['{"sortBy":"PlayCount","sortOrder":"Descending","favorites":true}', 'songs', { sortBy: 'PlayCount', sortOrder: 'Descending', favorites: true }],
    // A sort the tab does not offer, favourites on genres, and fields of the wrong kind are ignored.
    ['{"sortBy":"PlayCount","sortOrder":"Descending","favorites":true}', 'genres', { sortBy: 'SortName', sortOrder: 'Descending', favorites: false }],
    ['{"sortBy":7,"sortOrder":"up","favorites":"yes"}', 'albums', DEFAULT_MUSIC_OPTIONS],
    ['[1,2]', 'albums', DEFAULT_MUSIC_OPTIONS],
    ['not json', 'albums', DEFAULT_MUSIC_OPTIONS],
  ])('read the stored options %s of %s', (text, tab, expected) => {
    storage.set(`music.options.lib.${tab}`, text);
    expect(storedOptions('lib', tab)).toEqual(expected);
  });
});
