// What making an invite decides before anything is sent: the one-time password, the user's name
// and policy, which of the server's addresses the link carries, and the record of sent invites.
import type { UserPolicy } from '@jellyfin/sdk/lib/generated-client/models';

import { addressNetwork, type ServerAddress } from '@/accounts/addresses';
import { readJson, writeJson } from '@/storage';
import { keys } from '@/storage/keys';
import type { AddressLabel, InviteAddress } from './codec';

// ---- one-time password ------------------------------------------------------------------------

export const PASSWORD_LENGTH = 24;
/** Letters and digits that cannot be mistaken for one another: no I, O, l, 0 or 1. */
export const PASSWORD_ALPHABET = 'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789';
const MAX_ROUNDS = 64;
export const RANDOM_BROKEN = 'The random source does not work.';

export type RandomSource = (count: number) => Uint8Array;

/** The platform's cryptographic random source, or null where it has none. */
export function secureRandom(): RandomSource | null {
  const crypto = (globalThis as { crypto?: { getRandomValues?: (array: Uint8Array) => Uint8Array } }).crypto;
  if (typeof crypto?.getRandomValues !== 'function') return null;
  return (count) => crypto.getRandomValues!(new Uint8Array(count));
}

export function makeOneTimePassword(random: RandomSource, length: number = PASSWORD_LENGTH): string {
  const size = PASSWORD_ALPHABET.length;
  // Bytes from this value on would make the first characters likelier than the rest.
  const limit = 256 - (256 % size);
  let out = '';
  for (let round = 0; round < MAX_ROUNDS && out.length < length; round++) {
    for (const byte of random(2 * length)) {
      if (byte < limit) out += PASSWORD_ALPHABET[byte % size];
      if (out.length === length) break;
    }
  }
  if (out.length < length) throw new Error(RANDOM_BROKEN);
  return out;
}

// ---- user name and policy ---------------------------------------------------------------------

export const NAME_MAX = 64;

