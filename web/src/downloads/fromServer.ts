// What the download manager asks of the server around a transfer: before it, the plan of what to
// fetch with the item as it is kept offline; after it, the artwork, subtitles and lyrics saved
// beside the media file; for a container, its children.
import type { MediaSourceInfo } from '@jellyfin/sdk/lib/generated-client/models';

import { getDownloadChildren, getItem, getLyrics, getPlaybackInfo, type Item } from '@/api/calls';
import type { DownloadImages, DownloadRecord, SavedSubtitle } from '@/media/records';
import { buildDeviceProfile, mediaCapabilities } from '@/playback/capabilities';
import { pageAudioProfile, playbackInfoBody } from '@/playback/streamPlan';
import { resolveImage, type ImageVariant } from '@/ui/itemImage';

import type { FileStore } from './files';
import type { Prepared } from './machine';
import { audioPlan, slimForDownload, subtitleFiles, videoPlan, type DownloadPlan } from './plans';
import { DownloadRefusal, type DownloadAccount } from './ports';

export const NO_VERSION = 'The server has no version of this item to download.';
const PLAN_MAX_BITRATE = 200_000_000;
const SQUARE_TYPES = new Set(['Audio', 'AudioBook', 'MusicAlbum', 'Playlist']);

const randomId = () => {
  const c = globalThis.crypto as Crypto | undefined;
  if (c?.randomUUID) return c.randomUUID().replace(/-/g, '');
  return Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
};

export const listChildren = (account: DownloadAccount, item: Item): Promise<Item[]> => getDownloadChildren(account.api, account.userId, item);

export async function prepareDownload(record: DownloadRecord, account: DownloadAccount): Promise<Prepared> {
  const { api, userId, server } = account;
  const fetched = await getItem(api, userId, record.itemId);
  let plan: DownloadPlan;
  let kept: Item = fetched;
  if (record.kind === 'video') {
    const profile = buildDeviceProfile(mediaCapabilities(), PLAN_MAX_BITRATE);
    const info = await getPlaybackInfo(api, record.itemId, playbackInfoBody({ userId, profile, maxBitrate: PLAN_MAX_BITRATE }));
    const source = info.MediaSources?.[0];
    if (!source) throw new DownloadRefusal(NO_VERSION);
    plan = videoPlan(server, record.itemId, source, record.quality, {
      playSessionId: info.PlaySessionId ?? null,
      runTimeTicks: fetched.RunTimeTicks ?? null,
      audioIndex: source.DefaultAudioStreamIndex ?? null,
    });
    kept = { ...fetched, MediaSources: [source] };
  } else {
    // Songs play in the page's own audio element, also where video plays through libmpv, so
    // what the page plays is kept as it is.
    plan = audioPlan(server, fetched, pageAudioProfile(PLAN_MAX_BITRATE), userId, randomId());
  }
  let group = record.group;
  if (group.type === 'MusicAlbum' && !fetched.Album && fetched.AlbumId) {
    try {
      const album = await getItem(api, userId, fetched.AlbumId);
      if (album.Name) group = { ...group, name: album.Name };
    } catch {
      // The group keeps the name it had.
    }
  }
  return { plan, item: slimForDownload(kept), group };
}

function primaryVariant(item: Item): { variant: ImageVariant; width: number; height: number } {
  if (SQUARE_TYPES.has(item.Type ?? '')) return { variant: 'square', width: 600, height: 600 };
  if (item.Type === 'Episode') return { variant: 'landscape', width: 600, height: 338 };
  return { variant: 'poster', width: 600, height: 900 };
}

async function fetchImage(
  files: FileStore,
  item: Item,
  variant: ImageVariant,
  pixels: { width: number; height: number },
  account: DownloadAccount,
  path: string,
): Promise<boolean> {
  const image = resolveImage(item, variant, pixels, { baseUrl: account.server.baseUrl, token: account.server.token, serverId: account.serverId });
  if (image.kind !== 'remote') return false;
  try {
    return (await files.fetchFile(image.uri, path, { Authorization: account.authHeader })) > 0;
  } catch {
    return false;
  }
}

export async function saveImages(files: FileStore, item: Item, dir: string, account: DownloadAccount, withBackdrop: boolean): Promise<DownloadImages> {
  const images: DownloadImages = {};
  const { variant, width, height } = primaryVariant(item);
  if (await fetchImage(files, item, variant, { width, height }, account, `${dir}/primary.jpg`)) images.primary = 'primary.jpg';
  if (withBackdrop && (await fetchImage(files, item, 'backdrop', { width: 1280, height: 720 }, account, `${dir}/backdrop.jpg`))) {
    images.backdrop = 'backdrop.jpg';
  }
  return images;
}

/** Saves what goes beside the media file; answers what the record keeps of it. */
export async function saveExtras(files: FileStore, record: DownloadRecord, account: DownloadAccount): Promise<Partial<DownloadRecord>> {
  const item = record.item as Item;
  const images = await saveImages(files, item, record.dir, account, record.kind === 'video');
  const extras: Partial<DownloadRecord> = { images };
  if (record.kind === 'video') {
    const source = (item.MediaSources?.[0] ?? { Id: record.mediaSourceId, MediaStreams: item.MediaStreams }) as MediaSourceInfo;
    const saved: SavedSubtitle[] = [];
    for (const subtitle of subtitleFiles(account.server, record.itemId, source)) {
      try {
        const size = await files.fetchFile(subtitle.url, `${record.dir}/${subtitle.file}`, { Authorization: account.authHeader });
        if (size > 0) {
          const { url: _url, ...entry } = subtitle;
          saved.push(entry);
        }
      } catch {
        // That subtitle is left out.
      }
    }
    extras.subtitles = saved;
  } else if (mayHaveLyrics(item)) {
    try {
      const lyrics = await getLyrics(account.api, record.itemId);
      if (lyrics?.Lyrics && lyrics.Lyrics.length > 0) {
        files.writeText(`${record.dir}/lyrics.json`, JSON.stringify(lyrics));
        extras.hasLyrics = true;
      }
    } catch {
      // Played without lyrics.
    }
  }
  return extras;
}

/** A Lyric stream, or a server that does not say there are none. */
export function mayHaveLyrics(item: Item): boolean {
  const streams = item.MediaStreams ?? item.MediaSources?.[0]?.MediaStreams ?? [];
  return streams.some((s) => s.Type === 'Lyric') || item.HasLyrics !== false;
}
