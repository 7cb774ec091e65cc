import type { Item } from '@/api/calls';
import { actionsFor, actionTitle, BUILTIN_ITEM_ACTIONS, type ItemAction, type ItemActionContext, type ItemApp } from '@/detail/actions';
import type { DownloadStatus } from '@/media/records';
import { createRegistry } from '@/ui/registry';

const noop = () => {};
const browserApp: ItemApp = {
  play: noop, playNext: noop, addToQueue: noop, instantMix: noop, openItem: noop,
  setFavorite: async () => {}, setPlayed: async () => {}, addToPlaylist: noop, renamePlaylist: noop, deletePlaylist: async () => {},
};
const desktopApp = (status: DownloadStatus): ItemApp => ({
  ...browserApp, downloadStatus: () => status, canDownload: () => true, download: noop, removeDownload: async () => {}, openDownloads: noop,
});

function registry(...extra: ItemAction[]) {
  const r = createRegistry<ItemAction>();
  for (const a of [...BUILTIN_ITEM_ACTIONS, ...extra]) r.register(a);
  return r;
}
const context = (item: Item, app: ItemApp = browserApp): ItemActionContext => ({ item, app, platform: 'web', facts: {} });
const ids = (item: Item, app?: ItemApp) => actionsFor(context(item, app), registry()).map((a) => a.id.replace('builtin.', ''));

describe('the built-in item actions', () => {
  it.each<[string, Item, string[]]>([
    ['a film half watched', { Id: 'm', Type: 'Movie', UserData: { PlaybackPositionTicks: 5 } as Item['UserData'] }, ['play', 'addToPlaylist', 'favorite', 'played']],
    ['a watched favourite episode of a show', { Id: 'e', Type: 'Episode', SeriesId: 's', UserData: { Played: true, IsFavorite: true } as Item['UserData'] }, ['play', 'addToPlaylist', 'unfavorite', 'unplayed', 'goToSeries']],
    ['a song', { Id: 'a', Type: 'Audio', AlbumId: 'al', AlbumArtists: [{ Id: 'ar', Name: 'X' }] }, ['play', 'playNext', 'addToQueue', 'instantMix', 'addToPlaylist', 'favorite', 'goToAlbum', 'goToArtist']],
    ['an audio playlist', { Id: 'p', Type: 'Playlist', MediaType: 'Audio' }, ['play', 'playNext', 'addToQueue', 'instantMix', 'addToPlaylist', 'favorite', 'renamePlaylist', 'deletePlaylist']],
    ['a video playlist', { Id: 'p', Type: 'Playlist', MediaType: 'Video' }, ['play', 'addToPlaylist', 'favorite', 'renamePlaylist', 'deletePlaylist']],
    ['a person', { Id: 'x', Type: 'Person' }, ['favorite']],
    ['an album whose artist has no id', { Id: 'al', Type: 'MusicAlbum', AlbumArtists: [{ Name: 'X' }] }, ['play', 'playNext', 'addToQueue', 'instantMix', 'addToPlaylist', 'favorite']],
  ])('%s, in a browser', (_, item, expected) => {
    expect(ids(item)).toEqual(expected);
  });

  it.each<[string, DownloadStatus, string[], string]>([
    ['not downloaded', { state: 'none' }, ['download'], 'Download'],
    ['downloading', { state: 'downloading', progress: 0.426 }, ['downloading'], 'Downloading 43%'],
    ['paused', { state: 'paused', progress: 0.5 }, ['downloading'], 'Download paused at 50%'],
    ['failed', { state: 'failed', progress: 0.1 }, ['downloading'], 'Download failed, see Downloads'],
    ['downloaded', { state: 'completed' }, ['removeDownload'], 'Remove download'],
  ])('on the desktop, a film %s offers its download action', (_, status, expected, title) => {
    const item: Item = { Id: 'm', Type: 'Movie' };
    const shown = ids(item, desktopApp(status)).filter((id) => /ownload/.test(id));
    expect(shown).toEqual(expected);
    const action = actionsFor(context(item, desktopApp(status)), registry()).find((a) => a.id === `builtin.${expected[0]}`)!;
    expect(actionTitle(action, context(item, desktopApp(status)))).toBe(title);
  });

  it('leaves out an action whose condition throws and falls back to the title when titleFor throws', () => {
    const broken: ItemAction = { id: 'ext.broken', title: 'Broken', icon: 'xmark', when: () => { throw new Error('no'); }, run: noop };
    const named: ItemAction = { id: 'ext.named', title: 'Fallback', icon: 'xmark', order: 1, titleFor: () => { throw new Error('no'); }, run: noop };
    const list = actionsFor(context({ Id: 'm', Type: 'Movie' }), registry(broken, named));
    expect(list.map((a) => a.id)).not.toContain('ext.broken');
    expect(list[0].id).toBe('ext.named');
    expect(actionTitle(list[0], context({ Id: 'm', Type: 'Movie' }))).toBe('Fallback');
  });
});
