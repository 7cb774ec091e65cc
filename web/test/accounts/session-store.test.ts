import {
  createSecureStore,
  createSessionStore,
  LEGACY_CACHE_KEY,
  type SecretBackend,
  type Session,
  type SessionStore,
} from '@/accounts';
import { createStore, type KeyValueStore } from '@/storage/storage';

// The page's real stores, each test under namespaces of its own (jest gives this project no
// local storage, so they live in the stores' in-memory map, as they would in such a page).
let run = 0;
let page: KeyValueStore;
let cache: KeyValueStore;
let pending: (() => void)[];

beforeEach(() => {
  run += 1;
  page = createStore(`page-${run}`);
  cache = createStore(`cache-${run}`);
  pending = [];
});

const json = (key: string) => {
  const text = page.getString(key);
  return text === undefined ? undefined : JSON.parse(text);
};

function open(backend: SecretBackend | null = null) {
  const secure = createSecureStore(page, { backend });
  return {
    secure,
    store: (): SessionStore =>
      createSessionStore({
        readJson: <T>(key: string, fallback: T) => {
          const text = page.getString(key);
          if (text === undefined) return fallback;
          try {
            return JSON.parse(text) as T;
          } catch {
            return fallback;
          }
        },
        writeJson: (key, value) => page.set(key, JSON.stringify(value)),
        removeKey: (key) => page.remove(key),
        cache,
        secure,
        now: () => 1_000_000,
        later: (runLater) => void pending.push(runLater),
      }),
  };
}

const session = (over: Partial<Session> = {}): Session => ({
  serverUrl: 'http://192.168.1.2:8096',
  serverId: 'SERVER-1',
  serverName: 'Home',
  serverVersion: '10.10.7',
  userId: 'u1',
  userName: 'Anna',
  userImageTag: null,
  token: 'token-u1',
  ...over,
});

const allPageText = () => {
  const out: string[] = [];
  for (const key of ['accounts', 'session.active']) out.push(page.getString(key) ?? '');
  return out.join('\n');
};

describe('persistence', () => {
  test('a reload keeps the accounts and the session; tokens stay out of both records', () => {
    const { store } = open();
    const first = store();
    first.getState().signIn(session());
    first.getState().signIn(session({ userId: 'u2', userName: 'Ben', token: 'token-u2' }));
    expect(allPageText()).not.toMatch(/token-u/);
    expect(json('session.active')).not.toHaveProperty('token');
    expect(page.getString('secure.token.SERVER-1.u1')).toBe('token-u1');

    const reloaded = store().getState();
    expect(reloaded.accounts).toEqual(first.getState().accounts);
    expect(reloaded.session).toEqual(session({ userId: 'u2', userName: 'Ben', token: 'token-u2' }));
    expect(reloaded.tokenFor({ serverId: 'server1', userId: 'u1' })).toBe('token-u1');
  });

  test('a sign-in under another spelling of a saved id takes the saved id, also for the token key', () => {
    const s = open().store();
    s.getState().signIn(session());
    s.getState().signIn(session({ serverId: 'server1', userId: 'u2', token: 't2', serverUrl: 'https://jf.example.com' }));
    expect(s.getState().session?.serverId).toBe('SERVER-1');
    expect(s.getState().accounts.servers).toHaveLength(1);
    expect(page.getString('secure.token.SERVER-1.u2')).toBe('t2');
  });

  test('unreadable stored JSON loads as nothing', () => {
    page.set('accounts', '{not json');
    const state = open().store().getState();
    expect(state.accounts.servers).toEqual([]);
    expect(state.session).toBeNull();
  });

  test('an account whose token is gone stays listed but does not become the session', () => {
    const { store, secure } = open();
    store().getState().signIn(session());
    secure.remove('token.SERVER-1.u1');
    const state = store().getState();
    expect(state.accounts.servers[0].users).toHaveLength(1);
    expect(state.session).toBeNull();
    expect(state.switchTo({ serverId: 'SERVER-1', userId: 'u1' })).toBe(false);
  });

  test('the single-account layout is migrated with its cache and its session', () => {
    const { secure, store } = open();
    page.set('session.active', JSON.stringify({ ...session(), token: undefined }));
    secure.set('token.SERVER-1.u1', 'token-u1');
    cache.set(LEGACY_CACHE_KEY, '{"cached":true}');
    const state = store().getState();
    expect(state.session).toEqual(session());
    expect(cache.getString('rq.SERVER-1.u1')).toBe('{"cached":true}');
    expect(cache.getString(LEGACY_CACHE_KEY)).toBeUndefined();
    expect(json('accounts').active).toEqual({ serverId: 'SERVER-1', userId: 'u1' });
  });
});

