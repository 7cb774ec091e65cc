// The page's handle on the native nearby module, which every together session goes through: each
// module command becomes a method that calls the shell's `nearby_call`, the commands that must not
// overtake each other are chained, the sockets the page opens are named here, the sockets seen
// open are remembered, a clock runs in step with the module's monotonic clock (the clock of every
// frame's `receivedAt`), the traffic counters are cached and the module's events reach listeners
// by name.
//
// This module is not part of the desktop barrel: only the together feature takes it, and its
// clock starts once `installDesktop` has let the shell's events in, not when it is imported.
import type { NearbyEvent } from './contract';
import { desktopInstalled, invoke, isDesktop, onNearbyEvent } from './shell';

export type NearbyEventName = NearbyEvent['event'];
export type NearbyEventBody<E extends NearbyEventName> = Extract<NearbyEvent, { event: E }>['body'];

export interface StartedServer {
  port: number;
  service: string;
}

export interface LocalAddress {
  name: string;
  address: string;
  kind: string;
}

export interface MediaStats {
  served: number;
  requests: number;
  relayed: number;
}

export interface ListenerHandle {
  remove(): void;
}

export interface DesktopLink {
  /** What peers read on the wire: this device keeps the role of the platform it was designed for. */
  readonly platform: 'apple';
  /** Milliseconds on the module's monotonic clock. */
  monotonicNow(): number;
  /** Base64 text of that many random bytes, 1 to 1024. */
  randomBytes(count: number): string;
  startServer(name: string, txt: Record<string, string>): Promise<StartedServer>;
  stopAdvertising(): void;
  shareFile(urlPath: string, filePath: string, mimeType: string): void;
  unshareAll(): void;
  stopServer(): void;
  startBrowsing(): void;
  stopBrowsing(): void;
  /** Answers the new socket's id at once. */
  connect(serviceId: string): string;
  connectAddress(host: string, port: number): string;
  mediaBase(serviceId: string | null, host: string | null, port: number | null): Promise<string>;
  stopRelay(): void;
  /**
   * False, and nothing sent, for a socket that is not open. With `stamp`, the module sets that
   * field of the JSON text to its clock as it writes the frame.
   */
  send(socketId: string, text: string, stamp?: string): boolean;
  close(socketId: string): void;
  addresses(): Promise<LocalAddress[]>;
  stopAll(): void;
  /** The counters of the last refresh; asking starts the next one. */
  mediaStats(): MediaStats;
  bleState(): Promise<string>;
  bleRequestPermission(): Promise<string>;
  bleAdvertise(info: string, localName: string): void;
  bleStopAdvertising(): void;
  bleScan(): void;
  bleStopScan(): void;
  bleSend(peerId: string, text: string): true;
  bleDisconnect(peerId: string): void;
  bleStopAll(): void;
  joinWifi(ssid: string, password: string): Promise<void>;
  leaveWifi(ssid: string): void;
  openSettings(): void;
  on<E extends NearbyEventName>(event: E, listener: (body: NearbyEventBody<E>) => void): ListenerHandle;
}

export const CALIBRATION_SAMPLES = 5;
export const CALIBRATION_EVERY_MS = 60_000;
const MAX_RANDOM_BYTES = 1024;
const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

/** Which of the calibration round trips to trust: the shortest, the first of equals. */
export function bestCalibration(samples: readonly { t0: number; native: number; t1: number }[]): number {
  let best = samples[0];
  for (const s of samples) if (s.t1 - s.t0 < best.t1 - best.t0) best = s;
  return best.native - (best.t0 + best.t1) / 2;
}

function randomBytes(count: number): string {
  const n = Math.min(MAX_RANDOM_BYTES, Math.max(1, Math.floor(count) || 1));
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  let text = '';
  for (const b of bytes) text += String.fromCharCode(b);
  return btoa(text);
}

function socketPrefix(): string {
  const bytes = new Uint8Array(6);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => BASE36[b % 36]).join('');
}

