import { chacha20poly1305 } from '@noble/ciphers/chacha.js';

import {
  MAX_INFO_BYTES,
  TIMERS,
  chooseMaker,
  createRendezvous,
  decodeInfo,
  decodeRendezvous,
  deriveKey,
  encodeInfo,
  encodeRendezvous,
  fromBase64Url,
  generateKeyPair,
  open,
  openBody,
  seal,
  stepRendezvous,
  initialRendezvous,
  toBase64Url,
  type Caps,
  type KeyPair,
  type Random,
  type Rendezvous,
  type RendezvousAction,
  type RendezvousConfig,
  type RendezvousEvent,
} from '@/together/rendezvous';

/** Deterministic bytes, so that a run can be repeated. */
function seeded(seed: number): Random {
  let x = seed >>> 0 || 1;
  return (n) =>
    Uint8Array.from({ length: n }, () => {
      x ^= x << 13;
      x ^= x >>> 17;
      x ^= x << 5;
      return x & 0xff;
    });
}

const hex = (h: string) => Uint8Array.from(h.match(/../g)!, (b) => parseInt(b, 16));
const utf8 = (t: string) => new TextEncoder().encode(t);
const SESSION = '1a2b3c4d';
const KEY = '0123456789abcdef0123';
const ANDROID: Caps = { platform: 'android', canHotspot: true, canJoinWifi: true };
const DESKTOP: Caps = { platform: 'apple', canHotspot: false, canJoinWifi: true };

describe('bytes and keys', () => {
  it.each([
    [[], ''],
    [[0xfb], '-w'],
    [[0xfb, 0xff], '-_8'],
    [[0, 1, 2], 'AAEC'],
  ])('base64url of %j is %s and back', (bytes, text) => {
    expect(toBase64Url(Uint8Array.from(bytes))).toBe(text);
    expect(Array.from(fromBase64Url(text)!)).toEqual(bytes);
  });

  it.each([
    ['a remainder of one', 'AAECA'],
    ['padding', 'AA=='],
    ['a character of the other alphabet', 'AA+/'],
    ['leftover bits', '-x'],
  ])('refuses %s', (_, text) => expect(fromBase64Url(text)).toBeNull());

  it('makes the public key of RFC 7748 and the same key on both sides', () => {
    const alice = generateKeyPair(() => hex('77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a'));
    expect(Array.from(fromBase64Url(alice.pub)!)).toEqual(Array.from(hex('8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a')));
    expect(alice.pub).toHaveLength(43);
    const bob = generateKeyPair(seeded(2));
    const k1 = deriveKey(alice.priv, bob.pub, SESSION)!;
    expect(k1).toHaveLength(32);
    expect(Array.from(deriveKey(bob.priv, alice.pub, SESSION)!)).toEqual(Array.from(k1));
    // The short session salts the key: another session gives another key.
    expect(Array.from(deriveKey(bob.priv, alice.pub, 'ffffffff')!)).not.toEqual(Array.from(k1));
  });

  it('refuses a random source that gives too little, and peer keys that are no keys', () => {
    expect(() => generateKeyPair(() => new Uint8Array(31))).toThrow('The random source did not give 32 bytes.');
    const me = generateKeyPair(seeded(3));
    expect(deriveKey(me.priv, toBase64Url(new Uint8Array(32)), SESSION)).toBeNull(); // all-zero secret
    expect(deriveKey(me.priv, toBase64Url(new Uint8Array(31)), SESSION)).toBeNull();
    expect(deriveKey(me.priv, 'not a key', SESSION)).toBeNull();
  });

  it('opens what it sealed, and nothing altered, short, foreign or not UTF-8 JSON', () => {
    const key = seeded(4)(32);
    const box = seal(key, { t: 'join', name: 'Ünï 🎬', have: true }, seeded(5));
    expect(open(key, box)).toEqual({ t: 'join', name: 'Ünï 🎬', have: true });
    const flipped = box.slice(0, 20) + (box[20] === 'A' ? 'B' : 'A') + box.slice(21);
    expect(open(key, flipped)).toBeUndefined();
    expect(open(seeded(6)(32), box)).toBeUndefined();
    expect(open(key, box.slice(0, 36))).toBeUndefined();
    expect(seal(key, {}, () => new Uint8Array(11))).toBe('');
    // Bodies sealed by a careless peer: a lone surrogate's bytes, an overlong slash, not JSON.
    const raw = (bytes: Uint8Array) => {
      const nonce = new Uint8Array(12);
      const c: Uint8Array = chacha20poly1305(key, nonce).encrypt(bytes);
      const whole = new Uint8Array(12 + c.length);
      whole.set(c, 12);
      return toBase64Url(whole);
    };
    expect(open(key, raw(utf8('{"t":"join"}')))).toEqual({ t: 'join' });
    expect(open(key, raw(Uint8Array.from([0x22, 0xed, 0xa0, 0x80, 0x22])))).toBeUndefined();
    expect(open(key, raw(Uint8Array.from([0x22, 0xc0, 0xaf, 0x22])))).toBeUndefined();
    expect(open(key, raw(utf8('{"t":')))).toBeUndefined();
  });
});

