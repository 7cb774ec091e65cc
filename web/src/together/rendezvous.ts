// The Bluetooth rendezvous: two devices that share no network use a Bluetooth LE link only to set
// up a Wi-Fi link between them. The host advertises a short info text; the guest reads it, the two
// swap X25519 public keys, and everything that matters after that (the join, the session key, the
// Wi-Fi password, the host's addresses) travels sealed with ChaCha20-Poly1305 under a key derived
// from the shared secret and the short session. Every text that arrives over the air is somebody
// else's device talking: the codecs drop whatever breaks the message rules without an answer.
//
// The machine is a pure step, (state, event) → (state, actions); `createRendezvous` holds one
// machine's state for the runner in the together service, which performs the actions.
import { chacha20poly1305 } from '@noble/ciphers/chacha.js';
import { x25519 } from '@noble/curves/ed25519.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { sha256 } from '@noble/hashes/sha2.js';
import { isIpv4 } from './codes';

export const RENDEZVOUS_VERSION = 1;
export const MAX_MESSAGE_BYTES = 4096;
export const MAX_INFO_BYTES = 200;
export const TIMERS = { answer: 15_000, approval: 120_000, wifi: 45_000, connect: 20_000 } as const;
export const NONCE_BYTES = 12;
export const TAG_BYTES = 16;
// Every device that speaks this rendezvous derives its key with the same label.
const KDF_LABEL = 'qlm-rendezvous-1';
const MAX_NAME = 100;
const MAX_REASON = 200;
const MAX_PASSWORD = 128;
const MAX_SSID_BYTES = 32;
const MAX_ADDRS = 8;

export const NO_RANDOM_32 = 'The random source did not give 32 bytes.';
export const NO_X25519 = 'No X25519 implementation.';

export type Platform = 'android' | 'apple';
export type Random = (count: number) => Uint8Array;

export interface Caps {
  platform: Platform;
  canHotspot: boolean;
  canJoinWifi: boolean;
}

export interface SelfFacts extends Caps {
  name: string;
  memberId?: string;
}

export interface PeerFacts extends Caps {
  name: string | null;
  memberId: string | null;
}

export interface KeyPair {
  priv: Uint8Array;
  /** base64url, 43 characters */
  pub: string;
}

export type Maker = 'host' | 'guest';

// ---- Bytes and texts -----------------------------------------------------------------------------

const B64 = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const B64_INDEX = new Map(Array.from(B64, (c, i) => [c, i]));

/** base64url without padding. */
export function toBase64Url(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    const left = bytes.length - i;
    out += B64[(n >> 18) & 63] + B64[(n >> 12) & 63];
    if (left > 1) out += B64[(n >> 6) & 63];
    if (left > 2) out += B64[n & 63];
  }
  return out;
}

/** The bytes of a strict base64url text, or null: no padding, no stray character, no stray bits. */
export function fromBase64Url(text: string): Uint8Array | null {
  if (text.length % 4 === 1) return null;
  const out = new Uint8Array(Math.floor((text.length * 3) / 4));
  let bits = 0;
  let acc = 0;
  let at = 0;
  for (const c of text) {
    const v = B64_INDEX.get(c);
    if (v === undefined) return null;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[at++] = (acc >> bits) & 0xff;
    }
    acc &= (1 << bits) - 1;
  }
  return acc === 0 ? out : null;
}

const utf8 = (text: string): Uint8Array => new TextEncoder().encode(text);
const byteSize = (text: string): number => utf8(text).length;

