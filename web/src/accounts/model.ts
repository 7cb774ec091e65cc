// The record of every server the user has signed in to, and the pure operations on it. Each
// operation answers a new record and leaves its input alone, so the store can compare and
// publish whole records.
import { sameServerId } from '@/api/serverId';
import {
  addAddress,
  guessKind,
  NO_WIFI_RULE,
  REACHED_EVERY_MS,
  sameUrl,
  type ServerAddress,
  type WifiRule,
} from './addresses';

export const ACCOUNTS_SCHEMA_VERSION = 1;
export const LEGACY_CACHE_KEY = 'REACT_QUERY_OFFLINE_CACHE';

export type ServerMode = 'auto' | 'internal' | 'external';

export interface AccountRef {
  serverId: string;
  userId: string;
}

export interface SavedUser {
  userId: string;
  userName: string;
  userImageTag: string | null;
}

export interface SavedServer {
  id: string;
  name: string;
  version: string | null;
  addresses: ServerAddress[];
  mode: ServerMode;
  wifi: WifiRule;
  lastUrl: string | null;
  users: SavedUser[];
}

export interface Accounts {
  schemaVersion: number;
  servers: SavedServer[];
  active: AccountRef | null;
}

export interface Session {
  serverUrl: string;
  serverId: string;
  serverName: string;
  serverVersion: string | null;
  userId: string;
  userName: string;
  userImageTag: string | null;
  token: string;
}

export const EMPTY_ACCOUNTS: Accounts = Object.freeze({
  schemaVersion: ACCOUNTS_SCHEMA_VERSION,
  servers: [],
  active: null,
}) as Accounts;

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const nonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function findServer(accounts: Accounts, serverId: string): SavedServer | null {
  return accounts.servers.find((s) => sameServerId(s.id, serverId)) ?? null;
}

export function findUser(accounts: Accounts, ref: AccountRef | null | undefined): SavedUser | null {
  if (!ref) return null;
  return findServer(accounts, ref.serverId)?.users.find((u) => u.userId === ref.userId) ?? null;
}

function upsert(accounts: Accounts, server: SavedServer): SavedServer[] {
  const at = accounts.servers.findIndex((s) => sameServerId(s.id, server.id));
  if (at < 0) return [...accounts.servers, server];
  const servers = [...accounts.servers];
  servers[at] = server;
  return servers;
}

function upsertUser(users: readonly SavedUser[], user: SavedUser): SavedUser[] {
  const at = users.findIndex((u) => u.userId === user.userId);
  if (at < 0) return [...users, user];
  const out = [...users];
  out[at] = user;
  return out;
}

function namesExistingUser(accounts: Accounts, ref: AccountRef | null): boolean {
  return ref !== null && findUser(accounts, ref) !== null;
}

/** From the record of the single-account layout: its one server and user, active. */
export function migrateLegacy(legacy: unknown): Accounts | null {
  if (!isObject(legacy)) return null;
  const { serverUrl, serverId, userId } = legacy;
  if (!nonEmpty(serverUrl) || !nonEmpty(serverId) || !nonEmpty(userId)) return null;
  const text = (v: unknown) => (typeof v === 'string' ? v : null);
  return {
    schemaVersion: ACCOUNTS_SCHEMA_VERSION,
    servers: [
      {
        id: serverId,
        name: nonEmpty(legacy.serverName) ? legacy.serverName : 'Jellyfin',
        version: text(legacy.serverVersion),
        addresses: [{ url: serverUrl, kind: guessKind(serverUrl) }],
        mode: 'auto',
        wifi: NO_WIFI_RULE,
        lastUrl: serverUrl,
        users: [{ userId, userName: nonEmpty(legacy.userName) ? legacy.userName : 'User', userImageTag: text(legacy.userImageTag) }],
      },
    ],
    active: { serverId, userId },
  };
}

function loadServer(raw: unknown): SavedServer | null {
  if (!isObject(raw) || typeof raw.id !== 'string' || !Array.isArray(raw.addresses) || !Array.isArray(raw.users)) return null;
  const addresses = raw.addresses as ServerAddress[];
  const mode = raw.mode === 'internal' || raw.mode === 'external' || raw.mode === 'auto' ? raw.mode : 'auto';
  return {
    ...(raw as unknown as SavedServer),
    mode,
    wifi: isObject(raw.wifi) ? (raw.wifi as unknown as WifiRule) : NO_WIFI_RULE,
    lastUrl: typeof raw.lastUrl === 'string' ? raw.lastUrl : (addresses[0]?.url ?? null),
  };
}

