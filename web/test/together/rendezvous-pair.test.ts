// The Bluetooth rendezvous as the together service runs it, between two devices over an in-memory
// pair of Bluetooth links. The pair stands in for the radio and the nearby module's Bluetooth
// half, which the page cannot reach in jest: what one end sends with `bleSend` arrives a
// millisecond later as the other end's `onBleMessage`. The other device is either a second page of
// this program or an Android phone that can make a hotspot, played by a bare rendezvous machine.
import type { DesktopLink } from '@/desktop/nearby';
import { createBleRendezvous, type BleDeps, type BleRendezvous } from '@/together/bleRendezvous';
import { createRendezvous, decodeInfo, encodeInfo, generateKeyPair, TIMERS, type Rendezvous, type RendezvousAction } from '@/together/rendezvous';
import { initialTogether, transition, type JoinRequest, type TogetherState } from '@/together/state';

import { ManualClock } from './sim';

type Listener = (body: unknown) => void;
const random = (n: number) => crypto.getRandomValues(new Uint8Array(n));
const SESSION = '1a2b3c4d';
const KEY = '0123456789abcdef0123';

class BleEnd {
  readonly calls: unknown[][] = [];
  state: string | Error = 'on';
  permission = 'on';
  wifi: Error | null = null;
  other: BleEnd | null = null;
  private readonly listeners = new Map<string, Set<Listener>>();

  constructor(
    readonly id: string,
    private readonly clock: ManualClock,
  ) {}

  emit(event: string, body: unknown) {
    for (const l of [...(this.listeners.get(event) ?? [])]) l(body);
  }

  get listening(): number {
    return [...this.listeners.values()].reduce((n, s) => n + s.size, 0);
  }

  readonly link = {
    bleState: async () => {
      this.calls.push(['bleState']);
      if (this.state instanceof Error) throw this.state;
      return this.state;
    },
    bleRequestPermission: async () => {
      this.calls.push(['bleRequestPermission']);
      return this.permission;
    },
    bleScan: () => void this.calls.push(['bleScan']),
    bleAdvertise: (info: string, name: string) => void this.calls.push(['bleAdvertise', info, name]),
    bleStopAll: () => void this.calls.push(['bleStopAll']),
    bleSend: (peerId: string, text: string): true => {
      this.calls.push(['bleSend', peerId, text]);
      const to = this.other;
      if (to !== null) this.clock.after(1, () => to.emit('onBleMessage', { peerId: this.id, text }));
      return true;
    },
    joinWifi: async (ssid: string, password: string) => {
      this.calls.push(['joinWifi', ssid, password]);
      if (this.wifi) throw this.wifi;
    },
    on: (event: string, listener: Listener) => {
      let set = this.listeners.get(event);
      if (set === undefined) this.listeners.set(event, (set = new Set()));
      set.add(listener);
      return { remove: () => set.delete(listener) };
    },
  } as unknown as DesktopLink;

  sent(): { t: string; reason?: string }[] {
    return this.calls.filter((c) => c[0] === 'bleSend').map((c) => JSON.parse(c[2] as string));
  }
}

function radio(clock: ManualClock, a: string, b: string): [BleEnd, BleEnd] {
  const x = new BleEnd(a, clock);
  const y = new BleEnd(b, clock);
  x.other = y;
  y.other = x;
  return [x, y];
}

interface Page {
  ble: BleRendezvous;
  end: BleEnd;
  state: TogetherState;
  progress: (string | null)[];
  requests: JoinRequest[];
  connects: unknown[][];
}

function page(end: BleEnd, clock: ManualClock, over: Partial<BleDeps> = {}): Page {
  const p: Page = { ble: null as unknown as BleRendezvous, end, state: { ...initialTogether, phase: { name: 'browsing', notice: null } }, progress: [], requests: [], connects: [] };
  p.ble = createBleRendezvous({
    native: end.link,
    timers: clock,
    get: () => p.state,
    set: (changes) => {
      p.state = { ...p.state, ...changes };
      if ('rendezvous' in changes) p.progress.push(changes.rendezvous?.text ?? null);
    },
    dispatch: (event) => (p.state = { ...p.state, phase: transition(p.state.phase, event) }).phase,
    random,
    self: () => ({ name: 'Bob · Desk', memberId: 'm-desk', platform: 'apple', canHotspot: false, canJoinWifi: true }),
    hosting: () => null,
    reconnecting: () => null,
    addRequest: (r) => void p.requests.push(r),
    hostAddresses: async () => ({ addrs: ['10.42.0.2'], port: 5555 }),
    connect: async (...args) => {
      p.connects.push(args);
      return true;
    },
    ...over,
  });
  return p;
}