describe('operations', () => {
  function withTwoServers() {
    const s = open().store();
    s.getState().signIn(session({ serverId: 'other', serverName: 'Away', userId: 'x1', token: 'tx', serverUrl: 'https://away.example.com' }));
    s.getState().signIn(session());
    s.getState().signIn(session({ userId: 'u2', userName: 'Ben', token: 'token-u2' }));
    return s;
  }

  test('removing the active user hands the session to the sibling and clears token and cache twice', () => {
    const s = withTwoServers();
    cache.set('rq.SERVER-1.u2', 'cached');
    s.getState().removeUser({ serverId: 'server-1', userId: 'u2' });
    expect(s.getState().session).toEqual(session());
    expect(page.getString('secure.token.SERVER-1.u2')).toBeUndefined();
    expect(cache.getString('rq.SERVER-1.u2')).toBeUndefined();
    cache.set('rq.SERVER-1.u2', 'written by a late cache save');
    pending.forEach((f) => f());
    expect(cache.getString('rq.SERVER-1.u2')).toBeUndefined();
  });

  test('removing a server whose users are elsewhere keeps the session object untouched', () => {
    const s = withTwoServers();
    const before = s.getState().session;
    s.getState().removeServer('other');
    expect(s.getState().session).toBe(before);
    expect(page.getString('secure.token.other.x1')).toBeUndefined();
    s.getState().removeServer('SERVER-1');
    expect(s.getState().session).toBeNull();
    expect(s.getState().accounts.active).toBeNull();
    expect(page.getString('session.active')).toBeUndefined();
  });

  test('signing out the last account leaves no session and no active pair', () => {
    const s = open().store();
    s.getState().signIn(session());
    s.getState().signOut();
    expect(s.getState().session).toBeNull();
    expect(s.getState().accounts.active).toBeNull();
    expect(s.getState().accounts.servers[0].users).toEqual([]);
  });

  test('switchTo makes another account the session', () => {
    const s = withTwoServers();
    expect(s.getState().switchTo({ serverId: 'OTHER', userId: 'x1' })).toBe(true);
    expect(s.getState().session).toMatchObject({ serverId: 'other', userId: 'x1', token: 'tx', serverUrl: 'https://away.example.com' });
    expect(json('accounts').active).toEqual({ serverId: 'other', userId: 'x1' });
  });

  test('updateServer moves the session to the start address when its own is gone', () => {
    const s = withTwoServers();
    s.getState().updateServer('SERVER-1', { name: 'Renamed', addresses: [{ url: 'https://new.example.com', kind: 'external' }] });
    expect(s.getState().session).toMatchObject({ serverUrl: 'https://new.example.com', serverName: 'Renamed' });
    s.getState().updateServer('SERVER-1', { addresses: [] });
    expect(s.getState().session?.serverUrl).toBe('https://new.example.com');
  });

  test('setServerUrl marks, moves, and stays quiet when nothing changes', () => {
    const s = withTwoServers();
    s.getState().addServer({ serverId: 'SERVER-1', addresses: [{ url: 'https://jf.example.com', kind: 'external' }] });
    let publishes = 0;
    s.subscribe(() => publishes++);
    s.getState().setServerUrl('SERVER-1', 'https://jf.example.com');
    expect(s.getState().session?.serverUrl).toBe('https://jf.example.com');
    const server = s.getState().accounts.servers[1];
    expect(server.lastUrl).toBe('https://jf.example.com');
    expect(server.addresses[1].lastOkAt).toBe(1_000_000);
    s.getState().setServerUrl('SERVER-1', 'https://jf.example.com');
    s.getState().setServerUrl('SERVER-1', 'https://not-listed.example.com');
    expect(publishes).toBe(1);
  });

  test('updateUser patches the session and its saved user', () => {
    const s = withTwoServers();
    s.getState().updateUser({ userName: 'Benjamin', userImageTag: 'img' });
    expect(s.getState().session).toMatchObject({ userName: 'Benjamin', userImageTag: 'img' });
    expect(s.getState().accounts.servers[1].users[1]).toEqual({ userId: 'u2', userName: 'Benjamin', userImageTag: 'img' });
  });
});

