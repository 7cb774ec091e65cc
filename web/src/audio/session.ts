// The page's audio session: the controller wired to the signed-in account, the playback
// settings, the downloads, the played-state outbox, the server lists and the toasts, and
// registered with the player entry so that the screens' play buttons reach it. Screens read the
// audio state through the hooks below.
import type { BaseItemDto, LyricDto } from '@jellyfin/sdk/lib/generated-client/models';
import { useStore } from 'zustand';

import { isOffline } from '@/accounts/reachability';
import { getSession } from '@/accounts/store';
import { getApi } from '@/api/client';
import { clientIdentity } from '@/api/identity';
import { assetUrl } from '@/desktop';
import { documentsDir, downloadedChildren } from '@/downloads';
import { localImageUri } from '@/downloads/lists';
import { files } from '@/downloads/native';
import { downloadsState } from '@/media/records';
import { addToOutbox, isForeignDownload, outboxForVideo, outboxOnly } from '@/offline/outbox';
import { onPageBackground, registerAudioControls } from '@/playback/ports';
import type { ReportTransport } from '@/playback/progress';
import { queryClient } from '@/query/client';
import { queryKeys } from '@/query/keys';
import { bitrateFor, usePlaybackSettings } from '@/playback/settings';
import { toast } from '@/ui/toast';

import { createAudioSession, type AudioSession, type LocalTrack } from './controller';
import { audioEngine } from './engine';
import type { LyricsState } from './lyrics';
import { audioState, currentEntry, useAudioStore, type AudioState, type Queue, type QueueEntry } from './queue';
import { sleepRemaining, type SleepValue } from './sleepTimer';

export * from './controller';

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

function refreshServerLists(itemId: string): void {
  const session = getSession();
  if (!session) return;
  const scope = { serverId: session.serverId, userId: session.userId };
  void queryClient.invalidateQueries({ queryKey: queryKeys.resume(scope, 'Audio') });
  void queryClient.invalidateQueries({ queryKey: queryKeys.item(scope, itemId) });
}

let instance: AudioSession | null = null;

function pageSession(): AudioSession {
  if (instance !== null) return instance;
  const made = createAudioSession({
    engine: audioEngine,
    account: () => {
      const s = getSession();
      if (!s) return null;
      return { api: getApi(s.serverUrl, s.token), baseUrl: s.serverUrl, token: s.token, userId: s.userId, serverId: s.serverId, deviceId: clientIdentity().deviceId };
    },
    // The desktop is never on a cellular network.
    maxBitrate: () => bitrateFor(usePlaybackSettings.getState(), false),
    online: () => !isOffline(),
    localTrack,
    downloadedTracks: (item) => (item.Id ? downloadedChildren(item.Id) : null),
    localLyrics,
    localArtwork: (item) => {
      const { records, collections } = downloadsState();
      const owner = (item.Id ? records[item.Id] : undefined) ?? (item.AlbumId ? collections[item.AlbumId] : undefined);
      return localImageUri(owner, documentsDir(), 'primary');
    },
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
    refreshLists: refreshServerLists,
    onBackground: onPageBackground,
    toast: (text, icon) => toast(text, icon ? { icon } : undefined),
  });
  instance = made;
  registerAudioControls({
    play: (request) => void made.play(request),
    playNext: (items) => void made.playNext(items),
    addToQueue: (items) => void made.addToQueue(items),
    instantMix: (item) => void made.instantMix(item),
    stopForVideo: () => void made.stopForVideo(),
    togglePlay: made.togglePlay,
    stop: () => void made.stop(),
    skip: made.skip,
    next: made.next,
    previous: made.previous,
  });
  return made;
}

/** Makes the page's audio session and hands it to the player entry; called once at start-up. */
export function installAudioSession(): AudioSession {
  return pageSession();
}

/** The page's audio session, made on first use. */
export const audioSession: AudioSession = {
  play: (request) => pageSession().play(request),
  playNext: (items) => pageSession().playNext(items),
  addToQueue: (items) => pageSession().addToQueue(items),
  instantMix: (item) => pageSession().instantMix(item),
  togglePlay: () => pageSession().togglePlay(),
  resume: () => pageSession().resume(),
  pause: () => pageSession().pause(),
  seekTo: (seconds) => pageSession().seekTo(seconds),
  skip: (seconds) => pageSession().skip(seconds),
  next: () => pageSession().next(),
  previous: () => pageSession().previous(),
  chapterStep: (direction) => pageSession().chapterStep(direction),
  jump: (key) => pageSession().jump(key),
  move: (from, to) => pageSession().move(from, to),
  remove: (key) => pageSession().remove(key),
  clearQueue: () => pageSession().clearQueue(),
  toggleShuffle: () => pageSession().toggleShuffle(),
  cycleRepeat: () => pageSession().cycleRepeat(),
  setRate: (rate) => pageSession().setRate(rate),
  setSleep: (value) => pageSession().setSleep(value),
  get direct() {
    return pageSession().direct;
  },
  loadShared: (load) => pageSession().loadShared(load),
  updateShared: (queue) => pageSession().updateShared(queue),
  moveShared: (key, start) => pageSession().moveShared(key, start),
  leaveShared: () => pageSession().leaveShared(),
  onTrackChange: (listener) => pageSession().onTrackChange(listener),
  restore: () => pageSession().restore(),
  remaining: () => pageSession().remaining(),
  refreshLists: () => pageSession().refreshLists(),
  stop: () => pageSession().stop(),
  stopForVideo: () => pageSession().stopForVideo(),
  settled: () => pageSession().settled(),
};

// ---- Hooks the screens use ----------------------------------------------------------------------

const whole = (state: AudioState) => state;

/** The audio state, or the part a selector picks, kept current. */
export function useAudioState(): AudioState;
export function useAudioState<T>(selector: (state: AudioState) => T): T;
export function useAudioState<T>(selector?: (state: AudioState) => T): T | AudioState {
  return useStore(useAudioStore, (selector ?? whole) as (state: AudioState) => T | AudioState);
}

const selectCurrent = (state: AudioState) => currentEntry(state.queue);
const selectQueue = (state: AudioState) => state.queue;
const selectLyrics = (state: AudioState) => state.lyrics;
const selectSleep = (state: AudioState) => state.sleep;

export const useCurrentEntry = (): QueueEntry | null => useAudioState(selectCurrent);
export const useAudioQueue = (): Queue => useAudioState(selectQueue);
export const useLyrics = (): LyricsState | null => useAudioState(selectLyrics);
export const useSleepTimer = (): SleepValue => useAudioState(selectSleep);

/** Milliseconds left of a timed sleep at `now`, or null. */
export const sleepLeft = (now: number = Date.now()): number | null => sleepRemaining(audioState().sleep, now);