describe('the info text', () => {
  const facts = { session: SESSION, host: 'Ann · Laptop', title: 'Film', kind: 'video' as const, ...DESKTOP };

  it('decodes what it encodes', () => {
    const text = encodeInfo(facts);
    expect(JSON.parse(text)).toEqual({ v: 1, s: SESSION, h: 'Ann · Laptop', n: 'Film', k: 'v', p: 'a', c: 2 });
    expect(decodeInfo(text)).toEqual({ v: 1, ...facts });
  });

  it.each([
    ['a long title', 'Ann · Laptop', 'T'.repeat(400)],
    ['a title of multi-byte characters', 'Ann', '日本語の題名'.repeat(30)],
    ['a title of escapes', 'Ann', '"\\\n'.repeat(100)],
    ['a long host name', 'H'.repeat(300), 'Film'],
  ])('keeps %s within 200 bytes, cut at whole characters', (_, host, title) => {
    const text = encodeInfo({ ...facts, host, title });
    expect(new TextEncoder().encode(text).length).toBeLessThanOrEqual(MAX_INFO_BYTES);
    const info = decodeInfo(text)!;
    expect(title.startsWith(info.title)).toBe(true);
    expect(host.startsWith(info.host)).toBe(true);
    if (host.length < 50) expect(info.host).toBe(host);
    expect(info.title.length + info.host.length).toBeGreaterThan(0);
  });

  it.each([
    ['not JSON', 'Film'],
    ['another version', JSON.stringify({ v: 2, s: SESSION, h: '', n: '', k: 'v', p: 'a', c: 2 })],
    ['an upper-case session', JSON.stringify({ v: 1, s: '1A2B3C4D', h: '', n: '', k: 'v', p: 'a', c: 2 })],
    ['capability bits past 3', JSON.stringify({ v: 1, s: SESSION, h: '', n: '', k: 'v', p: 'a', c: 4 })],
    ['an unknown kind', JSON.stringify({ v: 1, s: SESSION, h: '', n: '', k: 'x', p: 'a', c: 2 })],
    ['more than 200 bytes', JSON.stringify({ v: 1, s: SESSION, h: 'x'.repeat(200), n: '', k: 'v', p: 'a', c: 2 })],
  ])('ignores %s', (_, text) => expect(decodeInfo(text)).toBeUndefined());
});