/** An Android phone that makes hotspots, playing its side at once. */
function phone(end: BleEnd, role: 'host' | 'guest', session: string, hooks: { onConnect?: () => void } = {}): Rendezvous {
  const m = createRendezvous({
    role,
    self: { name: 'Ann', memberId: 'm-ann', platform: 'android', canHotspot: true, canJoinWifi: true },
    session,
    hostName: role === 'guest' ? 'Bob · Desk' : undefined,
    rejoinKey: role === 'host' ? KEY : undefined,
    keyPair: generateKeyPair(random),
    random,
  });
  const act = (actions: RendezvousAction[]) => {
    for (const a of actions) {
      if (a.type === 'send') end.link.bleSend('DESK', a.text);
      if (a.type === 'askApproval') act(m.handle({ type: 'APPROVE' }));
      if (a.type === 'startHotspot') act(m.handle({ type: 'HOTSPOT_READY', ssid: 'Ann phone', password: 'hotspot-pw' }));
      if (a.type === 'needAddresses') act(m.handle({ type: 'ADDRESSES', addrs: ['192.168.49.1'], port: 40000 }));
      if (a.type === 'connect') {
        hooks.onConnect?.();
        act(m.handle({ type: 'CONNECTED' }));
      }
    }
  };
  end.link.on('onBleMessage', ({ text }) => act(m.handle({ type: 'MESSAGE', text })));
  act(m.start());
  return m;
}

async function run(clock: ManualClock, ms: number) {
  for (let t = 0; t < ms; t++) {
    clock.advance(1);
    for (let i = 0; i < 4; i++) await new Promise((r) => setTimeout(r, 0));
  }
}

const phoneInfo = encodeInfo({ session: SESSION, host: 'Ann', title: 'Film', kind: 'video', platform: 'android', canHotspot: true, canJoinWifi: true });

