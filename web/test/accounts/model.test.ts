import {
  addAddress,
  addServer,
  addSignIn,
  adoptServer,
  cacheStorageKey,
  classifyAddress,
  EMPTY_ACCOUNTS,
  findUser,
  guessKind,
  learnAddresses,
  loadAccounts,
  markReached,
  migrateLegacy,
  NO_WIFI_RULE,
  removeServer,
  removeUser,
  startUrl,
  tokenKey,
  updateServer,
  updateUser,
  type Accounts,
  type SavedServer,
} from '@/accounts';
import { serverUrlCandidates } from '@/api';

const user = (userId: string, userName = userId) => ({ userId, userName, userImageTag: null });

function server(id: string, users: string[], extra: Partial<SavedServer> = {}): SavedServer {
  return {
    id,
    name: `Server ${id}`,
    version: '10.10.7',
    addresses: [{ url: `http://${id}.lan:8096`, kind: 'internal' }],
    mode: 'auto',
    wifi: NO_WIFI_RULE,
    lastUrl: `http://${id}.lan:8096`,
    users: users.map((u) => user(u)),
    ...extra,
  };
}

const record = (servers: SavedServer[], active: Accounts['active'] = null): Accounts => ({ schemaVersion: 1, servers, active });

describe('sign-ins and upserts', () => {
  const signIn = (accounts: Accounts, serverId: string, userId: string, url = 'http://192.168.1.2:8096', serverName = 'Home') =>
    addSignIn(accounts, { serverId, serverName, serverVersion: '10.10.7', url, user: user(userId, `name-${userId}`) });

  test('a first sign-in creates the server with its address, kind, user, and makes it active', () => {
    const next = signIn(EMPTY_ACCOUNTS, 'ABCD-1', 'u1');
    expect(next.servers).toEqual([
      {
        id: 'ABCD-1',
        name: 'Home',
        version: '10.10.7',
        addresses: [{ url: 'http://192.168.1.2:8096', kind: 'internal' }],
        mode: 'auto',
        wifi: NO_WIFI_RULE,
        lastUrl: 'http://192.168.1.2:8096',
        users: [user('u1', 'name-u1')],
      },
    ]);
    expect(next.active).toEqual({ serverId: 'ABCD-1', userId: 'u1' });
    expect(EMPTY_ACCOUNTS.servers).toEqual([]);
  });

  test('an id differing in dashes and case updates the saved server instead of adding one', () => {
    const first = signIn(EMPTY_ACCOUNTS, 'abcd-1', 'u1');
    const second = signIn(first, 'ABCD1', 'u2', 'https://media.example.com', '');
    expect(second.servers).toHaveLength(1);
    expect(second.servers[0].id).toBe('abcd-1');
    expect(second.servers[0].name).toBe('Home');
    expect(second.servers[0].addresses.map((a) => [a.url, a.kind])).toEqual([
      ['http://192.168.1.2:8096', 'internal'],
      ['https://media.example.com', 'external'],
    ]);
    expect(second.servers[0].lastUrl).toBe('https://media.example.com');
    expect(second.active).toEqual({ serverId: 'abcd-1', userId: 'u2' });
  });

  test('signing in again as the same user replaces the record in its place', () => {
    let accounts = signIn(EMPTY_ACCOUNTS, 's', 'u1');
    accounts = signIn(accounts, 's', 'u2');
    accounts = addSignIn(accounts, { serverId: 's', serverName: 'Home', serverVersion: null, url: 'HTTP://192.168.1.2:8096/', user: { userId: 'u1', userName: 'renamed', userImageTag: 't' } });
    expect(accounts.servers[0].users.map((u) => [u.userId, u.userName])).toEqual([
      ['u1', 'renamed'],
      ['u2', 'name-u2'],
    ]);
    expect(accounts.servers[0].addresses).toHaveLength(1);
    expect(accounts.servers[0].version).toBe('10.10.7');
  });

  test('addServer adds addresses to a known server and creates a new one only with addresses', () => {
    const base = record([server('a', ['u'])]);
    const more = addServer(base, { serverId: 'A', addresses: [{ url: 'https://a.example.com', kind: 'internal' }, { url: 'http://a.lan:8096/', kind: 'external' }] });
    expect(more.servers[0].addresses).toEqual([
      { url: 'http://a.lan:8096', kind: 'internal' },
      { url: 'https://a.example.com', kind: 'internal' },
    ]);
    expect(addServer(base, { serverId: 'b', serverName: '', addresses: [] })).toBe(base);
    const created = addServer(base, { serverId: 'b', addresses: [{ url: 'http://10.0.0.5', kind: 'internal' }] });
    expect(created.servers[1]).toMatchObject({ id: 'b', name: 'Jellyfin', version: null, lastUrl: null, users: [], mode: 'auto' });
  });

  test('update operations patch one record and leave unknown ones alone', () => {
    const base = record([server('a', ['u1', 'u2'])], { serverId: 'a', userId: 'u1' });
    expect(updateServer(base, 'zz', { name: 'x' })).toBe(base);
    expect(updateServer(base, 'A', { name: 'New', id: 'other' }).servers[0]).toMatchObject({ id: 'a', name: 'New' });
    expect(findUser(updateUser(base, { serverId: 'a', userId: 'u2' }, { userName: 'Two' }), { serverId: 'a', userId: 'u2' })?.userName).toBe('Two');
  });
});

