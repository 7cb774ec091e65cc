// The invite as it travels: a JSON object written as base64url text after the invite page's "#".
// Everything read here comes from outside (a link, a pasted message), so each field is checked
// before any of it is used, and a text that breaks a rule is refused whole.
import { normalizeServerUrl } from '@/api/serverUrl';
import { INVITE_SCHEME, INVITE_SITE } from './site';

export const INVITE_VERSION = 1;

export const LIMITS = Object.freeze({
  encoded: 4096,
  serverId: 64,
  serverName: 100,
  url: 512,
  addresses: 8,
  userName: 128,
  passwordMin: 12,
  passwordMax: 128,
  inviter: 100,
  extensions: 10,
});

export type AddressLabel = 'internet' | 'tailscale' | 'vpn' | 'home';

export interface InviteAddress {
  url: string;
  label: AddressLabel;
}

export interface Invite {
  serverId: string;
  serverName: string;
  addresses: InviteAddress[];
  userName: string;
  password: string;
  inviter: string;
  extensions?: string[];
}

export type InviteError = 'format' | 'version' | 'field' | 'address';
export type DecodeResult = { ok: true; invite: Invite } | { ok: false; error: InviteError };

const LETTER: Readonly<Record<AddressLabel, string>> = { internet: 'i', tailscale: 't', vpn: 'v', home: 'h' };
const LABEL_OF: Readonly<Record<string, AddressLabel>> = { i: 'internet', t: 'tailscale', v: 'vpn', h: 'home' };

// ---- base64url and strict UTF-8 ---------------------------------------------------------------

const ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const VALUE: Record<string, number> = Object.fromEntries([...ALPHABET].map((c, i) => [c, i]));

export function base64UrlEncode(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    const chars = i + 2 < bytes.length ? 4 : i + 1 < bytes.length ? 3 : 2;
    for (let k = 0; k < chars; k++) out += ALPHABET[(n >> (18 - 6 * k)) & 63];
  }
  return out;
}

/** The bytes of a base64url text without padding, or null for anything else. */
export function base64UrlDecode(text: string): Uint8Array | null {
  if (text.length % 4 === 1) return null;
  const bytes = new Uint8Array(Math.floor((text.length * 3) / 4));
  let at = 0;
  for (let i = 0; i < text.length; i += 4) {
    let n = 0;
    const chunk = text.slice(i, i + 4);
    for (let k = 0; k < 4; k++) {
      const value = k < chunk.length ? VALUE[chunk[k]] : 0;
      if (value === undefined) return null;
      n = (n << 6) | value;
    }
    const count = chunk.length - 1;
    for (let k = 0; k < count; k++) bytes[at++] = (n >> (16 - 8 * k)) & 255;
  }
  return bytes;
}