describe('a Bluetooth rendezvous between two devices', () => {
  it('this computer joins a phone’s session through the phone’s hotspot', async () => {
    const clock = new ManualClock();
    const [desk, ph] = radio(clock, 'DESK', 'PHONE');
    const guest = page(desk, clock);
    await guest.ble.scan(false);
    expect(desk.calls).toContainEqual(['bleScan']);
    desk.emit('onBlePeer', { peerId: 'PHONE', info: phoneInfo, rssi: -50 });
    expect(guest.state.hosts).toEqual([{ peerId: 'PHONE', via: 'ble', advert: { sessionId: SESSION, hostName: 'Ann', itemId: '', itemName: 'Film', serverId: null, kind: 'video', epoch: 0 } }]);

    const host = phone(ph, 'host', SESSION);
    expect(guest.ble.join('PHONE', true)).toBe(true);
    expect(guest.state.phase).toEqual({ name: 'requesting', hostPeerId: 'ble:PHONE', hostName: 'Ann' });
    await run(clock, 20);

    expect(desk.calls).toContainEqual(['joinWifi', 'Ann phone', 'hotspot-pw']);
    expect(guest.connects).toEqual([[['192.168.49.1'], 40000, KEY, 'Ann', 'PHONE']]);
    expect(guest.progress).toEqual(['Asking Ann to let you in…', "Asking Ann's phone to make a Wi-Fi link…", 'Joining the Wi-Fi “Ann phone”…', 'Connecting…', 'Connected.', null]);
    expect(host.state).toBe('waiting-guest');
    // Only the hello travels in the clear.
    expect(desk.sent().map((m) => m.t)).toEqual(['hello', 'join']);
    expect(JSON.stringify(desk.calls)).not.toContain(KEY);
    expect(clock.armed).toBe(0);
  });

  it('a phone joins this computer’s session after the user lets it in', async () => {
    const clock = new ManualClock();
    const [desk, ph] = radio(clock, 'DESK', 'PHONE');
    let up: () => void = () => {};
    const host = page(desk, clock, { hosting: () => ({ shortSession: SESSION, sessionKey: KEY, title: 'Film', kind: 'video' }) });
    await host.ble.host();
    const advertised = desk.calls.find((c) => c[0] === 'bleAdvertise')!;
    expect(advertised[2]).toBe('Quillmar');
    const info = decodeInfo(advertised[1])!;
    expect(info).toMatchObject({ session: SESSION, host: 'Bob · Desk', title: 'Film', platform: 'apple', canHotspot: false, canJoinWifi: true });

    desk.emit('onBleConnected', { peerId: 'PHONE', role: 'peripheral' });
    const guest = phone(ph, 'guest', info.session, { onConnect: () => up() });
    up = () => host.ble.guestUp('m-ann');
    await run(clock, 10);
    expect(host.requests).toEqual([{ inviteId: 'PHONE', peerId: 'PHONE', name: 'Ann', have: false, code: false, ble: true }]);
    expect(guest.state).toBe('waiting-approval');

    host.ble.respond('PHONE', true);
    await run(clock, 20);
    expect(desk.calls).toContainEqual(['joinWifi', 'Ann phone', 'hotspot-pw']);
    expect(guest.state).toBe('done');
    expect(host.progress).toEqual(["Asking Ann's phone to make a Wi-Fi link…", 'Joining the Wi-Fi “Ann phone”…', 'Connecting…', null]);
    expect(clock.armed).toBe(0);
  });

  it('two computers learn that they cannot make a Wi-Fi link', async () => {
    const clock = new ManualClock();
    const [a, b] = radio(clock, 'A', 'B');
    const host = page(a, clock, { hosting: () => ({ shortSession: SESSION, sessionKey: KEY, title: 'Film', kind: 'video' }) });
    const guest = page(b, clock);
    await host.ble.host();
    await guest.ble.scan(false);
    b.emit('onBlePeer', { peerId: 'A', info: a.calls.find((c) => c[0] === 'bleAdvertise')![1], rssi: -40 });
    a.emit('onBleConnected', { peerId: 'B', role: 'peripheral' });
    guest.ble.join('A', true);
    await run(clock, 10);
    const text = 'These devices cannot make a Wi-Fi link. Connect both devices to the same Wi-Fi network.';
    expect(host.state.rendezvous).toEqual({ text, failed: true });
    expect(guest.state.rendezvous).toEqual({ text, failed: true });
    expect(guest.state.phase).toEqual({ name: 'browsing', notice: null });
  });

  it('a guest whose host never answers gives up after the answer time and says so', async () => {
    const clock = new ManualClock();
    const [desk] = radio(clock, 'DESK', 'PHONE');
    const guest = page(desk, clock);
    await guest.ble.scan(false);
    desk.emit('onBlePeer', { peerId: 'PHONE', info: phoneInfo, rssi: -50 });
    guest.ble.join('PHONE', true);
    clock.advance(TIMERS.answer - 1);
    expect(guest.state.rendezvous).toBeNull();
    clock.advance(1);
    expect(guest.state.rendezvous).toEqual({ text: 'Ann does not answer.', failed: true });
    expect(desk.sent().at(-1)).toEqual({ v: 1, t: 'error', reason: 'timeout' });
    expect(guest.state.phase).toEqual({ name: 'browsing', notice: null });
  });

  it('a Wi-Fi join that fails on this computer is told to the phone', async () => {
    const clock = new ManualClock();
    const [desk, ph] = radio(clock, 'DESK', 'PHONE');
    desk.wifi = new Error('Wrong password for “Ann phone”.');
    const guest = page(desk, clock);
    await guest.ble.scan(false);
    desk.emit('onBlePeer', { peerId: 'PHONE', info: phoneInfo, rssi: -50 });
    const host = phone(ph, 'host', SESSION);
    guest.ble.join('PHONE', true);
    await run(clock, 20);
    expect(guest.state.rendezvous).toEqual({ text: 'This device cannot join the Wi-Fi “Ann phone”.', failed: true });
    expect(host.failure).toEqual({ reason: 'wifi', message: 'Bob · Desk cannot join the Wi-Fi.' });
    expect(guest.connects).toEqual([]);
  });
});

