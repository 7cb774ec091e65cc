// Server addresses: what a saved server keeps about each of its URLs, and the pure operations
// the account record needs on them. The probing and choosing of addresses builds on these.

export type AddressKind = 'internal' | 'external';

export interface ServerAddress {
  url: string;
  kind: AddressKind;
  /** Learned from the local network rather than typed. */
  found?: boolean;
  /** Milliseconds since the epoch when the address last answered as this server. */
  lastOkAt?: number;
}

export interface WifiRule {
  enabled: boolean;
  ssids: string[];
}

export const NO_WIFI_RULE: WifiRule = Object.freeze({ enabled: false, ssids: [] }) as WifiRule;

/** The reached mark is refreshed at most this often, so storage is not rewritten on every check. */
export const REACHED_EVERY_MS = 3_600_000;

export type AddressClass = 'loopback' | 'tailscale' | 'lan' | 'public';

export function parseIPv4(text: string): number | null {
  const parts = text.split('.');
  if (parts.length !== 4) return null;
  let value = 0;
  for (const part of parts) {
    if (!/^\d{1,3}$/.test(part)) return null;
    const n = Number(part);
    if (n > 255) return null;
    value = value * 256 + n;
  }
  return value;
}

const inRange = (n: number, base: number, bits: number) => Math.floor(n / 2 ** (32 - bits)) === Math.floor(base / 2 ** (32 - bits));
const ip = (text: string) => parseIPv4(text)!;

export function isPrivateIPv4(n: number): boolean {
  return (
    inRange(n, ip('10.0.0.0'), 8) ||
    inRange(n, ip('172.16.0.0'), 12) ||
    inRange(n, ip('192.168.0.0'), 16) ||
    inRange(n, ip('169.254.0.0'), 16)
  );
}

/** The host of a URL or of a bare "host[:port][/path]" text, lower-cased, brackets and one final dot removed. */
export function hostOf(url: string): string {
  let rest = url.trim().replace(/^[a-z][a-z0-9+.-]*:\/\//i, '');
  rest = rest.split(/[/?#]/)[0];
  const at = rest.lastIndexOf('@');
  if (at >= 0) rest = rest.slice(at + 1);
  let host: string;
  if (rest.startsWith('[')) {
    const end = rest.indexOf(']');
    host = end < 0 ? rest.slice(1) : rest.slice(1, end);
  } else {
    const colons = rest.split(':').length - 1;
    // A bare IPv6 address has several colons and no port; host:port has one.
    host = colons === 1 ? rest.slice(0, rest.indexOf(':')) : rest;
  }
  host = host.toLowerCase();
  return host.endsWith('.') ? host.slice(0, -1) : host;
}

export function classifyAddress(url: string): AddressClass {
  const host = hostOf(url);
  if (host === '') return 'public';
  if (host === 'localhost' || host === '::1') return 'loopback';
  if (host.endsWith('.ts.net')) return 'tailscale';
  if (['.local', '.lan', '.home', '.internal', '.localdomain', '.home.arpa'].some((s) => host.endsWith(s))) return 'lan';
  const v4 = parseIPv4(host);
  if (v4 !== null) {
    if (inRange(v4, ip('127.0.0.0'), 8)) return 'loopback';
    if (inRange(v4, ip('100.64.0.0'), 10)) return 'tailscale';
    return isPrivateIPv4(v4) ? 'lan' : 'public';
  }
  if (host.includes(':')) {
    if (host.startsWith('fd7a:115c:a1e0:')) return 'tailscale';
    if (['fe8', 'fe9', 'fea', 'feb', 'fc', 'fd'].some((p) => host.startsWith(p))) return 'lan';
    return 'public';
  }
  return host.includes('.') ? 'public' : 'lan';
}

export function guessKind(url: string): AddressKind {
  const cls = classifyAddress(url);
  return cls === 'lan' || cls === 'loopback' ? 'internal' : 'external';
}

function comparable(url: string): string {
  const trimmed = url.trim().replace(/\/+$/, '');
  const m = /^([a-z][a-z0-9+.-]*:\/\/[^/?#]*)(.*)$/i.exec(trimmed);
  return m ? m[1].toLowerCase() + m[2] : trimmed.toLowerCase();
}

/** Equal after trimming, dropping trailing "/" and lower-casing scheme and host (the path keeps its case). */
export function sameUrl(a: string, b: string): boolean {
  return comparable(a) === comparable(b);
}

export function addAddress(addresses: readonly ServerAddress[], url: string, kind?: AddressKind | null): ServerAddress[] {
  if (addresses.some((a) => sameUrl(a.url, url))) return [...addresses];
  return [...addresses, { url, kind: kind ?? guessKind(url) }];
}

/**
 * The normal form of an http(s) address: lower-case scheme and host, no query or fragment, no
 * trailing "/" and no final "/web" or "/web/index.html" (the path of Jellyfin's own web page).
 */
export function normalizeServerUrl(text: string): string | null {
  const m = /^(https?):\/\/([^/?#]*)([^?#]*)/i.exec(text.trim());
  if (!m) return null;
  const host = m[2];
  if (host === '' || host.startsWith(':') || !/^[A-Za-z0-9.\-[\]:]+$/.test(host)) return null;
  let path = m[3].replace(/\/+$/, '');
  path = path.replace(/\/web(\/index\.html)?$/i, '').replace(/\/+$/, '');
  return `${m[1].toLowerCase()}://${host.toLowerCase()}${path}`;
}

/** The URLs to try, in order, for what the user typed as a server address. */
export function serverUrlCandidates(input: string): string[] {
  const text = input.trim();
  if (text === '' || /\s/.test(text)) return [];
  const scheme = /^([a-z][a-z0-9+.-]*):\/\//i.exec(text);
  let raw: string[];
  if (scheme) {
    const name = scheme[1].toLowerCase();
    if (name !== 'http' && name !== 'https') return [];
    raw = [text];
  } else {
    raw = [`https://${text}`, `http://${text}`];
  }
  const out: string[] = [];
  for (const candidate of raw) {
    const normal = normalizeServerUrl(candidate);
    if (normal !== null && !out.includes(normal)) out.push(normal);
  }
  return out;
}
