// One search for Jellyfin servers on the local network: the shell's discovery broadcast and an
// HTTP scan of this machine's private subnets run side by side. The pass also judges whether
// the system keeps the program off the local network: a blocked broadcast says so, and so does
// a scan whose requests nearly all fail at once.
import { formatIPv4, parseIPv4, subnetHosts, type NetInterface } from '@/accounts/addresses';
import type { DiscoveryBackend, LanAccess } from './backend';
import { mergeServer, normalId, parsePublicInfo, parseUdpAnswer, type FoundServer } from './servers';

export const UDP_WAIT_MS = 2000;
/** The hosts of one /22. */
export const MAX_HOSTS = 2 ** (32 - 22) - 2;
export const SCAN_PORT = 8096;
export const SCAN_TIMEOUT_MS = 400;
export const SCAN_DEADLINE_MS = 4000;
export const SCAN_CONCURRENCY = 64;
/** Sooner than any host on a real network could refuse: the system refused the request. */
export const FAST_FAIL_MS = 60;
export const UDP_CHECK_MS = 1500;
/** Below this many finished requests the share of fast failures says nothing. */
const FAST_FAIL_SAMPLE = 20;
const FAST_FAIL_SHARE = 0.9;

export type FetchJson = (url: string, timeoutMs: number, signal?: AbortSignal) => Promise<unknown>;

export class HttpStatusError extends Error {
  constructor(readonly status: number) {
    super(`HTTP ${status}`);
  }
}

const hasStatus = (error: unknown) => typeof (error as { status?: unknown } | null)?.status === 'number';

/** A controller that aborts when `signal` does (at once when it already has); `release` unlinks it. */
function linked(signal: AbortSignal | undefined) {
  const controller = new AbortController();
  const abort = () => controller.abort();
  if (signal?.aborted) controller.abort();
  else signal?.addEventListener('abort', abort, { once: true });
  return { controller, release: () => signal?.removeEventListener('abort', abort) };
}

export const fetchJson: FetchJson = async (url, timeoutMs, signal) => {
  const { controller, release } = linked(signal);
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const response = await fetch(url, { signal: controller.signal, headers: { Accept: 'application/json' } });
    if (!response.ok) throw new HttpStatusError(response.status);
    return await response.json();
  } finally {
    clearTimeout(timer);
    release();
  }
};

/**
 * The addresses one pass scans: each interface's subnet (narrowed to a /22), nearest to the own
 * address first, in the order the shell lists the interfaces; never an address of this machine,
 * each host once, at most `max`.
 */
export function hostsToScan(interfaces: readonly NetInterface[], max = MAX_HOSTS): string[] {
  const own = (i: NetInterface) => {
    const n = typeof i.address === 'string' ? parseIPv4(i.address.trim()) : null;
    return n === null ? null : formatIPv4(n);
  };
  const seen = new Set<string>();
  for (const i of interfaces) {
    const address = own(i);
    if (address !== null) seen.add(address);
  }
  const hosts: string[] = [];
  if (max <= 0) return hosts;
  for (const i of interfaces) {
    const address = own(i);
    if (address === null || i.prefix === null || i.prefix === undefined) continue;
    const subnet = subnetHosts(address, i.prefix);
    if (subnet === null) continue;
    for (const host of subnet.hosts) {
      if (seen.has(host)) continue;
      seen.add(host);
      hosts.push(host);
      if (hosts.length >= max) return hosts;
    }
  }
  return hosts;
}

export interface ScanOptions {
  hosts: readonly string[];
  signal?: AbortSignal;
  port?: number;
  timeoutMs?: number;
  deadlineMs?: number;
  concurrency?: number;
  fetchJson?: FetchJson;
  /** A host answered HTTP at all, whatever it said. */
  onAnswer?: (host: string) => void;
  onFound?: (server: FoundServer) => void;
}

