// The page's one session store, made at its first use. The page's start hands the keyring's
// secrets over first (`loadSecrets`), so the store's loading already sees the tokens.
import { useStore } from 'zustand';

import type { Accounts, AccountRef, Session } from './model';
import { cacheStorage, readJson, secureStore, storage, writeJson } from './pageStores';
import { createSessionStore, type SessionState, type SessionStore } from './sessionStore';

let store: SessionStore | null = null;

export function sessionStore(): SessionStore {
  store ??= createSessionStore({
    readJson,
    writeJson,
    removeKey: (key) => storage.remove(key),
    cache: cacheStorage,
    secure: secureStore,
  });
  return store;
}

type Selector<T> = (state: SessionState) => T;

interface UseSessionStore {
  <T>(selector: Selector<T>): T;
  (): SessionState;
  getState(): SessionState;
  subscribe(listener: (state: SessionState, previous: SessionState) => void): () => void;
}

export const useSessionStore: UseSessionStore = Object.assign(
  <T>(selector?: Selector<T>) => useStore(sessionStore(), selector ?? ((s: SessionState) => s as unknown as T)),
  {
    getState: () => sessionStore().getState(),
    subscribe: (listener: (state: SessionState, previous: SessionState) => void) => sessionStore().subscribe(listener),
  },
) as UseSessionStore;

export const useSession = (): Session | null => useSessionStore((s) => s.session);
export const useAccounts = (): Accounts => useSessionStore((s) => s.accounts);
export const getSession = (): Session | null => sessionStore().getState().session;
export const tokenFor = (ref: AccountRef): string | null => sessionStore().getState().tokenFor(ref);

/** Ends the active session; the next saved account, if any, takes over. */
export function signOut(): void {
  sessionStore().getState().signOut();
}

/** The cache scope of a session: its server and user, or "none". */
export function sessionScope(session: Pick<Session, 'serverId' | 'userId'> | null): string {
  return session === null ? 'none' : `${session.serverId}.${session.userId}`;
}

/**
 * The answer to a server's 401: the session ends only when the refused request carried the
 * active session's token. A refusal of another account's token (a sign-out of an account whose
 * token the server had already revoked, say) leaves the active session alone. Answers the
 * session that ended, or null.
 */
export function endSessionForToken(token: string | null | undefined): Session | null {
  const state = sessionStore().getState();
  const session = state.session;
  if (!session || !token || session.token !== token) return null;
  state.signOut();
  return session;
}
