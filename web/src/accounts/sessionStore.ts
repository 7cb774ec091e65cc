// The one session store: the saved accounts and the active session, persisted in page storage
// (the token apart, in the secret store) and published together after every change.
import { createStore, type StoreApi } from 'zustand/vanilla';

import { sameServerId } from '@/api/serverId';
import type { ServerAddress } from './addresses';
import { sameUrl } from './addresses';
import * as model from './model';
import type { Accounts, AccountRef, FoundAddress, SavedServer, SavedUser, Session } from './model';
import type { SecureStore } from './secureStore';

export const ACCOUNTS_KEY = 'accounts';
export const SESSION_KEY = 'session.active';
/** A cache write scheduled just before a removal lands within this time; the second removal catches it. */
export const CACHE_CLEAR_AGAIN_MS = 2500;

export interface SessionDeps {
  readJson<T>(key: string, fallback: T): T;
  writeJson(key: string, value: unknown): void;
  removeKey(key: string): void;
  cache: { getString(key: string): string | null | undefined; set(key: string, value: string): void; remove(key: string): void };
  secure: SecureStore;
  now?: () => number;
  later?: (run: () => void, ms: number) => void;
}

export interface SessionState {
  accounts: Accounts;
  session: Session | null;
  tokenFor(ref: AccountRef): string | null;
  signIn(session: Session): void;
  signOut(): void;
  switchTo(ref: AccountRef): boolean;
  removeUser(ref: AccountRef): void;
  removeServer(serverId: string): void;
  addServer(args: model.AddServerArgs): void;
  updateServer(serverId: string, patch: Partial<SavedServer>): void;
  setServerUrl(serverId: string, url: string): void;
  learnAddresses(found: readonly FoundAddress[]): void;
  adoptServer(fromId: string, toId: string, keepFrom: boolean): void;
  updateUser(patch: Partial<Omit<SavedUser, 'userId'>>): void;
}

export type SessionStore = StoreApi<SessionState>;

function withoutToken(session: Session): Omit<Session, 'token'> {
  const { token: _token, ...rest } = session;
  return rest;
}

