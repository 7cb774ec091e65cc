// Which saved account administers a server: every account of the server that has a token is a
// candidate, the active session's first; the first whose own user record says administrator
// wins. This part is pure; the queries module asks the server and builds the target.
import { sameServerId } from '@/api/serverId';
import { startUrl, type SavedServer, type Session } from '@/accounts/model';

import type { AdminApi } from './client';

export interface Candidate {
  userId: string;
  userName: string;
  token: string;
  /** The active session's own account. */
  active: boolean;
}

/** The account that answered as an administrator. */
export interface Administrator {
  userId: string;
  userName: string;
}

export type NoAccessReason = 'no-server' | 'no-account' | 'not-admin';

/** What every section receives once access is granted. */
export interface AdminTarget {
  serverId: string;
  serverName: string;
  serverUrl: string;
  userId: string;
  userName: string;
  api: AdminApi;
  ownDeviceId: string;
  /** The start of every administration query key of this server and account. */
  key: readonly ['admin', string, string];
}

export type AccessState =
  | { status: 'none'; reason: NoAccessReason }
  | { status: 'loading' }
  | { status: 'error'; error: unknown; retry(): void }
  | { status: 'ready'; target: AdminTarget };

/** The accounts of `server` with a token, the active session's first. */
export function accessCandidates(server: SavedServer, session: Session | null, tokenFor: (userId: string) => string | null): Candidate[] {
  const onServer = session !== null && sameServerId(session.serverId, server.id);
  const candidates: Candidate[] = [];
  for (const user of server.users) {
    const token = tokenFor(user.userId);
    if (!token) continue;
    candidates.push({ userId: user.userId, userName: user.userName, token, active: onServer && session.userId === user.userId });
  }
  return [...candidates.filter((c) => c.active), ...candidates.filter((c) => !c.active)];
}

/**
 * The address used for the server: the active session's when it is on this server, else the one
 * the reachability check found, else the server's start address.
 */
export function accessAddress(server: SavedServer, session: Session | null, found: string | null): string | null {
  if (session !== null && sameServerId(session.serverId, server.id)) return session.serverUrl;
  return found ?? startUrl(server);
}

export const accessKey = (serverId: string, candidates: readonly Candidate[]) =>
  ['admin', serverId, 'access', candidates.map((c) => c.userId).join(',')] as const;

/**
 * Asks each candidate in turn whether it administers the server; the first that does is the
 * answer. A failure moves on to the next; none when no candidate is an administrator, except that
 * a single candidate's failure is the answer itself (a server that is down is not "no access").
 */
export async function findAdministrator(
  candidates: readonly Candidate[],
  isAdministrator: (candidate: Candidate) => Promise<{ admin: boolean; name?: string | null }>,
): Promise<Administrator | null> {
  const errors: unknown[] = [];
  for (const candidate of candidates) {
    try {
      const answer = await isAdministrator(candidate);
      if (answer.admin) return { userId: candidate.userId, userName: answer.name || candidate.userName };
    } catch (error) {
      errors.push(error);
    }
  }
  if (candidates.length === 1 && errors.length === 1) throw errors[0];
  return null;
}

/** The gate's state from what is known: the saved server, the candidates, the address and the query. */
export function accessState(
  server: SavedServer | null,
  candidates: readonly Candidate[],
  address: string | null,
  query: { pending: boolean; error: unknown; failed: boolean; answer: Administrator | null | undefined; retry(): void },
  target: (admin: Administrator) => AdminTarget,
): AccessState {
  if (server === null) return { status: 'none', reason: 'no-server' };
  if (candidates.length === 0 || address === null) return { status: 'none', reason: 'no-account' };
  if (query.pending) return { status: 'loading' };
  if (query.failed) return { status: 'error', error: query.error, retry: query.retry };
  if (!query.answer) return { status: 'none', reason: 'not-admin' };
  return { status: 'ready', target: target(query.answer) };
}