function makeLink(): { link: DesktopLink; ready: Promise<void> } {
  const call = (cmd: string, args: unknown[] = []) => invoke('nearby_call', { cmd, args });
  // Never rejects: each queued command's failure is logged and swallowed into it.
  let tail: Promise<void> = Promise.resolve();
  const queued = (cmd: string, args: unknown[] = []): void => {
    tail = tail
      .then(() => call(cmd, args))
      .then(
        () => {},
        (error: unknown) => console.warn(`[nearby] ${cmd} failed:`, error),
      );
  };
  // After everything queued before it, but later queued commands do not wait for it.
  const awaited = <T>(cmd: string, args: unknown[] = []): Promise<T> => tail.then(() => call(cmd, args) as Promise<T>);

  const listeners = new Map<string, Set<(body: never) => void>>();
  const open = new Set<string>();
  let offset = 0;
  let stats: MediaStats = { served: 0, requests: 0, relayed: 0 };
  let refreshing = false;
  let counter = 0;
  const prefix = socketPrefix();
  const nextSocketId = () => `d-${prefix}-${++counter}`;

  onNearbyEvent((message) => {
    const body = message.body as { socketId?: unknown };
    if (message.event === 'onSocketOpen' && typeof body.socketId === 'string') open.add(body.socketId);
    if (message.event === 'onSocketClosed' && typeof body.socketId === 'string') open.delete(body.socketId);
    for (const listener of [...(listeners.get(message.event) ?? [])]) {
      try {
        (listener as (b: unknown) => void)(message.body);
      } catch (error) {
        console.warn(`[nearby] ${message.event} listener failed:`, error);
      }
    }
  });

  const calibrate = async () => {
    const samples: { t0: number; native: number; t1: number }[] = [];
    for (let i = 0; i < CALIBRATION_SAMPLES; i++) {
      const t0 = performance.now();
      const native = await call('monotonicNow');
      const t1 = performance.now();
      if (typeof native !== 'number' || !Number.isFinite(native)) throw new Error(`monotonicNow answered ${JSON.stringify(native)}`);
      samples.push({ t0, native, t1 });
    }
    offset = bestCalibration(samples);
  };

  const ready = desktopInstalled.then(() => {
    setInterval(() => void calibrate().catch(() => {}), CALIBRATION_EVERY_MS);
    return calibrate().catch((error: unknown) => console.warn('[nearby] clock calibration failed:', error));
  });

  const link: DesktopLink = {
    platform: 'apple',
    monotonicNow: () => performance.now() + offset,
    randomBytes,
    startServer: (name, txt) => awaited<StartedServer>('startServer', [name, txt]),
    stopAdvertising: () => queued('stopAdvertising'),
    shareFile: (urlPath, filePath, mimeType) => queued('shareFile', [urlPath, filePath, mimeType]),
    unshareAll: () => queued('unshareAll'),
    stopServer: () => queued('stopServer'),
    startBrowsing: () => queued('startBrowsing'),
    stopBrowsing: () => queued('stopBrowsing'),
    connect(serviceId) {
      const id = nextSocketId();
      queued('connect', [serviceId, id]);
      return id;
    },
    connectAddress(host, port) {
      const id = nextSocketId();
      queued('connectAddress', [host, port, id]);
      return id;
    },
    mediaBase: (serviceId, host, port) => awaited<string>('mediaBase', [serviceId, host, port ?? 0]),
    stopRelay: () => queued('stopRelay'),
    send(socketId, text, stamp) {
      if (!open.has(socketId)) return false;
      queued('send', stamp === undefined ? [socketId, text] : [socketId, text, { stamp }]);
      return true;
    },
    close: (socketId) => queued('close', [socketId]),
    addresses: () => awaited<LocalAddress[]>('addresses'),
    stopAll() {
      open.clear();
      queued('stopAll');
    },
    mediaStats() {
      if (!refreshing) {
        refreshing = true;
        call('mediaStats').then(
          (answer) => {
            refreshing = false;
            if (answer !== null && typeof answer === 'object') stats = answer as MediaStats;
          },
          () => {
            refreshing = false;
          },
        );
      }
      return stats;
    },
    bleState: () => awaited<string>('bleState'),
    bleRequestPermission: () => awaited<string>('bleRequestPermission'),
    bleAdvertise: (info, localName) => queued('bleAdvertise', [info, localName]),
    bleStopAdvertising: () => queued('bleStopAdvertising'),
    bleScan: () => queued('bleScan'),
    bleStopScan: () => queued('bleStopScan'),
    bleSend(peerId, text) {
      queued('bleSend', [peerId, text]);
      return true;
    },
    bleDisconnect: (peerId) => queued('bleDisconnect', [peerId]),
    bleStopAll: () => queued('bleStopAll'),
    joinWifi: (ssid, password) => awaited<unknown>('joinWifi', [ssid, password]).then(() => {}),
    leaveWifi: (ssid) => queued('leaveWifi', [ssid]),
    openSettings: () => queued('openSettings'),
    on(event, listener) {
      let set = listeners.get(event);
      if (set === undefined) listeners.set(event, (set = new Set()));
      set.add(listener as (body: never) => void);
      return {
        remove: () => {
          set.delete(listener as (body: never) => void);
        },
      };
    },
  };
  return { link, ready };
}

const made = isDesktop ? makeLink() : null;

/** The nearby module in the desktop program; null in a browser. */
export const desktopLink: DesktopLink | null = made?.link ?? null;

/** Settles once the link's clock has been set against the module's the first time; failures are logged. */
export const desktopLinkReady: Promise<void> = made?.ready ?? Promise.resolve();
