import type { LibraryQuery } from '@/api/calls';
import { inScope, normalizeLibraryQuery, queryKeys, shouldPersistQuery } from '@/query/keys';

const a = { serverId: 's1', userId: 'u1' };
const base: LibraryQuery = { parentId: 'lib', includeItemTypes: ['Movie'], sortBy: 'SortName', sortOrder: 'Ascending' };

describe('query keys', () => {
  it.each([
    ['views', queryKeys.views(a), ['jf', 's1', 'u1', 'views']],
    ['next up without a series', queryKeys.nextUp(a, null), ['jf', 's1', 'u1', 'nextUp', 'all']],
    ['next up of a series', queryKeys.nextUp(a, 'ser'), ['jf', 's1', 'u1', 'nextUp', 'ser']],
    ['episodes', queryKeys.episodes(a, 'ser', 'sea'), ['jf', 's1', 'u1', 'episodes', 'ser', 'sea']],
    ['music without options', queryKeys.music(a, 'lib', 'albums'), ['jf', 's1', 'u1', 'music', 'lib', 'albums', {}]],
    ['albums of a genre', queryKeys.genreItems(a, 'lib', 'g'), ['jf', 's1', 'u1', 'children', 'lib:g', 'genre']],
    ['playlists of every type', queryKeys.playlists(a), ['jf', 's1', 'u1', 'playlists', 'all']],
    ['search, blanks and case', queryKeys.search(a, '  Star Wars '), ['jf', 's1', 'u1', 'search', 'star wars']],
    ['extension facts', queryKeys.extFacts(a, 'i'), ['jf', 's1', 'u1', 'ext-facts', 'i']],
  ])('%s', (_name, key, expected) => {
    expect(key).toEqual(expected);
  });

  it.each([
    ['genres in another order', { genres: ['B', 'A'] }, { genres: ['A', 'B'] }],
    ['types in another order', { includeItemTypes: ['Series', 'Movie'] }, { includeItemTypes: ['Movie', 'Series'] }],
    ['years as numbers, not text', { years: [2010, 999, 2001] }, { years: [2001, 2010, 999] }],
  ])('one library key for %s', (_name, left, right) => {
    const one = queryKeys.library(a, { ...base, ...left } as LibraryQuery);
    const other = queryKeys.library(a, { ...base, ...right } as LibraryQuery);
    expect(JSON.stringify(one)).toBe(JSON.stringify(other));
  });

  it('sorts years numerically and leaves the caller\'s query alone', () => {
    const query = { ...base, genres: ['b', 'a'], years: [2010, 999] };
    expect(normalizeLibraryQuery(query)).toEqual({ ...base, genres: ['a', 'b'], years: [999, 2010] });
    expect(query.genres).toEqual(['b', 'a']);
    expect(normalizeLibraryQuery(base)).toEqual(base);
  });

  it.each([
    [['jf', 's1', 'u1', 'views'], a, true],
    [['jf', 's1', 'u2', 'views'], a, false],
    [['jf', 's2', 'u1', 'views'], a, false],
    [['signin', 's1', 'u1'], a, false],
    [['jf', 's1', 'u1', 'views'], null, false],
  ])('inScope(%j)', (key, scope, expected) => {
    expect(inScope(key, scope)).toBe(expected);
  });

  it('persists everything but search answers', () => {
    expect(shouldPersistQuery(queryKeys.search(a, 'x'))).toBe(false);
    expect(shouldPersistQuery(queryKeys.item(a, 'search'))).toBe(true);
    expect(shouldPersistQuery(queryKeys.views(a))).toBe(true);
  });
});
