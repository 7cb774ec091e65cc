import type { Item } from '@/api/calls';
import { filterSections, groupSearchResults, pushRecentSearch, searchView, topResultMeta, type SearchFilter } from '@/search/rules';

const item = (Id: string, Type: string, extra: Partial<Item> = {}): Item => ({ Id, Name: Id, Type: Type as Item['Type'], ...extra });

// One answer as the server gives it: artists first, then items, then people.
const answer: Item[] = [
  item('artist', 'MusicArtist'),
  item('film', 'Movie', { ProductionYear: 2016, RunTimeTicks: 116 * 60 * 10_000_000 }),
  item('song', 'Audio'),
  item('book', 'AudioBook'),
  item('show', 'Series'),
  item('film', 'Movie'),
  item('song', 'Episode'),
  item('photo', 'Photo'),
  item('trailer', 'Trailer'),
  item('set', 'BoxSet'),
  item('person', 'Person'),
];

describe('search results', () => {
  it('group each id once, in the section of its first occurrence, in display order', () => {
    expect(groupSearchResults(answer).map((s) => [s.title, s.items.map((i) => i.Id)])).toEqual([
      ['Movies', ['film']],
      ['Shows', ['show']],
      ['Collections', ['set']],
      ['Artists', ['artist']],
      ['Songs', ['song', 'book']],
      ['People', ['person']],
      ['Videos', ['trailer']],
      ['Other', ['photo']],
    ]);
    // The duplicate keeps the fields of its first occurrence.
    expect(groupSearchResults(answer)[0].items[0].ProductionYear).toBe(2016);
  });

  it.each<[SearchFilter, string[], string | null]>([
    ['all', ['Movies', 'Shows', 'Collections', 'Artists', 'Songs', 'People', 'Videos', 'Other'], 'film'],
    ['movies', ['Movies', 'Collections', 'Videos'], null],
    ['shows', ['Shows'], null],
    ['episodes', [], null],
    ['music', ['Artists', 'Songs'], null],
    ['people', ['People'], null],
  ])('under the filter %s show %j with top result %s', (filter, titles, top) => {
    const view = searchView(answer, filter);
    expect(view.sections.map((s) => s.title)).toEqual(titles);
    expect(view.top?.Id ?? null).toBe(top);
    expect(filterSections(groupSearchResults(answer), filter)).toEqual(view.sections);
  });

  it('never show a top result under Music, even when music is all there is', () => {
    expect(searchView([item('album', 'MusicAlbum'), item('artist', 'MusicArtist')], 'music').top).toBeNull();
    expect(searchView([item('album', 'MusicAlbum')], 'all').top?.Id).toBe('album');
    expect(searchView([], 'all')).toEqual({ sections: [], top: null });
  });

  it.each<[Partial<Item> & { Type: string }, string]>([
    [{ Type: 'Movie', ProductionYear: 2016, RunTimeTicks: 116 * 60 * 10_000_000 }, 'Movie · 2016 · 1 h 56 min'],
    [{ Type: 'Series', ProductionYear: 2018 }, 'Show · 2018'],
    [{ Type: 'Audio', RunTimeTicks: 190 * 10_000_000 }, 'Song · 3 min'],
    [{ Type: 'BoxSet' }, 'Collection'],
    [{ Type: 'Photo' }, ''],
  ])('describe a top result %j as "%s"', (fields, meta) => {
    expect(topResultMeta({ Id: 'x', ...fields })).toBe(meta);
  });
});

describe('recent searches', () => {
  it.each<[string[], string, string[], number]>([
    [[], '  Dune  ', ['Dune'], 10],
    [['Alien', 'dune'], 'Dune', ['Dune', 'Alien'], 10],
    [['DUNE', 'Alien', 'dUnE'], 'dune', ['dune', 'Alien'], 10],
    [['b', 'c'], '   ', ['b', 'c'], 10],
    [['b', 'c', 'd'], 'a', ['a', 'b'], 2],
    [Array.from({ length: 10 }, (_, i) => `t${i}`), 'new', ['new', 't0', 't1', 't2', 't3', 't4', 't5', 't6', 't7', 't8'], 10],
  ])('%j with "%s" become %j (at most %i)', (list, term, expected, max) => {
    expect(pushRecentSearch(list, term, max)).toEqual(expected);
  });

  it('keep one entry, the later spelling, at the top after the same word in another case', () => {
    let list = pushRecentSearch([], 'Northern');
    list = pushRecentSearch(list, 'copper');
    list = pushRecentSearch(list, 'northern');
    expect(list).toEqual(['northern', 'copper']);
  });
});
