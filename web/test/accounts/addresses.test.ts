import {
  addressNetwork,
  blockedByMixedContent,
  classifyAddress,
  cleanSsids,
  formatIPv4,
  guessKind,
  hasVpnInterface,
  isTenNet,
  moveAddress,
  networkSource,
  NO_WIFI_RULE,
  parseIPv4,
  parseSsidList,
  prefixOf,
  reinstallCandidate,
  sameUrl,
  staleSince,
  STALE_AFTER_MS,
  subnetHosts,
  wifiPreference,
  type Accounts,
  type AddressKind,
  type NetworkSnapshot,
  type WifiRule,
  type SavedServer,
  type ServerAddress,
} from '@/accounts';
import { normalizeServerUrl } from '@/api';

describe('classification', () => {
  test.each([
    ['http://nas.local:8096', 'lan', 'home'],
    ['nas', 'lan', 'home'],
    ['http://192.168.1.5', 'lan', 'home'],
    ['169.254.1.1', 'lan', 'home'],
    ['http://[fe80::1]:8096', 'lan', 'home'],
    ['http://user:pw@media.home.arpa./jf', 'lan', 'home'],
    ['https://box.tail1234.ts.net', 'tailscale', 'tailscale'],
    ['http://100.100.1.1', 'tailscale', 'tailscale'],
    ['http://[fd7a:115c:a1e0::1]', 'tailscale', 'tailscale'],
    ['http://127.0.0.2:8096', 'loopback', 'home'],
    ['localhost', 'loopback', 'home'],
    ['http://[::1]', 'loopback', 'home'],
    ['http://8.8.8.8', 'public', 'internet'],
    ['https://Jellyfin.Example.COM', 'public', 'internet'],
    ['http://[2001:db8::1]', 'public', 'internet'],
    ['http://100.128.0.1', 'public', 'internet'],
    ['http://', 'public', 'internet'],
  ])('%s is %s on the %s network', (url, cls, network) => {
    expect(classifyAddress(url)).toBe(cls);
    expect(addressNetwork(url)).toBe(network);
    expect(guessKind(url)).toBe(network === 'home' ? 'internal' : 'external');
  });

  test.each([
    ['http://10.1.2.3:8096', true],
    ['10.255.255.255', true],
    ['http://11.0.0.1', false],
    ['http://192.168.1.5', false],
    ['http://10.example.com', false],
  ])('isTenNet(%s) is %s', (url, ten) => expect(isTenNet(url)).toBe(ten));

  test.each([
    [[{ name: 'utun3', address: '10.8.0.2' }], true],
    [[{ name: 'WG0', address: '10.0.0.2' }], true],
    [[{ name: 'tailscale0', address: '100.101.1.1' }], true],
    [[{ name: 'ppp0', address: null }], false],
    [[{ name: 'en0', address: '192.168.1.2' }, { name: 'tun0', address: 'fe80::1' }], false],
    [[{ name: 'eth0', address: '10.0.0.2' }], false],
    [[], false],
  ])('hasVpnInterface(%j) is %s', (interfaces, vpn) => expect(hasVpnInterface(interfaces)).toBe(vpn));
});