describe('tokens in the desktop keyring', () => {
  // The shell's secret commands as the page sees them. The page cannot reach the real keyring
  // from jest; the shell side is tested against a real Secret Service daemon.
  function fakeKeyring(initial: Record<string, string> | null) {
    const held = new Map(Object.entries(initial ?? {}));
    const calls: string[] = [];
    let failing = false;
    const backend: SecretBackend = {
      load: async () => (initial === null ? null : Object.fromEntries(held)),
      set: async (key, value) => {
        calls.push(`set ${key}`);
        if (failing) throw new Error('No Secret Service');
        held.set(key, value);
      },
      remove: async (key) => {
        calls.push(`remove ${key}`);
        held.delete(key);
      },
    };
    return { backend, held, calls, fail: (on: boolean) => (failing = on) };
  }

  test('with a keyring, tokens never reach page storage and survive a reload', async () => {
    const keyring = fakeKeyring({});
    const first = open(keyring.backend);
    await first.secure.load();
    const s = first.store();
    s.getState().signIn(session());
    s.getState().signIn(session({ userId: 'u2', token: 'token-u2' }));
    await first.secure.flush();
    expect([...keyring.held]).toEqual([
      ['token.SERVER-1.u1', 'token-u1'],
      ['token.SERVER-1.u2', 'token-u2'],
    ]);
    expect(page.getString('secure.token.SERVER-1.u1')).toBeUndefined();
    expect(allPageText()).not.toMatch(/token-u/);

    const again = open(keyring.backend);
    await again.secure.load();
    expect(again.store().getState().session?.token).toBe('token-u2');
  });

  test('tokens kept in page storage before are moved into the keyring at load', async () => {
    page.set('secure.token.s.u', 'old');
    const keyring = fakeKeyring({});
    const secure = createSecureStore(page, { backend: keyring.backend, pageKeys: () => ['token.s.u'] });
    await secure.load();
    await secure.flush();
    expect(keyring.held.get('token.s.u')).toBe('old');
    expect(page.getString('secure.token.s.u')).toBeUndefined();
    expect(secure.get('token.s.u')).toBe('old');
  });

  test('each write waits for the one before it, so the keyring ends in the last state', async () => {
    const keyring = fakeKeyring({});
    let release!: () => void;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const set = keyring.backend.set;
    keyring.backend.set = async (key, value) => {
      if (value === '1') {
        keyring.calls.push('set k (slow)');
        await gate;
        keyring.held.set(key, value);
        return;
      }
      return set(key, value);
    };
    const secure = createSecureStore(page, { backend: keyring.backend });
    await secure.load();
    secure.set('k', '1');
    secure.remove('k');
    secure.set('k', '2');
    for (let i = 0; i < 5; i++) await Promise.resolve();
    expect(keyring.calls).toEqual(['set k (slow)']);
    release();
    await secure.flush();
    expect(keyring.calls).toEqual(['set k (slow)', 'remove k', 'set k']);
    expect(keyring.held.get('k')).toBe('2');
    expect(secure.get('k')).toBe('2');
  });

  test('without a Secret Service the secrets stay in page storage; a failed write falls back there', async () => {
    const none = createSecureStore(page, { backend: fakeKeyring(null).backend });
    await none.load();
    none.set('a', 'x');
    expect(none.inKeyring).toBe(false);
    expect(page.getString('secure.a')).toBe('x');

    const keyring = fakeKeyring({});
    const secure = createSecureStore(page, { backend: keyring.backend });
    await secure.load();
    keyring.fail(true);
    secure.set('b', 'y');
    await secure.flush();
    expect(secure.get('b')).toBe('y');
    expect(page.getString('secure.b')).toBe('y');
  });

  test('a removal before the keyring answered is not undone by its answer', async () => {
    const keyring = fakeKeyring({ gone: 'old' });
    const secure = createSecureStore(page, { backend: keyring.backend });
    secure.remove('gone');
    await secure.load();
    await secure.flush();
    expect(secure.get('gone')).toBeNull();
    expect(keyring.held.has('gone')).toBe(false);
  });
});
