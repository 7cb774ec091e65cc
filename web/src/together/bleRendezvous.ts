// The runner of the Bluetooth rendezvous inside the nearby together service: it listens to the
// nearby module's Bluetooth events, keeps the hosts' info texts it has read, runs one rendezvous
// machine per Bluetooth peer with that peer's timer, and performs the machines' actions through
// the module and the service. This device joins Wi-Fi networks but cannot make one, so a
// rendezvous only completes with a peer that can.
//
// Bluetooth is optional: a module without it answers its commands with errors, which leave the
// state "unsupported" and the session goes on over the network alone.
import type { DesktopLink, ListenerHandle } from '@/desktop/nearby';

import { shortSession } from './codes';
import type { Advert, SessionKind } from './protocol';
import { DECLINED } from './protocol';
import type { Info, KeyPair, Random, Rendezvous, RendezvousAction, RendezvousEvent, SelfFacts } from './rendezvous';
import type { JoinRequest, PhaseEvent, Phase, TogetherState } from './state';
import type { Cancel, Timers } from './timers';

export const PRODUCT_NAME = 'Quillmar';
export const NO_HOTSPOT = 'This computer cannot make a Wi-Fi link.';
export const NO_WIFI_JOIN = 'This device cannot join a Wi-Fi network.';
export const BLE_PREFIX = 'ble:';

export type BleState = NonNullable<TogetherState['ble']>;
const KNOWN: readonly string[] = ['on', 'off', 'unauthorized', 'unsupported', 'unknown'];

export interface BleHostFacts {
  shortSession: string;
  sessionKey: string;
  title: string;
  kind: SessionKind;
}

export interface BleDeps {
  native: DesktopLink;
  timers: Timers;
  get(): TogetherState;
  set(changes: Partial<TogetherState>): void;
  dispatch(event: PhaseEvent): Phase;
  /** Secure random bytes; fewer than asked when the source fails. */
  random: Random;
  /** This device as a rendezvous sees it: its display name, member id and capabilities. */
  self(): SelfFacts;
  /** The running hosted session, or null when this device does not host. */
  hosting(): BleHostFacts | null;
  /** The short session being reconnected to, or null. */
  reconnecting(): string | null;
  /** Files a join request as the service files the network's ones. */
  addRequest(request: JoinRequest): void;
  /** The host's code addresses and its session port, or null. */
  hostAddresses(): Promise<{ addrs: string[]; port: number } | null>;
  /** Connects this guest to the host's session over TCP; true once the link is up. */
  connect(addrs: string[], port: number, key: string, hostName: string, blePeer: string): Promise<boolean>;
}

export interface BleRendezvous {
  /** The Bluetooth state, asking for permission first when `ask` is set. */
  check(ask: boolean): Promise<BleState>;
  /** Advertises the hosted session when Bluetooth is on. */
  host(): Promise<void>;
  scan(ask: boolean): Promise<void>;
  /** Starts a guest rendezvous with a host found over Bluetooth. */
  join(peerId: string, request: boolean): boolean;
  respond(peerId: string, accept: boolean): void;
  /** A guest came up on the host's link with the session key. */
  guestUp(memberId: string | null): void;
  stop(): void;
}


interface Run {
  machine: Rendezvous;
  timer: Cancel | null;
}

type RendezvousCore = typeof import('./rendezvous');

// The rendezvous and its ciphers are wanted only once Bluetooth is used, so they load then and
// stay off the page's start.
let core: Promise<RendezvousCore> | null = null;
const loadCore = (): Promise<RendezvousCore> => {
  core ??= import('./rendezvous').catch((error: unknown) => {
    core = null;
    throw error;
  });
  return core;
};

