// The one way the rest of the client starts and steers playback: the page's video session, which
// the composition module makes with its ports and registers, and the player entry points the
// screens call.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { router } from 'expo-router';

import { audioControls } from '@/playback/ports';
import { playerState, setPlayerState } from '@/playback/playerStore';
import { serviceSlot } from '@/services/registry';

import type { PlayRequest, VideoSession } from './videoSession';

export const videoSessionSlot = serviceSlot<VideoSession>('video session');

/** The page's video session. */
export function videoSession(): VideoSession {
  return videoSessionSlot.get();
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
