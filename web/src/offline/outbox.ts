// Positions and "played" marks of downloaded items that could not reach their server yet: one
// entry per server, user and item, kept in local storage and sent as user-data updates once that
// server answers with that user's stored token.
import { checkConnection, connectionOf } from '@/accounts/connection';
import { findServer, findUser } from '@/accounts/model';
import { sameServerId } from '@/api/serverId';
import { isOffline, reportNetworkError } from '@/accounts/reachability';
import { getSession, sessionStore } from '@/accounts/store';
import type { Api } from '@jellyfin/sdk';
import { getItem, updatePlayState } from '@/api/calls';
import { describeError, getApi } from '@/api/client';
import { invalidatePlayed } from '@/media/queries/played';
import type { ReportTransport } from '@/playback/progress';
import { keys, readJson, writeJson } from '@/storage';

export const OUTBOX_SCHEMA_VERSION = 1;
export const PLAYED_FRACTION = 0.9;
/** A stop report this soon after a played mark comes from the end of the same playback. */
const KEEP_PLAYED_MS = 60_000;
const FIRST_RETRY_MS = 30_000;
const LONGEST_RETRY_MS = 3_600_000;

export interface OutboxEntry {
  serverId: string;
  userId: string;
  itemId: string;
  /** 0 when played. */
  positionTicks: number;
  runTimeTicks: number | null;
  played: boolean;
  /** Time of the change, ms. */
  at: number;
  attempts: number;
  /** 0 = at once. */
  nextTryAt: number;
}

export interface OutboxChange {
  serverId: string;
  userId: string;
  itemId: string;
  positionTicks: number;
  runTimeTicks: number | null;
  played?: boolean;
  at: number;
}

export const outboxRetryDelayMs = (failures: number) => Math.min(LONGEST_RETRY_MS, FIRST_RETRY_MS * 4 ** Math.max(0, failures - 1));

const keyOf = (e: Pick<OutboxEntry, 'serverId' | 'userId' | 'itemId'>) => `${e.serverId}|${e.userId}|${e.itemId}`;

function isEntry(value: unknown): value is OutboxEntry {
  if (typeof value !== 'object' || value === null) return false;
  const e = value as Record<string, unknown>;
  return typeof e.itemId === 'string' && typeof e.serverId === 'string' && typeof e.positionTicks === 'number';
}

export const outboxStore = {
  read(): OutboxEntry[] {
    const stored = readJson<unknown>(keys.downloadsOutbox, null) as { schemaVersion?: unknown; entries?: unknown } | null;
    if (!stored || stored.schemaVersion !== OUTBOX_SCHEMA_VERSION || !Array.isArray(stored.entries)) return [];
    return stored.entries.filter(isEntry);
  },
  write(entries: OutboxEntry[]): void {
    writeJson(keys.downloadsOutbox, { schemaVersion: OUTBOX_SCHEMA_VERSION, entries });
  },
};

export function addToOutbox(change: OutboxChange): void {
  const { runTimeTicks } = change;
  const played = change.played === true || (runTimeTicks !== null && runTimeTicks > 0 && change.positionTicks >= PLAYED_FRACTION * runTimeTicks);
  let entry: OutboxEntry = {
    serverId: change.serverId,
    userId: change.userId,
    itemId: change.itemId,
    positionTicks: played ? 0 : Math.round(Math.max(0, change.positionTicks)),
    runTimeTicks,
    played,
    at: change.at,
    attempts: 0,
    nextTryAt: 0,
  };
  const entries = outboxStore.read();
  const key = keyOf(entry);
  const stored = entries.find((e) => keyOf(e) === key);
  if (stored && stored.at > entry.at) {
    outboxStore.write(entries);
    return;
  }
  if (stored?.played && !entry.played && entry.at - stored.at < KEEP_PLAYED_MS) entry = { ...entry, played: true, positionTicks: 0 };
  outboxStore.write([...entries.filter((e) => keyOf(e) !== key), entry]);
}

export function clearOutboxFor(serverId: string, userId: string, itemId: string): void {
  const entries = outboxStore.read();
  const key = keyOf({ serverId, userId, itemId });
  const kept = entries.filter((e) => keyOf(e) !== key);
  if (kept.length !== entries.length) outboxStore.write(kept);
}

