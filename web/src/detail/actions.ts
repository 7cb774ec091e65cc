// The actions an item offers, in one registry: the built-in ones below and whatever extensions
// add. The detail page's buttons, its "More actions" sheet and a track's long press all read it.
import type { Item } from '@/api/calls';
import type { DownloadStatus } from '@/media/records';
import { canAddToPlaylist } from '@/playlists/rules';
import { serviceSlot } from '@/services/registry';
import { createRegistry, type RegistryEntry } from '@/ui/registry';
import type { IconName } from '@/ui/icons';

/** The operations an action may call; the download ones exist only where downloads are supported. */
export interface ItemApp {
  play(item: Item): void;
  playNext(item: Item): void;
  addToQueue(item: Item): void;
  instantMix(item: Item): void;
  openItem(item: Item): void;
  setFavorite(item: Item, on: boolean): Promise<void>;
  setPlayed(item: Item, played: boolean): Promise<void>;
  addToPlaylist(item: Item): void;
  renamePlaylist(item: Item): void;
  deletePlaylist(item: Item): Promise<void>;
  downloadStatus?(item: Item): DownloadStatus;
  canDownload?(item: Item): boolean;
  download?(item: Item): void;
  removeDownload?(item: Item): Promise<void>;
  openDownloads?(): void;
}

export interface ItemActionContext {
  item: Item;
  app: ItemApp;
  platform: 'web';
  facts: Readonly<Record<string, unknown>>;
}

export interface ItemAction extends RegistryEntry {
  title: string;
  titleFor?: (context: ItemActionContext) => string;
  icon: IconName;
  destructive?: boolean;
  when?: (context: ItemActionContext) => boolean;
  run(context: ItemActionContext): unknown;
}

export const itemActions = createRegistry<ItemAction>();

const NO_FACTS: Readonly<Record<string, unknown>> = Object.freeze({});

/** Where the facts of an item's context come from: the extensions, which decide their actions by them. */
export interface ItemFactsSource {
  /** A hook, called once per render of the item's actions. */
  useItemFacts(item: Item): Readonly<Record<string, unknown>>;
}

export const itemFactsSource = serviceSlot<ItemFactsSource>('item facts', () => ({ useItemFacts: () => NO_FACTS }));

function holds(action: ItemAction, context: ItemActionContext): boolean {
  if (!action.when) return true;
  try {
    return action.when(context) === true;
  } catch {
    // An extension's broken condition hides its action, not the sheet.
    return false;
  }
}

export function actionsFor(context: ItemActionContext, registry = itemActions): ItemAction[] {
  return registry.list().filter((a) => holds(a, context));
}

export function actionTitle(action: ItemAction, context: ItemActionContext): string {
  if (!action.titleFor) return action.title;
  try {
    return action.titleFor(context) || action.title;
  } catch {
    return action.title;
  }
}

const PLAYABLE = new Set(['Movie', 'Episode', 'Video', 'MusicVideo', 'Audio', 'AudioBook', 'MusicAlbum', 'MusicArtist', 'MusicGenre', 'Playlist', 'Series', 'Season', 'BoxSet']);
const AUDIO_LIKE = new Set(['Audio', 'AudioBook', 'MusicAlbum', 'MusicArtist', 'MusicGenre']);
const MIXABLE = new Set(['Audio', 'MusicAlbum', 'MusicArtist', 'MusicGenre']);
const PLAYED_MARK = new Set(['Movie', 'Episode', 'Video', 'MusicVideo', 'Series', 'Season', 'BoxSet', 'AudioBook']);

const typeOf = (c: ItemActionContext) => c.item.Type ?? '';
const audioPlaylist = (c: ItemActionContext) => typeOf(c) === 'Playlist' && c.item.MediaType === 'Audio';
export const isAudioLike = (item: Item) => AUDIO_LIKE.has(item.Type ?? '') || (item.Type === 'Playlist' && item.MediaType === 'Audio');

const statusOf = (c: ItemActionContext): DownloadStatus => c.app.downloadStatus?.(c.item) ?? { state: 'none' };
const percent = (status: DownloadStatus) => ('progress' in status ? Math.round(status.progress * 100) : 0);

export function downloadingTitle(status: DownloadStatus): string {
  if (status.state === 'paused') return `Download paused at ${percent(status)}%`;
  if (status.state === 'failed') return 'Download failed, see Downloads';
  return `Downloading ${percent(status)}%`;
}

const firstAlbumArtist = (item: Item) => item.AlbumArtists?.[0];