export function createBleRendezvous(deps: BleDeps): BleRendezvous {
  const { native, timers } = deps;
  const runs = new Map<string, Run>();
  const infos = new Map<string, Info>();
  let subscriptions: ListenerHandle[] = [];
  let keyPair: KeyPair | null = null;
  // Loaded by the first check, which every scan and advert waits for before it listens, so each
  // Bluetooth event and each join that follows one finds it.
  let rv: RendezvousCore | null = null;

  const setBle = (state: string): BleState => {
    const known = (KNOWN.includes(state) ? state : 'unknown') as BleState;
    deps.set({ ble: known });
    return known;
  };

  const check = async (ask: boolean): Promise<BleState> => {
    try {
      rv ??= await loadCore();
    } catch {
      return setBle('unsupported');
    }
    listen();
    try {
      let state = await native.bleState();
      if (ask && !['on', 'off', 'unsupported'].includes(state)) state = await native.bleRequestPermission();
      return setBle(state);
    } catch {
      return setBle('unsupported');
    }
  };

  const endRun = (peerId: string) => {
    const run = runs.get(peerId);
    run?.timer?.();
    runs.delete(peerId);
  };

  const feed = (peerId: string, event: RendezvousEvent) => {
    const run = runs.get(peerId);
    if (run !== undefined) perform(peerId, run, run.machine.handle(event));
  };
  // Answers of the module come back later, never inside the step that asked for them.
  const later = (peerId: string, run: Run, event: () => Promise<RendezvousEvent>) => {
    void event().then((e) => {
      if (runs.get(peerId) === run) feed(peerId, e);
    });
  };

  const perform = (peerId: string, run: Run, actions: RendezvousAction[]) => {
    for (const a of actions) {
      switch (a.type) {
        case 'send':
          native.bleSend(peerId, a.text);
          break;
        case 'progress':
          deps.set({ rendezvous: { text: a.text, failed: false } });
          break;
        case 'setTimer':
          run.timer?.();
          run.timer = timers.after(a.ms, () => {
            run.timer = null;
            feed(peerId, { type: 'TIMEOUT' });
          });
          break;
        case 'askApproval':
          deps.addRequest({ inviteId: peerId, peerId, name: a.name, have: a.have, code: false, ble: true });
          break;
        case 'startHotspot':
          later(peerId, run, async () => ({ type: 'HOTSPOT_FAILED', message: NO_HOTSPOT }));
          break;
        case 'joinWifi':
          later(peerId, run, async () => {
            if (typeof native.joinWifi !== 'function') return { type: 'WIFI_FAILED', message: NO_WIFI_JOIN };
            try {
              await native.joinWifi(a.ssid, a.password);
              return { type: 'WIFI_JOINED' };
            } catch (error) {
              return { type: 'WIFI_FAILED', message: error instanceof Error ? error.message : String(error) };
            }
          });
          break;
        case 'needAddresses':
          later(peerId, run, async () => {
            const found = await deps.hostAddresses().catch(() => null);
            return { type: 'ADDRESSES', addrs: found?.addrs ?? [], port: found?.port ?? 0 };
          });
          break;
        case 'connect': {
          const hostName = infos.get(peerId)?.host || run.machine.peer?.name || 'the host';
          later(peerId, run, async () => ((await deps.connect(a.addrs, a.port, a.rejoinKey, hostName, peerId).catch(() => false)) ? { type: 'CONNECTED' } : { type: 'CONNECT_FAILED' }));
          break;
        }
        case 'done':
          deps.set({ rendezvous: null });
          endRun(peerId);
          break;
        case 'fail': {
          deps.set({ rendezvous: { text: a.message, failed: true }, requests: deps.get().requests.filter((r) => !(r.ble && r.peerId === peerId)) });
          const phase = deps.get().phase;
          if (run.machine.role === 'guest' && phase.name === 'requesting' && phase.hostPeerId === BLE_PREFIX + peerId) deps.set({ phase: { name: 'browsing', notice: null } });
          endRun(peerId);
          break;
        }
      }
    }
  };

  /** The key pair of this page, made the first time a rendezvous needs one. */
  const keys = (): KeyPair | null => {
    if (keyPair !== null || rv === null) return keyPair;
    try {
      keyPair = rv.generateKeyPair(deps.random);
    } catch (error) {
      deps.set({ rendezvous: { text: (error as Error).message, failed: true } });
    }
    return keyPair;
  };

  const begin = (peerId: string, role: 'host' | 'guest', options: { session: string; hostName?: string; rejoinKey?: string }): boolean => {
    if (runs.has(peerId)) return false;
    const pair = keys();
    if (pair === null || rv === null) return false;
    const machine = rv.createRendezvous({ role, self: deps.self(), session: options.session, hostName: options.hostName, have: false, rejoinKey: options.rejoinKey, keyPair: pair, random: deps.random });
    const run: Run = { machine, timer: null };
    runs.set(peerId, run);
    perform(peerId, run, machine.start());
    return true;
  };

  const join = (peerId: string, request: boolean): boolean => {
    const info = infos.get(peerId);
    if (info === undefined || runs.has(peerId) || keys() === null) return false;
    if (request) {
      deps.dispatch({ type: 'REQUEST', hostPeerId: BLE_PREFIX + peerId, hostName: info.host });
      deps.set({ notice: null, hostName: info.host });
    }
    return begin(peerId, 'guest', { session: info.session, hostName: info.host });
  };

  const onPeer = (peerId: string, text: string) => {
    const info = rv?.decodeInfo(text);
    if (info === undefined) return;
    infos.set(peerId, info);
    if (deps.hosting() !== null) return;
    if (deps.reconnecting() === info.session) {
      join(peerId, false);
      return;
    }
    const hosts = deps.get().hosts;
    if (hosts.some((h) => h.via === 'network' && shortSession(h.advert.sessionId) === info.session)) return;
    const advert: Advert = { sessionId: info.session, hostName: info.host, itemId: '', itemName: info.title, serverId: null, kind: info.kind, epoch: 0 };
    deps.set({ hosts: [...hosts.filter((h) => h.peerId !== peerId), { peerId, advert, via: 'ble' }] });
  };

  const listen = () => {
    if (subscriptions.length > 0) return;
    subscriptions = [
      native.on('onBleState', ({ state }) => void setBle(state)),
      native.on('onBlePeer', ({ peerId, info }) => onPeer(peerId, info)),
      native.on('onBlePeerLost', ({ peerId }) => {
        infos.delete(peerId);
        deps.set({ hosts: deps.get().hosts.filter((h) => !(h.via === 'ble' && h.peerId === peerId)) });
      }),
      native.on('onBleConnected', ({ peerId, role }) => {
        const facts = deps.hosting();
        if (role === 'peripheral' && facts !== null) begin(peerId, 'host', { session: facts.shortSession, rejoinKey: facts.sessionKey });
      }),
      native.on('onBleMessage', ({ peerId, text }) => feed(peerId, { type: 'MESSAGE', text })),
      native.on('onBleDisconnected', ({ peerId }) => feed(peerId, { type: 'LINK_LOST' })),
    ];
  };

  return {
    check,
    async host() {
      if ((await check(true)) !== 'on') return;
      const facts = deps.hosting();
      if (facts === null || rv === null) return;
      const self = deps.self();
      native.bleAdvertise(rv.encodeInfo({ session: facts.shortSession, host: self.name, title: facts.title, kind: facts.kind, platform: 'apple', canHotspot: false, canJoinWifi: true }), PRODUCT_NAME);
    },
    async scan(ask) {
      if ((await check(ask)) === 'on') native.bleScan();
    },
    join,
    respond(peerId, accept) {
      feed(peerId, accept ? { type: 'APPROVE' } : { type: 'DECLINE', reason: DECLINED });
    },
    guestUp(memberId) {
      const waiting = [...runs].filter(([, r]) => r.machine.role === 'host' && r.machine.state === 'waiting-guest');
      const match = waiting.find(([, r]) => memberId !== null && r.machine.peer?.memberId === memberId) ?? (waiting.length === 1 && waiting[0][1].machine.peer?.memberId == null ? waiting[0] : undefined);
      if (match !== undefined) feed(match[0], { type: 'CONNECTED' });
    },
    stop() {
      for (const peerId of [...runs.keys()]) endRun(peerId);
      infos.clear();
      for (const s of subscriptions.splice(0)) s.remove();
      native.bleStopAll();
    },
  };
}