describe('messages from the air', () => {
  const pub = generateKeyPair(seeded(7)).pub;
  const hello = { v: 1, t: 'hello', pub, platform: 'android', canHotspot: true, canJoinWifi: true };

  it('reads the messages of the table', () => {
    expect(decodeRendezvous(JSON.stringify({ ...hello, name: 'Ann', session: SESSION }))).toEqual({ ...hello, v: undefined, name: 'Ann', session: SESSION });
    expect(decodeRendezvous(encodeRendezvous({ t: 'addr', box: 'abc' }))).toEqual({ t: 'addr', box: 'abc' });
    expect(decodeRendezvous(encodeRendezvous({ t: 'error', reason: 'timeout' }))).toEqual({ t: 'error', reason: 'timeout' });
  });

  it.each([
    ['not JSON', '{"v":1,'],
    ['an array', '[1]'],
    ['another version', JSON.stringify({ ...hello, v: 2 })],
    ['an unknown type', JSON.stringify({ v: 1, t: 'hi' })],
    ['a short public key', JSON.stringify({ ...hello, pub: pub.slice(1) })],
    ['a name of 101 characters', JSON.stringify({ ...hello, name: 'n'.repeat(101) })],
    ['an upper-case session', JSON.stringify({ ...hello, session: '1A2B3C4D' })],
    ['a capability that is no boolean', JSON.stringify({ ...hello, canHotspot: 1 })],
    ['an empty box', JSON.stringify({ v: 1, t: 'join', box: '' })],
    ['a reason of 201 characters', JSON.stringify({ v: 1, t: 'decline', reason: 'r'.repeat(201) })],
    ['more than 4096 bytes', JSON.stringify({ v: 1, t: 'join', box: 'é'.repeat(2100) })],
  ])('ignores %s', (_, text) => expect(decodeRendezvous(text)).toBeUndefined());

  it.each([
    ['addr', { t: 'addr', addrs: ['10.0.0.4', '0.0.0.0'], port: 65535 }, true],
    ['addr', { t: 'addr', addrs: Array(9).fill('10.0.0.4'), port: 1 }, false],
    ['addr', { t: 'addr', addrs: ['10.0.0.04'], port: 1 }, false],
    ['addr', { t: 'addr', addrs: ['10.0.0.256'], port: 1 }, false],
    ['addr', { t: 'addr', addrs: ['10.0.0.4'], port: 0 }, false],
    ['addr', { t: 'addr', addrs: [], port: 1 }, false],
    ['wifi', { t: 'wifi', ssid: 'é'.repeat(16), password: 'p'.repeat(128) }, true],
    ['wifi', { t: 'wifi', ssid: 'é'.repeat(17), password: '' }, false],
    ['wifi', { t: 'wifi', ssid: '', password: '' }, false],
    ['accept', { t: 'accept', rejoinKey: KEY, maker: 'guest' }, true],
    ['accept', { t: 'accept', rejoinKey: KEY.toUpperCase(), maker: 'guest' }, false],
    ['accept', { t: 'accept', rejoinKey: KEY, maker: 'both' }, false],
    ['join', { t: 'accept', rejoinKey: KEY, maker: 'guest' }, false],
  ] as const)('a sealed %s body %j opens: %s', (t, body, ok) => {
    const key = seeded(8)(32);
    expect(openBody(key, seal(key, body, seeded(9)), t) !== undefined).toBe(ok);
  });

  it.each([
    [ANDROID, DESKTOP, 'host'],
    [DESKTOP, ANDROID, 'guest'],
    [DESKTOP, DESKTOP, null],
    [{ ...ANDROID, canHotspot: false }, ANDROID, 'guest'],
    [ANDROID, { ...DESKTOP, canJoinWifi: false }, null],
  ] as const)('host %j and guest %j: the maker is %s', (host, guest, maker) => expect(chooseMaker(host, guest)).toBe(maker));
});

// ---- The machine --------------------------------------------------------------------------------

const sends = (actions: RendezvousAction[]) => actions.flatMap((a) => (a.type === 'send' ? [a.text] : []));
const timerOf = (actions: RendezvousAction[]) => actions.filter((a) => a.type === 'setTimer').map((a) => (a as { ms: number }).ms);

