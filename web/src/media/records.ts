// The client's own record of every download and of the containers downloaded as a whole. The
// shell's task list knows only bytes and states; everything a screen shows about a download
// comes from here. The download manager is the only writer besides the migration at load.
import { create } from 'zustand';
import { useShallow } from 'zustand/react/shallow';

import type { Item } from '@/api/calls';
import { keys, writeJson } from '@/storage';
import { DOWNLOAD_SCHEMA_VERSION, loadRecords, type RecordsLoad } from './migrate';

export { DOWNLOAD_SCHEMA_VERSION, type RecordsLoad };
export const STORE_KEY = keys.downloadsRecords;
/** How long progress updates, byte totals and reordering wait before they are written. */
export const PERSIST_DELAY_MS = 2000;

export type DownloadState = 'queued' | 'downloading' | 'paused' | 'completed' | 'failed' | 'cancelled';
export type MediaKind = 'video' | 'audio';
export type DownloadMethod = 'original' | 'transcode';

/** The slimmed item kept for offline display and playback. */
export type SlimItem = Partial<Item>;

export interface DownloadGroup {
  id: string;
  name: string;
  type: 'Series' | 'MusicAlbum' | 'Single';
}

/** File names of saved artwork inside the record's or collection's folder. */
export interface DownloadImages {
  primary?: string;
  backdrop?: string;
}

export interface SavedSubtitle {
  index: number;
  label: string;
  language: string | null;
  isDefault: boolean;
  isForced: boolean;
  file: string;
}

export interface DownloadRecord {
  schemaVersion: number;
  /** The Jellyfin item id; also the record's key and the shell's task id. */
  itemId: string;
  serverId: string;
  userId: string;
  kind: MediaKind;
  item: SlimItem;
  group: DownloadGroup;
  /** Order within its group. */
  sort: number;
  state: DownloadState;
  bytesTotal: number | null;
  bytesDone: number;
  /** Smoothed bytes per second. */
  speed: number;
  /** Milliseconds since 1970. */
  progressAt: number | null;
  /** Failures since the last success or manual retry. */
  attempts: number;
  retryAt: number | null;
  error: string | null;
  /** Folder of the item's files, relative to the data folder: always downloads/<one name>. */
  dir: string;
  /** File name of the media inside `dir`; empty until planned. */
  mediaFile: string;
  mediaSourceId: string;
  method: DownloadMethod;
  /** 0 for the original, else the height the video was limited to; 0 for audio. */
  quality: number;
  images: DownloadImages;
  subtitles: SavedSubtitle[];
  hasLyrics: boolean;
  /** Queue position; lower starts first. */
  order: number;
  createdAt: number;
  completedAt: number | null;
}

export interface DownloadCollection {
  id: string;
  serverId: string;
  type: string;
  name: string;
  item: SlimItem;
  itemIds: string[];
  images: DownloadImages;
  /** downloads/collections/<id> */
  dir: string;
  createdAt: number;
}

export interface DownloadsSnapshot {
  records: Record<string, DownloadRecord>;
  collections: Record<string, DownloadCollection>;
}

export interface DownloadsState extends DownloadsSnapshot {
  /** The file store's base address for local files; set by the manager at start, never stored. */
  documentsDir: string | null;
}

export { isCollectionDir, isRecordDir, recordDirFor, collectionDirFor } from './folders';

// ---- The store --------------------------------------------------------------------------------

const loaded = loadRecords();

/** Whether the stored records were read whole when the store was made, and where a damaged value was kept. */
export const recordsLoad: Omit<RecordsLoad, 'snapshot'> = { whole: loaded.whole, keptAside: loaded.keptAside };

export const useDownloadsStore = create<DownloadsState>(() => ({ ...loaded.snapshot, documentsDir: null }));

export function downloadsState(): DownloadsState {
  return useDownloadsStore.getState();
}

function completedOf(records: Record<string, DownloadRecord>): Record<string, DownloadRecord> {
  const completed: Record<string, DownloadRecord> = {};
  for (const [id, record] of Object.entries(records)) if (record.state === 'completed') completed[id] = record;
  return completed;
}

/**
 * The completed records, the same object for as long as none of them changes: what a screen
 * shows of finished downloads stays as it is while the transfers under way report progress.
 */
export function useCompletedRecords(): Record<string, DownloadRecord> {
  return useDownloadsStore(useShallow((s) => completedOf(s.records)));
}

let pending: ReturnType<typeof setTimeout> | null = null;

function write(): void {
  const { records, collections } = useDownloadsStore.getState();
  writeJson(STORE_KEY, { schemaVersion: DOWNLOAD_SCHEMA_VERSION, records, collections });
}

/**
 * Writes the whole snapshot now (taking along a write that was waiting), or, when not
 * `immediate`, once 2 s from the first such call; later calls within that time join it.
 */
