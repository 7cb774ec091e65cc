// Every text that devices of a together session exchange: the advert a host publishes, the link
// messages of the join handshake and the session messages once the link is up. Each message is
// one JSON text in one frame. The codec is pure: a text that is not JSON, has the wrong version,
// names an unknown type or breaks a rule of its type decodes to nothing, since a peer is somebody
// else's device and what it sends is outside input. Such a text is dropped without an answer;
// the first drop of each kind is logged.
import { positionAt, type Anchor } from './drift';

export { positionAt, type Anchor };

export const PROTOCOL_VERSION = 1;
/** Queue entries in one message. */
export const MAX_SHARED_ENTRIES = 300;
/** UTF-16 code units of the host's and the item's name in an advert. */
export const ADVERT_NAME_LIMIT = 60;
const ADVERT_ID_LIMIT = 64;
const ADVERT_SESSION_LIMIT = 36;
/** The framed socket's limit; a longer text cannot have come in one frame. */
export const MAX_FRAME_BYTES = 1_048_576;
export const DECLINED = 'The host did not let you join.';
export const NEARBY_DEVICE = 'Nearby device';

// ---- Records ------------------------------------------------------------------------------------

export interface SharedItem {
  /** The Jellyfin item id, or "queue" for an audio session without a current entry. */
  id: string;
  serverId?: string | null;
  name: string;
  type: string;
  seriesName?: string | null;
  runTimeTicks?: number | null;
  mediaSourceId?: string | null;
  container?: string | null;
  album?: string | null;
  artist?: string | null;
  /** Path on the host's shared-file server, or null when it shares none. */
  path?: string | null;
  art?: string | null;
}

export interface QueueEntry {
  key: string;
  item: SharedItem;
}

export type RepeatMode = 'off' | 'all' | 'one';

export interface SharedQueue {
  entries: QueueEntry[];
  index: number;
  shuffle: boolean;
  repeat: RepeatMode;
  longForm: boolean;
}

export interface Member {
  id: string;
  name: string;
  local: boolean;
  buffering: boolean;
  joinedAt?: number;
  canHost?: boolean;
  away?: boolean;
  maker?: boolean;
}

export interface JoinContext {
  v: 1;
  name: string;
  have: boolean;
  key?: string;
  memberId?: string;
}

export interface SharedStream {
  service: string;
  path: string;
}

export type SessionKind = 'video' | 'audio';

export type Control =
  | { action: 'play' | 'pause'; position?: number }
  | { action: 'seek'; position: number }
  | { action: 'rate'; rate: number }
  | { action: 'next' | 'previous' }
  | { action: 'jump'; key: string }
  | { action: 'shuffle'; on: boolean }
  | { action: 'repeat'; mode: RepeatMode };

export const MIN_RATE = 0.25;
export const MAX_RATE = 4;

// ---- Messages -----------------------------------------------------------------------------------

export interface Hello {
  t: 'hello';
  name: string;
  have: string[];
  memberId?: string | null;
  canHost?: boolean;
  maker?: boolean;
}

export interface Welcome {
  t: 'welcome';
  sessionId: string;
  item: SharedItem;
  stream?: SharedStream | null;
  onlyHostControls: boolean;
  anchor: Anchor;
  you?: string;
  kind?: SessionKind;
  queue?: SharedQueue;
  track?: string | null;
  key?: string | null;
  epoch?: number;
  hostId?: string | null;
}

export interface Ping {
  t: 'ping';
  id: number;
  t0: number;
}

export interface Pong {
  t: 'pong';
  id: number;
  t0: number;
  t1: number;
  t2: number;
}

export interface StateMessage {
  t: 'state';
  seq: number;
  anchor: Anchor;
  waiting: boolean;
  track?: string | null;
}

export interface QueueMessage {
  t: 'queue';
  seq: number;
  queue: SharedQueue;
}

export type ControlMessage = { t: 'control' } & Control;

export interface Buffering {
  t: 'buffering';
  buffering: boolean;
  local: boolean;
  canHost?: boolean;
}

export interface Members {
  t: 'members';
  members: Member[];
  onlyHostControls: boolean;
}

export interface Denied {
  t: 'denied';
  reason: string;
}

export interface End {
  t: 'end';
}