describe('removals and the next active account', () => {
  const two = record([server('a', ['a1', 'a2']), server('b', ['b1'])], { serverId: 'a', userId: 'a1' });

  test.each([
    ['the active user with a sibling makes the sibling active', { serverId: 'a', userId: 'a1' }, { serverId: 'a', userId: 'a2' }],
    ['another user keeps the active one', { serverId: 'a', userId: 'a2' }, { serverId: 'a', userId: 'a1' }],
    ['an unknown user changes nothing', { serverId: 'a', userId: 'nobody' }, { serverId: 'a', userId: 'a1' }],
  ])('removing %s', (_, ref, active) => {
    expect(removeUser(two, ref).active).toEqual(active);
  });

  test('removing the last user of a server moves to the first server with users', () => {
    const onB = { ...two, active: { serverId: 'b', userId: 'b1' } };
    const next = removeUser(onB, { serverId: 'b', userId: 'b1' });
    expect(next.active).toEqual({ serverId: 'a', userId: 'a1' });
    expect(next.servers[1].users).toEqual([]);
  });

  test('removing the last user of the last server leaves no active account but keeps the server', () => {
    const one = record([server('a', ['a1'])], { serverId: 'a', userId: 'a1' });
    const next = removeUser(one, { serverId: 'a', userId: 'a1' });
    expect(next.active).toBeNull();
    expect(next.servers).toHaveLength(1);
  });

  test('removing a server: the active server goes to the next, another server keeps it', () => {
    expect(removeServer(two, 'A').active).toEqual({ serverId: 'b', userId: 'b1' });
    expect(removeServer(two, 'b').active).toEqual({ serverId: 'a', userId: 'a1' });
    expect(removeServer(two, 'b').servers.map((s) => s.id)).toEqual(['a']);
  });
});

describe('loading stored records', () => {
  test('malformed servers are dropped, missing fields filled, a dangling active cleared', () => {
    const loaded = loadAccounts({
      schemaVersion: 0,
      servers: [
        { id: 's1', name: 'One', version: null, addresses: [{ url: 'http://one', kind: 'internal' }], users: [user('u1')] },
        { id: 2, addresses: [], users: [] },
        { id: 's3', addresses: 'x', users: [] },
        { id: 's4', addresses: [], users: null },
        'junk',
        { id: 's5', name: 'Five', version: null, addresses: [], users: [], mode: 'external', wifi: { enabled: true, ssids: ['home'] }, lastUrl: null },
      ],
      active: { serverId: 's1', userId: 'gone' },
    });
    expect(loaded.schemaVersion).toBe(1);
    expect(loaded.servers.map((s) => s.id)).toEqual(['s1', 's5']);
    expect(loaded.servers[0]).toMatchObject({ mode: 'auto', wifi: NO_WIFI_RULE, lastUrl: 'http://one' });
    expect(loaded.servers[1]).toMatchObject({ mode: 'external', wifi: { enabled: true, ssids: ['home'] }, lastUrl: null });
    expect(loaded.active).toBeNull();
  });

  test('an active pair naming an existing user is kept', () => {
    const loaded = loadAccounts({ servers: [server('s', ['u'])], active: { serverId: 'S', userId: 'u' } });
    expect(loaded.active).toEqual({ serverId: 'S', userId: 'u' });
  });

  const legacy = { serverUrl: 'https://jf.example.com', serverId: 'sid', userId: 'uid', serverName: 'Old', serverVersion: '10.8.0', userName: 'Ann', userImageTag: 'tag', token: 't' };

  test.each([
    ['a full record', legacy, true],
    ['a missing url', { ...legacy, serverUrl: '' }, false],
    ['a missing server id', { ...legacy, serverId: undefined }, false],
    ['a numeric user id', { ...legacy, userId: 5 }, false],
    ['not an object', 'text', false],
  ])('migrating %s', (_, value, migrates) => {
    const migrated = migrateLegacy(value);
    expect(migrated !== null).toBe(migrates);
    expect(loadAccounts(null, value)).toEqual(migrated ?? EMPTY_ACCOUNTS);
  });

  test('the migrated record has one external address, the user active, and defaults for names', () => {
    expect(migrateLegacy(legacy)).toEqual({
      schemaVersion: 1,
      servers: [
        {
          id: 'sid',
          name: 'Old',
          version: '10.8.0',
          addresses: [{ url: 'https://jf.example.com', kind: 'external' }],
          mode: 'auto',
          wifi: NO_WIFI_RULE,
          lastUrl: 'https://jf.example.com',
          users: [{ userId: 'uid', userName: 'Ann', userImageTag: 'tag' }],
        },
      ],
      active: { serverId: 'sid', userId: 'uid' },
    });
    const bare = migrateLegacy({ serverUrl: 'http://10.1.1.1', serverId: 's', userId: 'u' })!;
    expect(bare.servers[0]).toMatchObject({ name: 'Jellyfin', version: null, users: [{ userName: 'User', userImageTag: null }] });
    expect(bare.servers[0].addresses[0].kind).toBe('internal');
  });

  test('a record with servers wins over the legacy one', () => {
    expect(loadAccounts({ servers: [] }, legacy)).toEqual(EMPTY_ACCOUNTS);
  });
});

