// The two playback sessions as the page makes them: the audio session over the page's audio
// element and the video session over libmpv or the page's video element, each given the signed-in
// account, the playback settings, what is downloaded and the played-state outbox.
import type { BaseItemDto, LyricDto } from '@jellyfin/sdk/lib/generated-client/models';

import { isOffline } from '@/accounts/reachability';
import { getSession } from '@/accounts/store';
import { getApi } from '@/api/client';
import { clientIdentity } from '@/api/identity';
import { createAudioSession, quietUi, type AudioSession, type LocalTrack } from '@/audio/session';
import { audioEngine } from '@/audio/engine';
import { assetUrl, dataDir } from '@/desktop';
import { documentsDir, downloadedChildren } from '@/downloads';
import type { FileStore } from '@/downloads/files';
import { files } from '@/downloads/native';
import { localImageUri } from '@/media/lists';
import { invalidatePlayed } from '@/media/queries/played';
import { downloadsState } from '@/media/records';
import { addToOutbox, isForeignDownload, outboxForVideo, outboxOnly, outboxPosition } from '@/offline/outbox';
import { mediaCapabilities } from '@/playback/capabilities';
import type { AudioControls } from '@/playback/ports';
import type { OutboxWrap, ReportTransport } from '@/playback/progress';
import type { PlaybackAccount } from '@/playback/session';
import { bitrateFor, usePlaybackSettings } from '@/playback/settings';
import { pageAudioProfile } from '@/playback/streamPlan';
import { getEngine, type VideoEngine } from '@/player/engine';
import { createVideoSession, type LocalDownload, type VideoPlayed, type VideoSession } from '@/player/videoSession';
import { toast } from '@/ui/toast';

import { nearbyRelays } from './nearby';

function playbackAccount(): PlaybackAccount | null {
  const s = getSession();
  if (!s) return null;
  return { api: getApi(s.serverUrl, s.token), baseUrl: s.serverUrl, token: s.token, userId: s.userId, serverId: s.serverId, deviceId: clientIdentity().deviceId };
}

/** What either session played makes the signed-in account's lists with played state stale. */
function refreshPlayedLists(): void {
  const s = getSession();
  if (s) void invalidatePlayed({ serverId: s.serverId, userId: s.userId });
}

// The desktop is never on a cellular network.
const maxBitrate = () => bitrateFor(usePlaybackSettings.getState(), false);

/** Calls `run` whenever the page goes to the background; answers the unsubscribe. */
export function onPageBackground(run: () => void): () => void {
  if (typeof document === 'undefined') return () => {};
  const listener = () => {
    if (document.visibilityState === 'hidden') run();
  };
  document.addEventListener('visibilitychange', listener);
  return () => document.removeEventListener('visibilitychange', listener);
}

// ---- Audio --------------------------------------------------------------------------------------

function completedAudio(item: BaseItemDto) {
  const record = item.Id ? downloadsState().records[item.Id] : undefined;
  return record && record.state === 'completed' && record.mediaFile !== '' ? record : null;
}

async function localTrack(item: BaseItemDto): Promise<LocalTrack | null> {
  const record = completedAudio(item);
  if (record === null) return null;
  const store = files();
  const path = `${record.dir}/${record.mediaFile}`;
  if (!(await store.exists(path).catch(() => false))) return null;
  const session = getSession();
  return {
    uri: assetUrl(store.absolutePath(path)),
    foreign: session === null || isForeignDownload(record, session.serverId),
    mediaSourceId: record.mediaSourceId || null,
  };
}

async function localLyrics(item: BaseItemDto): Promise<LyricDto | null> {
  const record = completedAudio(item);
  if (record === null) return null;
  const text = await files().readText(`${record.dir}/lyrics.json`).catch(() => null);
  if (text === null) return null;
  try {
    return JSON.parse(text) as LyricDto;
  } catch {
    return null;
  }
}

function outboxAccount(itemId: string, runTimeTicks: number | null | undefined) {
  const record = downloadsState().records[itemId];
  const session = getSession();
  const serverId = record?.serverId || session?.serverId;
  const userId = record?.userId || session?.userId;
  if (!serverId || !userId) return null;
  return { serverId, userId, runTimeTicks: typeof runTimeTicks === 'number' ? runTimeTicks : null };
}

function positionsOnly(itemId: string): ReportTransport {
  const account = outboxAccount(itemId, downloadsState().records[itemId]?.item.RunTimeTicks as number | undefined);
  const keep = account === null ? null : outboxOnly(itemId, account);
  return {
    start: async () => {},
    progress: async (record) => keep?.progress(record.positionTicks),
    stopped: async (record) => keep?.stopped(record.positionTicks),
  };
}

