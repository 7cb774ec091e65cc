// Join links, short codes and Wi-Fi codes: how a guest reaches a host whose adverts it cannot see
// (networks that keep devices apart). A link carries up to four of the host's IPv4 addresses, the
// session port, a short session tag and the host's code key; a short code carries one address,
// the port and the key's first four bytes, with a check symbol against typing mistakes. Both come
// from outside (typed, scanned, a link from anywhere), so the parsers take only the strict forms
// and answer null for anything else.

export const JOIN_VERSION = 1;
export const MAX_NAME = 30;
export const MAX_LINK = 300;
export const MAX_INPUT = 512;
export const MAX_ADDRS = 4;
const MAX_CODE_INPUT = 64;

/** Crockford's base32: no I, L, O or U, which read like other symbols. */
export const CODE_ALPHABET = '0123456789ABCDEFGHJKMNPQRSTVWXYZ';

export interface JoinPayload {
  v: 1;
  addrs: string[];
  port: number;
  session: string;
  key: string;
  name?: string | null;
}

export interface ShortCode {
  addr: string;
  port: number;
  keyPrefix: string;
}

export interface LocalAddress {
  name: string;
  address: string;
  kind: string;
}

const LINK_HEAD = 'quillmar://join?';
const OCTET = '(?:25[0-5]|2[0-4]\\d|1\\d\\d|[1-9]\\d|\\d)';
const IPV4 = new RegExp(`^${OCTET}(?:\\.${OCTET}){3}$`);
const HEX8 = /^[0-9a-f]{8}$/;
const HEX20 = /^[0-9a-f]{20}$/;
const PORT = /^[1-9]\d{0,4}$/;

/** A strict dotted IPv4 address: four parts of 0 to 255 without leading zeros. */
export const isIpv4 = (text: string): boolean => IPV4.test(text);

/**
 * An address on a local network: private (RFC 1918), link-local or the carrier-grade shared
 * range that some hotspots hand out. A link from anywhere must not make this device open a
 * connection to the internet or to itself.
 */
export function isLocalIpv4(text: string): boolean {
  if (!isIpv4(text)) return false;
  const [a, b] = text.split('.').map(Number);
  return a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254) || (a === 100 && b >= 64 && b <= 127);
}

/** The first 8 characters of a session id without its dashes, lower case. */
export const shortSession = (sessionId: string): string => sessionId.replace(/-/g, '').slice(0, 8).toLowerCase();

const codePoints = (text: string): string[] => Array.from(text);

const validPort = (port: unknown): port is number => typeof port === 'number' && Number.isInteger(port) && port >= 1 && port <= 65535;

function validPayload(p: JoinPayload): boolean {
  return (
    p.v === JOIN_VERSION &&
    Array.isArray(p.addrs) &&
    p.addrs.length >= 1 &&
    p.addrs.length <= MAX_ADDRS &&
    p.addrs.every((a) => typeof a === 'string' && isIpv4(a)) &&
    validPort(p.port) &&
    typeof p.session === 'string' &&
    HEX8.test(p.session) &&
    typeof p.key === 'string' &&
    HEX20.test(p.key)
  );
}

export function joinLink(p: JoinPayload): string {
  if (!validPayload(p)) throw new Error('joinLink: invalid payload');
  const base = `${LINK_HEAD}v=${JOIN_VERSION}&a=${p.addrs.join(',')}&p=${p.port}&s=${p.session}&k=${p.key}`;
  let name = codePoints((p.name ?? '').trim()).slice(0, MAX_NAME);
  while (name.length > 0) {
    const link = `${base}&n=${encodeURIComponent(name.join(''))}`;
    if (link.length <= MAX_LINK) return link;
    name = name.slice(0, -1);
  }
  return base;
}

function decodeValue(raw: string): string | null {
  try {
    return decodeURIComponent(raw.replace(/\+/g, ' '));
  } catch {
    return null;
  }
}

export function parseJoinLink(text: unknown): JoinPayload | null {
  if (typeof text !== 'string' || text.length > MAX_INPUT) return null;
  const t = text.trim();
  const head = /^quillmar:\/\/\/?join\?/i.exec(t);
  if (head === null) return null;
  const rest = t.slice(head[0].length);
  const hash = rest.indexOf('#');
  const query = hash < 0 ? rest : rest.slice(0, hash);
  const values = new Map<string, string>();
  for (const part of query.split('&')) {
    if (part === '') continue;
    const eq = part.indexOf('=');
    if (eq <= 0) return null;
    const name = part.slice(0, eq);
    const value = decodeValue(part.slice(eq + 1));
    if (value === null || values.has(name)) return null;
    values.set(name, value);
  }
  if (values.get('v') !== '1') return null;
  const a = values.get('a');
  if (a === undefined) return null;
  const addrs = a.split(',');
  if (addrs.length > MAX_ADDRS || !addrs.every(isIpv4)) return null;
  const p = values.get('p') ?? '';
  if (!PORT.test(p) || Number(p) > 65535) return null;
  const session = values.get('s') ?? '';
  const key = values.get('k') ?? '';
  if (!HEX8.test(session) || !HEX20.test(key)) return null;
  const n = values.get('n');
  if (n !== undefined && codePoints(n).length > MAX_NAME) return null;
  return { v: 1, addrs, port: Number(p), session, key, name: n ? n : null };
}

