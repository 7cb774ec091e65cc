// The signed-in session as the shell sees it: a thin face over the accounts store, so the root
// layout and the guards need not know how accounts are kept.
import { sessionStore, type Session } from '../accounts';

export { getSession, useNoAccountStore, useSession, type Session } from '../accounts';

/** Ends the active session; the next saved account, if any, takes over. */
export function signOut(): void {
  sessionStore().getState().signOut();
}

/** The cache scope of a session: its server and user, or "none". */
export function sessionScope(session: Pick<Session, 'serverId' | 'userId'> | null): string {
  return session === null ? 'none' : `${session.serverId}.${session.userId}`;
}
