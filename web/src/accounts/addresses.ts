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

export function formatIPv4(n: number): string {
  return [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255].join('.');
}

/** A prefix length from a number, "N", "/N" or a dotted netmask with contiguous one-bits. */
export function prefixOf(value: number | string | null | undefined): number | null {
  if (typeof value === 'number') return Number.isInteger(value) && value >= 0 && value <= 32 ? value : null;
  if (typeof value !== 'string') return null;
  const text = value.trim();
  const short = /^\/?(\d{1,2})$/.exec(text);
  if (short) {
    const n = Number(short[1]);
    return n <= 32 ? n : null;
  }
  const mask = parseIPv4(text);
  if (mask === null) return null;
  let bits = 0;
  while (bits < 32 && (mask >>> (31 - bits)) & 1) bits += 1;
  return maskOf(bits) === mask ? bits : null;
}

const maskOf = (prefix: number) => (prefix === 0 ? 0 : (0xffffffff << (32 - prefix)) >>> 0);

/** The widest subnet the LAN scan covers: a /22, 1024 addresses. */
export const MIN_PREFIX = 22;

export interface Subnet {
  network: string;
  prefix: number;
  broadcast: string;
  /** Every other address of the subnet, nearest to the own address first. */
  hosts: string[];
}

export function subnetHosts(ownAddress: string, prefixOrMask: number | string): Subnet | null {
  const own = parseIPv4(ownAddress.trim());
  const given = prefixOf(prefixOrMask);
  if (own === null || given === null || given > 30 || !isPrivateIPv4(own)) return null;
  const prefix = Math.max(given, MIN_PREFIX);
  const mask = maskOf(prefix);
  const network = (own & mask) >>> 0;
  const broadcast = (network | ~mask) >>> 0;
  const hosts: string[] = [];
  for (let d = 1; own - d > network || own + d < broadcast; d += 1) {
    if (own - d > network) hosts.push(formatIPv4(own - d));
    if (own + d < broadcast) hosts.push(formatIPv4(own + d));
  }
  return { network: formatIPv4(network), prefix, broadcast: formatIPv4(broadcast), hosts };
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

export type AddressNetwork = 'home' | 'tailscale' | 'internet';

export function addressNetwork(url: string): AddressNetwork {
  const cls = classifyAddress(url);
  if (cls === 'tailscale') return 'tailscale';
  return cls === 'public' ? 'internet' : 'home';
}

/** A VPN address is reached from outside the home network, so it counts as external. */
export function guessKind(url: string): AddressKind {
  return addressNetwork(url) === 'home' ? 'internal' : 'external';
}

export function isTenNet(url: string): boolean {
  const v4 = parseIPv4(hostOf(url));
  return v4 !== null && inRange(v4, ip('10.0.0.0'), 8);
}

/** One IPv4 interface of this machine as the shell lists it. */
export interface NetInterface {
  name: string;
  address?: string | null;
  prefix?: number | string | null;
}

const VPN_NAME = /^(utun|tun|wg|ppp|ipsec|tailscale)/i;

export function hasVpnInterface(interfaces: readonly NetInterface[]): boolean {
  return interfaces.some((i) => typeof i.name === 'string' && VPN_NAME.test(i.name) && typeof i.address === 'string' && parseIPv4(i.address) !== null);
}

function comparable(url: string): string {
  const trimmed = url.trim().replace(/\/+$/, '');
  // With or without a scheme, only the part before the path is case-blind.
  const m = /^((?:[a-z][a-z0-9+.-]*:\/\/)?[^/?#]*)(.*)$/i.exec(trimmed)!;
  return m[1].toLowerCase() + m[2];
}

/** Equal after trimming, dropping trailing "/" and lower-casing scheme and host (the path keeps its case). */
export function sameUrl(a: string, b: string): boolean {
  return comparable(a) === comparable(b);
}

export function addAddress(addresses: readonly ServerAddress[], url: string, kind?: AddressKind | null): ServerAddress[] {
  if (addresses.some((a) => sameUrl(a.url, url))) return [...addresses];
  return [...addresses, { url, kind: kind ?? guessKind(url) }];
}

/** A copy with one entry moved; out-of-range or equal indexes give an unchanged copy. */
export function moveAddress(addresses: readonly ServerAddress[], from: number, to: number): ServerAddress[] {
  const out = [...addresses];
  const valid = (i: number) => Number.isInteger(i) && i >= 0 && i < out.length;
  if (!valid(from) || !valid(to) || from === to) return out;
  const [entry] = out.splice(from, 1);
  out.splice(to, 0, entry);
  return out;
}

/** An address not reached for this long may be removed from the address screen. */
export const STALE_AFTER_MS = 2_592_000_000;

export function staleSince(address: ServerAddress, now: number): number | null {
  const last = address.lastOkAt;
  return typeof last === 'number' && now - last > STALE_AFTER_MS ? last : null;
}

// Probing addresses: the result of one probe and the texts the screens show for it.

/** The time one address gets to answer; the choice of an address never waits longer. */
export const PROBE_TIMEOUT_MS = 1500;

export type ProbeFailure = 'timeout' | 'unreachable' | 'wrong-server' | 'not-jellyfin' | 'mixed-content';

export type ProbeResult = { url: string; ok: true; ms: number } | { url: string; ok: false; reason: ProbeFailure };

/** The page's own scheme is https (never so in the desktop application). */
export function pageIsHttps(): boolean {
  return (globalThis as { location?: { protocol?: string } }).location?.protocol === 'https:';
}

/** A browser refuses http requests from an https page, so such addresses are never probed there. */
export function blockedByMixedContent(url: string, pageHttps: boolean): boolean {
  return pageHttps && /^http:\/\//i.test(url);
}

const FAILURE_TEXT: Record<ProbeFailure, string> = {
  timeout: 'No answer',
  unreachable: 'Cannot connect',
  'wrong-server': 'A different server answers here',
  'not-jellyfin': 'Not a Jellyfin server',
  'mixed-content': 'Blocked: this page uses https and this address uses http',
};

export function failureText(reason: ProbeFailure): string {
  return FAILURE_TEXT[reason];
}

export const KIND_LABEL: Readonly<Record<AddressKind, string>> = Object.freeze({
  internal: 'Home network (internal)',
  external: 'Internet (external)',
});

export const MIXED_CONTENT_TEXT =
  'This page uses https, and the browser blocks http addresses (mixed content). Enter an https address of the server, or open the web app over http.';

// The Wi-Fi rule: on a listed home Wi-Fi the internal addresses are preferred.

export function cleanSsids(list: readonly string[]): string[] {
  const out: string[] = [];
  for (const raw of list) {
    const name = typeof raw === 'string' ? raw.trim() : '';
    if (name !== '' && !out.includes(name)) out.push(name);
  }
  return out;
}

export function parseSsidList(text: string): string[] {
  return cleanSsids(text.split(/,|\r\n|\r|\n/));
}

export type NetworkType = 'wifi' | 'cellular' | 'ethernet' | 'other';

export interface NetworkSnapshot {
  type: NetworkType;
  /** The Wi-Fi network's name, when the platform tells it. */
  ssid?: string | null;
}

export function wifiPreference(rule: WifiRule | null | undefined, network: NetworkSnapshot | null | undefined): AddressKind | null {
  if (!rule || !rule.enabled || !network) return null;
  const ssids = cleanSsids(rule.ssids ?? []);
  if (ssids.length === 0) return null;
  if (network.type === 'cellular') return 'external';
  if (network.type !== 'wifi') return null;
  const name = typeof network.ssid === 'string' ? network.ssid.trim() : '';
  if (name === '') return null;
  return ssids.includes(name) ? 'internal' : 'external';
}

export interface NetworkSource {
  available: boolean;
  snapshot(): Promise<NetworkSnapshot | null>;
  requestPermission(): Promise<boolean>;
}

/** Neither a browser nor the desktop page can read the Wi-Fi name, so the rule never applies here. */
export const networkSource: NetworkSource = Object.freeze({
  available: false,
  snapshot: async () => null,
  requestPermission: async () => false,
});