interface Pair {
  host: Rendezvous;
  guest: Rendezvous;
  /** The last actions of each side. */
  last: { host: RendezvousAction[]; guest: RendezvousAction[] };
  /** Feeds an event to one side and remembers its actions. */
  on(side: 'host' | 'guest', event: RendezvousEvent): RendezvousAction[];
  /** Hands what one side last sent to the other. */
  relay(from: 'host' | 'guest'): RendezvousAction[];
}

function pair(hostCaps: Caps, guestCaps: Caps, over: { host?: Partial<RendezvousConfig>; guest?: Partial<RendezvousConfig> } = {}): Pair {
  const hk: KeyPair = generateKeyPair(seeded(11));
  const gk: KeyPair = generateKeyPair(seeded(12));
  const host = createRendezvous({ role: 'host', self: { name: 'Ann', ...hostCaps }, session: SESSION, rejoinKey: KEY, keyPair: hk, random: seeded(13), ...over.host });
  const guest = createRendezvous({ role: 'guest', self: { name: 'Bob', memberId: 'm-bob', ...guestCaps }, session: SESSION, hostName: 'Ann', have: false, keyPair: gk, random: seeded(14), ...over.guest });
  const p: Pair = {
    host,
    guest,
    last: { host: host.start(), guest: guest.start() },
    on(side, event) {
      return (p.last[side] = p[side].handle(event));
    },
    relay(from) {
      const to = from === 'host' ? 'guest' : 'host';
      const out: RendezvousAction[] = [];
      for (const text of sends(p.last[from])) out.push(...p[to].handle({ type: 'MESSAGE', text }));
      return (p.last[to] = out);
    },
  };
  return p;
}

type Move = ['host' | 'guest', RendezvousEvent | 'relay', string, number[], RendezvousAction['type'][]?];

