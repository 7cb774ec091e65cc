// An item's download as the tiles show it, read from the download records by id. Only the
// state and the byte counts are read, so any record with those fields will do.
import { useDownloadsStore } from '@/downloads/records';

import type { DownloadStatus } from './labels';

interface RecordLike {
  state?: string;
  bytesDone?: number;
  bytesTotal?: number | null;
}

const NONE: DownloadStatus = { state: 'none' };

export function statusOfRecord(record: RecordLike | undefined | null): DownloadStatus {
  if (!record) return NONE;
  switch (record.state) {
    case 'completed':
      return { state: 'completed' };
    case 'queued':
    case 'downloading':
    case 'paused':
    case 'failed': {
      const total = record.bytesTotal ?? 0;
      const progress = total > 0 ? Math.min(1, Math.max(0, (record.bytesDone ?? 0) / total)) : 0;
      return { state: record.state, progress };
    }
    default:
      return NONE;
  }
}

export function useDownloadStatus(id: string | null | undefined): DownloadStatus {
  const record = useDownloadsStore((s) => (id ? (s.records as Record<string, RecordLike | undefined>)[id] : undefined));
  return statusOfRecord(record);
}
