// Which address of a saved server to use: every address is asked for the server's public
// information at once, and the earliest one in the user's order that answers as this server wins.
// The token only ever goes to an address chosen here (or found by the sign-in), never to one
// where another server answers.
import { create } from 'zustand';

import { plainHttp } from '@/api/client';
import { sameServerId } from '@/api/serverId';
import {
  blockedByMixedContent,
  KIND_LABEL,
  networkSource,
  pageIsHttps,
  PROBE_TIMEOUT_MS,
  sameUrl,
  wifiPreference,
  type AddressKind,
  type ProbeResult,
  type ServerAddress,
} from './addresses';
import { findServer, type SavedServer, type ServerMode } from './model';
import { getSession, sessionStore } from './store';

export interface ConnectionState {
  status: 'unknown' | 'connected' | 'unreachable';
  checking: boolean;
  url: string | null;
  kind: AddressKind | null;
  /** The kind the Wi-Fi rule asked for, or null. */
  wanted: AddressKind | null;
  /** The latest result per address URL, only for addresses the server still lists. */
  results: Readonly<Record<string, ProbeResult>>;
  checkedAt: number;
}

export const UNKNOWN_CONNECTION: ConnectionState = Object.freeze({
  status: 'unknown',
  checking: false,
  url: null,
  kind: null,
  wanted: null,
  results: Object.freeze({}),
  checkedAt: 0,
}) as ConnectionState;

export interface PublicInfo {
  id: string | null;
}

export type Probe = (url: string, timeoutMs: number) => Promise<PublicInfo>;

/** The server's public information, asked without any credentials. */
export async function probeSystemInfo(url: string, timeoutMs: number): Promise<PublicInfo> {
  const answer = await plainHttp(timeoutMs).get<unknown>(`${url.replace(/\/+$/, '')}/System/Info/Public`);
  const data = answer.data as { Id?: unknown } | null;
  const id = typeof data === 'object' && data !== null && typeof data.Id === 'string' && data.Id !== '' ? data.Id : null;
  return { id };
}

const TIMEOUT_CODES = new Set(['ECONNABORTED', 'ETIMEDOUT']);

export function probeOne(url: string, serverId: string, probe: Probe, timeoutMs: number = PROBE_TIMEOUT_MS): Promise<ProbeResult> {
  const started = Date.now();
  return new Promise<ProbeResult>((resolve) => {
    let settled = false;
    const finish = (result: ProbeResult) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(result);
    };
    const timer = setTimeout(() => finish({ url, ok: false, reason: 'timeout' }), timeoutMs);
    let answer: Promise<PublicInfo>;
    try {
      answer = Promise.resolve(probe(url, timeoutMs));
    } catch (error) {
      answer = Promise.reject(error);
    }
    answer.then(
      (info) => {
        const id = info?.id ?? null;
        if (id === null || id === '') finish({ url, ok: false, reason: 'not-jellyfin' });
        else if (sameServerId(id, serverId)) finish({ url, ok: true, ms: Date.now() - started });
        else finish({ url, ok: false, reason: 'wrong-server' });
      },
      (error: unknown) => {
        const code = (error as { code?: unknown } | null)?.code;
        finish({ url, ok: false, reason: typeof code === 'string' && TIMEOUT_CODES.has(code) ? 'timeout' : 'unreachable' });
      },
    );
  });
}

export interface PickOptions {
  timeoutMs?: number;
  /** Defaults to the page's own scheme. */
  pageIsHttps?: boolean;
  onResult?: (result: ProbeResult) => void;
}

export interface Pick {
  address: ServerAddress | null;
  results: Record<string, ProbeResult>;
}

export function pickAddress(addresses: readonly ServerAddress[], serverId: string, probe: Probe, options: PickOptions = {}): Promise<Pick> {
  const timeoutMs = options.timeoutMs ?? PROBE_TIMEOUT_MS;
  const https = options.pageIsHttps ?? pageIsHttps();
  if (addresses.length === 0) return Promise.resolve({ address: null, results: {} });
  return new Promise<Pick>((resolve) => {
    const results: Record<string, ProbeResult> = {};
    let decided = false;
    const arrived = (result: ProbeResult) => {
      results[result.url] = result;
      options.onResult?.(result);
      if (decided) return;
      // An earlier address that has not answered yet may still win, so the scan waits there.
      for (const address of addresses) {
        const seen = results[address.url];
        if (seen === undefined) return;
        if (seen.ok) {
          decided = true;
          resolve({ address, results: { ...results } });
          return;
        }
      }
      decided = true;
      resolve({ address: null, results: { ...results } });
    };
    for (const address of addresses) {
      if (blockedByMixedContent(address.url, https)) arrived({ url: address.url, ok: false, reason: 'mixed-content' });
      else void probeOne(address.url, serverId, probe, timeoutMs).then(arrived);
    }
  });
}

export function orderFor(addresses: readonly ServerAddress[], mode: ServerMode, wanted: AddressKind | null): ServerAddress[] {
  if (mode === 'internal' || mode === 'external') return addresses.filter((a) => a.kind === mode);
  if (wanted !== null) return [...addresses.filter((a) => a.kind === wanted), ...addresses.filter((a) => a.kind !== wanted)];
  return [...addresses];
}

interface ConnectionStore {
  byServer: Record<string, ConnectionState>;
}

/** Per saved server, for this page load only. */
export const useConnectionStore = create<ConnectionStore>(() => ({ byServer: {} }));

function keyOf(byServer: Record<string, ConnectionState>, serverId: string): string {
  return Object.keys(byServer).find((k) => sameServerId(k, serverId)) ?? serverId;
}