export function makeAudioSession(): AudioSession {
  return createAudioSession({
    engine: audioEngine,
    account: { current: playbackAccount, maxBitrate, profile: pageAudioProfile, online: () => !isOffline() },
    library: {
      localTrack,
      downloadedTracks: (item) => (item.Id ? downloadedChildren(item.Id) : null),
      localLyrics,
      localArtwork: (item) => {
        const { records, collections } = downloadsState();
        const owner = (item.Id ? records[item.Id] : undefined) ?? (item.AlbumId ? collections[item.AlbumId] : undefined);
        return localImageUri(owner, documentsDir(), 'primary');
      },
    },
    reports: {
      // A report that fails, or waits while the server is away, keeps the song's position.
      outbox: (transport, itemId) => {
        const account = outboxAccount(itemId, downloadsState().records[itemId]?.item.RunTimeTicks as number | undefined);
        return account === null ? transport : outboxForVideo(transport, itemId, account);
      },
      outboxOnly: positionsOnly,
      playedToOutbox: (item) => {
        const account = item.Id ? outboxAccount(item.Id, item.RunTimeTicks) : null;
        if (account === null || !item.Id) return false;
        addToOutbox({ ...account, itemId: item.Id, positionTicks: 0, played: true, at: Date.now() });
        return true;
      },
      refreshLists: refreshPlayedLists,
    },
    ui: {
      ...quietUi,
      toast: (text, icon) => toast(text, icon ? { icon } : undefined),
      onBackground: onPageBackground,
    },
  });
}

/** What the player entry may ask of the audio session. */
export function audioControlsOf(audio: AudioSession): AudioControls {
  return {
    play: (request) => void audio.play(request),
    playNext: (items) => void audio.playNext(items),
    addToQueue: (items) => void audio.addToQueue(items),
    instantMix: (item) => void audio.instantMix(item),
    stopForVideo: () => void audio.stopForVideo(),
    togglePlay: () => audio.togglePlay(),
    stop: () => void audio.stop(),
    skip: (seconds) => audio.skip(seconds),
    next: () => audio.next(),
    previous: () => audio.previous(),
  };
}

// ---- Video --------------------------------------------------------------------------------------

function findLocal(store: FileStore) {
  return async (item: BaseItemDto): Promise<LocalDownload | null> => {
    const record = item.Id ? downloadsState().records[item.Id] : undefined;
    if (!record || record.state !== 'completed' || record.kind !== 'video' || record.mediaFile === '') return null;
    const path = `${record.dir}/${record.mediaFile}`;
    const present = await store.exists(path).catch(() => false);
    return {
      record,
      fileUrl: present ? assetUrl(store.absolutePath(path)) : null,
      subtitleUrl: (file) => assetUrl(store.absolutePath(`${record.dir}/${file}`)),
    };
  };
}

/**
 * The position a downloaded film's last playback left in the outbox, under the account its
 * reports went to: the signed-in one for a download of its server, else the download's own.
 */
function waitingPosition(itemId: string): number | null {
  const record = downloadsState().records[itemId];
  const session = getSession();
  const owner = session !== null && (!record || !isForeignDownload(record, session.serverId)) ? session : record;
  return owner?.serverId && owner.userId ? outboxPosition(owner.serverId, owner.userId, itemId) : null;
}

export function videoPlayed(outbox: OutboxWrap): VideoPlayed {
  return { outbox, positionsOnly, waitingPosition, refreshLists: refreshPlayedLists };
}

/** What the session plays through and finds downloads in; the page's own unless others are given. */
export interface VideoParts {
  engine?: VideoEngine;
  files?: FileStore;
}

export function makeVideoSession(outbox: OutboxWrap, parts: VideoParts = {}): VideoSession {
  const store = parts.files ?? files();
  return createVideoSession({
    engine: parts.engine ?? getEngine(),
    account: playbackAccount,
    capabilities: mediaCapabilities,
    maxBitrate,
    autoplayNext: () => usePlaybackSettings.getState().autoplayNext,
    downloads: {
      find: findLocal(store),
      folder: () => (dataDir === null ? null : `${dataDir.replace(/\/+$/, '')}/downloads`),
      readText: (url) => store.readUriText(url),
      online: () => !isOffline(),
    },
    played: videoPlayed(outbox),
    page: { onBackground: onPageBackground, relays: nearbyRelays },
  });
}