describe('IPv4 texts, prefixes and subnets', () => {
  test.each([
    ['192.168.1.10', 3232235786],
    ['0.0.0.0', 0],
    ['255.255.255.255', 4294967295],
    ['256.1.1.1', null],
    ['1.2.3', null],
    ['1.2.3.4.5', null],
    ['01.2.3.0004', null],
    ['1.2.3.-4', null],
    [' 1.2.3.4', null],
  ])('parseIPv4(%j) is %s', (text, value) => {
    expect(parseIPv4(text)).toBe(value);
    if (value !== null) expect(formatIPv4(value)).toBe(text);
  });

  test.each([
    [24, 24],
    [0, 0],
    [32, 32],
    [33, null],
    [24.5, null],
    ['24', 24],
    ['/16', 16],
    ['/33', null],
    ['/123', null],
    ['255.255.255.0', 24],
    ['255.255.252.0', 22],
    ['0.0.0.0', 0],
    ['255.255.255.255', 32],
    ['255.0.255.0', null],
    ['abc', null],
  ])('prefixOf(%j) is %s', (value, prefix) => expect(prefixOf(value)).toBe(prefix));

  test('hosts are ordered by distance from the own address and skip it, the network and the broadcast', () => {
    const net = subnetHosts('192.168.1.10', 24)!;
    expect(net).toMatchObject({ network: '192.168.1.0', prefix: 24, broadcast: '192.168.1.255' });
    expect(net.hosts.slice(0, 4)).toEqual(['192.168.1.9', '192.168.1.11', '192.168.1.8', '192.168.1.12']);
    expect(net.hosts).toHaveLength(253);
    expect(new Set(net.hosts).size).toBe(253);
    expect(net.hosts).not.toEqual(expect.arrayContaining(['192.168.1.0', '192.168.1.10', '192.168.1.255']));
    // Past the near end only the far side is left.
    expect(net.hosts.slice(16, 20)).toEqual(['192.168.1.1', '192.168.1.19', '192.168.1.20', '192.168.1.21']);
  });

  test.each([
    ['172.16.5.9', '/16', { network: '172.16.4.0', prefix: 22, broadcast: '172.16.7.255', count: 1021 }],
    ['10.1.2.3', '255.0.0.0', { network: '10.1.0.0', prefix: 22, broadcast: '10.1.3.255', count: 1021 }],
    ['192.168.7.1', 30, { network: '192.168.7.0', prefix: 30, broadcast: '192.168.7.3', count: 1 }],
    ['10.0.0.5', 31, null],
    ['8.8.8.8', 24, null],
    ['100.100.1.1', 24, null],
    ['192.168.1.10', 'bad', null],
    ['not an address', 24, null],
  ])('subnetHosts(%s, %j)', (own, prefix, want) => {
    const net = subnetHosts(own, prefix);
    if (want === null) expect(net).toBeNull();
    else expect({ network: net!.network, prefix: net!.prefix, broadcast: net!.broadcast, count: net!.hosts.length }).toEqual(want);
  });
});

describe('comparing and normalising URLs', () => {
  test.each([
    ['HTTP://NAS.Lan:8096/', 'http://nas.lan:8096', true],
    [' https://Media.Example.com/Jellyfin/ ', 'https://media.example.com/Jellyfin', true],
    ['http://nas.lan/Jellyfin', 'http://nas.lan/jellyfin', false],
    ['NAS.lan/Path', 'nas.LAN/Path', true],
    ['nas.lan/Path', 'nas.lan/path', false],
    ['http://nas.lan', 'https://nas.lan', false],
  ])('sameUrl(%j, %j) is %s', (a, b, same) => expect(sameUrl(a, b)).toBe(same));

  test.each([
    ['HTTPS://Media.Example.com:8920/JF/web/index.html?x=1#top', 'https://media.example.com:8920/JF'],
    ['http://nas.lan///', 'http://nas.lan'],
    ['http://nas.lan/WEB/', 'http://nas.lan'],
    ['http://nas.lan/web/extra', 'http://nas.lan/web/extra'],
    ['http://[fd00::1]:8096/', 'http://[fd00::1]:8096'],
    ['http://:8096', null],
    ['http://', null],
    ['http://bad_host', null],
    ['ftp://nas.lan', null],
    ['nas.lan', null],
  ])('normalizeServerUrl(%j) is %j', (text, normal) => expect(normalizeServerUrl(text)).toBe(normal));

  test('mixed content blocks only http addresses on an https page', () => {
    expect(blockedByMixedContent('HTTP://nas.lan', true)).toBe(true);
    expect(blockedByMixedContent('https://nas.lan', true)).toBe(false);
    expect(blockedByMixedContent('http://nas.lan', false)).toBe(false);
  });
});

