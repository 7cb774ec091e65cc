// What the composition module gives the offline parts: the request a downloaded item is played
// with, the outbox behind a downloaded film's reports, and the saved artwork, over the page's own
// session and downloads stores.
import type { Item } from '@/api/calls';
import { getApi } from '@/api/client';
import { sessionStore } from '@/accounts/store';
import { downloadPlayRequest, localArtwork, videoOutbox } from '@/composition/offline';
import { useDownloadsStore, type DownloadCollection } from '@/media/records';
import { outboxPosition, outboxStore } from '@/offline/outbox';
import { serverTransport } from '@/playback/progress';
import { downloadRecord } from '../support/download-record';
import { signInWithoutServer } from '../support/session';
import { reportRecord } from '../support/report-record';

const song = (n: number): Item => ({ Id: `song${n}`, Name: `Song ${n}`, Type: 'Audio', MediaType: 'Audio' });
const episode = (n: number): Item => ({ Id: `ep${n}`, Name: `Episode ${n}`, Type: 'Episode', MediaType: 'Video' });
const album: Item = { Id: 'album', Name: 'Album', Type: 'MusicAlbum' };

describe('playing a downloaded item', () => {
  const songs = [song(1), song(2), song(3)];
  const episodes = [episode(1), episode(2), episode(3)];
  it.each<[string, Item[], number, Item | null | undefined, object | null]>([
    ['a song of an album plays the list from it, with the album', songs, 1, album, { item: songs[1], list: songs, index: 1, context: album }],
    ['a song without a source plays the list from it', songs, 0, undefined, { item: songs[0], list: songs, index: 0, context: null }],
    ['an episode plays with the ones after it queued', episodes, 0, undefined, { item: episodes[0], queue: episodes.slice(1) }],
    ['the last episode plays alone', episodes, 2, album, { item: episodes[2], queue: [] }],
    ['a place past the list plays nothing', songs, 3, album, null],
  ])('%s', (_, items, index, context, expected) => {
    expect(downloadPlayRequest(items, index, context)).toEqual(expected);
  });
});

describe("a downloaded film's reports", () => {
  // Nothing listens on port 1, so every report is refused at once.
  const unreachable = serverTransport(getApi('http://127.0.0.1:1', 'token-u1'));

  beforeEach(() => {
    outboxStore.write([]);
    signInWithoutServer();
  });
  afterEach(() => {
    useDownloadsStore.setState({ records: {} });
    sessionStore().getState().signOut();
  });

  it.each([
    ['still downloading', downloadRecord('film', { state: 'downloading' })],
    ['of another server', downloadRecord('film', { state: 'completed', serverId: 's2', mediaFile: 'film.mkv' })],
    ['not downloaded', null],
  ])('go straight to the server for a film %s', (_, record) => {
    useDownloadsStore.setState({ records: record ? { film: record } : {} });
    expect(videoOutbox(unreachable, 'film')).toBe(unreachable);
  });

  it('go straight to the server while nobody is signed in', () => {
    useDownloadsStore.setState({ records: { film: downloadRecord('film', { state: 'completed', mediaFile: 'film.mkv' }) } });
    sessionStore().getState().signOut();
    expect(videoOutbox(unreachable, 'film')).toBe(unreachable);
  });

  it("wait in the outbox for the signed-in account while the film's server is away", async () => {
    const item = { Id: 'film', Name: 'Film', RunTimeTicks: 60_000_000_000 };
    useDownloadsStore.setState({ records: { film: downloadRecord('film', { state: 'completed', mediaFile: 'film.mkv', item }) } });
    const transport = videoOutbox(unreachable, 'film');
    await expect(transport.progress(reportRecord('film', 20_000_000_000), 'TimeUpdate')).rejects.toBeTruthy();
    expect(outboxPosition('s1', 'u1', 'film')).toBe(20_000_000_000);
  });
});

describe('saved artwork', () => {
  afterEach(() => useDownloadsStore.setState({ records: {}, collections: {}, documentsDir: null }));

  it.each([
    ['poster', 'file:///docs/downloads/film/primary.jpg'],
    ['square', 'file:///docs/downloads/film/primary.jpg'],
    ['backdrop', 'file:///docs/downloads/film/backdrop.jpg'],
  ] as const)('shows the saved %s image of a download', (variant, uri) => {
    const images = { primary: 'primary.jpg', backdrop: 'backdrop.jpg' };
    useDownloadsStore.setState({ documentsDir: '/docs', records: { film: downloadRecord('film', { dir: 'downloads/film', images }) } });
    expect(localArtwork({ Id: 'film' }, variant)).toBe(uri);
  });

  it("shows a collection's saved image, and nothing for an item that is not downloaded", () => {
    const collection: DownloadCollection = {
      id: 'album',
      serverId: 's1',
      type: 'MusicAlbum',
      name: 'Album',
      item: { Id: 'album', Name: 'Album' },
      itemIds: ['song1'],
      images: { primary: 'cover.jpg' },
      dir: 'downloads/collections/album',
      createdAt: 1000,
    };
    useDownloadsStore.setState({ documentsDir: '/docs', collections: { album: collection } });
    expect([localArtwork({ Id: 'album' }, 'square'), localArtwork({ Id: 'other' }, 'square'), localArtwork({}, 'square')]).toEqual([
      'file:///docs/downloads/collections/album/cover.jpg',
      null,
      null,
    ]);
  });
});