/** A user name the server takes: letters, digits, blanks and _ . ' @ + -, one blank between words. */
export function usernameFor(text: string): string {
  const kept = text.normalize('NFC').replace(/[^\p{L}\p{Nd}\s_.'@+-]/gu, '');
  const words = kept.replace(/\s+/gu, ' ').trim();
  return [...words].slice(0, NAME_MAX).join('').trimEnd();
}

export interface InviteOptions {
  /** null: every library, also those added later. */
  libraryIds: string[] | null;
  allowDownloads: boolean;
  allowRemote: boolean;
}

export const DEFAULT_OPTIONS: InviteOptions = Object.freeze({ libraryIds: null, allowDownloads: true, allowRemote: true }) as InviteOptions;

export const AUTH_PROVIDER = 'Jellyfin.Server.Implementations.Users.DefaultAuthenticationProvider';
export const RESET_PROVIDER = 'Jellyfin.Server.Implementations.Users.DefaultPasswordResetProvider';

/** The whole policy of the invited user: the server's own for a new user, with the invite's rights. */
export function buildInvitePolicy(existing: UserPolicy | null | undefined, options: InviteOptions): UserPolicy {
  const base: Partial<UserPolicy> = existing ?? {};
  const folders = options.libraryIds === null ? [] : [...new Set(options.libraryIds)];
  return {
    ...base,
    AuthenticationProviderId: base.AuthenticationProviderId || AUTH_PROVIDER,
    PasswordResetProviderId: base.PasswordResetProviderId || RESET_PROVIDER,
    IsAdministrator: false,
    IsDisabled: false,
    IsHidden: true,
    EnableAllFolders: options.libraryIds === null,
    EnabledFolders: folders,
    EnableContentDownloading: options.allowDownloads,
    EnableRemoteAccess: options.allowRemote,
    EnableContentDeletion: false,
    EnableRemoteControlOfOtherUsers: false,
    EnableSharedDeviceControl: false,
    EnableCollectionManagement: false,
    EnableSubtitleManagement: false,
    EnableContentDeletionFromFolders: [],
  };
}

// ---- addresses in the invite ------------------------------------------------------------------

export const LABEL_TEXT: Readonly<Record<AddressLabel, string>> = Object.freeze({
  internet: 'Internet',
  tailscale: 'Tailscale',
  vpn: 'VPN',
  home: 'Home network',
});

export interface AddressChoice extends InviteAddress {
  /** Chosen when the screen opens. */
  chosen: boolean;
}

/** Every address of the server with its label; the ones that work away from home are chosen. */
export function addressChoices(addresses: readonly ServerAddress[], markedVpn: ReadonlySet<string>): AddressChoice[] {
  return addresses.map((a) => {
    const network = addressNetwork(a.url);
    const label: AddressLabel =
      network === 'tailscale' || network === 'internet' ? network : a.kind === 'external' || markedVpn.has(a.url) ? 'vpn' : 'home';
    return { url: a.url, label, chosen: label !== 'home' };
  });
}

export function chosenAddresses(choices: readonly InviteAddress[], chosen: ReadonlySet<string>): InviteAddress[] {
  return choices.filter((c) => chosen.has(c.url)).map(({ url, label }) => ({ url, label }));
}

export function addressWarning(chosen: readonly Pick<InviteAddress, 'label'>[]): 'none' | 'home-only' | null {
  if (chosen.length === 0) return 'none';
  return chosen.every((a) => a.label === 'home') ? 'home-only' : null;
}

// ---- sent invites -----------------------------------------------------------------------------

/** What this device remembers of an invite it sent; never its password. */
export interface SentInvite {
  serverId: string;
  userId: string;
  userName: string;
  createdAt: string;
}

const isText = (v: unknown): v is string => typeof v === 'string' && v !== '';

export function readRecords(): SentInvite[] {
  const raw = readJson<unknown>(keys.invitesSent, []);
  if (!Array.isArray(raw)) return [];
  return raw
    .filter((r): r is Record<string, unknown> => typeof r === 'object' && r !== null && isText(r.serverId) && isText(r.userId))
    .map((r) => ({
      serverId: r.serverId as string,
      userId: r.userId as string,
      userName: typeof r.userName === 'string' ? r.userName : '',
      createdAt: typeof r.createdAt === 'string' ? r.createdAt : '',
    }));
}

export function writeRecords(records: readonly SentInvite[]): void {
  // Only the four fields, whatever a caller's objects hold besides.
  writeJson(
    keys.invitesSent,
    records.map(({ serverId, userId, userName, createdAt }) => ({ serverId, userId, userName, createdAt })),
  );
}

const same = (a: Pick<SentInvite, 'serverId' | 'userId'>, b: Pick<SentInvite, 'serverId' | 'userId'>) =>
  a.serverId === b.serverId && a.userId.toLowerCase() === b.userId.toLowerCase();

export function addRecord(records: readonly SentInvite[], record: SentInvite): SentInvite[] {
  return [...records.filter((r) => !same(r, record)), record];
}

export function removeRecord(records: readonly SentInvite[], ref: Pick<SentInvite, 'serverId' | 'userId'>): SentInvite[] {
  return records.filter((r) => !same(r, ref));
}

export interface ServerUser {
  Id?: string | null;
  LastLoginDate?: string | null;
  LastActivityDate?: string | null;
}

const stillPending = (record: SentInvite, users: readonly ServerUser[]) => {
  const user = users.find((u) => typeof u.Id === 'string' && u.Id.toLowerCase() === record.userId.toLowerCase());
  return user !== undefined && !user.LastLoginDate && !user.LastActivityDate;
};

/** This server's invites whose user exists and never signed in, newest first. */
export function pendingInvites(records: readonly SentInvite[], serverId: string, users: readonly ServerUser[]): SentInvite[] {
  return records
    .filter((r) => r.serverId === serverId && stillPending(r, users))
    .sort((a, b) => (a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0));
}

/** The records without this server's invites that are no longer pending. */
export function pruneRecords(records: readonly SentInvite[], serverId: string, users: readonly ServerUser[]): SentInvite[] {
  return records.filter((r) => r.serverId !== serverId || stillPending(r, users));
}
