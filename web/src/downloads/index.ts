// Downloads as the rest of the client sees them: whether they are available here, the manager's
// operations, the status of an item or collection, the local addresses of downloaded files and
// artwork, the downloaded children of a container, the lists of the downloads screen, a search
// over what is on this device and the disk space.
import { useEffect, useMemo, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';

import { getSession, useSession } from '@/accounts/store';
import type { Item } from '@/api/calls';
import type { DiskSpace } from '@/desktop';
import { features } from '@/desktop/features';
import { serviceSlot } from '@/services/registry';
import {
  buildLists,
  buildServerSections,
  chooseMedia,
  downloadedChildrenOf,
  fileUri,
  localExtraUri,
  localImageUri,
  localMediaUri,
  ofServer,
  searchDownloads,
  type DownloadLists,
  type ServerSection,
} from '@/media/lists';
import type { DownloadManager } from './manager';
import { engine, files } from './native';
import { isDownloadable } from './plans';
import { formatSize } from './texts';
import { downloadsState, statusOf, useCompletedRecords, useDownloadsStore, type DownloadCollection, type DownloadRecord, type DownloadStatus } from '@/media/records';

export { DOWNLOAD_SCHEMA_VERSION } from '@/media/records';
export { DOWNLOAD_QUALITY_OPTIONS, isDownloadable } from './plans';
export { etaSeconds } from './rules';
export { fraction } from '@/media/records';
export { serverOrLocal, isNetworkError } from '@/query/offline';
export { chooseMedia, fileUri, localExtraUri, localImageUri, localMediaUri, searchDownloads };
export type { DownloadLists, ServerSection };

const DISK_SPACE_MS = 10_000;

/** The page's manager, which the composition module makes over the shell's transfers and files. */
export const downloadManagerSlot = serviceSlot<DownloadManager>('download manager');
const downloadManager = () => downloadManagerSlot.get();

// Asks the shell's transfers, not the manager, so that a page without downloads never makes one.
export function downloadsSupported(): boolean {
  return features.downloads && engine().supported;
}

/** The manager's operations; the browsing screens' download buttons call `download`. */
export const downloads = {
  init: () => downloadManager().init(),
  download: (item: Item) => downloadManager().download(item),
  pause: (id: string) => downloadManager().pause(id),
  resume: (id: string) => downloadManager().resume(id),
  retry: (id: string) => downloadManager().retry(id),
  cancel: (id: string) => downloadManager().cancel(id),
  remove: (id: string) => downloadManager().remove(id),
  removeGroup: (groupId: string) => downloadManager().removeGroup(groupId),
  pauseAll: () => downloadManager().pauseAll(),
  resumeAll: () => downloadManager().resumeAll(),
  move: (id: string, index: number) => downloadManager().move(id, index),
};

export const findDownload = (id: string): DownloadRecord | null => downloadsState().records[id] ?? null;

export function downloadedItem(id: string): Item | null {
  const { records, collections } = downloadsState();
  return (records[id]?.item as Item | undefined) ?? (collections[id]?.item as Item | undefined) ?? null;
}

export const downloadedChildren = (id: string): Item[] | null => downloadedChildrenOf(downloadsState(), id);

export const documentsDir = (): string | null => downloadsState().documentsDir;

export const localFileFor = (id: string): string | null => localMediaUri(findDownload(id), documentsDir());

export const readLocalText = (uri: string): Promise<string | null> => files().readUriText(uri);

export const canDownload = (item: Item): boolean => downloadsSupported() && isDownloadable(item);

function ownerOf(id: string): DownloadRecord | DownloadCollection | null {
  const { records, collections } = downloadsState();
  return records[id] ?? collections[id] ?? null;
}

export function isOtherServerDownload(id: string): boolean {
  const owner = ownerOf(id);
  return owner !== null && !ofServer(owner, getSession()?.serverId);
}

/** Removes every download of that server. */
export function removeServerDownloads(serverId: string): void {
  for (const record of Object.values(downloadsState().records)) {
    if (record.serverId === serverId) downloads.remove(record.itemId);
  }
}

// ---- Hooks --------------------------------------------------------------------------------------

export function useDownloadStatus(id: string | null | undefined): DownloadStatus {
  const records = useDownloadsStore((s) => s.records);
  const collections = useDownloadsStore((s) => s.collections);
  return useMemo(
    () => (!id || !downloadsSupported() ? { state: 'none' } : statusOf(id, { records, collections })),
    [id, records, collections],
  );
}

export function useLocalImage(id: string | null | undefined, variant: 'primary' | 'backdrop' | string): string | null {
  return useDownloadsStore((s) => (id ? localImageUri(s.records[id] ?? s.collections[id], s.documentsDir, variant) : null));
}

export interface DownloadListsView extends DownloadLists {
  sections: ServerSection[];
}

/**
 * The finished downloads by server. They are made of completed records only, so they stay the
 * same objects while transfers report progress and what is drawn of them is not drawn again.
 */
export function useDownloadSections(): ServerSection[] {
  const completed = useCompletedRecords();
  const collections = useDownloadsStore((s) => s.collections);
  const serverId = useSession()?.serverId ?? null;
  return useMemo(() => buildServerSections(completed, collections, serverId), [completed, collections, serverId]);
}

export function useDownloadLists(): DownloadListsView {
  const records = useDownloadsStore((s) => s.records);
  const collections = useDownloadsStore((s) => s.collections);
  const sections = useDownloadSections();
  const serverId = useSession()?.serverId ?? null;
  return useMemo(() => {
    const lists = buildLists(records, collections);
    const active = sections.find((s) => s.active);
    return { ...lists, groups: active?.groups ?? (serverId ? [] : lists.groups), sections };
  }, [records, collections, sections, serverId]);
}

export function useOtherServerDownload(id: string | null | undefined): { serverId: string; item: Item } | null {
  const serverId = useSession()?.serverId ?? null;
  // The same answer, field by field, keeps the screen as it is while the download makes progress.
  return useDownloadsStore(
    useShallow(({ records, collections }) => {
      if (!id) return null;
      const owner = records[id] ?? collections[id] ?? Object.values(records).find((r) => r.group.id === id) ?? null;
      if (!owner || ofServer(owner, serverId)) return null;
      return { serverId: owner.serverId, item: owner.item as Item };
    }),
  );
}

/** The disk-space figure, asked again every 10 s and whenever the shown figure of the downloaded bytes changes. */
export function useDiskSpace(): DiskSpace | null {
  const bytes = useDownloadsStore((s) => formatSize(Object.values(s.records).reduce((sum, r) => sum + r.bytesDone, 0)));
  const [space, setSpace] = useState<DiskSpace | null>(null);
  const supported = downloadsSupported();
  useEffect(() => {
    if (!supported) return;
    let live = true;
    const ask = () => {
      void files()
        .diskSpace()
        .then((answer) => {
          // The same figures again keep the bar as it is, not redrawn with each progress report.
          if (live && answer) setSpace((was) => (was?.free === answer.free && was?.total === answer.total ? was : answer));
        });
    };
    ask();
    const timer = setInterval(ask, DISK_SPACE_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [bytes, supported]);
  return supported ? space : null;
}

