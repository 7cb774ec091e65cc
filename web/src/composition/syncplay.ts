// The SyncPlay group service as the page makes it: the signed-in account, the player store and
// the two sessions' direct controls as ports, the player entry's routes, and the audio session's
// shared queue, which plays the group's queue from the server's normal streams.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { router } from 'expo-router';

import { getSession } from '@/accounts/store';
import { getAudioTracks } from '@/api/calls';
import { getApi } from '@/api/client';
import { clientIdentity } from '@/api/identity';
import { audioState, type QueueItem } from '@/audio/queue';
import { audioSession } from '@/audio/session';
import { controlGate, playerState, queueGate } from '@/playback/playerStore';
import { bindAudioPort, bindVideoPort, whenPlayerReady } from '@/playback/ports';
import { isLongFormList } from '@/playback/positions';
import { secondsToTicks } from '@/playback/progress';
import { bitrateFor, usePlaybackSettings } from '@/playback/settings';
import { pageAudioProfile, universalAudioUrl } from '@/playback/streamPlan';
import { isAudioItem, NOW_PLAYING_ROUTE, PLAYER_ROUTE, playerScreen, videoSession } from '@/player/player';
import { createSyncPlay, type SyncPlayService } from '@/syncplay';
import { toast } from '@/ui/toast';

const randomId = () => Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16)).join('');

function account() {
  const s = getSession();
  return s ? { api: getApi(s.serverUrl, s.token), userId: s.userId, userName: s.userName } : null;
}

/** The server's stream of a group's song, as the audio session would ask for it itself. */
function streamOf(item: BaseItemDto): string | null {
  const s = getSession();
  if (!s || !item.Id) return null;
  const maxBitrate = bitrateFor(usePlaybackSettings.getState(), false);
  return universalAudioUrl({ baseUrl: s.serverUrl, token: s.token, deviceId: clientIdentity().deviceId }, item.Id, {
    userId: s.userId,
    profile: pageAudioProfile(maxBitrate),
    maxBitrate,
    playSessionId: randomId(),
  });
}

export function makeSyncPlay(): SyncPlayService {
  return createSyncPlay({
    account,
    player: {
      state: playerState,
      whenReady: (ms) => whenPlayerReady(ms),
      bind: (kind, onLocal) => (kind === 'video' ? bindVideoPort(onLocal) : bindAudioPort(onLocal)),
    },
    video: {
      async play(item, startSeconds) {
        await audioSession().stopForVideo();
        await videoSession().play({ item, startTicks: secondsToTicks(startSeconds), autoplay: false });
      },
      stop: () => videoSession().stop(),
    },
    audio: {
      now() {
        const { queue } = audioState();
        if (playerState().now?.kind !== 'audio' || queue.entries.length === 0) return null;
        return { itemIds: queue.entries.map((e) => e.item.Id ?? ''), index: queue.index, sourceId: queue.source?.id ?? null, position: audioSession().direct.position };
      },
      tracksOf: (item) => {
        const a = account();
        return a ? getAudioTracks(a.api, a.userId, item) : Promise.resolve([]);
      },
      load: (queue, start) =>
        audioSession().loadShared({
          queue: {
            entries: queue.entries.map((e) => ({ key: e.key, item: e.item as QueueItem, user: false })),
            index: queue.index,
            original: queue.entries.map((e) => e.key),
            shuffle: queue.shuffle,
            repeat: queue.repeat,
            source: null,
          },
          longForm: isLongFormList(queue.entries.map((e) => e.item)),
          address: streamOf,
          start,
          reports: true,
          autoplay: false,
        }),
      move: (key, start) => audioSession().moveShared(key, start),
      release: () => audioSession().leaveShared(),
      onTrackChange: (listener) => audioSession().onTrackChange((entry) => listener(entry.key)),
    },
    gates: {
      control: (interceptor) => controlGate.set(interceptor),
      queue: (text) => {
        queueGate.locked = text;
      },
    },
    navigate(path) {
      if (path === PLAYER_ROUTE && playerScreen.shown) return;
      router.push(path === PLAYER_ROUTE ? PLAYER_ROUTE : NOW_PLAYING_ROUTE);
    },
    toast: (text) => toast(text),
    isAudio: isAudioItem,
  });
}
