// Jellyfin servers found on the local network: reading what a server announced, and keeping one
// entry per server id while the two searches report it.
export type FoundSource = 'udp' | 'scan';

export interface FoundServer {
  id: string;
  name: string;
  version: string | null;
  /** A cleaned http(s) address without trailing "/". */
  address: string;
  source: FoundSource;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const trimmed = (value: unknown): string => (typeof value === 'string' ? value.trim() : '');

/** Servers write their id with or without dashes, in either case. */
export const normalId = (id: string) => id.replace(/-/g, '').toLowerCase();

// Scheme, "://", a host (or a bracketed IPv6 literal), an optional port and an optional path.
const ADDRESS = /^https?:\/\/(?:\[[^\s/?#\]]+\]|[^\s/?#:[\]]+)(?::\d+)?(?:\/[^\s?#]*)?$/i;

/** The address as an http(s) URL without trailing "/", or null when it is not one. */
export function cleanAddress(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  const address = text.trim().replace(/\/+$/, '');
  return ADDRESS.test(address) ? address : null;
}

/** A server's answer to the discovery broadcast: its id, name and address. */
export function parseUdpAnswer(answer: unknown): FoundServer | null {
  let value = answer;
  if (typeof answer === 'string') {
    try {
      value = JSON.parse(answer);
    } catch {
      return null;
    }
  }
  if (!isObject(value)) return null;
  const id = trimmed(value.Id);
  const address = cleanAddress(value.Address);
  if (id === '' || address === null) return null;
  return { id, name: trimmed(value.Name) || 'Jellyfin', version: null, address, source: 'udp' };
}

/** `/System/Info/Public` of a Jellyfin server at `address`; anything else gives null. */
export function parsePublicInfo(address: string, body: unknown): FoundServer | null {
  if (!isObject(body)) return null;
  const clean = cleanAddress(address);
  const id = trimmed(body.Id);
  if (clean === null || id === '' || body.ProductName !== 'Jellyfin Server') return null;
  return { id, name: trimmed(body.ServerName) || 'Jellyfin', version: trimmed(body.Version) || null, address: clean, source: 'scan' };
}

/**
 * The list with `server` merged into the entry of its id. The broadcast's address is the one the
 * server names for itself, so it wins over a scanned one; the name a server reports over HTTP is
 * its configured one, so a scanned name wins over the broadcast's. Unchanged: the same list.
 */
export function mergeServer(list: readonly FoundServer[], server: FoundServer): FoundServer[] {
  const key = normalId(server.id);
  const at = list.findIndex((entry) => normalId(entry.id) === key);
  if (at < 0) return [...list, server];
  const entry = list[at];
  const winner = server.source === 'udp' || entry.source !== 'udp' ? server : entry;
  const name = server.source === 'udp' && entry.source !== 'udp' ? entry.name : server.name || entry.name;
  const merged: FoundServer = {
    id: winner.id,
    name,
    version: server.version ?? entry.version,
    address: winner.address,
    source: winner.source,
  };
  const same = (Object.keys(merged) as (keyof FoundServer)[]).every((field) => merged[field] === entry[field]);
  if (same) return list as FoundServer[];
  const next = [...list];
  next[at] = merged;
  return next;
}

export const isSaved = (server: FoundServer, savedIds: readonly string[]) => savedIds.some((id) => normalId(id) === normalId(server.id));

/** Servers not yet saved first (they are the ones to pick), then saved ones; each group by name. */
export function sortForList(list: readonly FoundServer[], savedIds: readonly string[]): FoundServer[] {
  return [...list].sort((a, b) => Number(isSaved(a, savedIds)) - Number(isSaved(b, savedIds)) || a.name.localeCompare(b.name));
}