describe('addresses and keys', () => {
  test('startUrl prefers the last URL while it is still listed', () => {
    const s = server('a', [], { addresses: [{ url: 'http://one', kind: 'internal' }, { url: 'http://two', kind: 'internal' }] });
    expect(startUrl({ ...s, lastUrl: 'http://two' })).toBe('http://two');
    expect(startUrl({ ...s, lastUrl: 'http://removed' })).toBe('http://one');
    expect(startUrl({ ...s, addresses: [], lastUrl: 'http://removed' })).toBeNull();
  });

  test('keys', () => {
    expect(tokenKey('s', 'u')).toBe('token.s.u');
    expect(cacheStorageKey({ serverId: 's', userId: 'u' })).toBe('rq.s.u');
  });

  test.each([
    ['http://localhost:8096', 'loopback', 'internal'],
    ['http://127.0.0.5', 'loopback', 'internal'],
    ['http://192.168.1.20:8096', 'lan', 'internal'],
    ['http://172.20.0.1', 'lan', 'internal'],
    ['http://nas.local', 'lan', 'internal'],
    ['http://nas', 'lan', 'internal'],
    ['http://[fd00::1]:8096', 'lan', 'internal'],
    ['http://100.100.1.1', 'tailscale', 'external'],
    ['https://box.tail1234.ts.net', 'tailscale', 'external'],
    ['https://jellyfin.example.com', 'public', 'external'],
    ['http://8.8.8.8', 'public', 'external'],
  ])('%s is %s and %s', (url, cls, kind) => {
    expect(classifyAddress(url)).toBe(cls);
    expect(guessKind(url)).toBe(kind);
  });

  test('addAddress compares URLs without trailing slash and with the host in any case', () => {
    const list = [{ url: 'http://Nas.lan:8096/jf', kind: 'internal' as const }];
    expect(addAddress(list, 'http://nas.LAN:8096/jf/')).toEqual(list);
    expect(addAddress(list, 'http://nas.lan:8096/JF')).toHaveLength(2);
  });

  test('typed input becomes https then http candidates in normal form', () => {
    expect(serverUrlCandidates(' 192.168.1.20:8096/jellyfin/web/index.html ')).toEqual(['https://192.168.1.20:8096/jellyfin', 'http://192.168.1.20:8096/jellyfin']);
    expect(serverUrlCandidates('HTTP://NAS.Lan/web/')).toEqual(['http://nas.lan']);
    expect(serverUrlCandidates('ftp://x')).toEqual([]);
    expect(serverUrlCandidates('two words')).toEqual([]);
  });

  test('reached marks are refreshed at most hourly; found addresses are appended once', () => {
    const base = record([server('a', ['u'])]);
    const once = markReached(base, 'a', 'http://a.lan:8096/', 1000);
    expect(once.servers[0].addresses[0].lastOkAt).toBe(1000);
    expect(markReached(once, 'a', 'http://a.lan:8096', 1000 + 60_000)).toBe(once);
    expect(markReached(once, 'a', 'http://a.lan:8096', 1000 + 3_600_000).servers[0].addresses[0].lastOkAt).toBe(3_601_000);
    const learned = learnAddresses(base, [{ serverId: 'A', url: 'http://10.0.0.9:8096' }, { serverId: 'unknown', url: 'http://x' }], 5);
    expect(learned.servers[0].addresses[1]).toEqual({ url: 'http://10.0.0.9:8096', kind: 'internal', found: true, lastOkAt: 5 });
    expect(learned.servers).toHaveLength(1);
  });

  test('adopting a reinstalled server moves addresses, mode and rule; keeping the old one empties it', () => {
    const old = server('old', ['u'], { mode: 'external', wifi: { enabled: true, ssids: ['home'] }, addresses: [{ url: 'http://one', kind: 'internal' }, { url: 'http://two', kind: 'external' }] });
    const fresh = server('new', ['v'], { addresses: [{ url: 'http://two', kind: 'external' }] });
    const base = record([old, fresh], { serverId: 'old', userId: 'u' });
    const moved = adoptServer(base, 'old', 'new', false);
    expect(moved.servers.map((s) => s.id)).toEqual(['new']);
    expect(moved.servers[0]).toMatchObject({ mode: 'external', wifi: { enabled: true, ssids: ['home'] } });
    expect(moved.servers[0].addresses.map((a) => a.url)).toEqual(['http://two', 'http://one']);
    expect(moved.active).toEqual({ serverId: 'new', userId: 'v' });
    const kept = adoptServer(base, 'old', 'new', true);
    expect(kept.servers[0].users).toEqual([]);
    expect(kept.active).toBeNull();
    expect(adoptServer(base, 'old', 'OLD', false)).toBe(base);
  });
});