export function createSessionStore(deps: SessionDeps): SessionStore {
  const now = deps.now ?? Date.now;
  const later = deps.later ?? ((run, ms) => void setTimeout(run, ms));

  const tokenOf = (ref: AccountRef) => deps.secure.get(model.tokenKey(ref.serverId, ref.userId));

  function buildSession(accounts: Accounts, ref: AccountRef | null, url?: string): Session | null {
    if (!ref) return null;
    const server = model.findServer(accounts, ref.serverId);
    const user = model.findUser(accounts, ref);
    if (!server || !user) return null;
    const token = deps.secure.get(model.tokenKey(server.id, user.userId));
    const serverUrl = url ?? model.startUrl(server);
    if (!token || !serverUrl) return null;
    return {
      serverUrl,
      serverId: server.id,
      serverName: server.name,
      serverVersion: server.version,
      userId: user.userId,
      userName: user.userName,
      userImageTag: user.userImageTag,
      token,
    };
  }

  function clearCache(ref: AccountRef) {
    const key = model.cacheStorageKey(ref);
    deps.cache.remove(key);
    later(() => deps.cache.remove(key), CACHE_CLEAR_AGAIN_MS);
  }

  function initial(): { accounts: Accounts; session: Session | null } {
    try {
      const raw = deps.readJson<unknown>(ACCOUNTS_KEY, null);
      const legacy = raw === null ? deps.readJson<unknown>(SESSION_KEY, null) : null;
      const accounts = model.loadAccounts(raw, legacy);
      if (raw === null && accounts.active !== null) {
        const old = deps.cache.getString(model.LEGACY_CACHE_KEY);
        if (typeof old === 'string') {
          deps.cache.set(model.cacheStorageKey(accounts.active), old);
          deps.cache.remove(model.LEGACY_CACHE_KEY);
        }
        deps.writeJson(ACCOUNTS_KEY, accounts);
      }
      return { accounts, session: buildSession(accounts, accounts.active) };
    } catch {
      return { accounts: model.EMPTY_ACCOUNTS, session: null };
    }
  }

  return createStore<SessionState>()((set, get) => {
    function publish(accounts: Accounts, session: Session | null) {
      deps.writeJson(ACCOUNTS_KEY, accounts);
      if (session) deps.writeJson(SESSION_KEY, withoutToken(session));
      else deps.removeKey(SESSION_KEY);
      set({ accounts, session });
    }

    // After a removal: the same session while its account is still the active one.
    function sessionAfter(accounts: Accounts): Session | null {
      const { session } = get();
      const active = accounts.active;
      if (session && active && sameServerId(session.serverId, active.serverId) && session.userId === active.userId) return session;
      return buildSession(accounts, active);
    }

    function removeUserNow(ref: AccountRef) {
      const { accounts } = get();
      const server = model.findServer(accounts, ref.serverId);
      deps.secure.remove(model.tokenKey(server?.id ?? ref.serverId, ref.userId));
      clearCache({ serverId: server?.id ?? ref.serverId, userId: ref.userId });
      const next = model.removeUser(accounts, ref);
      publish(next, sessionAfter(next));
    }

    return {
      ...initial(),

      tokenFor: (ref) => {
        const server = model.findServer(get().accounts, ref.serverId);
        return tokenOf({ serverId: server?.id ?? ref.serverId, userId: ref.userId });
      },

      signIn: (incoming) => {
        const saved = model.findServer(get().accounts, incoming.serverId);
        const session: Session = { ...incoming, serverId: saved?.id ?? incoming.serverId };
        deps.secure.set(model.tokenKey(session.serverId, session.userId), session.token);
        const accounts = model.addSignIn(get().accounts, {
          serverId: session.serverId,
          serverName: session.serverName,
          serverVersion: session.serverVersion,
          url: session.serverUrl,
          user: { userId: session.userId, userName: session.userName, userImageTag: session.userImageTag },
        });
        const server = model.findServer(accounts, session.serverId)!;
        publish(accounts, { ...session, serverName: server.name, serverVersion: server.version });
      },

      signOut: () => {
        const { session, accounts } = get();
        if (session) removeUserNow({ serverId: session.serverId, userId: session.userId });
        else publish({ ...accounts, active: null }, null);
      },

      switchTo: (ref) => {
        const { accounts } = get();
        const session = buildSession(accounts, ref);
        if (!session) return false;
        publish({ ...accounts, active: { serverId: session.serverId, userId: session.userId } }, session);
        return true;
      },

      removeUser: removeUserNow,

      removeServer: (serverId) => {
        const { accounts } = get();
        const server = model.findServer(accounts, serverId);
        if (server) {
          for (const user of server.users) {
            deps.secure.remove(model.tokenKey(server.id, user.userId));
            clearCache({ serverId: server.id, userId: user.userId });
          }
        }
        const next = model.removeServer(accounts, serverId);
        const { session } = get();
        const keep = session !== null && !sameServerId(session.serverId, serverId);
        publish(next, keep ? session : buildSession(next, next.active));
      },

      addServer: (args) => {
        const { accounts, session } = get();
        const next = model.addServer(accounts, args);
        if (next !== accounts) publish(next, session);
      },

      updateServer: (serverId, patch) => {
        const { accounts, session } = get();
        const next = model.updateServer(accounts, serverId, patch);
        if (next === accounts) return;
        let nextSession = session;
        if (session && sameServerId(session.serverId, serverId)) {
          const server = model.findServer(next, serverId)!;
          const listed = server.addresses.some((a) => sameUrl(a.url, session.serverUrl));
          const url = listed ? session.serverUrl : model.startUrl(server);
          if (url !== null) nextSession = { ...session, serverUrl: url, serverName: server.name, serverVersion: server.version };
        }
        publish(next, nextSession);
      },

      setServerUrl: (serverId, url) => {
        const { accounts, session } = get();
        const server = model.findServer(accounts, serverId);
        if (!server || !server.addresses.some((a) => sameUrl(a.url, url))) return;
        const marked = model.markReached(accounts, serverId, url, now());
        const onServer = session !== null && sameServerId(session.serverId, serverId);
        if (server.lastUrl === url && marked === accounts && (!onServer || session!.serverUrl === url)) return;
        const next = model.updateServer(marked, serverId, { lastUrl: url });
        publish(next, onServer ? { ...session!, serverUrl: url } : session);
      },

      learnAddresses: (found) => {
        const { accounts, session } = get();
        const next = model.learnAddresses(accounts, found, now());
        if (next !== accounts) publish(next, session);
      },

      adoptServer: (fromId, toId, keepFrom) => {
        const { accounts, session } = get();
        const next = model.adoptServer(accounts, fromId, toId, keepFrom);
        if (next === accounts) return;
        const stillThere = session !== null && model.findServer(next, session.serverId)?.users.some((u) => u.userId === session.userId);
        publish(next, stillThere ? session : buildSession(next, next.active));
      },

      updateUser: (patch) => {
        const { accounts, session } = get();
        if (!session) return;
        const ref = { serverId: session.serverId, userId: session.userId };
        publish(model.updateUser(accounts, ref, patch), { ...session, ...patch, userId: session.userId });
      },
    };
  });
}

export type { Accounts, AccountRef, ServerAddress, Session };