describe('a rendezvous, state by state, with its timers', () => {
  const ADDR: RendezvousEvent = { type: 'ADDRESSES', addrs: ['10.0.0.4'], port: 51234 };

  it('starts both sides waiting for the hello', () => {
    const p = pair(ANDROID, DESKTOP);
    expect([p.host.state, p.guest.state]).toEqual(['waiting-hello', 'waiting-hello']);
    expect(timerOf(p.last.host)).toEqual([TIMERS.answer]);
    expect(timerOf(p.last.guest)).toEqual([TIMERS.answer]);
    const hello = JSON.parse(sends(p.last.guest)[0]);
    expect(hello).toMatchObject({ v: 1, t: 'hello', platform: 'apple', canHotspot: false, canJoinWifi: true, name: 'Bob', memberId: 'm-bob' });
    expect(sends(p.last.host)).toEqual([]);
  });

  it.each<[string, Caps, Caps, Move[]]>([
    [
      'the host makes the hotspot; the addresses come before the guest has joined',
      ANDROID,
      DESKTOP,
      [
        ['guest', 'relay', 'waiting-join', [TIMERS.answer], ['send', 'setTimer']],
        ['host', 'relay', 'waiting-approval', [TIMERS.approval], ['send', 'progress', 'setTimer']],
        ['guest', 'relay', 'approving', [TIMERS.approval], ['setTimer', 'askApproval']],
        ['host', { type: 'APPROVE' }, 'making-wifi', [TIMERS.wifi], ['send', 'progress', 'setTimer', 'startHotspot']],
        ['host', 'relay', 'waiting-wifi', [TIMERS.wifi], ['progress', 'setTimer']],
        ['host', { type: 'HOTSPOT_READY', ssid: 'Ann’s phone', password: 'secret12' }, 'sharing-addr', [TIMERS.answer], ['send', 'setTimer', 'needAddresses']],
        ['host', 'relay', 'joining-wifi', [TIMERS.wifi], ['progress', 'setTimer', 'joinWifi']],
        ['host', ADDR, 'waiting-guest', [TIMERS.wifi + TIMERS.connect], ['send', 'progress', 'setTimer']],
        ['host', 'relay', 'joining-wifi', [], []],
        ['guest', { type: 'WIFI_JOINED' }, 'connecting', [TIMERS.connect], ['progress', 'setTimer', 'connect']],
        ['guest', { type: 'CONNECTED' }, 'done', [], ['progress', 'done']],
        ['host', { type: 'CONNECTED' }, 'done', [], ['done']],
      ],
    ],
    [
      'the guest makes the hotspot and the host joins it',
      DESKTOP,
      ANDROID,
      [
        ['guest', 'relay', 'waiting-join', [TIMERS.answer]],
        ['host', 'relay', 'waiting-approval', [TIMERS.approval]],
        ['guest', 'relay', 'approving', [TIMERS.approval]],
        ['host', { type: 'APPROVE' }, 'waiting-wifi', [TIMERS.wifi + TIMERS.answer], ['send', 'progress', 'setTimer']],
        ['host', 'relay', 'making-wifi', [TIMERS.wifi], ['progress', 'setTimer', 'startHotspot']],
        ['guest', { type: 'HOTSPOT_READY', ssid: 'Bob', password: 'pw' }, 'waiting-addr', [TIMERS.wifi + TIMERS.answer], ['send', 'progress', 'setTimer']],
        ['guest', 'relay', 'joining-wifi', [TIMERS.wifi], ['progress', 'setTimer', 'joinWifi']],
        ['host', { type: 'WIFI_JOINED' }, 'sharing-addr', [TIMERS.answer], ['setTimer', 'needAddresses']],
        ['host', ADDR, 'waiting-guest', [TIMERS.answer + TIMERS.connect]],
        ['host', 'relay', 'connecting', [TIMERS.connect], ['progress', 'setTimer', 'connect']],
        ['guest', { type: 'CONNECTED' }, 'done', []],
      ],
    ],
  ])('%s', (_, hostCaps, guestCaps, moves) => {
    const p = pair(hostCaps, guestCaps);
    for (const [side, event, state, timers, kinds] of moves) {
      const actions = event === 'relay' ? p.relay(side) : p.on(side, event);
      const target = event === 'relay' ? (side === 'host' ? p.guest : p.host) : p[side];
      expect([target.state, timerOf(actions)]).toEqual([state, timers]);
      if (kinds) expect(actions.map((a) => a.type)).toEqual(kinds);
    }
    expect(p.guest.failure).toBeNull();
    expect(p.host.failure).toBeNull();
  });

  it('the guest connects with the host’s addresses, port and session key', () => {
    const p = pair(ANDROID, DESKTOP);
    p.relay('guest');
    p.relay('host');
    p.relay('guest');
    p.on('host', { type: 'APPROVE' });
    p.relay('host');
    p.on('host', { type: 'HOTSPOT_READY', ssid: 'Cafe', password: 'pw' });
    expect(p.relay('host')).toContainEqual({ type: 'joinWifi', ssid: 'Cafe', password: 'pw' });
    expect(p.guest.handle({ type: 'WIFI_JOINED' })).toContainEqual({ type: 'progress', text: 'Connecting…' });
    expect(p.guest.state).toBe('waiting-addr');
    p.on('host', { type: 'ADDRESSES', addrs: ['10.0.0.4', '192.168.1.2'], port: 51234 });
    // "Connecting…" was shown already and is not repeated.
    expect(p.relay('host')).toEqual([{ type: 'setTimer', ms: TIMERS.connect }, { type: 'connect', addrs: ['10.0.0.4', '192.168.1.2'], port: 51234, rejoinKey: KEY }]);
  });

  it('shows the guest its progress with the host’s name', () => {
    const p = pair(ANDROID, DESKTOP);
    p.relay('guest');
    expect(p.relay('host')).toContainEqual({ type: 'progress', text: 'Asking Ann to let you in…' });
    p.relay('guest');
    p.on('host', { type: 'APPROVE' });
    expect(p.relay('host')).toContainEqual({ type: 'progress', text: "Asking Ann's phone to make a Wi-Fi link…" });
  });
});

