// What the rest of the client reads from the download records: local addresses of files and
// artwork, the downloaded children of a container, the lists and per-server sections of the
// downloads screen and a search over what is on this device. Pure: each takes the records (and
// the signed-in server) it works on.
import type { Item } from '@/api/calls';
import { sameServerId } from '@/api/serverId';
import type { DownloadCollection, DownloadRecord, DownloadsSnapshot } from './records';

/** The address of `path` below `base`: a page-glue address keeps its scheme, anything else is a file address. */
export function fileUri(base: string, path: string): string {
  const rest = path.replace(/^\/+/, '');
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(base) && !/^file:\/\//i.test(base)) return `${base.replace(/\/+$/, '')}/${rest}`;
  return `file://${base.replace(/^file:\/\//i, '').replace(/\/+$/, '')}/${rest}`;
}

export function localMediaUri(record: DownloadRecord | null | undefined, base: string | null): string | null {
  if (!record || !base || record.state !== 'completed' || !record.mediaFile) return null;
  return fileUri(base, `${record.dir}/${record.mediaFile}`);
}

export function localExtraUri(record: Pick<DownloadRecord, 'dir'>, name: string, base: string | null): string | null {
  return base ? fileUri(base, `${record.dir}/${name}`) : null;
}

export function localImageUri(
  owner: Pick<DownloadRecord | DownloadCollection, 'dir' | 'images'> | null | undefined,
  base: string | null,
  variant: 'primary' | 'backdrop' | string,
): string | null {
  if (!owner || !base) return null;
  const { primary, backdrop } = owner.images;
  const file = variant === 'backdrop' ? (backdrop ?? primary) : (primary ?? backdrop);
  return file ? fileUri(base, `${owner.dir}/${file}`) : null;
}

/** Whether a record or collection is of the signed-in server (or nobody is signed in). */
export function ofServer(owner: { serverId?: string | null }, serverId: string | null | undefined): boolean {
  return !serverId || !owner.serverId || sameServerId(owner.serverId, serverId);
}

export type MediaChoice = { kind: 'local'; uri: string; record: DownloadRecord } | { kind: 'remote'; uri: string };

export function chooseMedia(
  record: DownloadRecord | null | undefined,
  base: string | null,
  serverId: string | null | undefined,
  remote: () => string,
): MediaChoice {
  const uri = localMediaUri(record, base);
  if (record && uri && ofServer(record, serverId)) return { kind: 'local', uri, record };
  return { kind: 'remote', uri: remote() };
}

export function downloadedChildrenOf(state: DownloadsSnapshot, id: string): Item[] | null {
  const collection = state.collections[id];
  let records: DownloadRecord[];
  if (collection) {
    records = collection.itemIds.map((member) => state.records[member]).filter((r): r is DownloadRecord => r?.state === 'completed');
  } else {
    records = Object.values(state.records)
      .filter((r) => r.state === 'completed' && r.group.id === id)
      .sort((a, b) => a.sort - b.sort);
  }
  return records.length > 0 ? records.map((r) => r.item as Item) : null;
}

// ---- Lists of the downloads screen -------------------------------------------------------------

export interface GroupEntry {
  id: string;
  name: string;
  type: string;
  item: Item;
  /** Completed records of the group, by `sort`. */
  records: DownloadRecord[];
  bytes: number;
  serverId?: string;
}

export interface ServerSection {
  serverId: string;
  active: boolean;
  groups: GroupEntry[];
  count: number;
  bytes: number;
}

export interface DownloadLists {
  inProgress: DownloadRecord[];
  activeCount: number;
  appBytes: number;
  groups: GroupEntry[];
}

const latest = (records: DownloadRecord[]) => Math.max(...records.map((r) => r.completedAt ?? 0));