export function loadAccounts(raw: unknown, legacy?: unknown): Accounts {
  if (isObject(raw) && Array.isArray(raw.servers)) {
    const servers = raw.servers.map(loadServer).filter((s): s is SavedServer => s !== null);
    const record: Accounts = { schemaVersion: ACCOUNTS_SCHEMA_VERSION, servers, active: null };
    const active = raw.active;
    if (isObject(active) && typeof active.serverId === 'string' && typeof active.userId === 'string') {
      const ref = { serverId: active.serverId, userId: active.userId };
      if (namesExistingUser(record, ref)) record.active = ref;
    }
    return record;
  }
  return migrateLegacy(legacy) ?? EMPTY_ACCOUNTS;
}

export interface SignInArgs {
  serverId: string;
  serverName: string;
  serverVersion: string | null;
  url: string;
  user: SavedUser;
}

export function addSignIn(accounts: Accounts, args: SignInArgs): Accounts {
  const existing = findServer(accounts, args.serverId);
  const server: SavedServer = existing
    ? {
        ...existing,
        name: args.serverName !== '' ? args.serverName : existing.name,
        version: args.serverVersion !== null ? args.serverVersion : existing.version,
        addresses: addAddress(existing.addresses, args.url),
        lastUrl: args.url,
        users: upsertUser(existing.users, args.user),
      }
    : {
        id: args.serverId,
        name: args.serverName !== '' ? args.serverName : 'Jellyfin',
        version: args.serverVersion,
        addresses: [{ url: args.url, kind: guessKind(args.url) }],
        mode: 'auto',
        wifi: NO_WIFI_RULE,
        lastUrl: args.url,
        users: [args.user],
      };
  return { ...accounts, servers: upsert(accounts, server), active: { serverId: server.id, userId: args.user.userId } };
}

export interface AddServerArgs {
  serverId: string;
  serverName?: string | null;
  addresses: ServerAddress[];
}

export function addServer(accounts: Accounts, args: AddServerArgs): Accounts {
  const existing = findServer(accounts, args.serverId);
  if (existing) {
    let addresses = existing.addresses;
    for (const a of args.addresses) addresses = addAddress(addresses, a.url, a.kind);
    return { ...accounts, servers: upsert(accounts, { ...existing, addresses }) };
  }
  if (args.addresses.length === 0) return accounts;
  const server: SavedServer = {
    id: args.serverId,
    name: args.serverName ? args.serverName : 'Jellyfin',
    version: null,
    addresses: [...args.addresses],
    mode: 'auto',
    wifi: NO_WIFI_RULE,
    lastUrl: null,
    users: [],
  };
  return { ...accounts, servers: [...accounts.servers, server] };
}

/** Who becomes active after `removed` (a user, or none for a whole server) went away. */
export function nextActive(accounts: Accounts, removed: AccountRef | null): AccountRef | null {
  if (namesExistingUser(accounts, accounts.active)) return accounts.active;
  if (removed) {
    const server = findServer(accounts, removed.serverId);
    if (server && server.users.length > 0) return { serverId: server.id, userId: server.users[0].userId };
  }
  const first = accounts.servers.find((s) => s.users.length > 0);
  return first ? { serverId: first.id, userId: first.users[0].userId } : null;
}

export function removeUser(accounts: Accounts, ref: AccountRef): Accounts {
  const server = findServer(accounts, ref.serverId);
  if (!server) return accounts;
  const servers = upsert(accounts, { ...server, users: server.users.filter((u) => u.userId !== ref.userId) });
  const next: Accounts = { ...accounts, servers };
  return { ...next, active: nextActive(next, ref) };
}

export function removeServer(accounts: Accounts, serverId: string): Accounts {
  const servers = accounts.servers.filter((s) => !sameServerId(s.id, serverId));
  const next: Accounts = { ...accounts, servers };
  return { ...next, active: nextActive(next, null) };
}

