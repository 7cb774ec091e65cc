// The discovery pass over an injected backend: no test here lists the machine's interfaces,
// broadcasts or scans; the backend answers from tables.
import type { NetInterface } from '@/accounts/addresses';
import { desktopBackend, inertBackend, type DiscoveryBackend } from '@/discovery/backend';
import { HttpStatusError, hostsToScan, runDiscovery, type FetchJson } from '@/discovery/pass';
import { cleanAddress, mergeServer, parseUdpAnswer, sortForList, type FoundServer } from '@/discovery/servers';

const iface = (address: string, prefix: number, name = 'eth0'): NetInterface => ({ name, address, prefix });

describe('hostsToScan', () => {
  it('scans a /24 outward from the own address, never the own address', () => {
    const hosts = hostsToScan([iface('192.168.1.20', 24)]);
    expect(hosts.slice(0, 5)).toEqual(['192.168.1.19', '192.168.1.21', '192.168.1.18', '192.168.1.22', '192.168.1.17']);
    expect(hosts).toHaveLength(253);
    expect(hosts).not.toContain('192.168.1.20');
    expect(hosts).not.toContain('192.168.1.0');
    expect(hosts).not.toContain('192.168.1.255');
  });

  it.each<[string, NetInterface[], number, number, (hosts: string[]) => void]>([
    ['a /16 narrows to the /22 around the own address', [iface('10.1.5.7', 16)], 1022, 1021, (h) => expect(h.every((x) => /^10\.1\.[4-7]\./.test(x))).toBe(true)],
    ['a public address scans nothing', [iface('203.0.113.9', 24)], 1022, 0, () => {}],
    ['a /31 scans nothing', [iface('192.168.1.20', 31)], 1022, 0, () => {}],
    [
      'two interfaces on one subnet scan each host once and neither own address',
      [iface('192.168.1.20', 24), iface('192.168.1.40', 24, 'wlan0')],
      1022,
      252,
      (h) => {
        expect(new Set(h).size).toBe(h.length);
        expect(h).not.toContain('192.168.1.40');
      },
    ],
    [
      'the limit holds across interfaces, the first listed first',
      [iface('192.168.1.20', 24), iface('10.0.0.1', 24, 'wlan0')],
      300,
      300,
      (h) => expect(h[253]).toBe('10.0.0.2'),
    ],
    ['a broken entry is passed over', [{ name: 'x', address: null, prefix: 24 }, iface('192.168.9.1', 30)], 1022, 1, (h) => expect(h).toEqual(['192.168.9.2'])],
  ])('%s', (_, interfaces, max, count, check) => {
    const hosts = hostsToScan(interfaces, max);
    expect(hosts).toHaveLength(count);
    check(hosts);
  });
});

describe('reading what servers announce', () => {
  it.each<[unknown, string | null]>([
    ['http://10.0.0.5:8096/', 'http://10.0.0.5:8096'],
    [' HTTPS://Den.local//', 'HTTPS://Den.local'],
    ['http://[fd00::5]:8096/jellyfin', 'http://[fd00::5]:8096/jellyfin'],
    ['http://10.0.0.5:8096/?x=1', null],
    ['http://10.0.0.5:80a', null],
    ['http://10.0.0.5 8096', null],
    ['ftp://10.0.0.5', null],
    ['http://', null],
    ['10.0.0.5:8096', null],
    [42, null],
  ])('cleanAddress(%j) is %j', (text, expected) => {
    expect(cleanAddress(text)).toBe(expected);
  });

  it.each<[string, unknown, Partial<FoundServer> | null]>([
    ['a Jellyfin answer, trailing slash dropped', '{"Address":"http://10.0.0.5:8096/","Id":" abc ","Name":"Den","EndpointAddress":null}', { id: 'abc', name: 'Den', address: 'http://10.0.0.5:8096', source: 'udp', version: null }],
    ['no name', { Address: 'http://10.0.0.5:8096', Id: 'abc', Name: '  ' }, { name: 'Jellyfin' }],
    ['no id', '{"Address":"http://10.0.0.5:8096","Name":"Den"}', null],
    ['an address that is no URL', '{"Address":"10.0.0.5","Id":"abc"}', null],
    ['not JSON', 'who is JellyfinServer?', null],
    ['a list', '[{"Address":"http://10.0.0.5:8096","Id":"abc"}]', null],
  ])('parseUdpAnswer: %s', (_, answer, expected) => {
    const parsed = parseUdpAnswer(answer);
    if (expected === null) expect(parsed).toBeNull();
    else expect(parsed).toMatchObject(expected);
  });
});

