// The nearby together service as the page makes it: the desktop link to the nearby module, the
// signed-in account's name, the download records and their files, the saved session in storage,
// the two players and their direct controls, the audio session's shared queue, the control and
// queue gates, the routes and the toasts.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { router } from 'expo-router';

import { getSession } from '@/accounts/store';
import { clientIdentity } from '@/api/identity';
import type { QueueItem } from '@/audio/queue';
import { audioState, useAudioStore } from '@/audio/queue';
import { audioSession } from '@/audio/session';
import { features } from '@/desktop/features';
import { documentsDir, findDownload } from '@/downloads';
import { localImageUri, localMediaUri } from '@/media/lists';
import type { DownloadRecord } from '@/media/records';
import { isLongFormList } from '@/playback/positions';
import { controlGate, playerState, queueGate } from '@/playback/playerStore';
import { bindAudioPort, bindVideoPort, whenPlayerReady } from '@/playback/ports';
import { secondsToTicks, ticksToSecondsExact } from '@/playback/progress';
import { PLAYER_ROUTE, NOW_PLAYING_ROUTE, playerScreen, videoSession } from '@/player/player';
import { keys, readJson, storage, writeJson } from '@/storage';
import { linkNative } from '@/together/native';
import { createNearby, type HostItem, type NearbyService } from '@/together/nearby';
import type { SharedItem, SharedQueue } from '@/together/protocol';
import { closeTogetherSheet, openTogetherSheet, togetherState } from '@/together/state';
import { toast } from '@/ui/toast';

const shareDownloads = {
  record: (itemId: string) => findDownload(itemId),
  mediaUri: (record: DownloadRecord) => localMediaUri(record, documentsDir()),
  artUri: (record: DownloadRecord) => localImageUri(record, documentsDir(), 'primary'),
};

/** A shared item as the page's players take it. */
function itemOf(shared: SharedItem): BaseItemDto {
  return {
    Id: shared.id,
    ServerId: shared.serverId ?? undefined,
    Name: shared.name,
    Type: shared.type as BaseItemDto['Type'],
    SeriesName: shared.seriesName ?? undefined,
    RunTimeTicks: shared.runTimeTicks ?? undefined,
    Album: shared.album ?? undefined,
    Artists: shared.artist ? [shared.artist] : undefined,
    MediaType: shared.type === 'Audio' || shared.type === 'AudioBook' ? 'Audio' : 'Video',
  } as BaseItemDto;
}

function audioQueueOf(queue: SharedQueue) {
  return {
    entries: queue.entries.map((e) => ({ key: e.key, item: { ...(itemOf(e.item) as QueueItem), together: e.item } as QueueItem, user: false })),
    index: queue.index,
    original: queue.entries.map((e) => e.key),
    shuffle: queue.shuffle,
    repeat: queue.repeat,
    source: null,
  };
}

/** The shared item behind a queue item the shared queue made. */
const sharedOf = (item: QueueItem): SharedItem | null => (item as { together?: SharedItem }).together ?? null;

let relayBase: string | null = null;

/** The media relay a nearby guest streams its host's file through, which the video session may play from. */
export const nearbyRelays = (): string[] => (relayBase === null ? [] : [relayBase]);

export function makeNearby(): NearbyService {
  return createNearby({
    onRelay: (base) => {
      relayBase = base;
    },
    native: linkNative,
    enabled: () => features.watchTogether,
    userName: () => getSession()?.userName ?? null,
    deviceName: () => clientIdentity().device,
    downloads: {
      ...shareDownloads,
      resumeSeconds: (record) => ticksToSecondsExact((record.item as BaseItemDto).UserData?.PlaybackPositionTicks ?? 0),
    },
    saved: {
      read: () => readJson<unknown>(keys.togetherSession, null),
      write: (saved) => writeJson(keys.togetherSession, saved),
      remove: () => storage.remove(keys.togetherSession),
    },
    player: {
      shows: (itemId) => {
        const now = playerState().now;
        return now?.kind === 'video' && now.item.Id === itemId;
      },
      whenReady: (ms) => whenPlayerReady(ms),
      bind: (kind, onLocal, endPauses) => (kind === 'video' ? bindVideoPort(onLocal, { endPauses }) : bindAudioPort(onLocal)),
    },
    video: {
      playDownload: (record, startSeconds) => videoSession().play({ item: record.item as BaseItemDto, startTicks: secondsToTicks(startSeconds), autoplay: false }),
      playStream: (uri, item, startSeconds) => videoSession().playSource(uri, itemOf(item), startSeconds, false),
      pause: () => videoSession().direct.pause(),
      stop: () => videoSession().stop(),
    },
    audio: {
      now() {
        const { queue } = audioState();
        if (playerState().now?.kind !== 'audio') return null;
        const current = queue.entries[queue.index]?.item ?? null;
        return { queue, sourceName: queue.source?.name ?? null, current: current as HostItem | null, playing: playerState().playing };
      },
      queueSource: (shared) => ({
        read: () => ({ queue: audioState().queue, longForm: audioState().longForm }),
        subscribe: (listener) => useAudioStore.subscribe(listener),
        onTrackChange: (listener) => audioSession().onTrackChange(() => listener()),
        currentKey: () => audioSession().direct.currentKey,
        direct: audioSession().direct,
        shared: (item) => shared(item as HostItem),
      }),
      load: (queue, resolve, start, autoplay) =>
        audioSession().loadShared({
          queue: audioQueueOf(queue),
          longForm: queue.longForm || isLongFormList(queue.entries.map((e) => itemOf(e.item))),
          address: (item) => {
            const shared = sharedOf(item);
            return shared === null ? null : resolve(shared);
          },
          start,
          reports: false,
          autoplay,
        }),
      update: (queue) => audioSession().updateShared(audioQueueOf(queue)),
      async move(key, start, playing) {
        await audioSession().moveShared(key, start);
        if (playing) audioSession().direct.play();
        else audioSession().direct.pause();
      },
      remaining() {
        const seconds = audioSession().remaining();
        return seconds === null ? null : { seconds, rate: playerState().rate };
      },
      release: () => audioSession().leaveShared(),
      stop: () => audioSession().stop(),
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
    leavePlayer() {
      if (!playerScreen.shown) return;
      if (router.canGoBack()) router.back();
      else router.replace(getSession() ? '/' : '/sign-in');
    },
    toast: (text, action) => toast(text, action ? { action } : undefined),
    closeSheetElsewhere() {
      const sheet = togetherState().sheet;
      if (!sheet.open || sheet.where === 'player' || sheet.where === 'music') return false;
      closeTogetherSheet();
      return true;
    },
    openSheet: (where) => openTogetherSheet(where),
  });
}