export function persist(immediate = true): void {
  if (immediate) {
    if (pending !== null) clearTimeout(pending);
    pending = null;
    write();
    return;
  }
  if (pending !== null) return;
  pending = setTimeout(() => {
    pending = null;
    write();
  }, PERSIST_DELAY_MS);
}

export function putRecord(record: DownloadRecord, immediate = true): void {
  useDownloadsStore.setState((s) => ({ records: { ...s.records, [record.itemId]: record } }));
  persist(immediate);
}

/**
 * Applies `change` to the stored record and answers the result; null when there is no record.
 * A change that answers the same object stores and writes nothing.
 */
export function patchRecord(
  itemId: string,
  change: (record: DownloadRecord) => DownloadRecord,
  immediate = true,
): DownloadRecord | null {
  const current = useDownloadsStore.getState().records[itemId];
  if (current === undefined) return null;
  const next = change(current);
  if (next === current) return current;
  useDownloadsStore.setState((s) => ({ records: { ...s.records, [itemId]: next } }));
  persist(immediate);
  return next;
}

/** The snapshot without the record, and without every collection it leaves without records. */
export function withoutRecord(snapshot: DownloadsSnapshot, itemId: string): DownloadsSnapshot {
  const records = { ...snapshot.records };
  delete records[itemId];
  const collections: Record<string, DownloadCollection> = {};
  for (const [id, collection] of Object.entries(snapshot.collections)) {
    const itemIds = collection.itemIds.filter((member) => records[member] !== undefined);
    if (itemIds.length === 0) continue;
    collections[id] = itemIds.length === collection.itemIds.length ? collection : { ...collection, itemIds };
  }
  return { records, collections };
}

/** Removes the record, and with it every collection left without records. */
export function dropRecord(itemId: string): void {
  useDownloadsStore.setState((s) => withoutRecord(s, itemId));
  persist(true);
}

export function putCollection(collection: DownloadCollection): void {
  useDownloadsStore.setState((s) => ({ collections: { ...s.collections, [collection.id]: collection } }));
  persist(true);
}

export function dropCollection(id: string): void {
  useDownloadsStore.setState((s) => {
    const collections = { ...s.collections };
    delete collections[id];
    return { collections };
  });
  persist(true);
}

// ---- Status summaries -------------------------------------------------------------------------

export type DownloadStatus =
  | { state: 'none' }
  | { state: 'completed' }
  | { state: 'queued' | 'downloading' | 'paused' | 'failed'; progress: number };

const hundredths = (value: number) => Math.round(value * 100) / 100;

export function recordStatus(record: DownloadRecord | undefined | null): DownloadStatus {
  if (!record || record.state === 'cancelled') return { state: 'none' };
  if (record.state === 'completed') return { state: 'completed' };
  return { state: record.state, progress: hundredths(fraction(record)) };
}

const UNFINISHED_ORDER = ['downloading', 'queued', 'failed', 'paused'] as const;

export function collectionStatus(
  collection: DownloadCollection | undefined | null,
  records: Record<string, DownloadRecord>,
): DownloadStatus {
  if (!collection) return { state: 'none' };
  const members = collection.itemIds
    .map((id) => records[id])
    .filter((r): r is DownloadRecord => r !== undefined && r.state !== 'cancelled');
  if (members.length === 0) return { state: 'none' };
  if (members.every((r) => r.state === 'completed')) return { state: 'completed' };
  const total = members.reduce((sum, r) => sum + (r.state === 'completed' ? 1 : fraction(r)), 0);
  const state = UNFINISHED_ORDER.find((wanted) => members.some((r) => r.state === wanted)) ?? 'paused';
  return { state, progress: hundredths(total / members.length) };
}

/** The record's status when a record of that id exists, else the collection's. */
export function statusOf(id: string, state: DownloadsSnapshot = downloadsState()): DownloadStatus {
  const record = state.records[id];
  if (record !== undefined) return recordStatus(record);
  return collectionStatus(state.collections[id], state.records);
}

/** The Downloads tab's badge: how many are under way, else "!" when any failed, else none. */
export function downloadsBadge(records: Record<string, Pick<DownloadRecord, 'state'>>): string | null {
  let active = 0;
  let failed = false;
  for (const record of Object.values(records)) {
    if (record.state === 'downloading' || record.state === 'queued') active++;
    else if (record.state === 'failed') failed = true;
  }
  if (active > 0) return String(active);
  return failed ? '!' : null;
}

/** How far along the download is, from 0 to 1. */
export function fraction(record: Pick<DownloadRecord, 'state' | 'bytesDone' | 'bytesTotal'>): number {
  if (record.state === 'completed') return 1;
  const total = record.bytesTotal;
  if (total == null || !(total > 0)) return 0;
  return Math.min(1, Math.max(0, record.bytesDone / total));
}