export const BUILTIN_ITEM_ACTIONS: readonly ItemAction[] = [
  { id: 'builtin.play', title: 'Play', icon: 'play.fill', order: 10, when: (c) => PLAYABLE.has(typeOf(c)), run: (c) => c.app.play(c.item) },
  { id: 'builtin.playNext', title: 'Play next', icon: 'text.line.first.and.arrowtriangle.forward', order: 12, when: (c) => isAudioLike(c.item), run: (c) => c.app.playNext(c.item) },
  { id: 'builtin.addToQueue', title: 'Add to queue', icon: 'text.append', order: 13, when: (c) => isAudioLike(c.item), run: (c) => c.app.addToQueue(c.item) },
  { id: 'builtin.instantMix', title: 'Instant mix', icon: 'wand.and.stars', order: 14, when: (c) => MIXABLE.has(typeOf(c)) || audioPlaylist(c), run: (c) => c.app.instantMix(c.item) },
  { id: 'builtin.addToPlaylist', title: 'Add to playlist…', icon: 'text.badge.plus', order: 15, when: (c) => canAddToPlaylist(c.item), run: (c) => c.app.addToPlaylist(c.item) },
  {
    id: 'builtin.download',
    title: 'Download',
    icon: 'arrow.down.circle',
    order: 16,
    when: (c) => !!c.app.download && c.app.canDownload?.(c.item) === true && statusOf(c).state === 'none',
    run: (c) => c.app.download?.(c.item),
  },
  {
    id: 'builtin.downloading',
    title: 'Downloading',
    titleFor: (c) => downloadingTitle(statusOf(c)),
    icon: 'arrow.down.circle',
    order: 16,
    when: (c) => !!c.app.openDownloads && statusOf(c).state !== 'none' && statusOf(c).state !== 'completed',
    run: (c) => c.app.openDownloads?.(),
  },
  { id: 'builtin.favorite', title: 'Add to favourites', icon: 'heart', order: 20, when: (c) => !!c.item.Id && c.item.UserData?.IsFavorite !== true, run: (c) => c.app.setFavorite(c.item, true) },
  { id: 'builtin.unfavorite', title: 'Remove from favourites', icon: 'heart.fill', order: 20, when: (c) => c.item.UserData?.IsFavorite === true, run: (c) => c.app.setFavorite(c.item, false) },
  { id: 'builtin.played', title: 'Mark as played', icon: 'checkmark.circle.fill', order: 30, when: (c) => PLAYED_MARK.has(typeOf(c)) && c.item.UserData?.Played !== true, run: (c) => c.app.setPlayed(c.item, true) },
  { id: 'builtin.unplayed', title: 'Mark as unplayed', icon: 'circle', order: 30, when: (c) => PLAYED_MARK.has(typeOf(c)) && c.item.UserData?.Played === true, run: (c) => c.app.setPlayed(c.item, false) },
  {
    id: 'builtin.goToSeries',
    title: 'Go to show',
    icon: 'tv',
    order: 40,
    when: (c) => (typeOf(c) === 'Episode' || typeOf(c) === 'Season') && !!c.item.SeriesId,
    run: (c) => c.app.openItem({ Id: c.item.SeriesId!, Type: 'Series', Name: c.item.SeriesName ?? undefined }),
  },
  {
    id: 'builtin.goToAlbum',
    title: 'Go to album',
    icon: 'square.stack',
    order: 40,
    when: (c) => typeOf(c) === 'Audio' && !!c.item.AlbumId,
    run: (c) => c.app.openItem({ Id: c.item.AlbumId!, Type: 'MusicAlbum', Name: c.item.Album ?? undefined }),
  },
  {
    id: 'builtin.goToArtist',
    title: 'Go to artist',
    icon: 'music.mic',
    order: 41,
    when: (c) => (typeOf(c) === 'Audio' || typeOf(c) === 'MusicAlbum') && !!firstAlbumArtist(c.item)?.Id,
    run: (c) => {
      const artist = firstAlbumArtist(c.item)!;
      c.app.openItem({ Id: artist.Id!, Type: 'MusicArtist', Name: artist.Name ?? undefined });
    },
  },
  { id: 'builtin.renamePlaylist', title: 'Rename playlist', icon: 'pencil', order: 50, when: (c) => typeOf(c) === 'Playlist', run: (c) => c.app.renamePlaylist(c.item) },
  {
    id: 'builtin.removeDownload',
    title: 'Remove download',
    icon: 'trash',
    order: 90,
    destructive: true,
    when: (c) => !!c.app.removeDownload && statusOf(c).state === 'completed',
    run: (c) => c.app.removeDownload?.(c.item),
  },
  { id: 'builtin.deletePlaylist', title: 'Delete playlist', icon: 'trash', order: 95, destructive: true, when: (c) => typeOf(c) === 'Playlist', run: (c) => c.app.deletePlaylist(c.item) },
];

let registered = false;

/** Adds the built-in actions once, however often it is called. */
export function registerBuiltinItemActions(): void {
  if (registered) return;
  registered = true;
  for (const action of BUILTIN_ITEM_ACTIONS) itemActions.register(action);
}