describe('address lists', () => {
  const list: ServerAddress[] = ['a', 'b', 'c'].map((n) => ({ url: `http://${n}`, kind: 'internal' }));
  test.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 1, ['a', 'b', 'c']],
    [-1, 0, ['a', 'b', 'c']],
    [0, 3, ['a', 'b', 'c']],
  ])('moveAddress from %s to %s', (from, to, order) => {
    const moved = moveAddress(list, from, to);
    expect(moved.map((a) => a.url.slice(7))).toEqual(order);
    expect(moved).not.toBe(list);
  });

  test('an address is stale only when reached more than 30 days ago', () => {
    const now = 100 * 86_400_000;
    const day = 86_400_000;
    expect(staleSince({ url: 'http://a', kind: 'internal', lastOkAt: now - 31 * day }, now)).toBe(now - 31 * day);
    expect(staleSince({ url: 'http://a', kind: 'internal', lastOkAt: now - 29 * day }, now)).toBeNull();
    expect(staleSince({ url: 'http://a', kind: 'internal', lastOkAt: now - STALE_AFTER_MS }, now)).toBeNull();
    expect(staleSince({ url: 'http://a', kind: 'internal' }, now)).toBeNull();
  });
});

describe('reinstalled servers', () => {
  const saved = (id: string, name: string, urls: string[]): SavedServer => ({
    id,
    name,
    version: null,
    addresses: urls.map((url) => ({ url, kind: 'internal' })),
    mode: 'auto',
    wifi: NO_WIFI_RULE,
    lastUrl: urls[0] ?? null,
    users: [],
  });
  const accounts: Accounts = {
    schemaVersion: 1,
    servers: [saved('old-1', 'Home Media', ['http://nas.lan:8096']), saved('old-2', 'Attic', ['http://attic.lan']), saved('old-3', 'home media', [])],
    active: null,
  };

  test.each([
    [{ id: 'OLD1', name: 'x', url: 'http://nas.lan:8096' }, null],
    [{ id: 'new', name: 'Attic', url: 'HTTP://NAS.lan:8096/' }, 'old-1'],
    [{ id: 'new', name: '  ATTIC ', url: 'http://elsewhere' }, 'old-2'],
    [{ id: 'new', name: 'HOME MEDIA', url: 'http://elsewhere' }, 'old-1'],
    [{ id: 'new', name: '  ', url: 'http://elsewhere' }, null],
    [{ id: 'new', name: 'Other', url: 'http://elsewhere' }, null],
  ])('reinstallCandidate(%j) is %s', (answer, id) => {
    expect(reinstallCandidate(accounts, answer)?.id ?? null).toBe(id);
  });
});

describe('the Wi-Fi rule', () => {
  test('lists are trimmed, blanks and repeats dropped, first occurrence kept', () => {
    expect(cleanSsids([' Home ', '', 'Office', 'Home', '  '])).toEqual(['Home', 'Office']);
    expect(parseSsidList('Home, Office\nHome\r\nAttic,,')).toEqual(['Home', 'Office', 'Attic']);
  });

  const rule = { enabled: true, ssids: [' Home ', 'Attic'] };
  test.each([
    [NO_WIFI_RULE, { type: 'wifi', ssid: 'Home' }, null],
    [{ enabled: true, ssids: [' '] }, { type: 'wifi', ssid: 'Home' }, null],
    [rule, null, null],
    [rule, { type: 'cellular' }, 'external'],
    [rule, { type: 'ethernet' }, null],
    [rule, { type: 'wifi', ssid: ' ' }, null],
    [rule, { type: 'wifi', ssid: ' Home' }, 'internal'],
    [rule, { type: 'wifi', ssid: 'home' }, 'external'],
  ] as [WifiRule, NetworkSnapshot | null, AddressKind | null][])('wifiPreference(%j, %j) is %s', (r, network, kind) => {
    expect(wifiPreference(r, network)).toBe(kind);
  });

  test('this build has no network source', async () => {
    expect(networkSource.available).toBe(false);
    await expect(networkSource.snapshot()).resolves.toBeNull();
    await expect(networkSource.requestPermission()).resolves.toBe(false);
  });
});
