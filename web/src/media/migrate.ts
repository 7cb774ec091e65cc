// Reading the stored download records once at start, and bringing older layouts up to date.
// Whatever cannot be read gives an empty store rather than a broken page; it is also kept aside
// under a key of its own, and the load says that it was not read whole, because the downloads
// on disk that no record claims may still be the user's.
import { keys, storage } from '@/storage';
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

/** A snapshot, and whether every record and collection of the stored value made it into it. */
interface Migrated {
  snapshot: DownloadsSnapshot;
  whole: boolean;
}

function convertFirstLayout(list: unknown[]): Migrated {
  const snapshot = empty();
  let whole = true;
  list.forEach((element, position) => {
    const record = isObject(element) && element.schemaVersion === FIRST_LAYOUT ? fromFirstLayout(element, position) : null;
    if (record) snapshot.records[record.itemId] = record;
    else whole = false;
  });
  return { snapshot, whole };
}

/** The record as it is loaded; 'cancelled' for one that was on its way out; null for one of another shape. */
function keptRecord(value: unknown): DownloadRecord | 'cancelled' | null {
  if (!isObject(value) || value.schemaVersion !== DOWNLOAD_SCHEMA_VERSION) return null;
  if (typeof value.itemId !== 'string' || typeof value.state !== 'string' || typeof value.dir !== 'string') return null;
  // Lists and the home screen's downloads row group records by their group's id.
  if (!isObject(value.item) || !isObject(value.group) || typeof value.group.id !== 'string') return null;
  const record = value as unknown as DownloadRecord;
  if (record.state === 'cancelled') return 'cancelled';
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

function migrateReading(stored: unknown): Migrated {
  let migrated: Migrated;
  if (Array.isArray(stored)) migrated = convertFirstLayout(stored);
  else if (!isObject(stored)) return { snapshot: empty(), whole: false };
  else if (stored.schemaVersion === FIRST_LAYOUT && Array.isArray(stored.records)) {
    migrated = convertFirstLayout(stored.records);
  } else if (stored.schemaVersion !== DOWNLOAD_SCHEMA_VERSION) return { snapshot: empty(), whole: false };
  else {
    migrated = { snapshot: empty(), whole: isObject(stored.records) && isObject(stored.collections) };
    const records = isObject(stored.records) ? stored.records : {};
    const collections = isObject(stored.collections) ? stored.collections : {};
    for (const value of Object.values(records)) {
      const record = keptRecord(value);
      if (record === null) migrated.whole = false;
      else if (record !== 'cancelled') migrated.snapshot.records[record.itemId] = record;
    }
    for (const value of Object.values(collections)) {
      const collection = keptCollection(value);
      if (collection) migrated.snapshot.collections[collection.id] = collection;
      else migrated.whole = false;
    }
  }
  const { snapshot } = migrated;
  for (const [id, record] of Object.entries(snapshot.records)) {
    if (!isRecordDir(record.dir)) snapshot.records[id] = { ...record, dir: recordDirFor(record.itemId) };
  }
  for (const [id, collection] of Object.entries(snapshot.collections)) {
    if (!isCollectionDir(collection.dir)) snapshot.collections[id] = { ...collection, dir: collectionDirFor(id) };
  }
  return migrated;
}

/**
 * The stored value brought to the current layout: the first layout's list (bare or under
 * `records`) is converted, the current one checked record by record, anything else is empty.
 * A folder of the wrong shape is replaced by the item's own, so that removing the download
 * later cannot reach other downloads' files.
 */
export function migrate(stored: unknown): DownloadsSnapshot {
  return migrateReading(stored).snapshot;
}

/** What the load found: the records, and whether they are all there were. */
export interface RecordsLoad {
  snapshot: DownloadsSnapshot;
  /**
   * A stored value was there and every record and collection of it was read. Until the records
   * are read whole, a folder that no record claims may be a download whose record was lost.
   */
  whole: boolean;
  /** The key an unreadable value was put under by this load; null when there was none, or it was kept before. */
  keptAside: string | null;
}

// Each damaged value once, under the first key that is free; a value kept earlier is not kept
// (nor reported) again, and nothing kept is ever overwritten.
const MAX_KEPT_ASIDE = 8;

function keepAside(text: string): string | null {
  for (let n = 1; n <= MAX_KEPT_ASIDE; n++) {
    const key = n === 1 ? keys.downloadsRecordsUnreadable : `${keys.downloadsRecordsUnreadable}.${n}`;
    const kept = storage.getString(key);
    if (kept === text) return null;
    if (kept === undefined) {
      storage.set(key, text);
      return key;
    }
  }
  console.warn('[downloads] an unreadable list of downloads could not be kept aside: too many are kept already');
  return null;
}

export function loadRecords(): RecordsLoad {
  const text = storage.getString(keys.downloadsRecords);
  // No value at all is a first start, or the web view's storage lost: the folders on disk, if
  // any, may then be downloads whose records went with it, so the records do not count as whole.
  if (text === undefined) return { snapshot: empty(), whole: false, keptAside: null };
  let migrated: Migrated = { snapshot: empty(), whole: false };
  try {
    migrated = migrateReading(JSON.parse(text));
  } catch {
    // Not JSON (cut short, say): nothing of it is read.
  }
  if (migrated.whole) return { ...migrated, keptAside: null };
  const keptAside = keepAside(text);
  if (keptAside !== null) console.warn(`[downloads] the list of downloads could not be read whole; it is kept as ${keptAside}`);
  return { ...migrated, keptAside };
}
