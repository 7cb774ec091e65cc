// Quick Connect and a reinstalled server against the Jellyfin test server (tests/jellyfin/),
// over the page's own HTTP stack.
import type { AuthenticationResult } from '@jellyfin/sdk/lib/generated-client/models';

import { authenticateByName, getApi } from '@/api';
import { completeSignIn, sessionStore } from '@/accounts';
import { askIfReinstalled, finishReinstall } from '@/signin/reinstall';
import { useDownloadsStore } from '@/media/records';
import { outboxStore } from '@/offline/outbox';
import { runQuickConnect } from '@/signin/quickConnect';
import { useToastStore } from '@/ui/toast';
import { downloadRecord } from '../support/download-record';
import { TestServers, type TestServer } from '../support/jellyfin';

const seed = { users: [{ Name: 'anna', Password: 'secret' }] };

let servers: TestServers;
let server: TestServer;
let reinstalled: TestServer;
beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef', serverName: 'Den', seed });
  reinstalled = await servers.start({ host: '127.0.0.2', serverId: 'fedcba9876543210fedcba9876543210', serverName: 'Den', seed });
});
afterAll(() => servers.close());

const wait = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

interface Outcome {
  codes: string[];
  result: AuthenticationResult | null;
  failure: { error: unknown; phase: string } | null;
}

function start(url: string, pollMs: number) {
  const outcome: Outcome = { codes: [], result: null, failure: null };
  const run = runQuickConnect(
    getApi(url),
    {
      onCode: (code) => outcome.codes.push(code),
      onAuthenticated: (result) => (outcome.result = result),
      onFailure: (error, phase) => (outcome.failure = { error, phase }),
    },
    pollMs,
  );
  return { outcome, run };
}

async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 500 && !check(); i++) await wait(10);
  if (!check()) throw new Error(`timed out waiting for ${what}`);
}

describe('Quick Connect', () => {
  beforeEach(() => server.seed(seed));

  test('keeps polling until the code is approved, however long that takes, then signs in', async () => {
    const { outcome } = start(server.url, 5);
    await until(() => outcome.codes.length === 1, 'the code');
    // Many polls go by unanswered before the approval comes.
    const polls = async () => (await server.requests()).filter((r) => r.path === '/QuickConnect/Connect' && r.method === 'GET').length;
    for (let i = 0; i < 500 && (await polls()) < 25; i++) await wait(10);
    expect(await polls()).toBeGreaterThanOrEqual(25);
    expect(outcome.result).toBeNull();
    expect(outcome.failure).toBeNull();
    await server.authorizeQuickConnect(outcome.codes[0], 'anna');
    await until(() => outcome.result !== null, 'the sign-in');
    expect(outcome.result!.User?.Name).toBe('anna');
    expect(outcome.result!.AccessToken).toEqual(expect.any(String));
    expect(outcome.failure).toBeNull();
  });

  test('after Cancel a later approval signs nobody in and nothing more is asked', async () => {
    const { outcome, run } = start(server.url, 5);
    await until(() => outcome.codes.length === 1, 'the code');
    run.cancel();
    await server.authorizeQuickConnect(outcome.codes[0], 'anna');
    await server.clearRequests();
    await wait(100);
    // A poll already on its way may still arrive; nothing after it, and no sign-in.
    const after = (await server.requests()).filter((r) => r.method !== 'OPTIONS').map((r) => r.path);
    expect(after.filter((path) => path !== '/QuickConnect/Connect')).toEqual([]);
    expect(after.length).toBeLessThanOrEqual(1);
    expect(outcome.result).toBeNull();
    expect(outcome.failure).toBeNull();
  });

  test('a server with Quick Connect off fails at the start, an expired code while polling', async () => {
    await server.seed({ ...seed, quickConnect: false });
    const off = start(server.url, 5);
    await until(() => off.outcome.failure !== null, 'the failure');
    expect(off.outcome.failure!.phase).toBe('start');
    expect(off.outcome.codes).toEqual([]);

    await server.seed(seed);
    const expired = start(server.url, 5);
    await until(() => expired.outcome.codes.length === 1, 'the code');
    await server.knob('/QuickConnect/Connect', { status: 404 });
    await until(() => expired.outcome.failure !== null, 'the failure');
    expect(expired.outcome.failure!.phase).toBe('poll');
    await server.clearKnobs();
  });
});

