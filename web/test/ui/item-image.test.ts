import type { Item } from '@/api/calls';
import { initials, iconForType, resolveImage, type ResolvedImage } from '@/ui/itemImage';

const server = { baseUrl: 'http://127.0.0.1:8096', token: 'tok', serverId: 'srv' };
const px = { width: 300, height: 200 };

// What a resolved image amounts to: the picture's item, type and tag, a trickplay sheet or the art's title.
function shown(resolved: ResolvedImage): string {
  if (resolved.kind === 'remote') return `${resolved.source.itemId}/${resolved.source.type}/${resolved.source.tag}`;
  if (resolved.kind === 'trickplay') return `trickplay ${resolved.frame.columns}x${resolved.frame.rows} ${resolved.frame.uri}`;
  return `art "${resolved.title}" ${resolved.icon}`;
}

const episode: Item = { Id: 'ep', Type: 'Episode', Name: 'Pilot', SeriesName: 'The Show', SeriesId: 'series' };
const season: Item = { Id: 'sea', Type: 'Season', Name: 'Season 1', SeriesId: 'series' };
const song: Item = { Id: 'song', Type: 'Audio', Name: 'Track', AlbumId: 'album' };
const album: Item = { Id: 'alb', Type: 'MusicAlbum', Name: 'Album', ParentPrimaryImageItemId: 'artist' };
const person: Item = { Id: 'p', Type: 'Person', Name: 'Ada  King Lovelace' };
const movie: Item = { Id: 'mov', Type: 'Movie', Name: 'Film' };

describe('image chain', () => {
  it.each<[string, Item, 'poster' | 'landscape' | 'square' | 'backdrop', string]>([
    ['episode: own primary', { ...episode, ImageTags: { Primary: 'p1' } }, 'landscape', 'ep/Primary/p1'],
    ['episode: series thumb', { ...episode, SeriesThumbImageTag: 'st', ParentBackdropItemId: 'series', ParentBackdropImageTags: ['pb'], SeriesPrimaryImageTag: 'sp' }, 'landscape', 'series/Thumb/st'],
    ['episode: parent backdrop', { ...episode, ParentBackdropItemId: 'series', ParentBackdropImageTags: ['pb'], SeriesPrimaryImageTag: 'sp' }, 'landscape', 'series/Backdrop/pb'],
    ['episode: series poster', { ...episode, SeriesPrimaryImageTag: 'sp' }, 'landscape', 'series/Primary/sp'],
    ['episode: art titled with the series', episode, 'landscape', 'art "The Show" tv'],
    ['episode hero: backdrop before primary', { ...episode, ImageTags: { Primary: 'p1' }, BackdropImageTags: ['b1'] }, 'backdrop', 'ep/Backdrop/b1'],
    ['season poster: series poster before thumb', { ...season, ImageTags: { Thumb: 't' }, SeriesPrimaryImageTag: 'sp' }, 'poster', 'series/Primary/sp'],
    ['season landscape: own thumb first', { ...season, ImageTags: { Thumb: 't', Primary: 'p' } }, 'landscape', 'sea/Thumb/t'],
    ['song: album image', { ...song, AlbumPrimaryImageTag: 'ap' }, 'square', 'album/Primary/ap'],
    ['song: art with a note', song, 'square', 'art "Track" music.note'],
    ['album: parent primary', { ...album, ParentPrimaryImageTag: 'pp' }, 'square', 'artist/Primary/pp'],
    ['person: own primary', { ...person, ImageTags: { Primary: 'face' } }, 'square', 'p/Primary/face'],
    ['person without a photo: art', person, 'square', 'art "Ada  King Lovelace" person'],
    ['movie landscape: thumb before primary', { ...movie, ImageTags: { Primary: 'p', Thumb: 't' } }, 'landscape', 'mov/Thumb/t'],
    ['movie landscape: chapter image', { ...movie, Chapters: [{ Name: 'a' }, { Name: 'b', ImageTag: 'ch' }] }, 'landscape', 'mov/Chapter/ch'],
    ['an item without images', { Id: 'x', Type: 'Folder', Name: '  ' }, 'poster', 'art "Untitled" folder'],
  ])('%s', (_name, item, variant, expected) => {
    expect(shown(resolveImage(item, variant, px, server))).toBe(expected);
  });

  it('builds the address with the size, the index and the blur hash of the tag', () => {
    const resolved = resolveImage({ ...movie, BackdropImageTags: ['b1'], ImageBlurHashes: { Backdrop: { b1: 'LEHV6n' } } }, 'backdrop', px, server);
    expect(resolved).toEqual({
      kind: 'remote',
      source: { name: 'Backdrop', itemId: 'mov', type: 'Backdrop', tag: 'b1', index: 0, blurHash: 'LEHV6n' },
      blurHash: 'LEHV6n',
      // Jellyfin serves images to anyone with the address: it carries no token.
      uri: 'http://127.0.0.1:8096/Items/mov/Images/Backdrop/0?tag=b1&fillWidth=320&fillHeight=200&quality=90',
    });
  });

  it('falls back to the largest trickplay sheet, then to art without a server', () => {
    const withTrickplay: Item = {
      ...movie,
      Trickplay: { src1: { '320': { TileWidth: 10, TileHeight: 10, ThumbnailCount: 50 }, '640': { ThumbnailCount: 5 }, '0': { ThumbnailCount: 1 } } },
    };
    expect(shown(resolveImage(withTrickplay, 'landscape', px, server))).toBe(
      'trickplay 1x1 http://127.0.0.1:8096/Videos/mov/Trickplay/640/0.jpg?mediaSourceId=src1',
    );
    expect(shown(resolveImage({ ...movie, ImageTags: { Primary: 'p' } }, 'poster', px, null))).toBe('art "Film" film');
  });

  it.each([
    ['Ada  King Lovelace', 'AK'],
    ['björk', 'B'],
    ['"The" 2 Bad', 'T2'],
    ['', ''],
  ])('initials of %j are %j', (text, expected) => {
    expect(initials(text)).toBe(expected);
  });

  it('picks the icon by collection type before item type', () => {
    expect([iconForType('Folder', 'movies'), iconForType('Genre'), iconForType('Unknown')]).toEqual(['film', 'theatermasks', 'play.rectangle']);
  });
});
