// The one object that runs downloads: it turns a request into records, keeps at most two
// transfers going, prepares each with the server, hands it to the engine, follows its events,
// saves the artwork, subtitles, lyrics and item description beside the media file, retries with
// back-off, re-attaches to the shell's tasks after a restart and removes what is no longer
// wanted. Where the engine is inert (a browser) every operation returns without effect.
import type { Api } from '@jellyfin/sdk';
import type { MediaSourceInfo } from '@jellyfin/sdk/lib/generated-client/models';

import { findServer, findUser, sameServerId, startUrl } from '@/accounts/model';
import { getSession, sessionStore } from '@/accounts/store';
import { getDownloadChildren, getItem, getLyrics, getPlaybackInfo, type Item } from '@/api/calls';
import { describeError, getApi } from '@/api/client';
import { buildAuthHeader, clientIdentity } from '@/api/identity';
import { buildDeviceProfile, mediaCapabilities } from '@/playback/capabilities';
import { playbackInfoBody, type StreamServer } from '@/playback/streamPlan';
import { usePlaybackSettings } from '@/playback/settings';
import { toast } from '@/ui/toast';
import { resolveImage, type ImageVariant } from '@/ui/itemImage';
import { collectionDirFor, isCollectionDir, isRecordDir, recordDirFor } from '@/media/folders';
import {
  DOWNLOAD_SCHEMA_VERSION,
  downloadsState,
  dropCollection,
  dropRecord,
  patchRecord,
  putCollection,
  putRecord,
  useDownloadsStore,
  type DownloadCollection,
  type DownloadGroup,
  type DownloadImages,
  type DownloadRecord,
  type SavedSubtitle,
} from '@/media/records';

import type { DownloadEngine, NativeTask } from './engine';
import type { FileStore } from './files';
import { engine as shellEngine, files as shellFiles } from './native';
import {
  audioPlan,
  groupFor,
  isContainer,
  mediaKindOf,
  slimForDownload,
  sortFor,
  subtitleFiles,
  videoPlan,
  type DownloadPlan,
} from './plans';
import { dueForRetry, pickToStart, reorder, transition, type DownloadEventOf } from './rules';

export const MAX_PARALLEL = 2;
export const TICK_MS = 5000;
const ROOT = 'downloads';
const COLLECTIONS = 'downloads/collections';
const PLAN_MAX_BITRATE = 200_000_000;
const LOG = '[downloads]';

export const SIGN_IN_TO_DOWNLOAD = 'Sign in to download.';
export const SIGN_IN_AGAIN = 'Sign in to this server again to download.';
export const NO_VERSION = 'The server has no version of this item to download.';
export const EMPTY_FILE = 'The file is empty';

/** The text a failed record shows, from the shell's message and the HTTP status. */
export function errorText(message: string, code: number): string {
  if (code === 404) return 'The server does not have this file any more';
  if (code === 401 || code === 403) return 'The server did not allow the download';
  if (code >= 500) return `Server error (HTTP ${code})`;
  if (/offline|internet|network|connection/i.test(message)) return 'The connection was lost';
  if (/space|disk|storage/i.test(message)) return 'Not enough free space';
  return message !== '' ? message : 'The download failed';
}

export interface DownloadAccount {
  api: Api;
  userId: string;
  serverId: string;
  server: StreamServer;
  authHeader: string;
}

class AccountError extends Error {}

/** The signed-in account, or the stored one the record belongs to. */
export function accountFor(record?: Pick<DownloadRecord, 'serverId' | 'userId'> | null): DownloadAccount {
  const session = getSession();
  const identity = clientIdentity();
  const own = !record || (session !== null && sameServerId(record.serverId, session.serverId) && record.userId === session.userId);
  if (own) {
    if (!session) throw new AccountError(SIGN_IN_TO_DOWNLOAD);
    return {
      api: getApi(session.serverUrl, session.token),
      userId: session.userId,
      serverId: session.serverId,
      server: { baseUrl: session.serverUrl, token: session.token, deviceId: identity.deviceId },
      authHeader: buildAuthHeader(identity, session.token),
    };
  }
  const state = sessionStore().getState();
  const server = findServer(state.accounts, record.serverId);
  const baseUrl = server ? startUrl(server) : null;
  const token = server ? state.tokenFor({ serverId: server.id, userId: record.userId }) : null;
  if (!server || !baseUrl || !token) throw new AccountError(SIGN_IN_AGAIN);
  return {
    api: getApi(baseUrl, token),
    userId: record.userId,
    serverId: server.id,
    server: { baseUrl, token, deviceId: identity.deviceId },
    authHeader: buildAuthHeader(identity, token),
  };
}