export function updateServer(accounts: Accounts, serverId: string, patch: Partial<SavedServer>): Accounts {
  const server = findServer(accounts, serverId);
  if (!server) return accounts;
  // The identity of a saved server never changes through a patch; adoptServer moves records.
  return { ...accounts, servers: upsert(accounts, { ...server, ...patch, id: server.id }) };
}

export function updateUser(accounts: Accounts, ref: AccountRef, patch: Partial<SavedUser>): Accounts {
  const server = findServer(accounts, ref.serverId);
  if (!server || !server.users.some((u) => u.userId === ref.userId)) return accounts;
  const users = server.users.map((u) => (u.userId === ref.userId ? { ...u, ...patch, userId: u.userId } : u));
  return { ...accounts, servers: upsert(accounts, { ...server, users }) };
}

export function startUrl(server: SavedServer): string | null {
  const last = server.lastUrl;
  if (last !== null && server.addresses.some((a) => sameUrl(a.url, last))) return last;
  return server.addresses[0]?.url ?? null;
}

export function cacheStorageKey(ref: AccountRef): string {
  return `rq.${ref.serverId}.${ref.userId}`;
}

export function tokenKey(serverId: string, userId: string): string {
  return `token.${serverId}.${userId}`;
}

// Marks and merges of addresses that live on the record.

export function markReached(accounts: Accounts, serverId: string, url: string, now: number): Accounts {
  const server = findServer(accounts, serverId);
  if (!server) return accounts;
  const at = server.addresses.findIndex((a) => sameUrl(a.url, url));
  if (at < 0) return accounts;
  const last = server.addresses[at].lastOkAt;
  if (last !== undefined && now - last < REACHED_EVERY_MS) return accounts;
  const addresses = [...server.addresses];
  addresses[at] = { ...addresses[at], lastOkAt: now };
  return { ...accounts, servers: upsert(accounts, { ...server, addresses }) };
}

export interface FoundAddress {
  serverId: string;
  url: string;
}

export function learnAddresses(accounts: Accounts, found: readonly FoundAddress[], now: number): Accounts {
  let record = accounts;
  for (const f of found) {
    const server = findServer(record, f.serverId);
    if (!server) continue;
    const listed = server.addresses.find((a) => sameUrl(a.url, f.url));
    if (listed) {
      record = markReached(record, server.id, listed.url, now);
    } else {
      const addresses = [...server.addresses, { url: f.url, kind: guessKind(f.url), found: true, lastOkAt: now }];
      record = { ...record, servers: upsert(record, { ...server, addresses }) };
    }
  }
  return record;
}

export function adoptServer(accounts: Accounts, fromId: string, toId: string, keepFrom: boolean): Accounts {
  const from = findServer(accounts, fromId);
  const to = findServer(accounts, toId);
  if (!from || !to || sameServerId(from.id, to.id)) return accounts;
  const addresses = [...to.addresses, ...from.addresses.filter((a) => !to.addresses.some((b) => sameUrl(a.url, b.url))).map((a) => ({ ...a }))];
  let record: Accounts = { ...accounts, servers: upsert(accounts, { ...to, addresses, mode: from.mode, wifi: from.wifi }) };
  if (!keepFrom) return removeServer(record, from.id);
  record = { ...record, servers: upsert(record, { ...from, users: [] }) };
  const wasOnFrom = record.active !== null && sameServerId(record.active.serverId, from.id);
  return wasOnFrom ? { ...record, active: null } : record;
}

export interface AnsweringServer {
  id: string;
  name?: string | null;
  url: string;
}

/**
 * The saved server that an unknown server answering at `url` probably is, reinstalled under a new
 * id: the one that lists the address, else the one with the same name. A known id has none.
 */
export function reinstallCandidate(accounts: Accounts, answering: AnsweringServer): SavedServer | null {
  if (findServer(accounts, answering.id)) return null;
  const byUrl = accounts.servers.find((s) => s.addresses.some((a) => sameUrl(a.url, answering.url)));
  if (byUrl) return byUrl;
  const name = (answering.name ?? '').trim().toLowerCase();
  if (name === '') return null;
  return accounts.servers.find((s) => s.name.trim().toLowerCase() === name) ?? null;
}