function utf8Encode(text: string): Uint8Array {
  const out: number[] = [];
  for (const ch of text) {
    const cp = ch.codePointAt(0)!;
    // A lone surrogate has no UTF-8 form; it is written as U+FFFD, as TextEncoder does.
    const c = cp >= 0xd800 && cp <= 0xdfff ? 0xfffd : cp;
    if (c < 0x80) out.push(c);
    else if (c < 0x800) out.push(0xc0 | (c >> 6), 0x80 | (c & 63));
    else if (c < 0x10000) out.push(0xe0 | (c >> 12), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
    else out.push(0xf0 | (c >> 18), 0x80 | ((c >> 12) & 63), 0x80 | ((c >> 6) & 63), 0x80 | (c & 63));
  }
  return Uint8Array.from(out);
}

/**
 * The text of UTF-8 bytes, or null unless every sequence is the one shortest form of a scalar
 * value: lead bytes 0xC2 to 0xF4, no overlong forms, no surrogates, nothing above U+10FFFF and
 * no sequence cut short.
 */
export function utf8DecodeStrict(bytes: Uint8Array): string | null {
  let out = '';
  for (let i = 0; i < bytes.length; ) {
    const b = bytes[i];
    if (b < 0x80) {
      out += String.fromCharCode(b);
      i += 1;
      continue;
    }
    let need: number;
    let cp: number;
    let min: number;
    if (b >= 0xc2 && b <= 0xdf) [need, cp, min] = [1, b & 0x1f, 0x80];
    else if (b >= 0xe0 && b <= 0xef) [need, cp, min] = [2, b & 0x0f, 0x800];
    else if (b >= 0xf0 && b <= 0xf4) [need, cp, min] = [3, b & 0x07, 0x10000];
    else return null;
    for (let k = 1; k <= need; k++) {
      const next = bytes[i + k];
      if (next === undefined || (next & 0xc0) !== 0x80) return null;
      cp = (cp << 6) | (next & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return null;
    out += String.fromCodePoint(cp);
    i += need + 1;
  }
  return out;
}

// ---- reading ----------------------------------------------------------------------------------

const CONTROL = /[\u0000-\u001f\u007f]/;
const length = (text: string) => [...text].length;

/** A text within its length that holds no control character. */
const isText = (value: unknown, min: number, max: number): value is string =>
  typeof value === 'string' && !CONTROL.test(value) && length(value) >= min && length(value) <= max;

/** A server address from an invite in its normal form, or null unless it is a plain http(s) URL. */
export function safeServerUrl(value: unknown): string | null {
  if (typeof value !== 'string' || value.length > LIMITS.url || CONTROL.test(value) || /\s/.test(value)) return null;
  if (!/^https?:\/\//i.test(value)) return null;
  // A user part would let a link show one host and reach another.
  if (/^https?:\/\/[^/?#]*@/i.test(value)) return null;
  return normalizeServerUrl(value);
}

/** An extension manifest address: http(s), a host without blanks, "?", "#" or "@", and a plain path. */
function isManifestUrl(value: unknown): value is string {
  if (typeof value !== 'string' || value.length > LIMITS.url || CONTROL.test(value)) return false;
  const m = /^https?:\/\/([^/]*)(.*)$/is.exec(value);
  if (!m || m[1] === '' || /[\s?#@]/.test(m[1])) return false;
  return m[2] === '' || (m[2].startsWith('/') && !/\s/.test(m[2]));
}

/** The invite a decoded JSON value holds, by the reading rules of each field. */
export function validateWire(value: unknown): DecodeResult {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { ok: false, error: 'format' };
  const wire = value as Record<string, unknown>;
  if (wire.v !== INVITE_VERSION) return { ok: false, error: 'version' };
  const field = { ok: false, error: 'field' } as const;
  if (!isText(wire.sid, 1, LIMITS.serverId) || !/^[0-9a-f-]+$/i.test(wire.sid)) return field;
  if (!isText(wire.sn, 1, LIMITS.serverName)) return field;
  if (!isText(wire.u, 1, LIMITS.userName)) return field;
  if (!isText(wire.p, LIMITS.passwordMin, LIMITS.passwordMax)) return field;
  if (!isText(wire.by, 0, LIMITS.inviter)) return field;

  const address = { ok: false, error: 'address' } as const;
  if (!Array.isArray(wire.a) || wire.a.length < 1 || wire.a.length > LIMITS.addresses) return address;
  const addresses: InviteAddress[] = [];
  for (const pair of wire.a) {
    if (!Array.isArray(pair) || pair.length !== 2 || typeof pair[1] !== 'string') return address;
    const url = safeServerUrl(pair[0]);
    const label = Object.hasOwn(LABEL_OF, pair[1]) ? LABEL_OF[pair[1]] : undefined;
    if (url === null || label === undefined) return address;
    if (!addresses.some((a) => a.url === url)) addresses.push({ url, label });
  }

  const invite: Invite = { serverId: wire.sid, serverName: wire.sn, addresses, userName: wire.u, password: wire.p, inviter: wire.by };
  if (wire.x !== undefined) {
    if (!Array.isArray(wire.x) || wire.x.length > LIMITS.extensions || !wire.x.every(isManifestUrl)) return field;
    const extensions = [...new Set(wire.x as string[])];
    if (extensions.length > 0) invite.extensions = extensions;
  }
  return { ok: true, invite };
}

export function decodeInvite(text: string): DecodeResult {
  const format = { ok: false, error: 'format' } as const;
  if (typeof text !== 'string' || text.length > LIMITS.encoded || !/^[A-Za-z0-9_-]*$/.test(text)) return format;
  const bytes = base64UrlDecode(text);
  const json = bytes === null ? null : utf8DecodeStrict(bytes);
  if (json === null) return format;
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch {
    return format;
  }
  return validateWire(value);
}

// ---- writing ----------------------------------------------------------------------------------

export function encodeInvite(invite: Invite): string {
  // The keys in this order, so that equal invites give equal links.
  const wire: Record<string, unknown> = {
    v: INVITE_VERSION,
    sid: invite.serverId,
    sn: invite.serverName,
    a: invite.addresses.map((a) => [a.url, LETTER[a.label]]),
    u: invite.userName,
    p: invite.password,
    by: invite.inviter,
  };
  const extensions = invite.extensions?.slice(0, LIMITS.extensions) ?? [];
  if (extensions.length > 0) wire.x = extensions;
  return base64UrlEncode(utf8Encode(JSON.stringify(wire)));
}

export function inviteLink(invite: Invite): string {
  return `${INVITE_SITE}#${encodeInvite(invite)}`;
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const LINK = new RegExp(`(?:${escape(INVITE_SITE)}(?:#|/#)|${escape(INVITE_SCHEME)}(?:#|/#|/))([A-Za-z0-9_-]+)`, 'i');

/** The invite payload inside any text that holds an invite link, or null. */
export function payloadFromText(text: string): string | null {
  return LINK.exec(text)?.[1] ?? null;
}

export function inviteMessage({ inviter, serverName }: { inviter: string; serverName: string }, link: string): string {
  const who = inviter.trim() === '' ? 'Someone' : inviter.trim();
  return `${who} invited you to watch on ${serverName}. Open this link to join: ${link}`;
}

export function inviteErrorText(error: InviteError): string {
  if (error === 'version') return 'This invite is from a newer version of Quillmar. Update the app, then open the link again.';
  if (error === 'address') return 'The server address in this invite is not correct. Ask for a new invite.';
  return 'This invite link is not complete. Copy the full link and try again.';
}

// ---- addresses --------------------------------------------------------------------------------

export const kindForLabel = (label: AddressLabel | string): 'internal' | 'external' => (label === 'home' ? 'internal' : 'external');

/** The invite's addresses as the account list keeps them. */
export function savedAddresses(invite: Pick<Invite, 'addresses'>): { url: string; kind: 'internal' | 'external' }[] {
  return invite.addresses.map((a) => ({ url: a.url, kind: kindForLabel(a.label) }));
}

/** The tunnel a person must open before any of these addresses can answer, or null. */
export function needsTunnel(addresses: readonly Pick<InviteAddress, 'label'>[]): 'tailscale' | 'vpn' | null {
  if (addresses.length === 0 || addresses.some((a) => a.label === 'internet' || a.label === 'home')) return null;
  return addresses.every((a) => a.label === 'tailscale') ? 'tailscale' : 'vpn';
}
