// An item's download as the tiles show it: the record of that id, else the collection (an
// album, a season) of that id, as the download records sum it up.
import { useShallow } from 'zustand/react/shallow';

import { statusOf, useDownloadsStore } from '@/media/records';

import type { DownloadStatus } from './labels';

const NONE: DownloadStatus = { state: 'none' };

export function useDownloadStatus(id: string | null | undefined): DownloadStatus {
  return useDownloadsStore(useShallow((s) => (id ? statusOf(id, s) : NONE)));
}