export function connectionOf(serverId: string | null | undefined): ConnectionState {
  if (!serverId) return UNKNOWN_CONNECTION;
  const { byServer } = useConnectionStore.getState();
  return byServer[keyOf(byServer, serverId)] ?? UNKNOWN_CONNECTION;
}

export function useConnection(serverId: string | null | undefined): ConnectionState {
  return useConnectionStore((s) => (serverId ? (s.byServer[keyOf(s.byServer, serverId)] ?? UNKNOWN_CONNECTION) : UNKNOWN_CONNECTION));
}

function patchState(serverId: string, patch: (state: ConnectionState) => ConnectionState | null) {
  useConnectionStore.setState((s) => {
    const key = keyOf(s.byServer, serverId);
    const next = patch(s.byServer[key] ?? UNKNOWN_CONNECTION);
    const byServer = { ...s.byServer };
    if (next === null) delete byServer[key];
    else byServer[key] = next;
    return { byServer };
  });
}

const listedOnly = (results: Record<string, ProbeResult>, server: SavedServer) =>
  Object.fromEntries(Object.entries(results).filter(([url]) => server.addresses.some((a) => sameUrl(a.url, url))));

const running = new Map<string, Promise<boolean>>();
// A result that arrives after its check ended is still news, unless a newer check has begun.
const generation = new Map<string, number>();

async function wantedKind(server: SavedServer): Promise<AddressKind | null> {
  if (server.mode !== 'auto' || !server.wifi?.enabled || !networkSource.available) return null;
  try {
    return wifiPreference(server.wifi, await networkSource.snapshot());
  } catch {
    return null;
  }
}

async function runCheck(server: SavedServer, run: number): Promise<boolean> {
  const id = server.id;
  let chosen: ServerAddress | null = null;
  let wanted: AddressKind | null = null;
  let found: Record<string, ProbeResult> = {};
  try {
    patchState(id, (s) => ({ ...s, checking: true }));
    wanted = await wantedKind(server);
    const pick = await pickAddress(orderFor(server.addresses, server.mode, wanted), id, probeSystemInfo, {
      timeoutMs: PROBE_TIMEOUT_MS,
      pageIsHttps: pageIsHttps(),
      onResult: (result) => {
        if (generation.get(id) !== run) return;
        const listed = findServer(sessionStore().getState().accounts, id)?.addresses.some((a) => sameUrl(a.url, result.url));
        if (!listed) return;
        patchState(id, (s) => ({ ...s, results: { ...s.results, [result.url]: result } }));
      },
    });
    chosen = pick.address;
    found = pick.results;
    // The session store ignores a server that was removed meanwhile.
    if (chosen) sessionStore().getState().setServerUrl(id, chosen.url);
  } finally {
    const current = findServer(sessionStore().getState().accounts, id);
    patchState(id, (s) =>
      current === null
        ? null
        : {
            status: chosen ? 'connected' : 'unreachable',
            checking: false,
            url: chosen?.url ?? null,
            kind: chosen?.kind ?? null,
            wanted,
            results: listedOnly({ ...s.results, ...found }, current),
            checkedAt: Date.now(),
          },
    );
  }
  return chosen !== null;
}

/**
 * Checks a saved server (the session's by default) and answers whether an address answered.
 * Calls for a server whose check is still running share that check.
 */
export function checkConnection(serverId?: string | null): Promise<boolean> {
  const id = serverId ?? getSession()?.serverId ?? null;
  if (!id) return Promise.resolve(true);
  const server = findServer(sessionStore().getState().accounts, id);
  if (!server) return Promise.resolve(false);
  // Keyed by the saved record's own spelling of the id, whichever spelling the caller used.
  const key = server.id;
  const joined = running.get(key);
  if (joined) return joined;
  const run = (generation.get(key) ?? 0) + 1;
  generation.set(key, run);
  const check = runCheck(server, run)
    .catch(() => false)
    .finally(() => running.delete(key));
  running.set(key, check);
  return check;
}

export type ConnectionTone = 'ok' | 'warning' | 'muted';

export interface ConnectionLine {
  text: string;
  detail: string | null;
  tone: ConnectionTone;
}

export function connectionLine(state: ConnectionState | null | undefined): ConnectionLine {
  if (!state || state.status === 'unknown') {
    return { text: state?.checking ? 'Checking the addresses' : 'Not checked yet', detail: null, tone: 'muted' };
  }
  if (state.status === 'connected' && state.kind !== null) {
    const text = `Connected through ${KIND_LABEL[state.kind]}`;
    if (state.wanted !== null && state.wanted !== state.kind) {
      const detail = `The Wi-Fi rule asks for the ${state.wanted} address, but it does not answer. The app uses the ${state.kind} address.`;
      return { text, detail, tone: 'warning' };
    }
    return { text, detail: null, tone: 'ok' };
  }
  const reasons = Object.values(state.results).map((r) => (r.ok ? null : r.reason));
  let detail = 'Check that this device is online and that the server runs.';
  if (reasons.length > 0 && reasons.every((r) => r === 'mixed-content')) {
    detail = 'This page uses https, and the browser blocks http addresses (mixed content). Add an https address, or open the web app over http.';
  } else if (reasons.includes('mixed-content')) {
    detail = 'The browser blocks the http addresses on this https page (mixed content). The other addresses do not answer.';
  } else if (reasons.includes('wrong-server')) {
    detail = 'A different Jellyfin server answers at one address. The app does not send your sign-in there.';
  }
  return { text: 'No address answers', detail, tone: 'warning' };
}
