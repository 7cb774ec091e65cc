// What the administration screens ask the server, over the shared cache: the access query that
// finds an administrator account of a saved server, one query per resource keyed below the
// target's prefix, the live refresh that backs off after failures, and the action runner whose
// toasts report each outcome.
import { useInfiniteQuery, useQueries, useQuery, type QueryClient } from '@tanstack/react-query';
import { useIsFocused } from 'expo-router';
import { useCallback, useMemo, useState, useSyncExternalStore } from 'react';

import { useConnection, useConnectionStore } from '@/accounts/connection';
import { findServer, type SavedServer, type Session } from '@/accounts/model';
import { tokenFor, useAccounts, useSession } from '@/accounts/store';
import { getCurrentUser } from '@/api/calls';
import { describeError, getApi } from '@/api/client';
import { clientIdentity } from '@/api/identity';
import { sameServerId } from '@/api/serverId';
import { queryClient } from '@/query/client';
import { toast } from '@/ui/toast';
import type { IconName } from '@/ui/icons';

import {
  accessAddress,
  accessCandidates,
  accessKey,
  accessState,
  findAdministrator,
  type AccessState,
  type Administrator,
  type AdminTarget,
  type Candidate,
} from './access';
import { sdkAdminApi, type ActivityPage } from './client';
import {
  ACCESS_FRESH_MS,
  ACCESS_KEPT_MS,
  LIBRARY_REFRESH_MS,
  REFRESH_BACKOFF_CAP_MS,
  SESSION_REFRESH_MS,
  TASK_IDLE_REFRESH_MS,
  TASK_REFRESH_MS,
} from './constants';
import { nextActivityStart } from './activity';
import { taskIsBusy } from './tasks';

export type AdminWord = 'info' | 'storage' | 'sessions' | 'tasks' | 'users' | 'ratings' | 'libraries' | 'activity' | 'devices' | 'logs';

export const adminKey = (target: Pick<AdminTarget, 'key'>, word: AdminWord) => [...target.key, word] as const;

// -- access -----------------------------------------------------------------------------------

interface AccessInputs {
  server: SavedServer;
  candidates: Candidate[];
  address: string;
  session: Session | null;
}

/** The client of a candidate: the session's own for its account, else one with only that token. */
function clientOf(candidate: Candidate, { address, session }: Pick<AccessInputs, 'address' | 'session'>) {
  if (candidate.active && session !== null) return getApi(session.serverUrl, session.token);
  return getApi(address, candidate.token);
}

function accessOptions(inputs: AccessInputs | null) {
  return {
    queryKey: inputs === null ? (['admin', 'none', 'access'] as const) : accessKey(inputs.server.id, inputs.candidates),
    queryFn: () =>
      findAdministrator(inputs!.candidates, async (candidate) => {
        const me = await getCurrentUser(clientOf(candidate, inputs!));
        return { admin: me.Policy?.IsAdministrator === true, name: me.Name };
      }),
    enabled: inputs !== null,
    staleTime: ACCESS_FRESH_MS,
    gcTime: ACCESS_KEPT_MS,
  };
}

function useAccessInputs(server: SavedServer | null): { inputs: AccessInputs | null; candidates: Candidate[]; address: string | null } {
  const session = useSession();
  const found = useConnection(server?.id ?? null).url;
  if (server === null) return { inputs: null, candidates: [], address: null };
  const candidates = accessCandidates(server, session, (userId) => tokenFor({ serverId: server.id, userId }));
  const address = accessAddress(server, session, found);
  const inputs = candidates.length > 0 && address !== null ? { server, candidates, address, session } : null;
  return { inputs, candidates, address };
}

/** Whether, and through which saved account, this device may administer the server. */
export function useAdminAccess(serverId: string | null | undefined): AccessState {
  const accounts = useAccounts();
  const server = serverId ? findServer(accounts, serverId) : null;
  const { inputs, candidates, address } = useAccessInputs(server);
  const query = useQuery(accessOptions(inputs));
  const answer = query.data;
  const chosen = answer ? candidates.find((c) => c.userId === answer.userId) : undefined;
  const token = chosen?.token ?? null;
  const client = useMemo(() => (chosen && inputs ? clientOf(chosen, inputs) : null), [chosen?.userId, token, inputs?.address]); // eslint-disable-line react-hooks/exhaustive-deps
  const api = useMemo(() => (client ? sdkAdminApi(client) : null), [client]);
  const build = (admin: Administrator): AdminTarget => ({
    serverId: server!.id,
    serverName: server!.name,
    serverUrl: inputs!.address,
    userId: admin.userId,
    userName: admin.userName,
    api: api!,
    ownDeviceId: clientIdentity().deviceId,
    key: ['admin', server!.id, admin.userId],
  });
  return accessState(
    server,
    candidates,
    address,
    {
      pending: query.isPending,
      failed: query.isError && answer === undefined,
      error: query.error,
      answer: api === null ? null : answer,
      retry: () => void query.refetch(),
    },
    build,
  );
}