export function outboxPosition(serverId: string, userId: string, itemId: string): number | null {
  const key = keyOf({ serverId, userId, itemId });
  return outboxStore.read().find((e) => keyOf(e) === key)?.positionTicks ?? null;
}

export const outboxSize = () => outboxStore.read().length;

export function hasOtherAccountEntries(): boolean {
  const session = getSession();
  return outboxStore.read().some((e) => !session || !sameServerId(e.serverId, session.serverId) || e.userId !== session.userId);
}

// ---- Flushing -----------------------------------------------------------------------------------

function isSignedIn(account: { serverId: string; userId: string }): boolean {
  const session = getSession();
  return !!session && sameServerId(account.serverId, session.serverId) && account.userId === session.userId;
}

async function senderFor(serverId: string, userId: string): Promise<Api | null> {
  const session = getSession();
  if (session && isSignedIn({ serverId, userId })) {
    return isOffline() ? null : getApi(session.serverUrl, session.token);
  }
  const state = sessionStore().getState();
  if (!findUser(state.accounts, { serverId, userId })) return null;
  const server = findServer(state.accounts, serverId);
  const token = server ? state.tokenFor({ serverId: server.id, userId }) : null;
  if (!server || !token) return null;
  if (session && sameServerId(serverId, session.serverId)) {
    return isOffline() ? null : getApi(session.serverUrl, token);
  }
  if (!(await checkConnection(server.id))) return null;
  const url = connectionOf(server.id).url;
  return url ? getApi(url, token) : null;
}

function replaceEntry(changed: OutboxEntry): void {
  const key = keyOf(changed);
  outboxStore.write(outboxStore.read().map((e) => (keyOf(e) === key && e.at === changed.at ? changed : e)));
}

function dropEntry(sent: OutboxEntry): void {
  const key = keyOf(sent);
  // A newer change of the same item that came in meanwhile stays.
  outboxStore.write(outboxStore.read().filter((e) => !(keyOf(e) === key && e.at === sent.at)));
}

/** A failure that came with no answer: the server was not reached, and nothing is known of the entry. */
const unanswered = (error: unknown) => {
  const { kind, status } = describeError(error);
  return status === undefined && (kind === 'offline' || kind === 'timeout');
};

/**
 * Whether a 404 to a user-data update means the item is gone: a server that lacks the route
 * itself answers 404 too, while it still knows the item.
 */
async function itemIsGone(api: Api, userId: string, itemId: string): Promise<boolean> {
  try {
    await getItem(api, userId, itemId);
    return false;
  } catch (error) {
    return describeError(error).kind === 'notFound';
  }
}

type SendOutcome = 'sent' | 'dropped' | 'retry' | 'unreached';

async function send(api: Api, entry: OutboxEntry): Promise<SendOutcome> {
  try {
    await updatePlayState(api, entry.userId, entry.itemId, { played: entry.played, positionTicks: entry.positionTicks, at: entry.at });
    return 'sent';
  } catch (error) {
    if (unanswered(error)) return 'unreached';
    const { kind } = describeError(error);
    if (kind === 'forbidden') return 'dropped';
    if (kind === 'notFound' && (await itemIsGone(api, entry.userId, entry.itemId))) return 'dropped';
    return 'retry';
  }
}

async function flushOnce(now: () => number): Promise<number> {
  const accounts: { serverId: string; userId: string }[] = [];
  for (const e of [...outboxStore.read()].sort((a, b) => a.at - b.at)) {
    if (!accounts.some((a) => a.serverId === e.serverId && a.userId === e.userId)) accounts.push({ serverId: e.serverId, userId: e.userId });
  }
  let total = 0;
  for (const account of accounts) {
    const due = () =>
      outboxStore
        .read()
        .filter((e) => e.serverId === account.serverId && e.userId === account.userId && e.nextTryAt <= now())
        .sort((a, b) => a.at - b.at);
    if (due().length === 0) continue;
    const api = await senderFor(account.serverId, account.userId);
    if (!api) continue;
    let sent = 0;
    for (const entry of due()) {
      const outcome = await send(api, entry);
      if (outcome === 'sent' || outcome === 'dropped') {
        dropEntry(entry);
        if (outcome === 'sent') sent++;
        continue;
      }
      // A server that could not be reached is as one with no sender: the entries wait untouched
      // for the next flush, which its return brings.
      if (outcome === 'unreached') {
        if (isSignedIn(account)) reportNetworkError();
        break;
      }
      const attempts = entry.attempts + 1;
      replaceEntry({ ...entry, attempts, nextTryAt: now() + outboxRetryDelayMs(attempts) });
      break;
    }
    if (sent > 0) void invalidatePlayed(account);
    total += sent;
  }
  return total;
}

