// Finding the downloads of a reinstalled server among the items of its new install. Item ids
// may change with a reinstall, so an item is recognised by what the new install reports about
// it: a provider id first (it survives moved files), then its file path, then its name with the
// numbers that place it. A key that two items of the new install share recognises neither.
import type { Item } from '@/api/calls';
import { sameServerId } from '@/api/serverId';
import type { OutboxEntry } from '@/offline/outbox';
import type { DownloadCollection, DownloadRecord, SlimItem } from '@/media/records';

type Key = string;

export interface ItemIndex {
  provider: Map<Key, string | null>;
  path: Map<Key, string | null>;
  name: Map<Key, string | null>;
  items: Map<string, Item>;
}

export type MatchLevel = 'provider' | 'path' | 'name';
export interface Match {
  id: string;
  level: MatchLevel;
}

const PROVIDERS = new Set(['tmdb', 'imdb', 'tvdb', 'musicbrainztrack', 'musicbrainzrecording']);

const folded = (value: unknown) => (typeof value === 'string' ? value.trim().toLowerCase() : '');
const numberText = (value: unknown) => (typeof value === 'number' ? String(value) : '');
const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

function providerKeys(item: SlimItem): Key[] {
  const ids = item.ProviderIds;
  if (typeof ids !== 'object' || ids === null) return [];
  const keys: Key[] = [];
  for (const [name, value] of Object.entries(ids)) {
    const provider = name.toLowerCase();
    if (!PROVIDERS.has(provider) || typeof value !== 'string' || value.trim() === '') continue;
    keys.push(`${item.Type ?? ''}|${provider}|${value.trim().toLowerCase()}`);
  }
  return keys;
}

function pathKey(item: SlimItem): Key | null {
  const path = typeof item.Path === 'string' ? item.Path.trim() : '';
  return path === '' ? null : `${item.Type ?? ''}|${path}`;
}

function nameKey(item: SlimItem): Key | null {
  if (!nonEmpty(item.Name) || !nonEmpty(item.Type)) return null;
  return [
    item.Type,
    folded(item.Name),
    numberText(item.ProductionYear),
    folded(item.SeriesName),
    numberText(item.ParentIndexNumber),
    numberText(item.IndexNumber),
    folded(item.Album),
  ].join('|');
}

function note(map: Map<Key, string | null>, key: Key, id: string) {
  const held = map.get(key);
  if (held === undefined) map.set(key, id);
  else if (held !== id) map.set(key, null);
}

export function buildIndex(items: readonly Item[]): ItemIndex {
  const index: ItemIndex = { provider: new Map(), path: new Map(), name: new Map(), items: new Map() };
  for (const item of items) {
    if (!nonEmpty(item.Id)) continue;
    index.items.set(item.Id, item);
    for (const key of providerKeys(item)) note(index.provider, key, item.Id);
    const path = pathKey(item);
    if (path !== null) note(index.path, path, item.Id);
    const name = nameKey(item);
    if (name !== null) note(index.name, name, item.Id);
  }
  return index;
}

export function matchItem(item: SlimItem, index: ItemIndex): Match | null {
  for (const key of providerKeys(item)) {
    const id = index.provider.get(key);
    if (nonEmpty(id)) return { id, level: 'provider' };
  }
  const path = pathKey(item);
  const byPath = path === null ? null : index.path.get(path);
  if (nonEmpty(byPath)) return { id: byPath, level: 'path' };
  const name = nameKey(item);
  const byName = name === null ? null : index.name.get(name);
  if (nonEmpty(byName)) return { id: byName, level: 'name' };
  return null;
}

export interface RelinkResult {
  records: Record<string, DownloadRecord>;
  collections: Record<string, DownloadCollection>;
  /** Old item id → new item id. */
  moved: Record<string, string>;
  /** Records of the old server. */
  total: number;
}

/** The field that holds the id of a collection's container on each of its members. */
const CONTAINER_FIELD: Partial<Record<string, 'SeasonId' | 'SeriesId' | 'AlbumId'>> = {
  Season: 'SeasonId',
  Series: 'SeriesId',
  MusicAlbum: 'AlbumId',
};

/**
 * Moves the old server's records and collections onto the matched items of the new server. A
 * record stays where it is when nothing matches it or when its new place is taken, by a download
 * of another server or by another record that matched the same item.
 */
