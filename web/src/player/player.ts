// The one way the rest of the client starts and steers playback: the page's video session wired
// to the signed-in account, the settings, the downloads and the server lists, and the player
// entry points the screens call.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { router } from 'expo-router';

import { getSession } from '@/accounts/store';
import { getApi } from '@/api/client';
import { clientIdentity } from '@/api/identity';
import { assetUrl, dataDir } from '@/desktop';
import { downloadsState } from '@/media/records';
import { files } from '@/downloads/native';
import { queryClient } from '@/query/client';
import { queryKeys } from '@/query/keys';
import { bitrateFor, usePlaybackSettings } from '@/playback/settings';
import { mediaCapabilities } from '@/playback/capabilities';
import { audioControls, onPageBackground } from '@/playback/ports';
import { playerState, setPlayerState } from '@/playback/playerStore';
import type { OutboxWrap } from '@/playback/progress';

import { getEngine } from './engine';
import { createVideoSession, type LocalDownload, type PlayRequest, type VideoSession } from './videoSession';

let outbox: OutboxWrap | undefined;
/** Where reports of the page's video go when they fail: the played-state outbox, once it exists. */
export function setVideoOutbox(wrap: OutboxWrap): void {
  outbox = wrap;
}

async function findLocal(item: BaseItemDto): Promise<LocalDownload | null> {
  const record = item.Id ? downloadsState().records[item.Id] : undefined;
  if (!record || record.state !== 'completed' || record.kind !== 'video' || record.mediaFile === '') return null;
  const store = files();
  const path = `${record.dir}/${record.mediaFile}`;
  const present = await store.exists(path).catch(() => false);
  return {
    record,
    fileUrl: present ? assetUrl(store.absolutePath(path)) : null,
    subtitleUrl: (file) => assetUrl(store.absolutePath(`${record.dir}/${file}`)),
  };
}

function refreshServerLists(itemId: string): void {
  const session = getSession();
  if (!session) return;
  const scope = { serverId: session.serverId, userId: session.userId };
  void queryClient.invalidateQueries({ queryKey: queryKeys.resume(scope, 'Video') });
  void queryClient.invalidateQueries({ queryKey: [...queryKeys.all(scope), 'nextUp'] });
  void queryClient.invalidateQueries({ queryKey: queryKeys.item(scope, itemId) });
}

let session: VideoSession | null = null;

/** The page's video session, made on first use. */
export function videoSession(): VideoSession {
  session ??= createVideoSession({
    engine: getEngine(),
    account: () => {
      const s = getSession();
      if (!s) return null;
      return { api: getApi(s.serverUrl, s.token), baseUrl: s.serverUrl, token: s.token, userId: s.userId, serverId: s.serverId, deviceId: clientIdentity().deviceId };
    },
    capabilities: mediaCapabilities,
    // The desktop is never on a cellular network.
    maxBitrate: () => bitrateFor(usePlaybackSettings.getState(), false),
    autoplayNext: () => usePlaybackSettings.getState().autoplayNext,
    localDownload: findLocal,
    outbox: (transport, itemId) => (outbox ? outbox(transport, itemId) : transport),
    refreshLists: refreshServerLists,
    onBackground: onPageBackground,
    downloadsFolder: () => (dataDir === null ? null : `${dataDir.replace(/\/+$/, '')}/downloads`),
    readLocalText: (url) => files().readUriText(url),
  });
  return session;
}

const AUDIO_TYPES = new Set(['Audio', 'AudioBook', 'MusicAlbum', 'MusicArtist', 'MusicGenre']);

export function isAudioItem(item: Pick<BaseItemDto, 'Type' | 'MediaType'>): boolean {
  if (item.Type === 'Playlist') return item.MediaType === 'Audio';
  return AUDIO_TYPES.has(item.Type ?? '') || item.MediaType === 'Audio';
}

export const PLAYER_ROUTE = '/player';
export const NOW_PLAYING_ROUTE = '/now-playing';

/** Whether the video player screen is up, so that starting another video does not stack a second one. */
export const playerScreen = { shown: false };

/** Starts `request`: audio in the audio session, anything else as video on the player screen. */
export function startPlayback(request: PlayRequest): void {
  if (isAudioItem(request.item)) {
    if (playerState().now?.kind === 'video') void videoSession().stop();
    audioControls()?.play(request);
    return;
  }
  audioControls()?.stopForVideo();
  void videoSession().play(request);
  if (!playerScreen.shown) router.push(PLAYER_ROUTE);
}

export function usePlayer() {
  return {
    play: startPlayback,
    playNext: (items: BaseItemDto[]) => audioControls()?.playNext(items),
    addToQueue: (items: BaseItemDto[]) => audioControls()?.addToQueue(items),
    instantMix: (item: BaseItemDto) => audioControls()?.instantMix(item),
  };
}

const isVideo = () => playerState().now?.kind === 'video';

/** The controls of whichever session plays. */
export const activePlayback = {
  togglePlay: () => (isVideo() ? videoSession().togglePlay() : audioControls()?.togglePlay()),
  stop: () => (isVideo() ? void videoSession().stop() : audioControls()?.stop()),
  skip: (seconds: number) => (isVideo() ? videoSession().skip(seconds) : audioControls()?.skip(seconds)),
  next: () => (isVideo() ? void videoSession().playNext() : audioControls()?.next()),
  // A video has no previous item to go back to.
  previous: () => (isVideo() ? undefined : audioControls()?.previous()),
};

export function openFullPlayer(): void {
  setPlayerState({ presentation: 'full' });
  router.push(isVideo() ? PLAYER_ROUTE : NOW_PLAYING_ROUTE);
}