/**
 * The signed-in account's server answers again: its entries that wait for a retry go with the
 * next flush, as what they failed on was most likely that it was away.
 */
export function releaseWaits(): void {
  const entries = outboxStore.read();
  if (!entries.some((e) => isSignedIn(e) && e.nextTryAt !== 0)) return;
  outboxStore.write(entries.map((e) => (isSignedIn(e) ? { ...e, nextTryAt: 0 } : e)));
}

/** The earliest time after `now` at which an entry's retry is due, or null when none waits for one. */
export function nextRetryAt(now: number = Date.now()): number | null {
  const waits = outboxStore
    .read()
    .map((e) => e.nextTryAt)
    .filter((at) => at > now);
  return waits.length === 0 ? null : Math.min(...waits);
}

let running: Promise<number> | null = null;

/** Sends what is due and answers how many went; calls while one runs share it. */
export function flushOutbox(now: () => number = Date.now): Promise<number> {
  running ??= flushOnce(now).finally(() => {
    running = null;
  });
  return running;
}

// ---- Reporters ------------------------------------------------------------------------------------

export interface OutboxAccount {
  serverId: string;
  userId: string;
  runTimeTicks: number | null;
}

/** The three calls a player makes to report playback; each takes the position in ticks. */
export interface ProgressReporter {
  start(positionTicks: number): Promise<void>;
  progress(positionTicks: number): Promise<void>;
  stopped(positionTicks: number): Promise<void>;
}

const toOutbox = (account: OutboxAccount, itemId: string, positionTicks: number) =>
  addToOutbox({ serverId: account.serverId, userId: account.userId, itemId, positionTicks, runTimeTicks: account.runTimeTicks, at: Date.now() });

/** A downloaded item of the signed-in server: the server's reporter, with the outbox behind it. */
export function withOutbox(reporter: ProgressReporter, itemId: string, account: OutboxAccount): ProgressReporter {
  const guarded = (call: 'progress' | 'stopped') => async (positionTicks: number) => {
    if (isOffline()) {
      toOutbox(account, itemId, positionTicks);
      return;
    }
    try {
      await reporter[call](positionTicks);
      clearOutboxFor(account.serverId, account.userId, itemId);
    } catch (error) {
      toOutbox(account, itemId, positionTicks);
      reportNetworkError();
      throw error;
    }
  };
  return {
    async start(positionTicks) {
      if (isOffline()) return;
      try {
        await reporter.start(positionTicks);
      } catch (error) {
        reportNetworkError();
        throw error;
      }
    },
    progress: guarded('progress'),
    stopped: guarded('stopped'),
  };
}

/** A downloaded item of another server than the signed-in one, or with nobody signed in. */
export function outboxOnly(itemId: string, account: OutboxAccount): ProgressReporter {
  return {
    start: () => Promise.resolve(),
    progress: (positionTicks) => Promise.resolve(toOutbox(account, itemId, positionTicks)),
    stopped: (positionTicks) => Promise.resolve(toOutbox(account, itemId, positionTicks)),
  };
}

export function isForeignDownload(record: { serverId?: string | null }, serverId: string | null | undefined): boolean {
  return !!record.serverId && !!serverId && !sameServerId(record.serverId, serverId);
}

/**
 * The video session's reports of a downloaded item of the signed-in server, with the outbox
 * behind them: while the server is away, or when a report fails, its position waits here.
 */
export function outboxForVideo(transport: ReportTransport, itemId: string, account: OutboxAccount): ReportTransport {
  const once = (send: () => Promise<void>): ProgressReporter => withOutbox({ start: send, progress: send, stopped: send }, itemId, account);
  return {
    start: (record) => once(() => transport.start(record)).start(record.positionTicks),
    progress: (record, event) => once(() => transport.progress(record, event)).progress(record.positionTicks),
    stopped: (record) => once(() => transport.stopped(record)).stopped(record.positionTicks),
  };
}