export interface AdministeredServer {
  serverId: string;
  serverName: string;
  userName: string;
}

/** The saved servers that one of their accounts administers, in the saved order. */
export function useAdminServers(): AdministeredServer[] {
  const accounts = useAccounts();
  const session = useSession();
  const found = useConnectionUrls(accounts.servers);
  const inputs = accounts.servers.map((server, i) => {
    const candidates = accessCandidates(server, session, (userId) => tokenFor({ serverId: server.id, userId }));
    const address = accessAddress(server, session, found[i]);
    return candidates.length > 0 && address !== null ? { server, candidates, address, session } : null;
  });
  const answers = useQueries({ queries: inputs.map(accessOptions) });
  return accounts.servers.flatMap((server, i) => {
    const admin = inputs[i] !== null ? answers[i].data : null;
    return admin ? [{ serverId: server.id, serverName: server.name, userName: admin.userName }] : [];
  });
}

/** The address each server's reachability check found; one store read for the whole list. */
function useConnectionUrls(servers: readonly SavedServer[]): (string | null)[] {
  const byServer = useConnectionStore((s) => s.byServer);
  return servers.map((server) => Object.entries(byServer).find(([id]) => sameServerId(id, server.id))?.[1].url ?? null);
}

// -- live refresh -----------------------------------------------------------------------------

/**
 * How long until the next read of a live list: none unless the screen is focused and the app is
 * active; the base after a success, doubling with each failure since (at most six times) up to a
 * minute.
 */
export function refreshDelay(focused: boolean, active: boolean, failures: number, base: number): number | false {
  if (!focused || !active) return false;
  if (failures <= 0) return base;
  return Math.min(REFRESH_BACKOFF_CAP_MS, base * 2 ** Math.min(failures, 6));
}

function subscribeVisibility(onChange: () => void): () => void {
  const doc = (globalThis as { document?: Document }).document;
  doc?.addEventListener?.('visibilitychange', onChange);
  return () => doc?.removeEventListener?.('visibilitychange', onChange);
}
const pageVisible = () => (globalThis as { document?: Document }).document?.visibilityState !== 'hidden';

/** Whether the app is in front: the page is visible. */
export const useAppActive = () => useSyncExternalStore(subscribeVisibility, pageVisible, () => true);

/** True while the screen is focused and the app is active. */
export function useLive(): boolean {
  const focused = useIsFocused();
  return useAppActive() && focused;
}

// The failures of each live query since its last success: the count of failed reads it had then.
const errorsAtSuccess = new WeakMap<object, { dataUpdatedAt: number; errors: number }>();

function failuresOf(query: object, state: { dataUpdatedAt: number; errorUpdateCount: number }): number {
  let seen = errorsAtSuccess.get(query);
  if (!seen || seen.dataUpdatedAt !== state.dataUpdatedAt) {
    seen = { dataUpdatedAt: state.dataUpdatedAt, errors: state.errorUpdateCount };
    errorsAtSuccess.set(query, seen);
  }
  return state.errorUpdateCount - seen.errors;
}

/**
 * A list read again while the screen is live, every `base(data)` milliseconds, backing off with
 * the failures since its last success.
 */
function useLiveQuery<T>(queryKey: readonly unknown[], queryFn: () => Promise<T>, base: (data: T | undefined) => number) {
  const focused = useIsFocused();
  const active = useAppActive();
  return useQuery({
    queryKey,
    queryFn,
    staleTime: 0,
    refetchInterval: (q) => refreshDelay(focused, active, failuresOf(q, q.state), base(q.state.data)),
  });
}

// -- the resources ----------------------------------------------------------------------------

export function useSystemInfo(target: AdminTarget) {
  return useQuery({ queryKey: adminKey(target, 'info'), queryFn: () => target.api.systemInfo(), staleTime: 30_000 });
}

export function useStorage(target: AdminTarget) {
  return useQuery({ queryKey: adminKey(target, 'storage'), queryFn: () => target.api.storage(), staleTime: 5 * 60_000 });
}

