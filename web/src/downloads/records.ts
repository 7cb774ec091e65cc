// Download records as far as the tab bar needs them: their states, read from storage once when
// the page loads. Nothing in the client writes them.
import { create } from 'zustand';

import { keys, readJson } from '@/storage';

export type DownloadState = 'queued' | 'downloading' | 'paused' | 'completed' | 'failed' | 'cancelled';

export interface DownloadRecordState {
  itemId: string;
  state: DownloadState;
}

interface Persisted {
  records?: Record<string, DownloadRecordState>;
}

function load(): Record<string, DownloadRecordState> {
  const stored = readJson<Persisted | null>(keys.downloadsRecords, null);
  const records = stored?.records;
  return typeof records === 'object' && records !== null ? records : {};
}

export const useDownloadsStore = create<{ records: Record<string, DownloadRecordState> }>(() => ({ records: load() }));

/** The Downloads tab's badge: how many are under way, else "!" when any failed, else none. */
export function downloadsBadge(records: Record<string, Pick<DownloadRecordState, 'state'>>): string | null {
  let active = 0;
  let failed = false;
  for (const record of Object.values(records)) {
    if (record.state === 'downloading' || record.state === 'queued') active++;
    else if (record.state === 'failed') failed = true;
  }
  if (active > 0) return String(active);
  return failed ? '!' : null;
}