describe('a rendezvous that fails', () => {
  /** Runs a pair up to the guest waiting for approval. */
  const toApproval = (hostCaps = ANDROID, guestCaps = DESKTOP) => {
    const p = pair(hostCaps, guestCaps);
    p.relay('guest');
    p.relay('host');
    p.relay('guest');
    return p;
  };
  const fails = (actions: RendezvousAction[]) => actions.find((a) => a.type === 'fail');
  const told = (actions: RendezvousAction[]) => sends(actions).map((t) => JSON.parse(t) as { t: string; reason?: string });

  it('between two devices that cannot make a Wi-Fi link, on both sides', () => {
    const p = pair(DESKTOP, DESKTOP);
    const host = p.relay('guest');
    expect(told(host)[0].t).toBe('hello');
    expect(fails(host)).toEqual({ type: 'fail', reason: 'needs-wifi', message: 'These devices cannot make a Wi-Fi link. Connect both devices to the same Wi-Fi network.' });
    expect(fails(p.relay('host'))?.message).toBe('These devices cannot make a Wi-Fi link. Connect both devices to the same Wi-Fi network.');
    expect(p.host.state).toBe('failed');
  });

  it.each<[string, (p: Pair) => RendezvousAction[], string, string | null]>([
    ['the host declines', (p) => (p.on('host', { type: 'DECLINE', reason: 'No' }), p.relay('host')), 'Ann did not let you in.', null],
    ['the guest waits too long', (p) => p.on('guest', { type: 'TIMEOUT' }), 'Ann does not answer.', 'timeout'],
    ['the peer timed out', (p) => p.on('guest', { type: 'MESSAGE', text: encodeRendezvous({ t: 'error', reason: 'timeout' }) }), 'Ann stopped because this device did not answer in time.', null],
    ['the peer sends an unknown reason', (p) => p.on('guest', { type: 'MESSAGE', text: encodeRendezvous({ t: 'error', reason: 'bored' }) }), 'Ann stopped.', null],
    ['the peer cannot read us', (p) => p.on('guest', { type: 'MESSAGE', text: encodeRendezvous({ t: 'error', reason: 'protocol' }) }), 'Ann cannot read the messages of this device.', null],
    ['the Bluetooth link drops', (p) => p.on('guest', { type: 'LINK_LOST' }), 'The Bluetooth link to Ann is lost.', null],
    ['the user stops', (p) => p.on('guest', { type: 'CANCEL' }), 'Stopped.', 'cancelled'],
  ])('the guest: %s', (_, act, message, error) => {
    const p = toApproval();
    const actions = act(p);
    expect(fails(actions)?.message).toBe(message);
    expect(told(actions).map((m) => m.reason)).toEqual(error === null ? [] : [error]);
    expect(p.guest.state).toBe('failed');
    expect(p.guest.handle({ type: 'CANCEL' })).toEqual([]);
  });

  it.each<[string, (p: Pair) => RendezvousAction[], string, string | null]>([
    ['it declines', (p) => p.on('host', { type: 'DECLINE', reason: 'r'.repeat(201) }), 'You did not let Bob in.', null],
    ['its hotspot fails', (p) => (p.on('host', { type: 'APPROVE' }), p.on('host', { type: 'HOTSPOT_FAILED' })), 'This computer cannot make a Wi-Fi link.', 'hotspot'],
    ['its hotspot has a name too long', (p) => (p.on('host', { type: 'APPROVE' }), p.on('host', { type: 'HOTSPOT_READY', ssid: 'x'.repeat(33), password: '' })), 'This computer cannot make a Wi-Fi link.', 'hotspot'],
    [
      'its addresses break the rules',
      (p) => (p.on('host', { type: 'APPROVE' }), p.on('host', { type: 'HOTSPOT_READY', ssid: 'A', password: 'p' }), p.on('host', { type: 'ADDRESSES', addrs: [], port: 0 })),
      'The Bluetooth link is not set up correctly.',
      'setup',
    ],
    ['the guest gives up on the Wi-Fi', (p) => (p.on('host', { type: 'APPROVE' }), p.on('host', { type: 'MESSAGE', text: encodeRendezvous({ t: 'error', reason: 'wifi' }) })), 'Bob cannot join the Wi-Fi.', null],
  ])('the host: %s', (_, act, message, error) => {
    const p = toApproval();
    const actions = act(p);
    expect(fails(actions)?.message).toBe(message);
    expect(told(actions).filter((m) => m.t === 'error').map((m) => m.reason)).toEqual(error === null ? [] : [error]);
  });

  it('a decline carries its reason, or "declined" for one too long', () => {
    const a = toApproval();
    expect(told(a.on('host', { type: 'DECLINE', reason: 'Not now' }))).toEqual([{ v: 1, t: 'decline', reason: 'Not now' }]);
    const b = toApproval();
    expect(told(b.on('host', { type: 'DECLINE', reason: 'r'.repeat(201) }))).toEqual([{ v: 1, t: 'decline', reason: 'declined' }]);
  });

  it('the guest names the Wi-Fi it could not join, and tells the host of a failed connect', () => {
    const p = toApproval();
    p.on('host', { type: 'APPROVE' });
    p.relay('host');
    p.on('host', { type: 'HOTSPOT_READY', ssid: 'Cafe', password: 'pw' });
    p.relay('host');
    expect(fails(p.on('guest', { type: 'WIFI_FAILED', message: 'no' }))?.message).toBe('This device cannot join the Wi-Fi “Cafe”.');
    expect(fails(p.relay('guest'))?.message).toBe('Bob cannot join the Wi-Fi.');

    const q = toApproval();
    q.on('host', { type: 'APPROVE' });
    q.relay('host');
    q.on('host', { type: 'HOTSPOT_READY', ssid: 'Cafe', password: 'pw' });
    q.relay('host');
    q.on('host', { type: 'ADDRESSES', addrs: ['10.0.0.4'], port: 9 });
    q.relay('host');
    q.on('guest', { type: 'WIFI_JOINED' });
    expect(q.on('guest', { type: 'LINK_LOST' })).toEqual([]);
    expect(q.host.handle({ type: 'LINK_LOST' })).toEqual([]);
    const failed = q.on('guest', { type: 'CONNECT_FAILED' });
    expect(fails(failed)?.message).toBe('Cannot connect to Ann.');
    expect(fails(q.relay('guest'))?.message).toBe('Bob cannot connect.');
  });

  it('a guest that was told another session, or a host with a broken set-up', () => {
    const p = pair(ANDROID, DESKTOP, { guest: { session: 'ffffffff' } });
    p.relay('guest');
    expect(fails(p.relay('host'))?.reason).toBe('protocol');
    const bad = createRendezvous({ role: 'host', self: { name: 'Ann', ...ANDROID }, session: SESSION, rejoinKey: 'short', keyPair: generateKeyPair(seeded(1)), random: seeded(2) });
    expect(bad.start()).toEqual([{ type: 'fail', reason: 'setup', message: 'The Bluetooth link is not set up correctly.' }]);
    const idle = createRendezvous({ role: 'guest', self: { name: 'Bob', ...DESKTOP }, session: SESSION, keyPair: generateKeyPair(seeded(1)), random: seeded(2) });
    expect(idle.handle({ type: 'TIMEOUT' })).toEqual([]);
    expect(idle.handle({ type: 'CANCEL' })).toEqual([{ type: 'fail', reason: 'cancelled', message: 'Stopped.' }]);
  });
});