const udp = (id: string, name: string, address: string): FoundServer => ({ id, name, version: null, address, source: 'udp' });
const scanned = (id: string, name: string, address: string, version: string | null = '10.10.7'): FoundServer => ({ id, name, version, address, source: 'scan' });

describe('mergeServer and sortForList', () => {
  it.each<[string, FoundServer[], FoundServer]>([
    ['the broadcast after the scan', [scanned('AB-CD', 'Den', 'http://192.168.1.30:8096')], udp('abcd', 'den-box', 'http://den.local:8096')],
    ['the scan after the broadcast', [udp('abcd', 'den-box', 'http://den.local:8096')], scanned('AB-CD', 'Den', 'http://192.168.1.30:8096')],
  ])('a server found by both is listed once with the broadcast address and the scanned name and version: %s', (_, list, server) => {
    const merged = mergeServer(list, server);
    expect(merged).toHaveLength(1);
    expect(merged[0]).toMatchObject({ name: 'Den', version: '10.10.7', address: 'http://den.local:8096', source: 'udp' });
  });

  it('answers the same list when nothing changed, a new list otherwise', () => {
    const list = [scanned('abcd', 'Den', 'http://192.168.1.30:8096')];
    expect(mergeServer(list, scanned('abcd', '', 'http://192.168.1.30:8096', null))).toBe(list);
    expect(mergeServer(list, scanned('abcd', 'Den', 'http://192.168.1.30:8096', '10.11.0'))).not.toBe(list);
    expect(mergeServer(list, scanned('other', 'Attic', 'http://192.168.1.31:8096'))).toHaveLength(2);
  });

  it('lists servers not saved first, then saved ones, each by name; ids compare without dashes or case', () => {
    const list = [scanned('1', 'attic', 'http://a'), scanned('2', 'Basement', 'http://b'), scanned('ab-3', 'Den', 'http://d'), scanned('4', 'Cellar', 'http://c')];
    expect(sortForList(list, ['AB3', '2']).map((s) => s.name)).toEqual(['attic', 'Cellar', 'Basement', 'Den']);
  });
});

// ---- The pass ------------------------------------------------------------------------------------

type Reply = unknown | Error | 'hang';

/** A backend whose scan answers come from `replies` by host, in the order asked. */
function backendOf(options: {
  interfaces?: NetInterface[];
  udp?: { answers: string[]; blocked: boolean };
  reply: (host: string, n: number) => Reply;
}): DiscoveryBackend & { asked: string[] } {
  const asked: string[] = [];
  const fetchJson: FetchJson = (url, _timeoutMs, signal) => {
    const host = new URL(url).hostname;
    asked.push(host);
    const reply = options.reply(host, asked.length);
    if (reply === 'hang') {
      return new Promise((_, reject) => {
        const stop = () => reject(new Error('aborted'));
        if (signal?.aborted) stop();
        else signal?.addEventListener('abort', stop);
      });
    }
    return reply instanceof Error ? Promise.reject(reply) : Promise.resolve(reply);
  };
  return {
    ...inertBackend,
    available: true,
    udpSupported: options.udp !== undefined,
    udp: async () => options.udp ?? { answers: [], blocked: false },
    interfaces: async () => options.interfaces ?? [iface('192.168.1.20', 24)],
    fetchJson,
    asked,
  };
}

const refused = () => new TypeError('Load failed');
const info = (Id: string, ServerName: string) => ({ Id, ServerName, Version: '10.10.7', ProductName: 'Jellyfin Server' });
// A clock that never moves: every failure is a fast one.
const still = () => 0;
const pass = (backend: DiscoveryBackend, deadlineMs = 50) =>
  runDiscovery(backend, { signal: new AbortController().signal, now: still, deadlineMs });