const checkSymbol = (values: readonly number[]): number => values.reduce((sum, v, i) => sum + (2 * i + 1) * v, 0) % 32;

export function shortCode(p: JoinPayload): string {
  if (!validPayload(p)) throw new Error('shortCode: invalid payload');
  const bytes = [...p.addrs[0].split('.').map(Number), p.port >> 8, p.port & 0xff];
  for (let i = 0; i < 8; i += 2) bytes.push(parseInt(p.key.slice(i, i + 2), 16));
  let bits = 0n;
  for (const b of bytes) bits = (bits << 8n) | BigInt(b);
  const values: number[] = [];
  for (let i = 15; i >= 0; i--) values.push(Number((bits >> BigInt(i * 5)) & 31n));
  const symbols = values.map((v) => CODE_ALPHABET[v]).join('');
  return `${symbols.slice(0, 4)}-${symbols.slice(4, 8)}-${symbols.slice(8, 12)}-${symbols.slice(12, 16)}-${CODE_ALPHABET[checkSymbol(values)]}`;
}

export function parseShortCode(text: unknown): ShortCode | null {
  if (typeof text !== 'string' || text.length > MAX_CODE_INPUT) return null;
  const t = text.toUpperCase().replace(/[\s-]/g, '').replace(/[IL]/g, '1').replace(/O/g, '0');
  if (t.length !== 17) return null;
  const values = Array.from(t, (ch) => CODE_ALPHABET.indexOf(ch));
  if (values.some((v) => v < 0)) return null;
  const data = values.slice(0, 16);
  if (values[16] !== checkSymbol(data)) return null;
  let bits = 0n;
  for (const v of data) bits = (bits << 5n) | BigInt(v);
  const bytes = Array.from({ length: 10 }, (_, i) => Number((bits >> BigInt((9 - i) * 8)) & 0xffn));
  const port = (bytes[4] << 8) | bytes[5];
  if (port === 0) return null;
  return {
    addr: bytes.slice(0, 4).join('.'),
    port,
    keyPrefix: bytes
      .slice(6)
      .map((b) => b.toString(16).padStart(2, '0'))
      .join(''),
  };
}

/** The host's test of a join request's key: the whole code key, or its first 8 characters from a short code. */
export function keyMatches(presented: unknown, codeKey: unknown): boolean {
  if (typeof presented !== 'string' || typeof codeKey !== 'string' || codeKey.length !== 20) return false;
  if (presented.length !== 20 && presented.length !== 8) return false;
  // Every character is compared, so the time taken tells nothing of where a guess went wrong.
  let diff = 0;
  for (let i = 0; i < presented.length; i++) diff |= presented.charCodeAt(i) ^ codeKey.charCodeAt(i);
  return diff === 0;
}

const KIND_ORDER: Record<string, number> = { hotspot: 0, wifi: 1, ethernet: 2 };
const kindOrder = (kind: string) => KIND_ORDER[kind] ?? 3;

/** The addresses a code offers: IPv4 off the loopback, each once, the likeliest to be reached first. */
export function pickCodeAddress(list: readonly LocalAddress[]): LocalAddress[] {
  const seen = new Set<string>();
  const kept: LocalAddress[] = [];
  for (const entry of list) {
    if (typeof entry?.address !== 'string' || !isIpv4(entry.address) || entry.address.startsWith('127.') || seen.has(entry.address)) continue;
    seen.add(entry.address);
    kept.push(entry);
  }
  // Array sort is stable: within a kind the given order stays.
  return kept.sort((x, y) => kindOrder(x.kind) - kindOrder(y.kind)).slice(0, MAX_ADDRS);
}

const wifiEscape = (text: string) => text.replace(/[\\;,:"]/g, (ch) => `\\${ch}`);

/** The text a camera reads as "join this Wi-Fi". */
export function wifiQr(ssid: string, password: string | null | undefined): string {
  return password ? `WIFI:T:WPA;S:${wifiEscape(ssid)};P:${wifiEscape(password)};;` : `WIFI:T:nopass;S:${wifiEscape(ssid)};;`;
}

/** A code key from the random source: 20 lower-case hexadecimal characters. */
export function newSessionKey(random: (count: number) => ArrayLike<number>): string {
  const bytes = Array.from(random(10));
  if (bytes.length < 10) throw new Error('newSessionKey: random() gave fewer than 10 bytes');
  return bytes
    .slice(0, 10)
    .map((b) => (b & 0xff).toString(16).padStart(2, '0'))
    .join('');
}