describe('a rendezvous under attack or noise', () => {
  const config = (): RendezvousConfig => ({ role: 'host', self: { name: 'Ann', ...ANDROID }, session: SESSION, rejoinKey: KEY, keyPair: generateKeyPair(seeded(21)), random: seeded(22) });

  it('ignores an altered box and times out waiting', () => {
    const p = pair(ANDROID, DESKTOP);
    p.relay('guest');
    p.relay('host');
    const join = JSON.parse(sends(p.last.guest)[0]) as { box: string };
    const at = 30;
    const altered = join.box.slice(0, at) + (join.box[at] === 'x' ? 'y' : 'x') + join.box.slice(at + 1);
    expect(p.host.handle({ type: 'MESSAGE', text: encodeRendezvous({ t: 'join', box: altered }) })).toEqual([]);
    expect(p.host.state).toBe('waiting-join');
    const out = p.host.handle({ type: 'TIMEOUT' });
    expect(out.map((a) => a.type)).toEqual(['send', 'fail']);
    expect(p.host.failure).toEqual({ reason: 'timeout', message: 'Bob does not answer.' });
  });

  it('ignores a box sealed under another key', () => {
    const p = pair(ANDROID, DESKTOP);
    p.relay('guest');
    p.relay('host');
    const stranger = seeded(30)(32);
    expect(p.host.handle({ type: 'MESSAGE', text: encodeRendezvous({ t: 'join', box: seal(stranger, { t: 'join', name: 'Eve', have: true }, seeded(31)) }) })).toEqual([]);
    expect(p.host.state).toBe('waiting-join');
  });

  it('asks once for a join sent twice, and takes the addresses once', () => {
    const p = pair(ANDROID, DESKTOP);
    p.relay('guest');
    p.relay('host');
    const [join] = sends(p.last.guest);
    expect(p.host.handle({ type: 'MESSAGE', text: join }).some((a) => a.type === 'askApproval')).toBe(true);
    expect(p.host.handle({ type: 'MESSAGE', text: join })).toEqual([]);
    p.on('host', { type: 'APPROVE' });
    p.relay('host');
    p.on('host', { type: 'HOTSPOT_READY', ssid: 'Cafe', password: 'pw' });
    p.relay('host');
    p.on('guest', { type: 'WIFI_JOINED' });
    p.on('host', { type: 'ADDRESSES', addrs: ['10.0.0.4'], port: 9 });
    const [addr] = sends(p.last.host);
    expect(p.relay('host').some((a) => a.type === 'connect')).toBe(true);
    expect(p.guest.handle({ type: 'MESSAGE', text: addr })).toEqual([]);
  });

  it('a join replayed into another rendezvous of the same session does not open', () => {
    const first = pair(ANDROID, DESKTOP);
    first.relay('guest');
    first.relay('host');
    const [join] = sends(first.last.guest);
    const second = pair(ANDROID, DESKTOP, { host: { keyPair: generateKeyPair(seeded(40)) } });
    second.relay('guest');
    expect(second.host.state).toBe('waiting-join');
    expect(second.host.handle({ type: 'MESSAGE', text: join })).toEqual([]);
  });

  it.each<[string, RendezvousEvent | string]>([
    ['malformed JSON', '{"v":1,"t":"hello"'],
    ['an oversized text', JSON.stringify({ v: 1, t: 'join', box: 'A'.repeat(4097) })],
    ['an accept before the hello', encodeRendezvous({ t: 'accept', box: 'AAAA' })],
    ['addresses before anything', encodeRendezvous({ t: 'addr', box: 'AAAA' })],
    ['a hello without a name', JSON.stringify({ v: 1, t: 'hello', pub: generateKeyPair(seeded(5)).pub, platform: 'android', canHotspot: true, canJoinWifi: true })],
    ['a Wi-Fi event in the wrong state', { type: 'WIFI_JOINED' }],
    ['an approval before any join', { type: 'APPROVE' }],
    ['something that is not an event', 42 as unknown as RendezvousEvent],
  ])('a host waiting for the hello ignores %s', (_, input) => {
    const event = typeof input === 'string' ? ({ type: 'MESSAGE', text: input } as const) : input;
    const s = stepRendezvous(config(), stepRendezvous(config(), initialRendezvous, 'START').state, event);
    expect(s.actions).toEqual([]);
    expect(s.state.name).toBe('waiting-hello');
  });
});
