// Library kinds and the filters remembered per library.
import { keys, storage } from '@/storage';
import { DEFAULT_FILTERS, hasActiveFilters, toggle, useLibraryFilters, withDefaults } from '@/library/filters';
import { gridItemTypes, isSupportedView, libraryKind } from '@/library/kinds';
import { recentlyAddedPlan } from '@/home/builtin';
import { MemoryStorage } from '../support/memory-storage';

// The page's local storage, which a fresh copy of the modules reads again.
const local = new MemoryStorage();
beforeAll(() => Object.defineProperty(globalThis, 'localStorage', { configurable: true, get: () => local }));
afterAll(() => Reflect.deleteProperty(globalThis, 'localStorage'));

describe('library kinds', () => {
  it.each([
    [undefined, 'mixed', ['Movie', 'Series']],
    ['movies', 'movies', ['Movie']],
    ['tvshows', 'tvshows', ['Series']],
    ['music', 'music', ['MusicAlbum']],
    ['boxsets', 'boxsets', ['BoxSet']],
    ['playlists', 'playlists', ['Playlist']],
    ['homevideos', 'other', ['Movie', 'Series', 'Video', 'MusicVideo', 'BoxSet']],
  ])('%p is %p and lists %j', (collectionType, kind, types) => {
    expect(libraryKind({ CollectionType: collectionType as never })).toBe(kind);
    expect(gridItemTypes(libraryKind({ CollectionType: collectionType as never }))).toEqual(types);
  });

  it('treats a library it does not know yet as mixed', () => expect(libraryKind(undefined)).toBe('mixed'));

  it.each([
    [{ CollectionType: 'movies', Type: 'CollectionFolder' }, true],
    [{ CollectionType: 'livetv', Type: 'UserView' }, false],
    [{ Type: 'Channel' }, false],
    [{ CollectionType: 'playlists', Type: 'CollectionFolder' }, true],
  ])('%j is shown: %p', (view, shown) => expect(isSupportedView(view as never)).toBe(shown));

  it.each([
    ['movies, music and playlists', [{ Id: 'm', CollectionType: 'movies' }, { Id: 'u', CollectionType: 'music' }, { Id: 'p', CollectionType: 'playlists' }], ['m', 'u']],
    ['only playlists and collections', [{ Id: 'p', CollectionType: 'playlists' }, { Id: 'b', CollectionType: 'boxsets' }], []],
    ['only live TV', [{ Id: 't', CollectionType: 'livetv', Type: 'UserView' }], null],
    ['nothing at all', [], null],
  ])('with %s the home screen has the rows %j (null: "No libraries yet")', (_, views, rows) => {
    const plan = recentlyAddedPlan(views as never);
    expect(plan.empty ? null : plan.rows.map((v) => v.Id)).toEqual(rows);
  });
});

describe('library filters', () => {
  beforeEach(() => {
    storage.remove(keys.libraryFilters);
    useLibraryFilters.setState({ byLibrary: {} });
  });

  it('counts played state, favourites, genres and years as filters, but not the sort', () => {
    expect(hasActiveFilters(DEFAULT_FILTERS)).toBe(false);
    expect(hasActiveFilters({ ...DEFAULT_FILTERS, sortBy: 'Random', sortOrder: 'Descending' })).toBe(false);
    for (const patch of [{ played: 'unplayed' as const }, { favorites: true }, { genres: ['Drama'] }, { years: [2016] }]) {
      expect(hasActiveFilters({ ...DEFAULT_FILTERS, ...patch })).toBe(true);
    }
  });

  it('toggles single values in and out of a list', () => {
    expect(toggle(['A', 'B'], 'A')).toEqual(['B']);
    expect(toggle(['B'], 'A')).toEqual(['B', 'A']);
  });

  it('stores what changed per library, writes it to storage and clears one library only', () => {
    const filters = useLibraryFilters.getState();
    filters.update('lib1', { sortBy: 'DateCreated' });
    filters.update('lib1', { genres: ['Drama'] });
    filters.update('lib2', { favorites: true });
    expect(useLibraryFilters.getState().get('lib1')).toEqual({ ...DEFAULT_FILTERS, sortBy: 'DateCreated', genres: ['Drama'] });
    expect(JSON.parse(storage.getString(keys.libraryFilters)!)).toEqual({ lib1: { sortBy: 'DateCreated', genres: ['Drama'] }, lib2: { favorites: true } });

    filters.clear('lib1');
    expect(useLibraryFilters.getState().get('lib1')).toEqual(DEFAULT_FILTERS);
    expect(JSON.parse(storage.getString(keys.libraryFilters)!)).toEqual({ lib2: { favorites: true } });
  });

  it('reads stored filters back at start, ignoring fields of the wrong kind', () => {
    storage.set(keys.libraryFilters, JSON.stringify({ lib: { sortOrder: 'Descending', played: 'sometimes', years: [2016, 'x'], genres: 'Drama' } }));
    jest.isolateModules(() => {
      const fresh = require('@/library/filters') as typeof import('@/library/filters');
      expect(fresh.useLibraryFilters.getState().get('lib')).toEqual({ ...DEFAULT_FILTERS, sortOrder: 'Descending', years: [2016] });
    });
    expect(withDefaults(undefined)).toEqual(DEFAULT_FILTERS);
  });

  it('starts empty from a stored text that is not a map', () => {
    storage.set(keys.libraryFilters, '[1,2]');
    jest.isolateModules(() => {
      const fresh = require('@/library/filters') as typeof import('@/library/filters');
      expect(fresh.useLibraryFilters.getState().byLibrary).toEqual({});
    });
  });
});