describe('runDiscovery', () => {
  it('lists a server found by both searches once, checked against its own answer', async () => {
    const seen: FoundServer[][] = [];
    const backend = backendOf({
      udp: { answers: ['{"Address":"http://192.168.1.30:8096/","Id":"AB-CD","Name":"den-box"}', 'garbage'], blocked: false },
      reply: (host) => (host === '192.168.1.30' ? info('abcd', 'Den') : refused()),
    });
    const result = await runDiscovery(backend, { signal: new AbortController().signal, now: still, onServers: (list) => seen.push(list) });
    expect(result.servers).toEqual([{ id: 'abcd', name: 'Den', version: '10.10.7', address: 'http://192.168.1.30:8096', source: 'udp' }]);
    expect(result.lan).toBe('granted');
    expect(seen[0]).toEqual([udp('AB-CD', 'den-box', 'http://192.168.1.30:8096')]);
    expect(seen.at(-1)).toEqual(result.servers);
  });

  it.each<[string, Parameters<typeof backendOf>[0], string, number]>([
    ['a host answering 404 counts as a LAN answer but lists nothing', { reply: (host) => (host === '192.168.1.77' ? new HttpStatusError(404) : refused()) }, 'granted', 0],
    ['a host that is not Jellyfin counts as an answer but is not listed', { reply: (host) => (host === '192.168.1.77' ? { ...info('x', 'Nas'), ProductName: 'Emby Server' } : refused()) }, 'granted', 0],
    ['20 fast failures, the rest cut by the deadline: denied', { reply: (_, n) => (n <= 20 ? refused() : 'hang') }, 'denied', 0],
    ['19 fast failures, the rest cut by the deadline: unknown', { reply: (_, n) => (n <= 19 ? refused() : 'hang') }, 'unknown', 0],
    ['a blocked broadcast and no answer: denied', { udp: { answers: [], blocked: true }, reply: () => 'hang' }, 'denied', 0],
    ['a blocked broadcast, but a server answered the scan: granted', { udp: { answers: [], blocked: true }, reply: (host) => (host === '192.168.1.21' ? info('s1', 'Den') : 'hang') }, 'granted', 1],
  ])('%s', async (_, options, lan, count) => {
    const result = await pass(backendOf(options));
    expect(result.lan).toBe(lan);
    expect(result.servers).toHaveLength(count);
  });

  it('stops at the deadline with hosts left, and a cancelled pass adds nothing more', async () => {
    const slow = backendOf({ reply: () => 'hang' });
    await pass(slow, 20);
    expect(slow.asked).toHaveLength(64);

    const controller = new AbortController();
    const late = backendOf({ reply: (host) => (host === '192.168.1.19' ? new Promise((r) => setTimeout(() => r(info('s1', 'Den')), 30)) : 'hang') });
    const running = runDiscovery(late, { signal: controller.signal, now: still, deadlineMs: 200 });
    setTimeout(() => controller.abort(), 10);
    const result = await running;
    expect(result).toMatchObject({ servers: [], aborted: true });
  });
});

describe('the desktop backend', () => {
  it.each<[string, string[], number, string]>([
    ['allowed at the first probe', ['ok'], 3000, 'granted'],
    ['allowed while the question is open', ['blocked', 'blocked', 'ok'], 60000, 'granted'],
    ['still blocked at the deadline', ['blocked', 'blocked', 'blocked', 'blocked', 'blocked'], 1500, 'denied'],
    ['a failing probe after a blocked one', ['blocked', 'error'], 3000, 'denied'],
    ['a failing probe', ['error'], 3000, 'unknown'],
  ])('lanAccess: %s', async (_, answers, limit, expected) => {
    let clock = 0;
    const probes = [...answers];
    const backend = desktopBackend({
      probe: async () => {
        const next = probes.shift();
        if (next === 'error') throw new Error('no socket');
        return (next ?? 'blocked') as 'ok' | 'blocked';
      },
      udp: async () => ({ answers: [], blocked: false }),
      interfaces: async () => [],
      openSettings: async () => null,
      platformText: 'Linux x86_64 Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15',
      now: () => clock,
      sleep: async (ms) => {
        clock += ms;
      },
    });
    expect(backend.asksLanAccess).toBe(false);
    await expect(backend.lanAccess(limit)).resolves.toBe(expected);
  });
});
