// A download record with every field, for tests that build records by hand.
import type { DownloadRecord } from '@/media/records';

export function downloadRecord(itemId: string, change: Partial<DownloadRecord> = {}): DownloadRecord {
  return {
    schemaVersion: 2,
    itemId,
    serverId: 's1',
    userId: 'u1',
    kind: 'video',
    item: { Id: itemId, Name: itemId },
    group: { id: itemId, name: itemId, type: 'Single' },
    sort: 0,
    state: 'queued',
    bytesTotal: null,
    bytesDone: 0,
    speed: 0,
    progressAt: null,
    attempts: 0,
    retryAt: null,
    error: null,
    dir: `downloads/${itemId}`,
    mediaFile: '',
    mediaSourceId: itemId,
    method: 'original',
    quality: 0,
    images: {},
    subtitles: [],
    hasLyrics: false,
    order: 0,
    createdAt: 1000,
    completedAt: null,
    ...change,
  };
}
