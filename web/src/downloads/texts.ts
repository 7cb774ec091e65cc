// The texts of the downloads screen: sizes, speeds, time left and each row's status line.
import type { GroupEntry } from '@/media/lists';
import type { DownloadRecord } from '@/media/records';

import { etaSeconds } from './rules';

const one = (value: number) => value.toFixed(1);

/** Units of 1,000: "512 B", "250 KB", "1.5 MB", "80 MB", "7.4 GB", "120 GB". */
export function formatSize(bytes: number): string {
  const n = Math.max(0, bytes);
  if (n < 1000) return `${Math.round(n)} B`;
  if (n < 1_000_000) return `${Math.round(n / 1000)} KB`;
  if (n < 1_000_000_000) return n < 10_000_000 ? `${one(n / 1_000_000)} MB` : `${Math.round(n / 1_000_000)} MB`;
  return n < 100_000_000_000 ? `${one(n / 1_000_000_000)} GB` : `${Math.round(n / 1_000_000_000)} GB`;
}

export const formatSpeed = (bytesPerSecond: number) => `${formatSize(bytesPerSecond)}/s`;

export function formatRemaining(seconds: number | null): string | null {
  if (seconds === null || !Number.isFinite(seconds)) return null;
  if (seconds < 45) return 'a few seconds left';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${minutes} min left`;
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return m === 0 ? `${h} h left` : `${h} h ${m} min left`;
}

function sizeText(record: Pick<DownloadRecord, 'bytesDone' | 'bytesTotal'>): string | null {
  const total = record.bytesTotal ?? 0;
  if (total > 0) return `${formatSize(record.bytesDone)} of ${formatSize(total)}`;
  return record.bytesDone > 0 ? formatSize(record.bytesDone) : null;
}

const joined = (parts: (string | null | false | undefined)[]) => parts.filter((p): p is string => !!p).join(' · ');

/** The status line of a download in progress. */
export function progressStatus(record: DownloadRecord): string {
  switch (record.state) {
    case 'downloading':
      return joined([sizeText(record) ?? 'Starting', record.speed > 0 && formatSpeed(record.speed), formatRemaining(etaSeconds(record))]);
    case 'queued':
      return joined(['Waiting', sizeText(record)]);
    case 'paused':
      if (record.method === 'transcode' && record.bytesDone === 0) return 'Paused. Starts again when you resume';
      return joined(['Paused', sizeText(record)]);
    case 'failed':
      return `Failed. ${record.error ?? 'The download stopped'}${record.retryAt !== null ? '. Tries again soon' : ''}`;
    default:
      return '';
  }
}

export function groupNoun(type: string, count: number): string {
  const [single, plural] = type === 'MusicAlbum' ? ['song', 'songs'] : type === 'Series' ? ['episode', 'episodes'] : ['item', 'items'];
  return count === 1 ? single : plural;
}

export const isSingle = (group: GroupEntry) => group.type === 'Single' && group.records.length === 1;

/** The status line of a completed group. */
export function groupStatus(group: GroupEntry): string {
  if (isSingle(group)) {
    const item = group.records[0].item;
    const first = item.Type === 'Episode' ? item.SeriesName : item.ProductionYear;
    return joined([first != null && String(first), formatSize(group.bytes)]);
  }
  const n = group.records.length;
  return `${n} ${groupNoun(group.type, n)} · ${formatSize(group.bytes)}`;
}

/** The number shown before a record of an expanded group. */
export function recordNumber(record: DownloadRecord, position: number): string {
  const item = record.item;
  if (item.Type === 'Episode' && item.IndexNumber != null) return `E${item.IndexNumber}`;
  if (item.IndexNumber != null) return String(item.IndexNumber);
  return String(position + 1);
}

export interface StorageFigures {
  app: number;
  other: number;
  free: number;
  total: number;
}

/** The storage bar's parts; null until a disk-space figure with a total has come. */
export function storageFigures(space: { free: number; total: number } | null, appBytes: number): StorageFigures | null {
  if (!space || !(space.total > 0)) return null;
  const used = Math.max(0, space.total - space.free);
  const app = Math.min(appBytes, used);
  return { app, other: used - app, free: space.free, total: space.total };
}

export const storageLabel = (f: StorageFigures) =>
  `Storage. Quillmar uses ${formatSize(f.app)}. ${formatSize(f.free)} free of ${formatSize(f.total)}.`;
