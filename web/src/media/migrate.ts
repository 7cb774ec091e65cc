// Reading the stored download records once at start, and bringing older layouts up to date.
// Whatever cannot be read gives an empty store rather than a broken page.
import { keys, readJson } from '@/storage';
import { collectionDirFor, isCollectionDir, isRecordDir, recordDirFor } from './folders';
import type { DownloadCollection, DownloadRecord, DownloadState, DownloadsSnapshot } from './records';

export const DOWNLOAD_SCHEMA_VERSION = 2;
const FIRST_LAYOUT = 1;
const UNTITLED = 'Download';

const empty = (): DownloadsSnapshot => ({ records: {}, collections: {} });

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const FIRST_LAYOUT_STATES: Record<string, DownloadState> = {
  queued: 'queued',
  downloading: 'queued',
  paused: 'paused',
  failed: 'failed',
  done: 'completed',
};

function parseTime(value: unknown): number {
  if (typeof value === 'number' && Number.isFinite(value)) return value;
  if (typeof value === 'string') {
    const parsed = Date.parse(value);
    if (Number.isFinite(parsed)) return parsed;
  }
  return 0;
}

/** Folder and file name of a first-layout path, which was absolute (sometimes a file address). */
function splitLocalPath(itemId: string, localPath: unknown): { dir: string; file: string } {
  if (typeof localPath !== 'string' || localPath === '') return { dir: recordDirFor(itemId), file: '' };
  const path = localPath.startsWith('file://') ? localPath.slice('file://'.length) : localPath;
  const at = path.indexOf('/downloads/');
  const segments = (at >= 0 ? path.slice(at + 1) : path).split('/');
  const file = segments[segments.length - 1] ?? '';
  return { dir: at >= 0 ? segments.slice(0, -1).join('/') : recordDirFor(itemId), file };
}

function fromFirstLayout(old: Record<string, unknown>, position: number): DownloadRecord | null {
  const { itemId, serverId, title } = old;
  if (typeof itemId !== 'string' || itemId === '' || typeof serverId !== 'string') return null;
  const name = typeof title === 'string' && title !== '' ? title : UNTITLED;
  const { dir, file } = splitLocalPath(itemId, old.localPath);
  let state = FIRST_LAYOUT_STATES[typeof old.state === 'string' ? old.state : ''] ?? 'failed';
  let error: string | null = null;
  if (state === 'completed' && file === '') {
    state = 'failed';
    error = 'Download again';
  }
  const createdAt = parseTime(old.createdAt);
  return {
    schemaVersion: DOWNLOAD_SCHEMA_VERSION,
    itemId,
    serverId,
    userId: '',
    kind: 'video',
    item: { Id: itemId, Name: name, ServerId: serverId },
    group: { id: itemId, name, type: 'Single' },
    sort: 0,
    state,
    bytesTotal: typeof old.bytesTotal === 'number' ? old.bytesTotal : null,
    bytesDone: typeof old.bytesDone === 'number' ? old.bytesDone : 0,
    speed: 0,
    progressAt: null,
    attempts: 0,
    retryAt: null,
    error,
    dir,
    mediaFile: file,
    mediaSourceId: itemId,
    method: 'original',
    quality: 0,
    images: {},
    subtitles: [],
    hasLyrics: false,
    order: position,
    createdAt,
    completedAt: state === 'completed' ? createdAt : null,
  };
}

function convertFirstLayout(list: unknown[]): DownloadsSnapshot {
  const snapshot = empty();
  list.forEach((element, position) => {
    if (!isObject(element) || element.schemaVersion !== FIRST_LAYOUT) return;
    const record = fromFirstLayout(element, position);
    if (record) snapshot.records[record.itemId] = record;
  });
  return snapshot;
}

function keptRecord(value: unknown): DownloadRecord | null {
  if (!isObject(value) || value.schemaVersion !== DOWNLOAD_SCHEMA_VERSION) return null;
  if (typeof value.itemId !== 'string' || typeof value.state !== 'string' || typeof value.dir !== 'string') return null;
  // Lists and the home screen's downloads row group records by their group's id.
  if (!isObject(value.item) || !isObject(value.group) || typeof value.group.id !== 'string') return null;
  const record = value as unknown as DownloadRecord;
  if (record.state === 'cancelled') return null;
  // Nothing runs before the manager has looked at the shell's tasks: it re-attaches or restarts.
  const state: DownloadState = record.state === 'downloading' ? 'queued' : record.state;
  return { ...record, state, speed: 0, progressAt: null };
}

function keptCollection(value: unknown): DownloadCollection | null {
  if (!isObject(value) || typeof value.id !== 'string' || !Array.isArray(value.itemIds) || !isObject(value.item)) {
    return null;
  }
  return value as unknown as DownloadCollection;
}

/**
 * The stored value brought to the current layout: the first layout's list (bare or under
 * `records`) is converted, the current one checked record by record, anything else is empty.
 * A folder of the wrong shape is replaced by the item's own, so that removing the download
 * later cannot reach other downloads' files.
 */
export function migrate(stored: unknown): DownloadsSnapshot {
  let snapshot: DownloadsSnapshot;
  if (Array.isArray(stored)) snapshot = convertFirstLayout(stored);
  else if (!isObject(stored)) return empty();
  else if (stored.schemaVersion === FIRST_LAYOUT && Array.isArray(stored.records)) {
    snapshot = convertFirstLayout(stored.records);
  } else if (stored.schemaVersion !== DOWNLOAD_SCHEMA_VERSION) return empty();
  else {
    snapshot = empty();
    const records = isObject(stored.records) ? stored.records : {};
    const collections = isObject(stored.collections) ? stored.collections : {};
    for (const value of Object.values(records)) {
      const record = keptRecord(value);
      if (record) snapshot.records[record.itemId] = record;
    }
    for (const value of Object.values(collections)) {
      const collection = keptCollection(value);
      if (collection) snapshot.collections[collection.id] = collection;
    }
  }
  for (const [id, record] of Object.entries(snapshot.records)) {
    if (!isRecordDir(record.dir)) snapshot.records[id] = { ...record, dir: recordDirFor(record.itemId) };
  }
  for (const [id, collection] of Object.entries(snapshot.collections)) {
    if (!isCollectionDir(collection.dir)) snapshot.collections[id] = { ...collection, dir: collectionDirFor(id) };
  }
  return snapshot;
}

export function loadSnapshot(): DownloadsSnapshot {
  try {
    return migrate(readJson<unknown>(keys.downloadsRecords, null));
  } catch {
    return empty();
  }
}