describe('a reinstalled server', () => {
  test('asks when a new id answers at a saved address, then takes over the old record', async () => {
    const first = await authenticateByName(getApi(server.url), 'anna', 'secret');
    completeSignIn({ url: server.url, serverId: server.serverId, serverName: 'Den', version: null }, first);
    const saved = sessionStore().getState().accounts.servers[0];
    sessionStore().getState().updateServer(server.serverId, {
      mode: 'internal',
      addresses: [...saved.addresses, { url: 'https://den.example.com', kind: 'external' }],
    });

    // Under its old id, or under an unknown name at an unknown address, nothing is asked.
    const asked: string[] = [];
    const confirm = (text: string) => (asked.push(text), true);
    expect(askIfReinstalled({ id: server.serverId, name: 'Den', url: server.url }, confirm)).toBeNull();
    expect(askIfReinstalled({ id: reinstalled.serverId, name: 'Elsewhere', url: reinstalled.url }, confirm)).toBeNull();
    expect(asked).toEqual([]);

    // The same name is enough; a "no" keeps them apart.
    expect(askIfReinstalled({ id: reinstalled.serverId, name: ' den ', url: reinstalled.url }, () => false)).toBeNull();
    const replaces = askIfReinstalled({ id: reinstalled.serverId, name: 'Den', url: reinstalled.url }, confirm);
    expect(replaces).toBe(server.serverId);
    expect(asked).toEqual(['Same server?\n\nIs this the same server as Den? It then keeps the addresses and settings of Den.']);

    const second = await authenticateByName(getApi(reinstalled.url), 'anna', 'secret');
    completeSignIn({ url: reinstalled.url, serverId: reinstalled.serverId, serverName: 'Den', version: null }, second);
    await finishReinstall(replaces!, { url: reinstalled.url, token: second.AccessToken!, serverId: reinstalled.serverId, userId: second.User!.Id! });

    const { accounts, session } = sessionStore().getState();
    expect(accounts.servers.map((s) => s.id)).toEqual([reinstalled.serverId]);
    const merged = accounts.servers[0];
    expect(merged.mode).toBe('internal');
    expect(merged.addresses.map((a) => a.url)).toEqual([reinstalled.url, server.url, 'https://den.example.com']);
    expect(session?.serverId).toBe(reinstalled.serverId);
  });

  test('moves the downloads it finds on the new install; with some left behind the old record stays, without users', async () => {
    const attic = await servers.start({ host: '127.0.0.3', serverId: 'aaaa0000aaaa0000aaaa0000aaaa0000', serverName: 'Attic', seed });
    const atticAgain = await servers.start({ host: '127.0.0.4', serverId: 'bbbb0000bbbb0000bbbb0000bbbb0000', serverName: 'Attic', seed });
    // The new install lists three of the five downloaded films, under new ids and paths.
    const film = (id: string, name: string, tmdb: string) => ({ Id: id, Name: name, Type: 'Movie', ProductionYear: 2001, ProviderIds: { Tmdb: tmdb }, Path: `/new/${name}.mkv` });
    await atticAgain.seed({ ...seed, items: [film('f1new', 'One', '11'), film('f2new', 'Two', '12'), film('f3new', 'Three', '13'), film('f9new', 'Other', '19')] });
    const first = await authenticateByName(getApi(attic.url), 'anna', 'secret');
    completeSignIn({ url: attic.url, serverId: attic.serverId, serverName: 'Attic', version: null }, first);
    const old = { serverId: attic.serverId, userId: first.User!.Id! };
    const records = Object.fromEntries(
      [['f1', 'One', '11'], ['f2', 'Two', '12'], ['f3', 'Three', '13'], ['f4', 'Four', '14'], ['f5', 'Five', '15']].map(([id, name, tmdb]) => [
        id,
        downloadRecord(id, { ...old, state: 'completed', item: { Id: id, Name: name, Type: 'Movie', ProductionYear: 2001, ProviderIds: { Tmdb: tmdb }, Path: `/old/${name}.mkv` } }),
      ]),
    );
    useDownloadsStore.setState({ records, collections: {} });
    outboxStore.write([{ ...old, itemId: 'f2', positionTicks: 50, runTimeTicks: 100, played: false, at: 5, attempts: 0, nextTryAt: 0 }]);

    const replaces = askIfReinstalled({ id: atticAgain.serverId, name: 'Attic', url: atticAgain.url }, () => true);
    expect(replaces).toBe(attic.serverId);
    const second = await authenticateByName(getApi(atticAgain.url), 'anna', 'secret');
    completeSignIn({ url: atticAgain.url, serverId: atticAgain.serverId, serverName: 'Attic', version: null }, second);
    await finishReinstall(replaces!, { url: atticAgain.url, token: second.AccessToken!, serverId: atticAgain.serverId, userId: second.User!.Id! });

    const moved = useDownloadsStore.getState().records;
    expect(Object.keys(moved).sort()).toEqual(['f1new', 'f2new', 'f3new', 'f4', 'f5']);
    expect(moved.f1new).toMatchObject({ serverId: atticAgain.serverId, userId: second.User!.Id!, dir: 'downloads/f1' });
    expect(moved.f4.serverId).toBe(attic.serverId);
    expect(outboxStore.read()).toMatchObject([{ serverId: atticAgain.serverId, userId: second.User!.Id!, itemId: 'f2new', positionTicks: 50 }]);
    expect(useToastStore.getState().current).toMatchObject({ text: 'Moved 3 of 5 downloads', icon: 'arrow.down.circle' });
    const { accounts } = sessionStore().getState();
    expect(accounts.servers.find((s) => s.id === attic.serverId)?.users).toEqual([]);
    expect(accounts.servers.find((s) => s.id === atticAgain.serverId)?.addresses.map((a) => a.url)).toEqual([atticAgain.url, attic.url]);
    // One request, for the films only, with what recognises them.
    const asked = (await atticAgain.requests()).filter((r) => r.path === '/Items' && r.method === 'GET');
    expect(asked).toHaveLength(1);
    expect(asked[0].query).toMatchObject({ includeitemtypes: ['Movie'], recursive: ['true'], fields: ['ProviderIds', 'Path'], enableimages: ['false'], enableuserdata: ['false'] });
  });
});