export function relinkDownloads(
  records: Record<string, DownloadRecord>,
  collections: Record<string, DownloadCollection>,
  index: ItemIndex,
  from: { serverId: string },
  to: { serverId: string; userId: string },
): RelinkResult {
  const fromOld = (serverId: string) => sameServerId(serverId, from.serverId);
  let total = 0;
  const plan = new Map<string, Match>();
  for (const [key, record] of Object.entries(records)) {
    if (!fromOld(record.serverId)) continue;
    total += 1;
    const match = matchItem(record.item, index);
    const there = match === null ? undefined : records[match.id];
    if (match === null || (there !== undefined && !fromOld(there.serverId))) continue;
    plan.set(key, match);
  }
  // A record that stays keeps its place; a move onto a place still held, or already claimed by
  // an earlier move, is given up, which may hold a further place in turn.
  for (let settled = false; !settled; ) {
    settled = true;
    const held = new Map<string, string>();
    for (const key of Object.keys(records)) if (!plan.has(key)) held.set(key, key);
    for (const [key, match] of plan) {
      const holder = held.get(match.id);
      if (holder !== undefined && holder !== key) {
        plan.delete(key);
        settled = false;
        break;
      }
      held.set(match.id, key);
    }
  }

  const outRecords: Record<string, DownloadRecord> = {};
  const moved: Record<string, string> = {};
  const groupIds = new Map<string, string>();
  for (const [key, record] of Object.entries(records)) {
    const match = plan.get(key);
    if (match === undefined) {
      outRecords[key] = record;
      continue;
    }
    const fresh = index.items.get(match.id) ?? {};
    const groupId =
      record.group.type === 'Series' ? fresh.SeriesId : record.group.type === 'MusicAlbum' ? fresh.AlbumId : match.id;
    if (nonEmpty(groupId)) groupIds.set(record.group.id, groupId);
    moved[record.itemId] = match.id;
    outRecords[match.id] = {
      ...record,
      itemId: match.id,
      serverId: to.serverId,
      userId: to.userId,
      item: {
        ...record.item,
        Id: match.id,
        ServerId: to.serverId,
        SeriesId: fresh.SeriesId ?? record.item.SeriesId,
        SeasonId: fresh.SeasonId ?? record.item.SeasonId,
        AlbumId: fresh.AlbumId ?? record.item.AlbumId,
        ParentId: fresh.ParentId ?? record.item.ParentId,
      },
      group: nonEmpty(groupId) ? { ...record.group, id: groupId } : record.group,
    };
  }

  // Collections that stay keep their places; the moved parts are placed after them.
  const outCollections: Record<string, DownloadCollection> = {};
  const movedParts: { collection: DownloadCollection; itemIds: string[]; split: boolean }[] = [];
  for (const [key, collection] of Object.entries(collections)) {
    if (!fromOld(collection.serverId)) {
      outCollections[key] = collection;
      continue;
    }
    const kept = collection.itemIds.filter((id) => moved[id] === undefined);
    const gone = collection.itemIds.filter((id) => moved[id] !== undefined);
    if (kept.length > 0) outCollections[key] = gone.length === 0 ? collection : { ...collection, itemIds: kept };
    if (gone.length > 0) movedParts.push({ collection, itemIds: gone.map((id) => moved[id]), split: kept.length > 0 });
  }
  for (const { collection, itemIds, split } of movedParts) {
    // Each collection goes under the new id of its own container (a season under its season,
    // not under the series that two seasons share).
    const field = CONTAINER_FIELD[collection.type];
    const container =
      (field === undefined ? undefined : itemIds.map((id) => index.items.get(id)?.[field]).find(nonEmpty)) ??
      groupIds.get(collection.id);
    const aside = `${collection.id}~${to.serverId}`;
    let id = container ?? (split ? aside : collection.id);
    // A place held by a collection of another server is left to it.
    const held = outCollections[id];
    if (held !== undefined && !sameServerId(held.serverId, to.serverId)) id = aside;
    const there = outCollections[id];
    // Two collections that land on one id are one container of the new server: their lists join.
    outCollections[id] =
      there !== undefined
        ? { ...there, itemIds: [...new Set([...there.itemIds, ...itemIds])] }
        : {
            ...collection,
            id,
            serverId: to.serverId,
            itemIds,
            item: { ...collection.item, Id: container ?? collection.item.Id, ServerId: to.serverId },
          };
  }
  return { records: outRecords, collections: outCollections, moved, total };
}

const outboxKey = (e: Pick<OutboxEntry, 'serverId' | 'userId' | 'itemId'>) => `${e.serverId}|${e.userId}|${e.itemId}`;

/** The outbox with the moved items' reports addressed to the new server; of two for one item, the later stays. */
export function remapOutbox(
  entries: readonly OutboxEntry[],
  oldServerId: string,
  moved: Readonly<Record<string, string>>,
  to: { serverId: string; userId: string },
): OutboxEntry[] {
  const latest = new Map<string, OutboxEntry>();
  for (const entry of entries) {
    const itemId = sameServerId(entry.serverId, oldServerId) ? moved[entry.itemId] : undefined;
    const next = itemId === undefined ? entry : { ...entry, serverId: to.serverId, userId: to.userId, itemId };
    const key = outboxKey(next);
    const held = latest.get(key);
    if (held === undefined || next.at > held.at) latest.set(key, next);
  }
  return [...latest.values()];
}
