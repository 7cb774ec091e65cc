// What the local-network discovery asks of the platform. In the desktop program the shell
// broadcasts, lists the interfaces and probes whether sending is allowed; in a browser nothing
// of that exists and every member answers "nothing found".
import { hasVpnInterface, type NetInterface } from '@/accounts/addresses';
import { invoke, isDesktop, type DiscoveryAnswers } from '@/desktop';
import { fetchJson, type FetchJson } from './pass';

export type LanAccess = 'granted' | 'denied' | 'unknown';

export interface DiscoveryBackend {
  available: boolean;
  /** Whether the system asks the user before the program may reach the local network (macOS). */
  asksLanAccess: boolean;
  udpSupported: boolean;
  udp(timeoutMs: number): Promise<DiscoveryAnswers>;
  interfaces(): Promise<NetInterface[]>;
  lanAccess(timeoutMs: number): Promise<LanAccess>;
  vpnActive(): Promise<boolean>;
  openSettings(): Promise<void>;
  fetchJson: FetchJson;
}

export const PROBE_INTERVAL_MS = 750;

type Probe = 'ok' | 'blocked' | 'error';

export interface ShellPorts {
  probe(): Promise<Probe>;
  udp(timeoutMs: number): Promise<DiscoveryAnswers>;
  interfaces(): Promise<NetInterface[]>;
  openSettings(): Promise<unknown>;
  platformText: string;
  now?: () => number;
  sleep?: (ms: number) => Promise<void>;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export function desktopBackend(ports: ShellPorts): DiscoveryBackend {
  const now = ports.now ?? Date.now;
  const sleep = ports.sleep ?? wait;
  return {
    available: true,
    asksLanAccess: /mac/i.test(ports.platformText),
    udpSupported: true,
    udp: (timeoutMs) => ports.udp(timeoutMs),
    interfaces: () => ports.interfaces(),
    // Probing again while the system's question is open turns "granted" as soon as the user allows.
    async lanAccess(timeoutMs) {
      const deadline = now() + timeoutMs;
      let blocked = false;
      for (;;) {
        const answer: Probe = await ports.probe().catch(() => 'error' as const);
        if (answer === 'ok') return 'granted';
        if (answer === 'blocked') blocked = true;
        if (answer === 'error' || now() >= deadline) return blocked ? 'denied' : 'unknown';
        await sleep(PROBE_INTERVAL_MS);
      }
    },
    vpnActive: () =>
      ports
        .interfaces()
        .then((list) => Array.isArray(list) && hasVpnInterface(list))
        .catch(() => false),
    openSettings: async () => {
      await ports.openSettings();
    },
    fetchJson,
  };
}

export const inertBackend: DiscoveryBackend = {
  available: false,
  asksLanAccess: false,
  udpSupported: false,
  udp: async () => ({ answers: [], blocked: false }),
  interfaces: async () => [],
  lanAccess: async () => 'unknown',
  vpnActive: async () => false,
  openSettings: async () => {},
  fetchJson,
};

function platformText(): string {
  if (typeof navigator === 'undefined') return '';
  return `${navigator.platform ?? ''} ${navigator.userAgent ?? ''}`;
}

export const discoveryBackend: DiscoveryBackend = isDesktop
  ? desktopBackend({
      probe: () => invoke('discovery_lan_probe'),
      udp: (timeoutMs) => invoke('discovery_udp', { timeoutMs }),
      interfaces: () => invoke('discovery_interfaces'),
      openSettings: () => invoke('discovery_open_settings'),
      platformText: platformText(),
    })
  : inertBackend;