export interface Leave {
  t: 'leave';
}

export type SessionMessage =
  | Hello
  | Welcome
  | Ping
  | Pong
  | StateMessage
  | QueueMessage
  | ControlMessage
  | Buffering
  | Members
  | Denied
  | End
  | Leave;

export type MessageType = SessionMessage['t'];

export type LinkMessage = { l: 'join'; context: JoinContext } | { l: 'accept' } | { l: 'decline'; reason: string };

export interface Advert {
  sessionId: string;
  hostName: string;
  itemId: string;
  itemName: string;
  serverId: string | null;
  kind: SessionKind;
  epoch: number;
}

// ---- Checks -------------------------------------------------------------------------------------

type Fields = Record<string, unknown>;

const isObject = (v: unknown): v is Fields => typeof v === 'object' && v !== null && !Array.isArray(v);
const isString = (v: unknown): v is string => typeof v === 'string';
const isNonEmpty = (v: unknown): v is string => typeof v === 'string' && v !== '';
const isBool = (v: unknown): v is boolean => typeof v === 'boolean';
const isFinite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const optional = (v: unknown, test: (v: unknown) => boolean) => v === undefined || test(v);
const nullOr = (v: unknown, test: (v: unknown) => boolean) => v === undefined || v === null || test(v);
const isRepeat = (v: unknown): v is RepeatMode => v === 'off' || v === 'all' || v === 'one';

export function isAnchor(v: unknown): v is Anchor {
  return isObject(v) && isBool(v.playing) && isFinite(v.rate) && v.rate > 0 && isFinite(v.hostTime) && isFinite(v.position);
}

/** The fields every shared item needs, wherever it comes. */
const isItemCore = (v: unknown): v is Fields => isObject(v) && isNonEmpty(v.id) && isString(v.name) && isString(v.type);

function isSharedItem(v: unknown): v is SharedItem {
  return isItemCore(v) && nullOr(v.path, isString) && nullOr(v.art, isString) && nullOr(v.album, isString) && nullOr(v.artist, isString);
}

const isQueueEntry = (v: unknown): v is QueueEntry => isObject(v) && isNonEmpty(v.key) && isSharedItem(v.item);

export function isQueue(v: unknown): v is SharedQueue {
  if (!isObject(v) || !Array.isArray(v.entries) || v.entries.length > MAX_SHARED_ENTRIES) return false;
  if (!isFinite(v.index) || !isBool(v.shuffle) || !isBool(v.longForm) || !isRepeat(v.repeat)) return false;
  // An index into the entries is a whole number; a fraction would address no entry at all.
  const n = v.entries.length;
  const indexFits = n === 0 ? v.index === -1 || v.index === 0 : Number.isInteger(v.index) && v.index >= 0 && v.index < n;
  return indexFits && v.entries.every(isQueueEntry);
}

export function isMember(v: unknown): v is Member {
  return (
    isObject(v) &&
    isString(v.id) &&
    isString(v.name) &&
    isBool(v.local) &&
    isBool(v.buffering) &&
    optional(v.joinedAt, isFinite) &&
    optional(v.canHost, isBool) &&
    optional(v.away, isBool) &&
    optional(v.maker, isBool)
  );
}

export function isControl(v: Fields): boolean {
  switch (v.action) {
    case 'play':
    case 'pause':
      return optional(v.position, isFinite);
    case 'seek':
      return isFinite(v.position) && v.position >= 0;
    case 'rate':
      return isFinite(v.rate) && v.rate >= MIN_RATE && v.rate <= MAX_RATE;
    case 'next':
    case 'previous':
      return true;
    case 'jump':
      return isNonEmpty(v.key);
    case 'shuffle':
      return isBool(v.on);
    case 'repeat':
      return isRepeat(v.mode);
    default:
      return false;
  }
}

const isStream = (v: unknown) => isObject(v) && isString(v.service) && isString(v.path);

