// What may go into which playlist, how names are cleaned, the order of the add sheet and the list
// edits shown before the server confirms them.
import type { Item } from '@/api/calls';
import { dragTarget, rowShift, rowsInView } from '@/playlists/ReorderList';
import { fits, moveEntry, playlistMediaFor, playlistName, recentIds, removeEntries, sheetOrder, touchRecent, withRecent } from '@/playlists/rules';

const item = (Type: string, MediaType?: string) => ({ Id: Type, Type, MediaType }) as Item;

describe('media rules', () => {
  it.each([
    [[], 'Audio'],
    [[item('Playlist', 'Video')], 'Video'],
    [[item('Playlist', 'Audio')], 'Audio'],
    [[item('Playlist')], 'Audio'],
    [[item('MusicAlbum')], 'Audio'],
    [[item('MusicVideo', 'Audio')], 'Audio'],
    [[item('Episode', 'Video'), item('Audio')], 'Video'],
    [[item('Audio'), item('Movie')], 'Audio'],
  ])('items %j go in %s playlists', (items, kind) => {
    expect(playlistMediaFor(items)).toBe(kind);
  });

  it('offers a song only audio playlists and those without a media type', () => {
    const playlists = [item('A', 'Audio'), item('V', 'Video'), item('U', 'Unknown'), item('N')];
    const kind = playlistMediaFor([item('Audio', 'Audio')]);
    expect(playlists.filter((p) => fits(p, kind)).map((p) => p.Id)).toEqual(['A', 'U', 'N']);
  });
});

describe('names', () => {
  it.each([
    ['   ', 'New playlist'],
    ['', 'New playlist'],
    ['  Road \n\t trip  ', 'Road trip'],
    ['x'.repeat(300), 'x'.repeat(200)],
  ])('%j becomes %j', (text, name) => {
    expect(playlistName(text)).toBe(name);
  });
});

describe('recent playlists', () => {
  it('puts the newest first once and keeps twenty', () => {
    const ids = Array.from({ length: 20 }, (_, i) => `p${i}`);
    expect(withRecent(ids, 'p5').slice(0, 3)).toEqual(['p5', 'p0', 'p1']);
    expect(withRecent(ids, 'new')).toHaveLength(20);
    expect(withRecent(ids, 'new').at(-1)).toBe('p18');
  });

  it('survives a broken stored list', () => {
    localStorage.setItem('quillmar:playlists.recent', '{"not":"a list"}');
    expect(recentIds()).toEqual([]);
    touchRecent('a');
    touchRecent('b');
    expect(recentIds()).toEqual(['b', 'a']);
  });

  it('lists the sixth most recent under all playlists, by name without case or accents', () => {
    const names = ['Zed', 'émile', 'Bravo', 'Alpha', 'Yak', 'Xray', 'delta', 'Charlie'];
    const playlists = names.map((Name) => ({ Id: Name, Name, Type: 'Playlist' }) as Item);
    const recent = ['Zed', 'Yak', 'gone', 'Xray', 'Bravo', 'Alpha', 'émile'];
    const order = sheetOrder(playlists, recent);
    expect(order.recent.map((p) => p.Name)).toEqual(['Zed', 'Yak', 'Xray', 'Bravo', 'Alpha']);
    expect(order.all.map((p) => p.Name)).toEqual(['Charlie', 'delta', 'émile']);
  });
});

describe('list edits', () => {
  it.each([
    [0, 2, ['b', 'c', 'a', 'd']],
    [3, 0, ['d', 'a', 'b', 'c']],
    [1, 99, ['a', 'c', 'd', 'b']],
    [2, -5, ['c', 'a', 'b', 'd']],
    [7, 0, ['a', 'b', 'c', 'd']],
    [-1, 0, ['a', 'b', 'c', 'd']],
  ])('moving %i to %i gives %j', (from, to, order) => {
    expect(moveEntry(['a', 'b', 'c', 'd'], from, to)).toEqual(order);
  });

  it('removes the listed entries only, not every place of the same song', () => {
    const list = [
      { Id: 'song', PlaylistItemId: 'e1' },
      { Id: 'other', PlaylistItemId: 'e2' },
      { Id: 'song', PlaylistItemId: 'e3' },
    ];
    expect(removeEntries(list, ['e3'])).toEqual(list.slice(0, 2));
  });

  it.each([
    // start, distance, target
    [1, 0, 1],
    [1, 33, 2],
    [1, 31, 1],
    [1, -64, 0],
    [1, -500, 0],
    [1, 500, 4],
  ])('a row dragged from %i by %i points lands at %i', (start, distance, target) => {
    expect(dragTarget(start, distance, 64, 5)).toBe(target);
  });

  it('slides the rows between start and target one row out of the way', () => {
    expect([0, 1, 2, 3, 4].map((i) => rowShift(i, 1, 3, 64))).toEqual([0, 0, -64, -64, 0]);
    expect([0, 1, 2, 3, 4].map((i) => rowShift(i, 3, 1, 64))).toEqual([0, 64, 64, 0, 0]);
  });

  it.each([
    // view's top below the list's, view's height, rows, overscan, first and last drawn
    [-300, 640, 5000, 2, [0, 7]], // the list starts 300 points down the view
    [-2000, 640, 5000, 2, [0, -1]], // still below the view: nothing
    [6400, 640, 5000, 2, [98, 112]], // rows 100–109 in view, 110 starting at its edge
    [6410, 640, 5000, 0, [100, 110]], // a row cut at each edge is drawn
    [319_000, 640, 5000, 2, [4982, 4996]], // near the end
    [319_800, 640, 5000, 2, [4994, 4999]], // at the end
    [400_000, 640, 5000, 2, [0, -1]], // scrolled past it
    [0, 640, 0, 2, [0, -1]],
  ])('a view %i points into the list and %i high shows, of %i rows with %i more, the rows %j', (top, height, count, overscan, range) => {
    expect(rowsInView(top, height, 64, count, overscan)).toEqual(range);
  });
});