function groupItem(first: DownloadRecord, collection: DownloadCollection | undefined): Item {
  if (collection) return collection.item as Item;
  const item = first.item as Item;
  if (first.group.type === 'MusicAlbum') {
    const tag = item.AlbumPrimaryImageTag;
    return { Id: first.group.id, Name: first.group.name, Type: 'MusicAlbum', AlbumArtist: item.AlbumArtist, ...(tag ? { ImageTags: { Primary: tag } } : {}) };
  }
  if (first.group.type === 'Series') {
    const tag = item.SeriesPrimaryImageTag;
    return { Id: first.group.id, Name: first.group.name, Type: 'Series', ...(tag ? { ImageTags: { Primary: tag } } : {}) };
  }
  return item;
}

export function buildGroups(records: DownloadRecord[], collections: Record<string, DownloadCollection>): GroupEntry[] {
  const byGroup = new Map<string, DownloadRecord[]>();
  for (const r of records) {
    if (r.state !== 'completed') continue;
    const list = byGroup.get(r.group.id) ?? [];
    list.push(r);
    byGroup.set(r.group.id, list);
  }
  const groups: GroupEntry[] = [];
  for (const [id, list] of byGroup) {
    list.sort((a, b) => a.sort - b.sort);
    const first = list[0];
    const collection = collections[id];
    groups.push({
      id,
      name: collection?.name ?? first.group.name,
      type: first.group.type,
      item: groupItem(first, collection),
      records: list,
      bytes: list.reduce((sum, r) => sum + r.bytesDone, 0),
    });
  }
  return groups.sort((a, b) => latest(b.records) - latest(a.records));
}

export function buildLists(records: Record<string, DownloadRecord>, collections: Record<string, DownloadCollection>): DownloadLists {
  const all = Object.values(records);
  const inProgress = all.filter((r) => r.state !== 'completed' && r.state !== 'cancelled').sort((a, b) => a.order - b.order);
  return {
    inProgress,
    activeCount: inProgress.filter((r) => r.state === 'downloading' || r.state === 'queued').length,
    appBytes: all.reduce((sum, r) => sum + r.bytesDone, 0),
    groups: buildGroups(all, collections),
  };
}

export function buildServerSections(
  records: Record<string, DownloadRecord>,
  collections: Record<string, DownloadCollection>,
  serverId: string | null | undefined,
): ServerSection[] {
  const all = Object.values(records);
  // Signed out, no section is the active one: each server's downloads stand under its name.
  const sectionOf = (owner: { serverId?: string | null }) => (serverId && ofServer(owner, serverId) ? serverId : (owner.serverId ?? ''));
  const ids: string[] = [];
  for (const r of all) {
    const id = sectionOf(r);
    if (r.state === 'completed' && !ids.includes(id)) ids.push(id);
  }
  const sections: ServerSection[] = [];
  for (const id of ids) {
    const active = !!serverId && id === serverId;
    const mine = (owner: { serverId?: string | null }) => sectionOf(owner) === id;
    const groups = buildGroups(
      all.filter(mine),
      Object.fromEntries(Object.entries(collections).filter(([, c]) => mine(c))),
    ).map((g) => ({ ...g, serverId: id }));
    if (groups.length === 0) continue;
    sections.push({
      serverId: id,
      active,
      groups,
      count: groups.reduce((sum, g) => sum + g.records.length, 0),
      bytes: groups.reduce((sum, g) => sum + g.bytes, 0),
    });
  }
  return sections.sort((a, b) => Number(b.active) - Number(a.active) || b.bytes - a.bytes);
}

export function searchDownloads(records: Record<string, DownloadRecord> | DownloadRecord[], text: string): Item[] {
  const wanted = text.trim().toLowerCase();
  if (wanted.length < 2) return [];
  const has = (value: string | null | undefined) => !!value && value.toLowerCase().includes(wanted);
  return Object.values(records)
    .filter((r) => r.state === 'completed')
    .map((r) => r.item as Item)
    .filter((item) => has(item.Name) || has(item.Album) || has(item.AlbumArtist) || has(item.SeriesName) || (item.Artists ?? []).some(has));
}