const titleOf = (error: unknown) => (error instanceof AccountError ? error.message : describeError(error).title);
const randomId = () => {
  const c = globalThis.crypto as Crypto | undefined;
  if (c?.randomUUID) return c.randomUUID().replace(/-/g, '');
  return Array.from({ length: 32 }, () => Math.floor(Math.random() * 16).toString(16)).join('');
};

export interface ManagerDeps {
  engine: DownloadEngine;
  files: FileStore;
  now?: () => number;
}

export interface DownloadManager {
  readonly supported: boolean;
  init(): Promise<void>;
  download(item: Item): Promise<void>;
  pause(id: string): void;
  resume(id: string): void;
  retry(id: string): void;
  pauseAll(): void;
  resumeAll(): void;
  cancel(id: string): void;
  remove(id: string): void;
  removeGroup(groupId: string): void;
  move(id: string, index: number): void;
}

export function createDownloadManager({ engine, files, now = Date.now }: ManagerDeps): DownloadManager {
  const native = new Set<string>();
  const preparing = new Set<string>();
  const finishing = new Set<string>();
  let started: Promise<void> | null = null;
  let ready = false;

  // Pause, resume and stop of one task reach the shell one after another: a resume sent while
  // the shell is still pausing the task would be lost, and the task would stay paused.
  const controls = new Map<string, Promise<void>>();
  const control = (id: string, op: 'pause' | 'resume' | 'stop'): Promise<void> => {
    const next = (controls.get(id) ?? Promise.resolve()).then(() => engine[op](id));
    controls.set(id, next);
    void next.finally(() => {
      if (controls.get(id) === next) controls.delete(id);
    });
    return next;
  };

  const records = () => downloadsState().records;
  const recordOf = (id: string): DownloadRecord | undefined => records()[id];
  const apply = (id: string, event: DownloadEventOf, immediate = true) => patchRecord(id, (r) => transition(r, event), immediate);

  // ---- Ticking ------------------------------------------------------------------------------

  function tick(): void {
    if (!ready) return;
    const at = now();
    for (const due of dueForRetry(Object.values(records()), at)) apply(due.itemId, { type: 'autoRetry', now: at });
    const { accounts } = sessionStore().getState();
    const stored = (r: DownloadRecord) => findUser(accounts, { serverId: r.serverId, userId: r.userId }) !== null;
    const session = getSession();
    const isSession = (r: DownloadRecord) => !!session && sameServerId(r.serverId, session.serverId) && r.userId === session.userId;
    const candidates = Object.values(records()).filter((r) => r.state !== 'queued' || stored(r) || isSession(r));
    for (const next of pickToStart(candidates, MAX_PARALLEL)) void begin(next.itemId);
  }

  // ---- Begin, prepare, finalise -------------------------------------------------------------

  async function begin(id: string): Promise<void> {
    const started = apply(id, { type: 'start', now: now() });
    if (started?.state !== 'downloading') return;
    if (native.has(id)) {
      await control(id, 'resume');
      return;
    }
    if (preparing.has(id)) return;
    preparing.add(id);
    try {
      const account = accountFor(started);
      const plan = await prepare(started, account);
      const record = recordOf(id);
      if (record?.state !== 'downloading') return;
      files.ensureDir(record.dir);
      files.remove(`${record.dir}/${plan.file}`);
      native.add(id);
      await engine.start({
        id,
        url: plan.url,
        destination: files.absolutePath(`${record.dir}/${plan.file}`),
        headers: { Authorization: account.authHeader },
      });
      // A pause or cancel that came while the shell was still being asked reached no task.
      const after = recordOf(id);
      if (after?.state === 'paused' && native.has(id)) {
        if (after.method === 'transcode') {
          native.delete(id);
          await control(id, 'stop');
          patchRecord(id, (r) => ({ ...r, bytesDone: 0 }));
        } else {
          await control(id, 'pause');
        }
      } else if (after === undefined && native.delete(id)) {
        await control(id, 'stop');
      }
    } catch (error) {
      apply(id, { type: 'fail', now: now(), error: titleOf(error) });
      tick();
    } finally {
      preparing.delete(id);
    }
  }

  async function prepare(record: DownloadRecord, account: DownloadAccount): Promise<DownloadPlan> {
    const { api, userId, server } = account;
    const fetched = await getItem(api, userId, record.itemId);
    const profile = buildDeviceProfile(mediaCapabilities(), PLAN_MAX_BITRATE);
    let plan: DownloadPlan;
    let kept: Item = fetched;
    if (record.kind === 'video') {
      const info = await getPlaybackInfo(
        api,
        record.itemId,
        playbackInfoBody({ userId, profile, maxBitrate: PLAN_MAX_BITRATE }),
      );
      const source = info.MediaSources?.[0];
      if (!source) throw new AccountError(NO_VERSION);
      plan = videoPlan(server, record.itemId, source, record.quality, {
        playSessionId: info.PlaySessionId ?? null,
        runTimeTicks: fetched.RunTimeTicks ?? null,
        audioIndex: source.DefaultAudioStreamIndex ?? null,
      });
      kept = { ...fetched, MediaSources: [source] };
    } else {
      plan = audioPlan(server, fetched, profile, userId, randomId());
    }
    const slim = slimForDownload(kept);
    let group = record.group;
    if (group.type === 'MusicAlbum' && !fetched.Album && fetched.AlbumId) {
      try {
        const album = await getItem(api, userId, fetched.AlbumId);
        if (album.Name) group = { ...group, name: album.Name };
      } catch {
        // The group keeps the name it had.
      }
    }
    patchRecord(record.itemId, (r) => ({
      ...r,
      group,
      item: slim,
      mediaFile: plan.file,
      method: plan.method,
      mediaSourceId: plan.mediaSourceId,
      bytesTotal: r.bytesTotal ?? plan.expectedBytes,
    }));
    files.ensureDir(record.dir);
    files.writeText(`${record.dir}/item.json`, JSON.stringify(slim));
    return plan;
  }

  async function finalise(id: string, bytes: number): Promise<void> {
    if (finishing.has(id)) return;
    finishing.add(id);
    try {
      const record = recordOf(id);
      if (!record || record.state === 'cancelled') {
        engine.finish(id);
        return;
      }
      const measured = record.mediaFile ? await files.size(`${record.dir}/${record.mediaFile}`) : 0;
      const size = measured > 0 ? measured : bytes;
      if (size <= 0) {
        apply(id, { type: 'fail', now: now(), error: EMPTY_FILE });
        engine.finish(id);
        tick();
        return;
      }
      let extras: Partial<DownloadRecord> = {};
      try {
        extras = await saveExtras(record, accountFor(record));
      } catch (error) {
        console.warn(`${LOG} extras failed`, titleOf(error));
      }
      const at = now();
      patchRecord(id, (r) => {
        const from = r.state === 'failed' ? { ...r, state: 'downloading' as const } : r;
        const done = transition(from, { type: 'complete', now: at, bytes: size });
        return done === from ? r : { ...done, ...extras };
      });
      engine.finish(id);
      tick();
    } finally {
      finishing.delete(id);
    }
  }

  // ---- Extras -------------------------------------------------------------------------------

  const SQUARE_TYPES = new Set(['Audio', 'AudioBook', 'MusicAlbum', 'Playlist']);

  function primaryVariant(item: Item): { variant: ImageVariant; width: number; height: number } {
    if (SQUARE_TYPES.has(item.Type ?? '')) return { variant: 'square', width: 600, height: 600 };
    if (item.Type === 'Episode') return { variant: 'landscape', width: 600, height: 338 };
    return { variant: 'poster', width: 600, height: 900 };
  }

  async function fetchImage(item: Item, variant: ImageVariant, width: number, height: number, account: DownloadAccount, path: string): Promise<boolean> {
    const image = resolveImage(item, variant, { width, height }, { baseUrl: account.server.baseUrl, token: account.server.token, serverId: account.serverId });
    if (image.kind !== 'remote') return false;
    try {
      return (await files.fetchFile(image.uri, path, { Authorization: account.authHeader })) > 0;
    } catch {
      return false;
    }
  }

  async function saveImages(item: Item, dir: string, account: DownloadAccount, withBackdrop: boolean): Promise<DownloadImages> {
    const images: DownloadImages = {};
    const primary = primaryVariant(item);
    if (await fetchImage(item, primary.variant, primary.width, primary.height, account, `${dir}/primary.jpg`)) images.primary = 'primary.jpg';
    if (withBackdrop && (await fetchImage(item, 'backdrop', 1280, 720, account, `${dir}/backdrop.jpg`))) images.backdrop = 'backdrop.jpg';
    return images;
  }

  async function saveExtras(record: DownloadRecord, account: DownloadAccount): Promise<Partial<DownloadRecord>> {
    const item = record.item as Item;
    const images = await saveImages(item, record.dir, account, record.kind === 'video');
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

  // ---- Listener and start-up ----------------------------------------------------------------

  engine.configure({
    onBegin(id, expected) {
      if (expected > 0) patchRecord(id, (r) => (r.bytesTotal === expected ? r : { ...r, bytesTotal: expected }), false);
    },
    onProgress(id, done, total) {
      apply(id, { type: 'progress', now: now(), bytesDone: done, bytesTotal: total > 0 ? total : null }, false);
    },
    onDone(id, bytes) {
      native.delete(id);
      void finalise(id, bytes);
    },
    onError(id, message, code) {
      native.delete(id);
      const record = recordOf(id);
      if (record && record.state !== 'paused' && record.state !== 'cancelled') {
        apply(id, { type: 'fail', now: now(), error: errorText(message, code) });
      }
      tick();
    },
  });

  async function reattach(): Promise<void> {
    let tasks: NativeTask[] = [];
    try {
      tasks = await engine.existing();
    } catch (error) {
      console.warn(`${LOG} could not list system tasks`, titleOf(error));
    }
    for (const task of tasks) {
      const record = recordOf(task.id);
      if (!record || record.state === 'completed') {
        await control(task.id, 'stop');
        continue;
      }
      native.add(task.id);
      switch (task.state) {
        case 'downloading':
          if (record.state === 'paused') {
            await control(task.id, 'pause');
          } else {
            patchRecord(task.id, (r) => ({ ...r, state: 'queued' }));
            apply(task.id, { type: 'start', now: now() });
            apply(task.id, { type: 'progress', now: now(), bytesDone: task.bytesDone, bytesTotal: task.bytesTotal > 0 ? task.bytesTotal : null }, false);
          }
          break;
        case 'paused':
          patchRecord(task.id, (r) => ({ ...r, state: 'paused', speed: 0, bytesDone: task.bytesDone !== 0 ? task.bytesDone : r.bytesDone }));
          break;
        case 'done':
          native.delete(task.id);
          await finalise(task.id, task.bytesDone);
          break;
        default:
          native.delete(task.id);
          await control(task.id, 'stop');
      }
    }
    for (const record of Object.values(records())) {
      if (native.has(record.itemId) || record.state === 'completed') continue;
      const waiting = record.state === 'queued' || record.state === 'paused';
      const size = waiting && record.mediaFile && record.bytesDone > 0 ? await files.size(`${record.dir}/${record.mediaFile}`) : 0;
      if (size > 0) await finalise(record.itemId, size);
      else if (record.state === 'paused' && record.bytesDone > 0) patchRecord(record.itemId, (r) => ({ ...r, bytesDone: 0 }));
    }
  }

  function cleanOrphans(): void {
    const { records: all, collections } = downloadsState();
    const kept = new Set(Object.values(all).map((r) => r.dir.split('/')[1]));
    for (const name of files.listDirs(ROOT)) {
      if (name !== 'collections' && !kept.has(name) && isRecordDir(`${ROOT}/${name}`)) files.remove(`${ROOT}/${name}`);
    }
    // A collection moved to a reinstalled server keeps its folder under its old id.
    const keptCollections = new Set(Object.values(collections).map((c) => c.dir.split('/')[2]));
    for (const name of files.listDirs(COLLECTIONS)) {
      if (collections[name] === undefined && !keptCollections.has(name) && isCollectionDir(`${COLLECTIONS}/${name}`)) files.remove(`${COLLECTIONS}/${name}`);
    }
  }

  function init(): Promise<void> {
    if (!engine.supported) return Promise.resolve();
    started ??= (async () => {
      useDownloadsStore.setState({ documentsDir: files.documentsDir() });
      files.ensureDir(ROOT);
      await files.ready;
      await reattach();
      cleanOrphans();
      ready = true;
      tick();
      setInterval(tick, TICK_MS);
    })();
    return started;
  }

  // ---- Requests -----------------------------------------------------------------------------

  function enqueue(item: Item, account: DownloadAccount, group?: DownloadGroup): void {
    const id = item.Id;
    const kind = mediaKindOf(item);
    if (!id || !kind) return;
    const existing = recordOf(id);
    if (existing && existing.state !== 'cancelled') {
      if (existing.state === 'failed') apply(id, { type: 'retry' });
      else if (existing.state === 'paused') apply(id, { type: 'resume' });
      return;
    }
    const order = Object.values(records()).reduce((top, r) => Math.max(top, r.order + 1), 0);
    const record: DownloadRecord = {
      schemaVersion: DOWNLOAD_SCHEMA_VERSION,
      itemId: id,
      serverId: account.serverId,
      userId: account.userId,
      kind,
      item: slimForDownload(item),
      group: group ?? groupFor(item),
      sort: sortFor(item),
      state: 'queued',
      bytesTotal: null,
      bytesDone: 0,
      speed: 0,
      progressAt: null,
      attempts: 0,
      retryAt: null,
      error: null,
      dir: recordDirFor(id),
      mediaFile: '',
      mediaSourceId: id,
      method: 'original',
      quality: kind === 'video' ? usePlaybackSettings.getState().downloadQuality : 0,
      images: {},
      subtitles: [],
      hasLyrics: false,
      order,
      createdAt: now(),
      completedAt: null,
    };
    putRecord(record);
  }

  async function downloadContainer(item: Item & { Id: string }, account: DownloadAccount): Promise<void> {
    const children = (await getDownloadChildren(account.api, account.userId, item)).filter((c) => !!c.Id && mediaKindOf(c) !== null);
    if (children.length === 0) {
      toast('Nothing to download here.', { icon: 'exclamationmark.triangle' });
      return;
    }
    const old = downloadsState().collections[item.Id];
    const itemIds = [...new Set([...(old?.itemIds ?? []), ...children.map((c) => c.Id as string)])];
    const collection: DownloadCollection = {
      id: item.Id,
      serverId: account.serverId,
      type: item.Type ?? 'Folder',
      name: item.Name ?? 'Download',
      item: slimForDownload(item),
      itemIds,
      images: old?.images ?? {},
      dir: collectionDirFor(item.Id),
      createdAt: old?.createdAt ?? now(),
    };
    putCollection(collection);
    const group: DownloadGroup | undefined = item.Type === 'MusicAlbum' ? { id: item.Id, name: item.Name ?? 'Album', type: 'MusicAlbum' } : undefined;
    for (const child of children) enqueue(child, account, group);
    const allAudio = children.every((c) => mediaKindOf(c) === 'audio');
    const n = children.length;
    const noun = allAudio ? (n === 1 ? 'song' : 'songs') : n === 1 ? 'item' : 'items';
    toast(`Downloading ${n} ${noun}`, { icon: 'arrow.down.circle' });
    files.ensureDir(collection.dir);
    tick();
    const images = await saveImages(item, collection.dir, account, false);
    const current = downloadsState().collections[item.Id];
    if (current) putCollection({ ...current, images });
  }

  async function download(item: Item): Promise<void> {
    if (!engine.supported || !item.Id) return;
    await init();
    let account: DownloadAccount;
    try {
      account = accountFor(null);
    } catch (error) {
      toast(titleOf(error), { icon: 'exclamationmark.triangle' });
      return;
    }
    try {
      if (isContainer(item)) {
        await downloadContainer(item as Item & { Id: string }, account);
      } else {
        enqueue(item, account);
        toast(`Downloading ${item.Name ?? 'item'}`, { icon: 'arrow.down.circle' });
      }
    } catch (error) {
      toast(titleOf(error), { icon: 'exclamationmark.triangle' });
    }
    tick();
  }

  function pause(id: string): void {
    const before = recordOf(id);
    const after = apply(id, { type: 'pause' });
    if (!before || after === before) return;
    if (native.has(id)) {
      if (after?.method === 'transcode') {
        native.delete(id);
        void control(id, 'stop');
        patchRecord(id, (r) => ({ ...r, bytesDone: 0 }));
      } else {
        void control(id, 'pause');
      }
    }
    tick();
  }

  function resume(id: string): void {
    apply(id, { type: 'resume' });
    // The shell keeps the part file of a paused task, so it goes on at once; the others wait
    // for a free slot like everything queued.
    tick();
  }

  function retry(id: string): void {
    apply(id, { type: 'retry' });
    tick();
  }

  function pauseAll(): void {
    for (const r of Object.values(records())) if (r.state === 'queued' || r.state === 'downloading') pause(r.itemId);
  }

  function resumeAll(): void {
    for (const r of Object.values(records())) {
      if (r.state === 'paused') apply(r.itemId, { type: 'resume' });
      else if (r.state === 'failed') apply(r.itemId, { type: 'retry' });
    }
    tick();
  }

  function dropEmptyCollections(): void {
    const { records: all, collections } = downloadsState();
    for (const collection of Object.values(collections)) {
      if (collection.itemIds.some((member) => all[member] !== undefined)) continue;
      files.remove(collection.dir);
      dropCollection(collection.id);
    }
  }

  function cancel(id: string): void {
    const record = recordOf(id);
    if (!record) return;
    apply(id, { type: 'cancel' });
    if (native.has(id)) {
      native.delete(id);
      void control(id, 'stop');
    }
    if (isRecordDir(record.dir)) files.remove(record.dir);
    dropRecord(id);
    tick();
  }

  function remove(id: string): void {
    const record = recordOf(id);
    if (!record) return;
    if (record.state === 'completed' || record.state === 'cancelled') {
      if (isRecordDir(record.dir)) files.remove(record.dir);
      dropRecord(id);
    } else {
      cancel(id);
    }
    dropEmptyCollections();
  }

  function removeGroup(groupId: string): void {
    const collection = downloadsState().collections[groupId];
    const ids = new Set([...(collection?.itemIds ?? []), ...Object.values(records()).filter((r) => r.group.id === groupId).map((r) => r.itemId)]);
    for (const id of ids) remove(id);
    const left = downloadsState().collections[groupId];
    if (left) {
      files.remove(left.dir);
      dropCollection(groupId);
    }
    dropEmptyCollections();
  }

  function move(id: string, index: number): void {
    const orders = reorder(Object.values(records()), id, index);
    for (const [itemId, order] of Object.entries(orders)) patchRecord(itemId, (r) => ({ ...r, order }), false);
  }

  const when = <A extends unknown[]>(run: (...args: A) => void) => (...args: A) => {
    if (engine.supported) run(...args);
  };

  return {
    supported: engine.supported,
    init,
    download,
    pause: when(pause),
    resume: when(resume),
    retry: when(retry),
    pauseAll: when(pauseAll),
    resumeAll: when(resumeAll),
    cancel: when(cancel),
    remove: when(remove),
    removeGroup: when(removeGroup),
    move: when(move),
  };
}

/** A Lyric stream, or a server that does not say there are none. */
export function mayHaveLyrics(item: Item): boolean {
  const streams = item.MediaStreams ?? item.MediaSources?.[0]?.MediaStreams ?? [];
  return streams.some((s) => s.Type === 'Lyric') || item.HasLyrics !== false;
}

let theManager: DownloadManager | null = null;
const managerOf = () => (theManager ??= createDownloadManager({ engine: shellEngine(), files: shellFiles() }));

/** The page's manager, made on first use so that importing this module asks the shell nothing. */
export const downloadManager: DownloadManager = {
  get supported() {
    return shellEngine().supported;
  },
  init: () => managerOf().init(),
  download: (item) => managerOf().download(item),
  pause: (id) => managerOf().pause(id),
  resume: (id) => managerOf().resume(id),
  retry: (id) => managerOf().retry(id),
  pauseAll: () => managerOf().pauseAll(),
  resumeAll: () => managerOf().resumeAll(),
  cancel: (id) => managerOf().cancel(id),
  remove: (id) => managerOf().remove(id),
  removeGroup: (groupId) => managerOf().removeGroup(groupId),
  move: (id, index) => managerOf().move(id, index),
};