const rules: Record<MessageType, (m: Fields) => boolean> = {
  hello: (m) => isString(m.name) && Array.isArray(m.have) && m.have.every(isString) && nullOr(m.memberId, isString) && optional(m.canHost, isBool) && optional(m.maker, isBool),
  welcome: (m) =>
    isString(m.sessionId) &&
    // Stricter than the id, name and type a welcome needs: a guest streams from the item's path.
    isSharedItem(m.item) &&
    nullOr(m.stream, isStream) &&
    isBool(m.onlyHostControls) &&
    isAnchor(m.anchor) &&
    optional(m.you, isString) &&
    optional(m.kind, (k) => k === 'video' || k === 'audio') &&
    optional(m.queue, isQueue) &&
    nullOr(m.track, isString) &&
    nullOr(m.key, isString) &&
    optional(m.epoch, isFinite) &&
    nullOr(m.hostId, isString),
  ping: (m) => isFinite(m.id) && isFinite(m.t0),
  pong: (m) => isFinite(m.id) && isFinite(m.t0) && isFinite(m.t1) && isFinite(m.t2),
  state: (m) => isFinite(m.seq) && isAnchor(m.anchor) && isBool(m.waiting) && nullOr(m.track, isString),
  queue: (m) => isFinite(m.seq) && isQueue(m.queue),
  control: isControl,
  buffering: (m) => isBool(m.buffering) && isBool(m.local) && optional(m.canHost, isBool),
  members: (m) => Array.isArray(m.members) && m.members.every(isMember) && isBool(m.onlyHostControls),
  denied: (m) => isString(m.reason),
  end: () => true,
  leave: () => true,
};

// ---- Dropping -----------------------------------------------------------------------------------

export type DropHandler = (reason: string) => void;

const loggedDrops = new Set<string>();

/** One console line for the first drop of each kind in a page load; a flood repeats none. */
export const logDropOnce: DropHandler = (reason) => {
  if (loggedDrops.has(reason)) return;
  loggedDrops.add(reason);
  console.warn(`[together] dropped a message: ${reason}`);
};

function utf8Length(text: string): number {
  // Each UTF-16 unit is at most three bytes; only a text near the limit is counted exactly.
  if (text.length * 3 <= MAX_FRAME_BYTES) return text.length;
  return new TextEncoder().encode(text).length;
}

/** The JSON object of a text of either family, or the reason there is none. */
function parseEnvelope(text: unknown): Fields | string {
  if (typeof text !== 'string') return 'not a text';
  if (utf8Length(text) > MAX_FRAME_BYTES) return 'larger than a frame';
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return 'not JSON';
  }
  if (!isObject(value)) return 'not a JSON object';
  if (value.v !== PROTOCOL_VERSION) return 'another protocol version';
  return value;
}

// ---- Session messages ---------------------------------------------------------------------------

/** The text of a session message: "v" first, then its own fields, "t" first. */
export function encode(message: SessionMessage): string {
  const { t, ...fields } = message;
  return JSON.stringify({ v: PROTOCOL_VERSION, t, ...fields });
}

/**
 * The field of a message that holds the moment it was sent: the clock's samples need the time the
 * frame left, which the module stamps as it writes it; the page's own value stands where it cannot.
 */
export function sendTimeField(message: SessionMessage): 't0' | 't2' | undefined {
  if (message.t === 'ping') return 't0';
  if (message.t === 'pong') return 't2';
  return undefined;
}

/** The session message of a text, without its "v"; nothing when the text breaks a rule. */
export function decode(text: unknown, onDrop: DropHandler = logDropOnce): SessionMessage | undefined {
  const value = parseEnvelope(text);
  if (typeof value === 'string') {
    onDrop(value);
    return undefined;
  }
  const { v: _version, ...message } = value;
  const type = message.t;
  if (typeof type !== 'string') {
    onDrop('no message type');
    return undefined;
  }
  if (!Object.prototype.hasOwnProperty.call(rules, type)) {
    onDrop(`unknown message type ${JSON.stringify(type.slice(0, 32))}`);
    return undefined;
  }
  if (!rules[type as MessageType](message)) {
    onDrop(`a ${type} message that breaks its rules`);
    return undefined;
  }
  return message as unknown as SessionMessage;
}

// ---- Link messages ------------------------------------------------------------------------------

const contextFields = (context: Omit<JoinContext, 'v'> | JoinContext): Omit<JoinContext, 'v'> => {
  const out: Omit<JoinContext, 'v'> = { name: context.name, have: context.have };
  if (context.key !== undefined) out.key = context.key;
  if (context.memberId !== undefined) out.memberId = context.memberId;
  return out;
};