/** Strict UTF-8: overlong forms, surrogates and values past U+10FFFF give null. */
function strictUtf8(bytes: Uint8Array): string | null {
  try {
    return new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
  } catch {
    return null;
  }
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const isShortSession = (v: unknown): v is string => typeof v === 'string' && /^[0-9a-f]{8}$/.test(v);
const isSessionKey = (v: unknown): v is string => typeof v === 'string' && /^[0-9a-f]{20}$/.test(v);
const textOf = (v: unknown, max: number): v is string => typeof v === 'string' && v.length <= max;
const fitsText = (text: string, max: number) => text.length <= max && byteSize(text) <= max;
/** The first `max` characters, never half of a surrogate pair. */
function cut(text: string, max: number): string {
  if (text.length <= max) return text;
  let out = '';
  for (const ch of text) {
    if (out.length + ch.length > max) break;
    out += ch;
  }
  return out;
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

// Strict dotted IPv4: each part 0, or 1 to 3 digits without a leading zero, at most 255.

// ---- Cryptography --------------------------------------------------------------------------------

export function generateKeyPair(random: Random): KeyPair {
  const priv = random(32);
  if (!(priv instanceof Uint8Array) || priv.length !== 32) throw new Error(NO_RANDOM_32);
  let pub: Uint8Array | null = null;
  try {
    pub = x25519.getPublicKey(priv);
  } catch {
    pub = null;
  }
  if (pub === null || pub.length !== 32) throw new Error(NO_X25519);
  return { priv, pub: toBase64Url(pub) };
}

const isPub = (v: unknown): v is string => typeof v === 'string' && v.length === 43 && fromBase64Url(v)?.length === 32;

/** The box key of this pair of devices in this session, or null. */
export function deriveKey(priv: Uint8Array, peerPub: string, shortSession: string): Uint8Array | null {
  const pub = isPub(peerPub) ? fromBase64Url(peerPub) : null;
  if (pub === null || priv.length !== 32) return null;
  let secret: Uint8Array;
  try {
    secret = x25519.getSharedSecret(priv, pub);
  } catch {
    // The library refuses low-order points, whose secret would be known to anyone.
    return null;
  }
  if (secret.every((b) => b === 0)) return null;
  return hkdf(sha256, secret, utf8(shortSession), utf8(KDF_LABEL), 32);
}

/** The box text of a sealed value, or the empty text when it cannot be sealed. */
export function seal(key: Uint8Array, value: unknown, random: Random): string {
  try {
    const nonce = random(NONCE_BYTES);
    if (!(nonce instanceof Uint8Array) || nonce.length !== NONCE_BYTES) return '';
    const sealed = chacha20poly1305(key, nonce).encrypt(utf8(JSON.stringify(value)));
    const whole = new Uint8Array(NONCE_BYTES + sealed.length);
    whole.set(nonce);
    whole.set(sealed, NONCE_BYTES);
    return toBase64Url(whole);
  } catch {
    return '';
  }
}

/** The value inside a box, or undefined for a box that does not open under this key. */
export function open(key: Uint8Array, box: string): unknown {
  const bytes = fromBase64Url(box);
  if (bytes === null || bytes.length < NONCE_BYTES + TAG_BYTES) return undefined;
  let plain: Uint8Array;
  try {
    plain = chacha20poly1305(key, bytes.subarray(0, NONCE_BYTES)).decrypt(bytes.subarray(NONCE_BYTES));
  } catch {
    return undefined;
  }
  const text = strictUtf8(plain);
  return text === null ? undefined : parseJson(text);
}

// ---- The info text -------------------------------------------------------------------------------

export interface InfoFacts extends Caps {
  /** The short session: 8 lower-case hexadecimal characters. */
  session: string;
  host: string;
  title: string;
  kind: 'audio' | 'video';
}

export interface Info extends InfoFacts {
  v: 1;
}

/** Bytes a character takes inside a JSON string: its escape, or its UTF-8 form. */
const escapedSize = (ch: string): number => byteSize(JSON.stringify(ch).slice(1, -1));

function fitEscaped(text: string, budget: number): string {
  let out = '';
  let used = 0;
  for (const ch of text) {
    const n = escapedSize(ch);
    if (used + n > budget) break;
    used += n;
    out += ch;
  }
  return out;
}

const escapedSizeOf = (text: string): number => byteSize(JSON.stringify(text)) - 2;

export function encodeInfo(facts: InfoFacts): string {
  const json = (h: string, n: string) =>
    JSON.stringify({ v: RENDEZVOUS_VERSION, s: facts.session, h, n, k: facts.kind === 'audio' ? 'a' : 'v', p: facts.platform === 'android' ? 'd' : 'a', c: (facts.canHotspot ? 1 : 0) | (facts.canJoinWifi ? 2 : 0) });
  const room = Math.max(0, MAX_INFO_BYTES - byteSize(json('', '')));
  const title = fitEscaped(facts.title, Math.max(0, room - escapedSizeOf(facts.host)));
  const host = fitEscaped(facts.host, Math.max(0, room - escapedSizeOf(title)));
  return json(host, title);
}

export function decodeInfo(text: unknown): Info | undefined {
  if (typeof text !== 'string' || !fitsText(text, MAX_INFO_BYTES)) return undefined;
  const o = parseJson(text);
  if (!isObject(o) || o.v !== RENDEZVOUS_VERSION || !isShortSession(o.s) || typeof o.h !== 'string' || typeof o.n !== 'string') return undefined;
  if ((o.k !== 'a' && o.k !== 'v') || (o.p !== 'd' && o.p !== 'a') || !Number.isInteger(o.c) || (o.c as number) < 0 || (o.c as number) > 3) return undefined;
  const c = o.c as number;
  return { v: 1, session: o.s, host: o.h, title: o.n, kind: o.k === 'a' ? 'audio' : 'video', platform: o.p === 'd' ? 'android' : 'apple', canHotspot: (c & 1) !== 0, canJoinWifi: (c & 2) !== 0 };
}

// ---- Messages ------------------------------------------------------------------------------------

export interface Hello extends Caps {
  t: 'hello';
  pub: string;
  name?: string;
  memberId?: string;
  session?: string;
}

export type RendezvousMessage = Hello | { t: 'join' | 'accept' | 'wifi' | 'addr'; box: string } | { t: 'decline' | 'error'; reason: string };

export interface JoinBody {
  t: 'join';
  name: string;
  have: boolean;
}
export interface AcceptBody {
  t: 'accept';
  rejoinKey: string;
  maker: Maker;
}
export interface WifiBody {
  t: 'wifi';
  ssid: string;
  password: string;
}
export interface AddrBody {
  t: 'addr';
  addrs: string[];
  port: number;
}
export type SealedBody = JoinBody | AcceptBody | WifiBody | AddrBody;

export function encodeRendezvous(message: RendezvousMessage): string {
  return JSON.stringify({ v: RENDEZVOUS_VERSION, ...message });
}

export function decodeRendezvous(text: unknown): RendezvousMessage | undefined {
  if (typeof text !== 'string' || !fitsText(text, MAX_MESSAGE_BYTES)) return undefined;
  const o = parseJson(text);
  if (!isObject(o) || o.v !== RENDEZVOUS_VERSION) return undefined;
  switch (o.t) {
    case 'hello': {
      if (!isPub(o.pub) || (o.platform !== 'apple' && o.platform !== 'android') || typeof o.canHotspot !== 'boolean' || typeof o.canJoinWifi !== 'boolean') return undefined;
      if ((o.name !== undefined && !textOf(o.name, MAX_NAME)) || (o.memberId !== undefined && !textOf(o.memberId, MAX_NAME)) || (o.session !== undefined && !isShortSession(o.session))) return undefined;
      const hello: Hello = { t: 'hello', pub: o.pub, platform: o.platform, canHotspot: o.canHotspot, canJoinWifi: o.canJoinWifi };
      if (o.name !== undefined) hello.name = o.name;
      if (o.memberId !== undefined) hello.memberId = o.memberId;
      if (o.session !== undefined) hello.session = o.session;
      return hello;
    }
    case 'join':
    case 'accept':
    case 'wifi':
    case 'addr':
      return typeof o.box === 'string' && o.box.length > 0 && o.box.length <= MAX_MESSAGE_BYTES ? { t: o.t, box: o.box } : undefined;
    case 'decline':
    case 'error':
      return textOf(o.reason, MAX_REASON) ? { t: o.t, reason: o.reason } : undefined;
    default:
      return undefined;
  }
}

const isWifiBody = (ssid: unknown, password: unknown): boolean => typeof ssid === 'string' && ssid.length >= 1 && byteSize(ssid) <= MAX_SSID_BYTES && textOf(password, MAX_PASSWORD);
const isPort = (v: unknown): v is number => Number.isInteger(v) && (v as number) >= 1 && (v as number) <= 65535;
const isAddrs = (v: unknown): v is string[] => Array.isArray(v) && v.length >= 1 && v.length <= MAX_ADDRS && v.every((a) => typeof a === 'string' && isIpv4(a));

/** The checked body of a box of type `t`, or undefined. */
export function openBody<T extends SealedBody['t']>(key: Uint8Array, box: string, t: T): Extract<SealedBody, { t: T }> | undefined {
  const o = open(key, box);
  if (!isObject(o) || o.t !== t) return undefined;
  const ok =
    (t === 'join' && textOf(o.name, MAX_NAME) && typeof o.have === 'boolean') ||
    (t === 'accept' && isSessionKey(o.rejoinKey) && (o.maker === 'host' || o.maker === 'guest')) ||
    (t === 'wifi' && isWifiBody(o.ssid, o.password)) ||
    (t === 'addr' && isAddrs(o.addrs) && isPort(o.port));
  return ok ? (o as unknown as Extract<SealedBody, { t: T }>) : undefined;
}

/** Which side makes the hotspot: only an Android device can, and the other must join it. */
export function chooseMaker(host: Caps, guest: Caps): Maker | null {
  if (host.platform === 'android' && host.canHotspot && guest.canJoinWifi) return 'host';
  if (guest.platform === 'android' && guest.canHotspot && host.canJoinWifi) return 'guest';
  return null;
}

// ---- The machine ---------------------------------------------------------------------------------

export type RendezvousStateName =
  | 'idle'
  | 'waiting-hello'
  | 'waiting-join'
  | 'approving'
  | 'waiting-approval'
  | 'making-wifi'
  | 'waiting-wifi'
  | 'joining-wifi'
  | 'waiting-addr'
  | 'sharing-addr'
  | 'connecting'
  | 'waiting-guest'
  | 'done'
  | 'failed';

export type FailReason = 'needs-wifi' | 'declined' | 'hotspot' | 'wifi' | 'connect' | 'timeout' | 'link-lost' | 'cancelled' | 'protocol' | 'setup' | 'peer-error';

const PEER_REASONS = new Set(['needs-wifi', 'hotspot', 'wifi', 'connect', 'timeout', 'cancelled', 'protocol', 'setup']);

export interface Failure {
  reason: FailReason;
  message: string;
}

export type RendezvousAction =
  | { type: 'send'; text: string }
  | { type: 'progress'; text: string }
  | { type: 'setTimer'; ms: number }
  | { type: 'askApproval'; name: string; have: boolean }
  | { type: 'startHotspot' }
  | { type: 'joinWifi'; ssid: string; password: string }
  | { type: 'needAddresses' }
  | { type: 'connect'; addrs: string[]; port: number; rejoinKey: string }
  | { type: 'done' }
  | { type: 'fail'; reason: FailReason; message: string };

export type RendezvousEvent =
  | { type: 'MESSAGE'; text: string }
  | { type: 'TIMEOUT' }
  | { type: 'LINK_LOST' }
  | { type: 'CANCEL' }
  | { type: 'APPROVE' }
  | { type: 'DECLINE'; reason?: string }
  | { type: 'HOTSPOT_READY'; ssid: string; password: string }
  | { type: 'HOTSPOT_FAILED'; message?: string }
  | { type: 'WIFI_JOINED' }
  | { type: 'WIFI_FAILED'; message?: string }
  | { type: 'ADDRESSES'; addrs: string[]; port: number }
  | { type: 'CONNECTED' }
  | { type: 'CONNECT_FAILED' };

export interface RendezvousConfig {
  role: 'host' | 'guest';
  self: SelfFacts;
  /** The short session: the host's own, or the one the guest read from the host's info. */
  session: string;
  /** Guest: the host's name as its info gave it. */
  hostName?: string;
  /** Guest: this device holds the session's item. */
  have?: boolean;
  /** Host: the session key a guest joins with. */
  rejoinKey?: string;
  keyPair: KeyPair;
  random: Random;
}

export interface RendezvousState {
  name: RendezvousStateName;
  peer: PeerFacts | null;
  maker: Maker | null;
  sessionKey: string | null;
  key: Uint8Array | null;
  ssid: string | null;
  wifiReady: boolean;
  addresses: { addrs: string[]; port: number } | null;
  addrTaken: boolean;
  failure: Failure | null;
  lastProgress: string | null;
}

export const initialRendezvous: RendezvousState = {
  name: 'idle',
  peer: null,
  maker: null,
  sessionKey: null,
  key: null,
  ssid: null,
  wifiReady: false,
  addresses: null,
  addrTaken: false,
  failure: null,
  lastProgress: null,
};

export interface Step {
  state: RendezvousState;
  actions: RendezvousAction[];
}

function peerLabel(c: RendezvousConfig, s: RendezvousState): string {
  if (c.role === 'guest') return c.hostName || s.peer?.name || 'the host';
  return s.peer?.name || 'the guest';
}

/** The text a failure shows: `fromPeer` when the other side gave the reason. */
export function failureMessage(c: RendezvousConfig, s: RendezvousState, reason: FailReason, fromPeer: boolean): string {
  const peer = peerLabel(c, s);
  switch (reason) {
    case 'needs-wifi':
      return 'These devices cannot make a Wi-Fi link. Connect both devices to the same Wi-Fi network.';
    case 'declined':
      return c.role === 'guest' ? `${peer} did not let you in.` : `You did not let ${peer} in.`;
    case 'hotspot':
      return fromPeer ? `${peer}'s phone cannot make a Wi-Fi link.` : 'This computer cannot make a Wi-Fi link.';
    case 'wifi':
      return fromPeer ? `${peer} cannot join the Wi-Fi.` : s.ssid ? `This device cannot join the Wi-Fi “${s.ssid}”.` : 'This device cannot join the Wi-Fi.';
    case 'connect':
      return fromPeer ? `${peer} cannot connect.` : `Cannot connect to ${peer}.`;
    case 'timeout':
      return fromPeer ? `${peer} stopped because this device did not answer in time.` : `${peer} does not answer.`;
    case 'link-lost':
      return `The Bluetooth link to ${peer} is lost.`;
    case 'cancelled':
      return fromPeer ? `${peer} stopped.` : 'Stopped.';
    case 'protocol':
      return fromPeer ? `${peer} cannot read the messages of this device.` : `${peer} sent a message that is not correct.`;
    case 'setup':
      return 'The Bluetooth link is not set up correctly.';
    default:
      return `${peer} stopped.`;
  }
}

const FINAL = new Set<RendezvousStateName>(['done', 'failed']);
const ADDR_STATES = new Set<RendezvousStateName>(['waiting-wifi', 'joining-wifi', 'making-wifi', 'waiting-addr']);

/** One step of the machine. Pure, but for the random bytes of the boxes it seals. */
export function stepRendezvous(c: RendezvousConfig, s0: RendezvousState, event: RendezvousEvent | 'START'): Step {
  let s = s0;
  const actions: RendezvousAction[] = [];
  const same = (): Step => ({ state: s0, actions: [] });
  const put = (changes: Partial<RendezvousState>) => {
    s = { ...s, ...changes };
  };
  const progress = (text: string) => {
    if (s.lastProgress === text) return;
    put({ lastProgress: text });
    actions.push({ type: 'progress', text });
  };
  const timer = (ms: number) => actions.push({ type: 'setTimer', ms });
  // The Wi-Fi step after an accept: this device makes the link, or waits for the peer's phone to.
  const wifiStep = (weMake: boolean, waitMs: number) => {
    if (weMake) {
      put({ name: 'making-wifi' });
      progress('Making a Wi-Fi link…');
      timer(TIMERS.wifi);
      actions.push({ type: 'startHotspot' });
    } else {
      put({ name: 'waiting-wifi' });
      progress(`Asking ${peerLabel(c, s)}'s phone to make a Wi-Fi link…`);
      timer(waitMs);
    }
  };
  const send = (message: RendezvousMessage) => actions.push({ type: 'send', text: encodeRendezvous(message) });
  const done = (): Step => ({ state: s, actions });
  const fail = (reason: FailReason, tell: boolean, fromPeer = false): Step => {
    const message = failureMessage(c, s, reason, fromPeer);
    if (tell) send({ t: 'error', reason });
    put({ name: 'failed', failure: { reason, message } });
    actions.push({ type: 'fail', reason, message });
    return done();
  };
  /** A sealed message, or false when nothing could be sealed. */
  const sendSealed = (body: SealedBody): boolean => {
    const box = s.key === null ? '' : seal(s.key, body, c.random);
    if (box === '') return false;
    send({ t: body.t, box });
    return true;
  };
  const selfHello = (): Hello => {
    const hello: Hello = { t: 'hello', pub: c.keyPair.pub, platform: c.self.platform, canHotspot: c.self.canHotspot, canJoinWifi: c.self.canJoinWifi, name: cut(c.self.name, MAX_NAME) };
    if (c.role === 'guest' && c.self.memberId !== undefined && c.self.memberId.length <= MAX_NAME) hello.memberId = c.self.memberId;
    if (c.role === 'host') hello.session = c.session;
    return hello;
  };
  const connect = (): Step => {
    const a = s.addresses!;
    put({ name: 'connecting' });
    progress('Connecting…');
    timer(TIMERS.connect);
    actions.push({ type: 'connect', addrs: a.addrs, port: a.port, rejoinKey: s.sessionKey ?? '' });
    return done();
  };

  if (FINAL.has(s.name)) return same();
  if (event === 'START') {
    if (s.name !== 'idle') return same();
    if (c.role === 'guest') {
      if (!isShortSession(c.session)) return fail('setup', false);
      put({ name: 'waiting-hello' });
      send(selfHello());
      timer(TIMERS.answer);
      return done();
    }
    if (!isShortSession(c.session) || !isSessionKey(c.rejoinKey)) return fail('setup', false);
    put({ name: 'waiting-hello', sessionKey: c.rejoinKey });
    timer(TIMERS.answer);
    return done();
  }
  if (!isObject(event)) return same();
  if (s.name === 'idle') return event.type === 'CANCEL' ? fail('cancelled', false) : same();

  switch (event.type) {
    case 'TIMEOUT':
      return fail('timeout', true);
    case 'LINK_LOST':
      return s.name === 'connecting' || s.name === 'waiting-guest' ? same() : fail('link-lost', false);
    case 'CANCEL':
      return fail('cancelled', true);
    case 'MESSAGE':
      return message(decodeRendezvous(event.text));
    default:
      return c.role === 'guest' ? guestEvent(event) : hostEvent(event);
  }

  function message(m: RendezvousMessage | undefined): Step {
    if (m === undefined) return same();
    if (m.t === 'error') return fail((PEER_REASONS.has(m.reason) ? m.reason : 'peer-error') as FailReason, false, true);
    return c.role === 'guest' ? guestMessage(m) : hostMessage(m);
  }

  function peerOf(h: Hello): PeerFacts {
    return { name: h.name ?? null, platform: h.platform, canHotspot: h.canHotspot, canJoinWifi: h.canJoinWifi, memberId: h.memberId ?? null };
  }

  function wifiMessage(box: string): Step {
    const body = openBody(s.key!, box, 'wifi');
    if (body === undefined) return same();
    put({ name: 'joining-wifi', ssid: body.ssid });
    progress(`Joining the Wi-Fi “${body.ssid}”…`);
    timer(TIMERS.wifi);
    actions.push({ type: 'joinWifi', ssid: body.ssid, password: body.password });
    return done();
  }

  /** Sends the hotspot's details; false (and a failure) when they break the rules. */
  function shareHotspot(ssid: string, password: string): boolean {
    if (!isWifiBody(ssid, password) || !sendSealed({ t: 'wifi', ssid, password })) return false;
    put({ wifiReady: true, ssid });
    return true;
  }

  function guestMessage(m: RendezvousMessage): Step {
    switch (m.t) {
      case 'hello': {
        if (s.name !== 'waiting-hello' || m.session === undefined || m.name === undefined) return same();
        put({ peer: peerOf(m) });
        if (m.session !== c.session) return fail('protocol', true);
        const key = deriveKey(c.keyPair.priv, m.pub, m.session);
        if (key === null) return fail('protocol', true);
        put({ key });
        const maker = chooseMaker(m, c.self);
        if (maker === null) return fail('needs-wifi', true);
        put({ maker });
        if (!sendSealed({ t: 'join', name: cut(c.self.name, MAX_NAME), have: c.have ?? false })) return fail('setup', true);
        put({ name: 'waiting-approval' });
        progress(`Asking ${peerLabel(c, s)} to let you in…`);
        timer(TIMERS.approval);
        return done();
      }
      case 'accept': {
        if (s.name !== 'waiting-approval') return same();
        const body = openBody(s.key!, m.box, 'accept');
        if (body === undefined) return same();
        const able = body.maker === 'guest' ? c.self.platform === 'android' && c.self.canHotspot : c.self.canJoinWifi;
        if (!able) return fail('protocol', true);
        put({ maker: body.maker, sessionKey: body.rejoinKey });
        wifiStep(body.maker === 'guest', TIMERS.wifi);
        return done();
      }
      case 'decline':
        return s.name === 'waiting-approval' ? fail('declined', false) : same();
      case 'wifi':
        return s.name === 'waiting-wifi' ? wifiMessage(m.box) : same();
      case 'addr': {
        if (s.addrTaken || s.maker === null || !ADDR_STATES.has(s.name)) return same();
        const body = openBody(s.key!, m.box, 'addr');
        if (body === undefined) return same();
        put({ addrTaken: true, addresses: { addrs: body.addrs, port: body.port } });
        return s.wifiReady ? connect() : done();
      }
      default:
        return same();
    }
  }

  function guestEvent(e: RendezvousEvent): Step {
    switch (e.type) {
      case 'HOTSPOT_READY':
        if (s.name !== 'making-wifi') return same();
        if (!shareHotspot(e.ssid, e.password)) return fail('hotspot', true);
        if (s.addresses !== null) return connect();
        put({ name: 'waiting-addr' });
        progress(`Waiting for ${peerLabel(c, s)} to join the Wi-Fi…`);
        timer(TIMERS.wifi + TIMERS.answer);
        return done();
      case 'HOTSPOT_FAILED':
        return s.name === 'making-wifi' ? fail('hotspot', true) : same();
      case 'WIFI_JOINED':
        if (s.name !== 'joining-wifi') return same();
        put({ wifiReady: true });
        if (s.addresses !== null) return connect();
        put({ name: 'waiting-addr' });
        progress('Connecting…');
        timer(TIMERS.answer);
        return done();
      case 'WIFI_FAILED':
        return s.name === 'joining-wifi' ? fail('wifi', true) : same();
      case 'CONNECTED':
        if (s.name !== 'connecting') return same();
        put({ name: 'done' });
        progress('Connected.');
        actions.push({ type: 'done' });
        return done();
      case 'CONNECT_FAILED':
        return s.name === 'connecting' ? fail('connect', true) : same();
      default:
        return same();
    }
  }

  function hostMessage(m: RendezvousMessage): Step {
    switch (m.t) {
      case 'hello': {
        if (s.name !== 'waiting-hello' || m.name === undefined) return same();
        put({ peer: peerOf(m) });
        const key = deriveKey(c.keyPair.priv, m.pub, c.session);
        if (key === null) return fail('protocol', true);
        put({ key });
        send(selfHello());
        const maker = chooseMaker(c.self, m);
        if (maker === null) return fail('needs-wifi', false);
        put({ maker, name: 'waiting-join' });
        timer(TIMERS.answer);
        return done();
      }
      case 'join': {
        if (s.name !== 'waiting-join') return same();
        const body = openBody(s.key!, m.box, 'join');
        if (body === undefined) return same();
        const peer = { ...s.peer!, name: body.name || s.peer!.name };
        put({ peer, name: 'approving' });
        timer(TIMERS.approval);
        actions.push({ type: 'askApproval', name: peer.name ?? '', have: body.have });
        return done();
      }
      case 'wifi':
        return s.name === 'waiting-wifi' ? wifiMessage(m.box) : same();
      default:
        return same();
    }
  }

  function hostEvent(e: RendezvousEvent): Step {
    switch (e.type) {
      case 'APPROVE': {
        if (s.name !== 'approving') return same();
        if (s.maker === null) return fail('needs-wifi', true);
        if (!sendSealed({ t: 'accept', rejoinKey: s.sessionKey!, maker: s.maker })) return fail('setup', true);
        wifiStep(s.maker === 'host', TIMERS.wifi + TIMERS.answer);
        return done();
      }
      case 'DECLINE': {
        if (s.name !== 'approving') return same();
        const reason = typeof e.reason === 'string' && e.reason.length <= MAX_REASON ? e.reason : 'declined';
        send({ t: 'decline', reason });
        return fail('declined', false);
      }
      case 'HOTSPOT_READY':
        if (s.name !== 'making-wifi') return same();
        if (!shareHotspot(e.ssid, e.password)) return fail('hotspot', true);
        return sharing();
      case 'HOTSPOT_FAILED':
        return s.name === 'making-wifi' ? fail('hotspot', true) : same();
      case 'WIFI_JOINED':
        if (s.name !== 'joining-wifi') return same();
        put({ wifiReady: true });
        return sharing();
      case 'WIFI_FAILED':
        return s.name === 'joining-wifi' ? fail('wifi', true) : same();
      case 'ADDRESSES': {
        if (s.name !== 'sharing-addr') return same();
        if (!isAddrs(e.addrs) || !isPort(e.port)) return fail('setup', true);
        if (!sendSealed({ t: 'addr', addrs: e.addrs, port: e.port })) return fail('setup', true);
        put({ name: 'waiting-guest' });
        progress('Connecting…');
        timer((s.maker === 'host' ? TIMERS.wifi : TIMERS.answer) + TIMERS.connect);
        return done();
      }
      case 'CONNECTED':
        if (s.name !== 'waiting-guest') return same();
        put({ name: 'done' });
        actions.push({ type: 'done' });
        return done();
      default:
        return same();
    }
  }

  function sharing(): Step {
    put({ name: 'sharing-addr' });
    timer(TIMERS.answer);
    actions.push({ type: 'needAddresses' });
    return done();
  }
}

export interface Rendezvous {
  readonly role: 'host' | 'guest';
  readonly state: RendezvousStateName;
  readonly peer: PeerFacts | null;
  readonly maker: Maker | null;
  readonly failure: Failure | null;
  start(): RendezvousAction[];
  handle(event: RendezvousEvent): RendezvousAction[];
}

/** One rendezvous with one peer, holding the machine's state between steps. */
export function createRendezvous(config: RendezvousConfig): Rendezvous {
  let state = initialRendezvous;
  const run = (event: RendezvousEvent | 'START') => {
    const next = stepRendezvous(config, state, event);
    state = next.state;
    return next.actions;
  };
  return {
    role: config.role,
    get state() {
      return state.name;
    },
    get peer() {
      return state.peer;
    },
    get maker() {
      return state.maker;
    },
    get failure() {
      return state.failure;
    },
    start: () => run('START'),
    handle: (event) => run(event),
  };
}