describe('the Bluetooth side of the together service', () => {
  it.each<[string, string | Error, boolean, string, boolean]>([
    ['a module without Bluetooth', new Error('not available'), true, 'unsupported', false],
    ['Bluetooth switched off', 'off', true, 'off', false],
    ['permission not yet asked, when asking', 'unknown', true, 'on', true],
    ['permission not yet asked, without asking', 'unknown', false, 'unknown', false],
    ['an answer of no known kind', 'resetting', false, 'unknown', false],
    ['Bluetooth on', 'on', false, 'on', true],
  ])('%s', async (_, answer, ask, state, scans) => {
    const clock = new ManualClock();
    const [end] = radio(clock, 'DESK', 'X');
    end.state = answer;
    const p = page(end, clock, { hosting: () => ({ shortSession: SESSION, sessionKey: KEY, title: 'Film', kind: 'video' }) });
    await p.ble.scan(ask);
    expect(p.state.ble).toBe(state);
    expect(end.calls.some((c) => c[0] === 'bleScan')).toBe(scans);
    expect(end.calls.some((c) => c[0] === 'bleRequestPermission')).toBe(ask && answer === 'unknown');
    await p.ble.host();
    expect(end.calls.some((c) => c[0] === 'bleAdvertise')).toBe(!(answer instanceof Error) && answer !== 'off');
  });

  it('lists only hosts whose info reads, once per session, and forgets lost ones', async () => {
    const clock = new ManualClock();
    const [end] = radio(clock, 'DESK', 'X');
    const p = page(end, clock);
    await p.ble.scan(false);
    for (const info of ['', 'x'.repeat(300), '{"v":1}', JSON.stringify({ v: 1, s: SESSION, h: 'Ann', n: 'Film', k: 'v', p: 'd', c: 9 })]) end.emit('onBlePeer', { peerId: 'P1', info, rssi: 0 });
    expect(p.state.hosts).toEqual([]);
    expect(p.ble.join('P1', true)).toBe(false);
    p.state = { ...p.state, hosts: [{ peerId: 'svc', via: 'network', advert: { sessionId: '1a2b3c4d-0000-4000-8000-000000000000', hostName: 'Ann', itemId: 'i', itemName: 'Film', serverId: null, kind: 'video', epoch: 0 } }] };
    end.emit('onBlePeer', { peerId: 'P1', info: phoneInfo, rssi: 0 });
    expect(p.state.hosts.map((h) => h.via)).toEqual(['network']);
    end.emit('onBlePeer', { peerId: 'P2', info: encodeInfo({ session: 'ffffffff', host: 'Cy', title: 'Song', kind: 'audio', platform: 'android', canHotspot: true, canJoinWifi: true }), rssi: 0 });
    end.emit('onBlePeer', { peerId: 'P2', info: encodeInfo({ session: 'ffffffff', host: 'Cy', title: 'Song', kind: 'audio', platform: 'android', canHotspot: true, canJoinWifi: true }), rssi: 0 });
    expect(p.state.hosts.map((h) => h.peerId)).toEqual(['svc', 'P2']);
    end.emit('onBlePeerLost', { peerId: 'P2' });
    expect(p.state.hosts.map((h) => h.peerId)).toEqual(['svc']);
    expect(p.ble.join('P2', true)).toBe(false);
  });

  it('without a random source no rendezvous starts, and the user is told why', async () => {
    const clock = new ManualClock();
    const [end] = radio(clock, 'DESK', 'X');
    const p = page(end, clock, { random: () => new Uint8Array(0) });
    await p.ble.scan(false);
    end.emit('onBlePeer', { peerId: 'P1', info: phoneInfo, rssi: 0 });
    expect(p.ble.join('P1', true)).toBe(false);
    expect(p.state.rendezvous).toEqual({ text: 'The random source did not give 32 bytes.', failed: true });
    expect(p.state.phase).toEqual({ name: 'browsing', notice: null });
    expect(end.sent()).toEqual([]);
  });

  it('a guest reconnecting to a session joins its host at once when it is found', async () => {
    const clock = new ManualClock();
    const [end] = radio(clock, 'DESK', 'X');
    const p = page(end, clock, { reconnecting: () => SESSION });
    await p.ble.scan(true);
    end.emit('onBlePeer', { peerId: 'P1', info: phoneInfo, rssi: 0 });
    expect(end.sent().map((m) => m.t)).toEqual(['hello']);
    expect(p.state.phase.name).toBe('browsing');
    expect(p.state.hosts).toEqual([]);
  });

  it('ignores messages of peers it has no rendezvous with, and stops everything at once', async () => {
    const clock = new ManualClock();
    const [end] = radio(clock, 'DESK', 'X');
    const p = page(end, clock, { hosting: () => ({ shortSession: SESSION, sessionKey: KEY, title: 'Film', kind: 'video' }) });
    await p.ble.host();
    end.emit('onBleMessage', { peerId: 'STRANGER', text: '{"v":1,"t":"hello"}' });
    end.emit('onBleDisconnected', { peerId: 'STRANGER' });
    end.emit('onBleConnected', { peerId: 'C1', role: 'central' });
    expect(clock.armed).toBe(0);
    end.emit('onBleConnected', { peerId: 'C1', role: 'peripheral' });
    end.emit('onBleConnected', { peerId: 'C1', role: 'peripheral' });
    expect(clock.armed).toBe(1);
    p.ble.stop();
    expect(clock.armed).toBe(0);
    expect(end.listening).toBe(0);
    expect(end.calls.at(-1)).toEqual(['bleStopAll']);
    clock.advance(TIMERS.answer);
    expect(end.sent()).toEqual([]);
  });
});