export async function scanHosts(options: ScanOptions): Promise<{ asked: number; timedOut: boolean; aborted: boolean }> {
  const { hosts, signal, port = SCAN_PORT, timeoutMs = SCAN_TIMEOUT_MS, deadlineMs = SCAN_DEADLINE_MS } = options;
  const get = options.fetchJson ?? fetchJson;
  const deadline = linked(signal);
  let expired = false;
  const timer = setTimeout(() => {
    expired = true;
    deadline.controller.abort();
  }, deadlineMs);
  const stopped = deadline.controller.signal;
  let cursor = 0;
  let asked = 0;

  async function worker() {
    while (!stopped.aborted && cursor < hosts.length) {
      const host = hosts[cursor++];
      asked += 1;
      const base = `http://${host}:${port}`;
      const request = linked(stopped);
      try {
        const body = await get(`${base}/System/Info/Public`, timeoutMs, request.controller.signal);
        options.onAnswer?.(host);
        if (stopped.aborted) return;
        const found = parsePublicInfo(base, body);
        if (found !== null) options.onFound?.(found);
      } catch (error) {
        // Any HTTP status means a host is there and the network lets this program reach it.
        if (hasStatus(error)) options.onAnswer?.(host);
      } finally {
        request.release();
      }
    }
  }

  const workers = Math.max(1, Math.min(options.concurrency ?? SCAN_CONCURRENCY, hosts.length));
  await Promise.all(Array.from({ length: workers }, worker));
  clearTimeout(timer);
  deadline.release();
  return { asked, timedOut: expired && cursor < hosts.length, aborted: signal?.aborted === true };
}

export interface LanEvidence {
  native: LanAccess;
  lanAnswered: boolean;
  fastFailures: number;
  finished: number;
}

export function inferLanAccess({ native, lanAnswered, fastFailures, finished }: LanEvidence): LanAccess {
  if (lanAnswered) return 'granted';
  if (native === 'denied') return 'denied';
  if (native === 'granted') return 'granted';
  if (finished >= FAST_FAIL_SAMPLE && fastFailures >= FAST_FAIL_SHARE * finished) return 'denied';
  return 'unknown';
}

export interface DiscoveryOptions {
  signal: AbortSignal;
  /** Called with the whole list each time it grows or changes. */
  onServers?: (servers: FoundServer[]) => void;
  now?: () => number;
  deadlineMs?: number;
}

export interface DiscoveryResult {
  servers: FoundServer[];
  lan: LanAccess;
  aborted: boolean;
}

export async function runDiscovery(backend: DiscoveryBackend, options: DiscoveryOptions): Promise<DiscoveryResult> {
  const { signal, now = Date.now, deadlineMs = SCAN_DEADLINE_MS } = options;
  let servers: FoundServer[] = [];
  let lanAnswered = false;
  let fastFailures = 0;
  let finished = 0;
  let blocked = false;

  const add = (server: FoundServer) => {
    if (signal.aborted) return;
    const next = mergeServer(servers, server);
    if (next === servers) return;
    servers = next;
    options.onServers?.(servers);
  };

  async function broadcast() {
    if (!backend.udpSupported) return;
    const heard = await backend.udp(UDP_WAIT_MS).catch(() => ({ answers: [], blocked: false }));
    blocked = heard?.blocked === true;
    const answers = Array.isArray(heard?.answers) ? heard.answers : [];
    const found = answers.map(parseUdpAnswer).filter((server): server is FoundServer => server !== null);
    if (found.length > 0) lanAnswered = true;
    found.forEach(add);
    // The server's own answer over HTTP carries its configured name and its version.
    await Promise.all(
      found.map(async (answer) => {
        if (signal.aborted) return;
        const body = await backend.fetchJson(`${answer.address}/System/Info/Public`, UDP_CHECK_MS, signal).catch(() => null);
        const info = parsePublicInfo(answer.address, body);
        if (info !== null && normalId(info.id) === normalId(answer.id)) add({ ...info, address: answer.address, source: 'udp' });
      }),
    );
  }

  async function scan() {
    const listed = await Promise.resolve()
      .then(() => backend.interfaces())
      .catch(() => []);
    const hosts = hostsToScan(Array.isArray(listed) ? listed : []);
    if (hosts.length === 0 || signal.aborted) return;
    // Requests cut short by the deadline or by cancelling say nothing about the network; those
    // that ran into their own time limit do.
    const counted: FetchJson = async (url, timeoutMs, requestSignal) => {
      const started = now();
      try {
        return await backend.fetchJson(url, timeoutMs, requestSignal);
      } catch (error) {
        if (!requestSignal?.aborted && now() - started < FAST_FAIL_MS) fastFailures += 1;
        throw error;
      } finally {
        if (!requestSignal?.aborted || now() - started >= timeoutMs) finished += 1;
      }
    };
    await scanHosts({
      hosts,
      signal,
      deadlineMs,
      fetchJson: counted,
      onAnswer: () => {
        lanAnswered = true;
      },
      onFound: add,
    });
  }

  await Promise.all([broadcast(), scan()]);
  const lan = inferLanAccess({ native: blocked ? 'denied' : 'unknown', lanAnswered, fastFailures, finished });
  return { servers, lan, aborted: signal.aborted };
}