export function encodeLink(message: LinkMessage): string {
  switch (message.l) {
    case 'join':
      return JSON.stringify({ v: PROTOCOL_VERSION, l: 'join', ...contextFields(message.context) });
    case 'accept':
      return JSON.stringify({ v: PROTOCOL_VERSION, l: 'accept' });
    case 'decline':
      return JSON.stringify({ v: PROTOCOL_VERSION, l: 'decline', reason: message.reason });
  }
}

/** A join context rebuilt from its four fields, or nothing when one has the wrong type. */
function joinContextOf(m: Fields): JoinContext | undefined {
  if (!isString(m.name) || !isBool(m.have) || !optional(m.key, isString) || !optional(m.memberId, isString)) return undefined;
  return { v: PROTOCOL_VERSION, ...contextFields(m as unknown as JoinContext) };
}

export function decodeLink(text: unknown, onDrop: DropHandler = logDropOnce): LinkMessage | undefined {
  const value = parseEnvelope(text);
  if (typeof value === 'string') {
    onDrop(value);
    return undefined;
  }
  switch (value.l) {
    case 'join': {
      const context = joinContextOf(value);
      if (context === undefined) onDrop('a join that breaks its rules');
      return context && { l: 'join', context };
    }
    case 'accept':
      return { l: 'accept' };
    case 'decline':
      return { l: 'decline', reason: isString(value.reason) ? value.reason : DECLINED };
    default:
      onDrop(typeof value.l === 'string' ? `unknown link message ${JSON.stringify(value.l.slice(0, 32))}` : 'no link message type');
      return undefined;
  }
}

export function encodeJoinContext(context: Omit<JoinContext, 'v'> | JoinContext): string {
  return JSON.stringify({ v: PROTOCOL_VERSION, ...contextFields(context) });
}

export function decodeJoinContext(text: unknown, onDrop: DropHandler = logDropOnce): JoinContext | undefined {
  const value = parseEnvelope(text);
  if (typeof value === 'string') {
    onDrop(value);
    return undefined;
  }
  const context = joinContextOf(value);
  if (context === undefined) onDrop('a join context that breaks its rules');
  return context;
}

// ---- The advert ---------------------------------------------------------------------------------

export function encodeAdvert(advert: Omit<Advert, 'serverId' | 'epoch' | 'kind'> & Partial<Pick<Advert, 'serverId' | 'epoch' | 'kind'>>): Record<string, string> {
  const txt: Record<string, string> = {
    v: String(PROTOCOL_VERSION),
    s: advert.sessionId.slice(0, ADVERT_SESSION_LIMIT),
    h: advert.hostName.slice(0, ADVERT_NAME_LIMIT),
    i: advert.itemId.slice(0, ADVERT_ID_LIMIT),
    n: advert.itemName.slice(0, ADVERT_NAME_LIMIT),
  };
  if (advert.serverId) txt.sv = advert.serverId.slice(0, ADVERT_ID_LIMIT);
  if (advert.kind === 'audio') txt.k = 'a';
  if (advert.epoch !== undefined && advert.epoch !== 0) txt.e = String(advert.epoch);
  return txt;
}

const EPOCH_TEXT = /^\d+$/;

/** The advert in a service's TXT dictionary, or nothing when it is not a session of this version. */
export function decodeAdvert(txt: unknown): Advert | undefined {
  if (!isObject(txt) || txt.v !== String(PROTOCOL_VERSION)) return undefined;
  const text = (key: string): string | undefined => (isString(txt[key]) ? (txt[key] as string) : undefined);
  const sessionId = text('s');
  const itemId = text('i');
  if (!sessionId || !itemId) return undefined;
  const e = text('e');
  const epoch = e !== undefined && EPOCH_TEXT.test(e) && Number.isSafeInteger(Number(e)) ? Number(e) : 0;
  return {
    sessionId,
    hostName: text('h') ?? NEARBY_DEVICE,
    itemId,
    itemName: text('n') ?? '',
    serverId: text('sv') ?? null,
    kind: text('k') === 'a' ? 'audio' : 'video',
    epoch,
  };
}