export const useSessions = (target: AdminTarget) => useLiveQuery(adminKey(target, 'sessions'), () => target.api.sessions(), () => SESSION_REFRESH_MS);

export const useTasks = (target: AdminTarget) =>
  useLiveQuery(adminKey(target, 'tasks'), () => target.api.tasks(), (tasks) => ((tasks ?? []).some(taskIsBusy) ? TASK_REFRESH_MS : TASK_IDLE_REFRESH_MS));

export function useUsers(target: AdminTarget) {
  return useQuery({ queryKey: adminKey(target, 'users'), queryFn: () => target.api.users(), staleTime: 30_000 });
}

export function useRatings(target: AdminTarget) {
  return useQuery({ queryKey: adminKey(target, 'ratings'), queryFn: () => target.api.parentalRatings(), staleTime: 60 * 60_000 });
}

/** The libraries; read again every 2 seconds while live and one refreshes, when `follow` asks it. */
export function useLibraries(target: AdminTarget, follow = false) {
  const live = useLive();
  return useQuery({
    queryKey: adminKey(target, 'libraries'),
    queryFn: () => target.api.libraries(),
    staleTime: 30_000,
    refetchInterval: (q) => (follow && live && (q.state.data ?? []).some((l) => l.RefreshStatus === 'Active') ? LIBRARY_REFRESH_MS : false),
  });
}

export function useActivity(target: AdminTarget) {
  return useInfiniteQuery({
    queryKey: adminKey(target, 'activity'),
    queryFn: ({ pageParam }) => target.api.activity(pageParam),
    initialPageParam: 0,
    getNextPageParam: (last: ActivityPage) => nextActivityStart(last) ?? undefined,
    staleTime: 30_000,
  });
}

export function useDevices(target: AdminTarget) {
  return useQuery({ queryKey: adminKey(target, 'devices'), queryFn: () => target.api.devices(), staleTime: 30_000 });
}

export function useLogFiles(target: AdminTarget) {
  return useQuery({ queryKey: adminKey(target, 'logs'), queryFn: () => target.api.logFiles(), staleTime: 30_000 });
}

/** Reads the target's answers of these words again. */
export async function refreshAnswers(target: Pick<AdminTarget, 'key'>, words: readonly AdminWord[], client: QueryClient = queryClient): Promise<void> {
  await Promise.all(words.map((word) => client.invalidateQueries({ queryKey: adminKey(target, word) })));
}

/** Reads every administration answer of the target again. */
export function refreshAll(target: Pick<AdminTarget, 'key'>, client: QueryClient = queryClient): Promise<void> {
  return client.invalidateQueries({ queryKey: target.key });
}

// -- actions ----------------------------------------------------------------------------------

export const REFUSED_TEXT = 'The server did not allow this. The account must be an administrator.';

/** The toast of a failed action: the refusal, or the failure's title and message. */
export function failureText(error: unknown): string {
  const info = describeError(error);
  if (info.kind === 'forbidden') return REFUSED_TEXT;
  return `${info.title}. ${info.message}`;
}

export interface ActionOptions<T> {
  success: string | ((result: T) => string);
  icon?: IconName;
  invalidate?: readonly (readonly unknown[])[];
}

/**
 * Runs administration actions: the busy key is marked while one runs; a success shows its toast
 * and marks the given answers stale, a failure shows what went wrong; either way the answer says
 * which it was.
 */
export function useAdminAction() {
  const [busy, setBusy] = useState<ReadonlySet<string>>(() => new Set());
  const mark = useCallback((key: string, on: boolean) => {
    setBusy((keys) => {
      const next = new Set(keys);
      if (on) next.add(key);
      else next.delete(key);
      return next;
    });
  }, []);
  const run = useCallback(
    async <T>(key: string, action: () => Promise<T>, options: ActionOptions<T>): Promise<boolean> => {
      mark(key, true);
      try {
        const result = await action();
        toast(typeof options.success === 'function' ? options.success(result) : options.success, { icon: options.icon ?? 'checkmark' });
        await Promise.all((options.invalidate ?? []).map((queryKey) => queryClient.invalidateQueries({ queryKey })));
        return true;
      } catch (error) {
        toast(failureText(error), { icon: 'exclamationmark.triangle' });
        return false;
      } finally {
        mark(key, false);
      }
    },
    [mark],
  );
  return { run, isBusy: (key: string) => busy.has(key) };
}
