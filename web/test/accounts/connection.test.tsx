// Probing, checking and the reachability flag against the Jellyfin test server (tests/jellyfin/),
// over the page's own HTTP stack (jsdom's XMLHttpRequest).
import { act, fireEvent, render, screen } from '@testing-library/react';

import {
  checkConnection,
  checkServer,
  connectionLine,
  connectionOf,
  ConnectionStatus,
  findServer,
  getSession,
  isOffline,
  probeOne,
  probeSystemInfo,
  reportNetworkError,
  sessionStore,
  startReachability,
  useOnlineStore,
  type ServerAddress,
} from '@/accounts';
import { getApi, getViews, requestFailureHooks } from '@/api';
import { requestFailures } from '@/composition';
import { reachability } from '@/offline/connectivity';
import { provide, registerServices } from '@/services/registry';
import { quietFailedRequests, TestServers, type TestServer } from '../support/jellyfin';

const HOME_ID = '0123456789abcdef0123456789abcdef';
const OTHER_ID = 'ffffffffffffffffffffffffffffffff';
// Nothing listens on port 1, so the connection is refused at once.
const CLOSED = 'http://127.0.0.1:1';
// Knobs are cleared by route: the helper's clearKnobs() without one sends null, which clears nothing.
const INFO = '/System/Info/Public';

let servers: TestServers;
let home: TestServer;
let other: TestServer;

quietFailedRequests();

beforeAll(async () => {
  servers = new TestServers();
  home = await servers.start({ serverId: HOME_ID, serverName: 'Home' });
  other = await servers.start({ host: '127.0.0.2', serverId: OTHER_ID, serverName: 'Neighbour' });
  sessionStore().getState().signIn({
    serverUrl: CLOSED,
    serverId: HOME_ID,
    serverName: 'Home',
    serverVersion: '10.10.7',
    userId: 'u1',
    userName: 'Anna',
    userImageTag: null,
    token: 'token-u1',
  });
});
afterAll(() => servers.close());

beforeEach(async () => {
  await home.clearKnobs(INFO);
  await home.clearRequests();
  await other.clearRequests();
});

const infoRequests = async (s: TestServer) => (await s.requests()).filter((r) => r.path === '/System/Info/Public' && r.method === 'GET');
const setAddresses = (serverId: string, addresses: ServerAddress[], mode: 'auto' | 'internal' | 'external' = 'auto') =>
  sessionStore().getState().updateServer(serverId, { addresses, mode });
const saved = (serverId: string) => findServer(sessionStore().getState().accounts, serverId)!;

describe('probing one address', () => {
  test('asks the public information without credentials and reads the id', async () => {
    await expect(probeSystemInfo(`${home.url}/`, 1500)).resolves.toEqual({ id: HOME_ID });
    const [request] = await infoRequests(home);
    expect(request.headers.authorization).toBeUndefined();
    expect(request.headers['x-emby-authorization']).toBeUndefined();
  });

  test.each([
    ['no knob', null, { ok: true }],
    ['a web page instead of JSON', { body: '<html>not here</html>', contentType: 'text/html' }, { ok: false, reason: 'not-jellyfin' }],
    ['an HTTP error', { status: 503 }, { ok: false, reason: 'unreachable' }],
    ['a dropped connection', { drop: true }, { ok: false, reason: 'unreachable' }],
    ['a late answer', { delay: 4000 }, { ok: false, reason: 'timeout' }],
  ])('%s', async (_name, knob, want) => {
    if (knob) await home.knob(INFO, { ...knob, times: 1 });
    // The limit leaves a machine that builds while it tests room to answer; the late answer
    // comes well after it.
    expect(await probeOne(home.url, HOME_ID, probeSystemInfo, 1000)).toMatchObject({ url: home.url, ...want });
  });

  test('another server and a closed port', async () => {
    expect(await probeOne(other.url, HOME_ID, probeSystemInfo, 1500)).toEqual({ url: other.url, ok: false, reason: 'wrong-server' });
    expect(await probeOne(CLOSED, HOME_ID, probeSystemInfo, 1500)).toEqual({ url: CLOSED, ok: false, reason: 'unreachable' });
  });
});

describe('checking a saved server', () => {
  test('concurrent checks share one; the first answering address in list order is used', async () => {
    setAddresses(HOME_ID, [
      { url: other.url, kind: 'internal' },
      { url: CLOSED, kind: 'internal' },
      { url: home.url, kind: 'internal' },
    ]);
    const first = checkConnection();
    const second = checkConnection(HOME_ID.toUpperCase());
    expect(second).toBe(first);
    expect(connectionOf(HOME_ID).checking).toBe(true);
    await expect(first).resolves.toBe(true);

    expect(await infoRequests(home)).toHaveLength(1);
    const state = connectionOf(HOME_ID);
    expect(state).toMatchObject({ status: 'connected', checking: false, url: home.url, kind: 'internal', wanted: null });
    expect(state.checkedAt).toBeGreaterThan(0);
    expect(Object.fromEntries(Object.values(state.results).map((r) => [r.url, r.ok ? 'ok' : r.reason]))).toEqual({
      [other.url]: 'wrong-server',
      [CLOSED]: 'unreachable',
      [home.url]: 'ok',
    });
    // The session moved to the address that answered, which is now the server's last one.
    expect(getSession()!.serverUrl).toBe(home.url);
    expect(saved(HOME_ID).lastUrl).toBe(home.url);
    expect(saved(HOME_ID).addresses[2].lastOkAt).toBeGreaterThan(0);
    expect(saved(HOME_ID).addresses[0].lastOkAt).toBeUndefined();
  });

  test('results of addresses that were removed are dropped', async () => {
    setAddresses(HOME_ID, [{ url: other.url, kind: 'internal' }, { url: home.url, kind: 'internal' }]);
    await checkConnection(HOME_ID);
    expect(Object.keys(connectionOf(HOME_ID).results).sort()).toEqual([home.url, other.url].sort());
    setAddresses(HOME_ID, [{ url: home.url, kind: 'internal' }]);
    await checkConnection(HOME_ID);
    expect(Object.keys(connectionOf(HOME_ID).results)).toEqual([home.url]);
  });

  test('"Always internal" without an internal address asks nothing and reports no answer', async () => {
    sessionStore().getState().addServer({ serverId: 'never-checked', serverName: 'Cabin', addresses: [{ url: home.url, kind: 'external' }] });
    setAddresses('never-checked', saved('never-checked').addresses, 'internal');
    await expect(checkConnection('never-checked')).resolves.toBe(false);
    expect(await infoRequests(home)).toHaveLength(0);
    expect(connectionLine(connectionOf('never-checked'))).toEqual({
      text: 'No address answers',
      detail: 'Check that this device is online and that the server runs.',
      tone: 'warning',
    });
  });

  test('an unknown server is not reachable; without any server there is nothing to check', async () => {
    await expect(checkConnection('not-saved')).resolves.toBe(false);
    expect(connectionOf('not-saved').status).toBe('unknown');
  });
});

describe('reachability of the session', () => {
  const checking = () => connectionOf(HOME_ID).checking;
  const settle = () => checkConnection(HOME_ID).then(() => undefined);

  test('going offline counts once per drop; network errors re-check only after 5 s', async () => {
    setAddresses(HOME_ID, [{ url: home.url, kind: 'internal' }]);
    await expect(checkServer()).resolves.toBe(true);
    const start = useOnlineStore.getState();
    expect(start.reachable).toBe(true);
    expect(isOffline()).toBe(false);

    const flips: boolean[] = [];
    const stop = reachability.subscribe((now) => flips.push(now));
    await home.knob(INFO, { status: 503 });
    await expect(checkServer()).resolves.toBe(false);
    await checkServer();
    expect(useOnlineStore.getState()).toMatchObject({ reachable: false, offlineCount: start.offlineCount + 1 });
    expect([isOffline(), reachability.isReachable()]).toEqual([true, false]);

    // Within 5 s of the last check the network hook does nothing.
    reportNetworkError();
    expect(checking()).toBe(false);
    useOnlineStore.setState({ checkedAt: Date.now() - 6000 });
    reportNetworkError();
    reportNetworkError();
    expect(checking()).toBe(true);
    await settle();
    expect(await infoRequests(home)).toHaveLength(4);

    await home.clearKnobs(INFO);
    await checkServer();
    await home.knob(INFO, { status: 503 });
    await checkServer();
    expect(useOnlineStore.getState().offlineCount).toBe(start.offlineCount + 2);
    expect(flips).toEqual([false, true, false]);
    stop();
    await home.clearKnobs(INFO);
    await checkServer();
  });

  test('an answer that arrives after the session moved to another server is dropped', async () => {
    const state = sessionStore().getState();
    state.signIn({ ...getSession()!, serverUrl: other.url, serverId: OTHER_ID, serverName: 'Neighbour', userId: 'u9', token: 'token-u9' });
    expect(getSession()!.serverId).toBe(OTHER_ID);
    const before = useOnlineStore.getState();
    await home.knob(INFO, { delay: 300, times: 1 });
    state.switchTo({ serverId: HOME_ID, userId: 'u1' });
    const pending = checkServer();
    state.switchTo({ serverId: OTHER_ID, userId: 'u9' });
    await pending;
    expect(useOnlineStore.getState()).toEqual(before);
    state.switchTo({ serverId: HOME_ID, userId: 'u1' });
  });
});

describe('the status row', () => {
  test('checks a server that is not the session\'s and shows the outcome', async () => {
    sessionStore().getState().addServer({ serverId: OTHER_ID, serverName: 'Neighbour', addresses: [{ url: other.url, kind: 'internal' }] });
    setAddresses(OTHER_ID, [{ url: other.url, kind: 'internal' }]);
    render(<ConnectionStatus serverId={OTHER_ID} />);
    const link = screen.getByRole('link', { name: 'Check again' });
    const checkedBefore = useOnlineStore.getState().checkedAt;
    act(() => {
      fireEvent.click(link);
    });
    expect(screen.getByLabelText('Checking')).toBeTruthy();
    expect(await screen.findByText('Connected through Home network (internal)')).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Check again' })).toBeTruthy();
    // Another server's check leaves the session's reachability alone.
    expect(useOnlineStore.getState().checkedAt).toBe(checkedBefore);
  });

  test('reads the detail out with the line', async () => {
    await home.knob(INFO, { status: 503 });
    await act(() => checkConnection(HOME_ID));
    render(<ConnectionStatus serverId={HOME_ID} inset />);
    expect(screen.getByLabelText('No address answers. Check that this device is online and that the server runs.')).toBeTruthy();
    await home.clearKnobs(INFO);
    // The session's own server goes through the reachability check.
    useOnlineStore.setState({ checkedAt: 0 });
    act(() => {
      fireEvent.click(screen.getByRole('link', { name: 'Check again' }));
    });
    expect(await screen.findByText('Connected through Home network (internal)')).toBeTruthy();
    expect(useOnlineStore.getState()).toMatchObject({ reachable: true });
    expect(useOnlineStore.getState().checkedAt).toBeGreaterThan(0);
  });
});

describe('the reachability tracker', () => {
  const checking = () => connectionOf(HOME_ID).checking;
  const settle = async () => {
    await checkConnection(HOME_ID);
    await new Promise((r) => setTimeout(r, 0));
  };

  afterEach(() => jest.useRealTimers());

  // The page's request hooks, through which failed requests reach the tracker.
  let withdraw = () => {};
  beforeAll(() => {
    withdraw = registerServices([provide(requestFailureHooks, () => requestFailures)]);
  });
  afterAll(() => withdraw());

  test('checks at start, on page events, on account changes, after failed requests and on its schedule', async () => {
    // Only the clock and the interval are jest's; requests and probe time-outs run for real.
    jest.useFakeTimers({
      doNotFake: ['hrtime', 'nextTick', 'performance', 'queueMicrotask', 'requestAnimationFrame', 'cancelAnimationFrame', 'requestIdleCallback', 'cancelIdleCallback', 'setImmediate', 'clearImmediate', 'setTimeout', 'clearTimeout'],
    });
    startReachability();
    startReachability();
    expect(checking()).toBe(true);
    await settle();
    expect(useOnlineStore.getState().reachable).toBe(true);

    for (const fire of [() => window.dispatchEvent(new Event('online')), () => window.dispatchEvent(new Event('offline'))]) {
      fire();
      expect(checking()).toBe(true);
      await settle();
    }
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(checking()).toBe(false);
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
    expect(checking()).toBe(true);
    await settle();

    // A request of the session's client that fails without an answer, more than 5 s later.
    useOnlineStore.setState({ checkedAt: Date.now() - 6000 });
    await getViews(getApi(CLOSED, 'token-u1'), 'u1').catch(() => undefined);
    expect(checking()).toBe(true);
    await settle();

    // Every 10 s: again after 120 s while reachable, after 30 s while not.
    const start = useOnlineStore.getState().checkedAt;
    jest.advanceTimersByTime(110_000);
    expect(checking()).toBe(false);
    jest.advanceTimersByTime(10_000);
    expect(checking()).toBe(true);
    await home.knob(INFO, { status: 503 });
    await settle();
    expect(useOnlineStore.getState()).toMatchObject({ reachable: false, checkedAt: start + 120_000 });
    jest.advanceTimersByTime(20_000);
    expect(checking()).toBe(false);
    jest.advanceTimersByTime(10_000);
    expect(checking()).toBe(true);
    await settle();
    await home.clearKnobs(INFO);

    // Another account: the flag is unknown again until its check answers.
    sessionStore().getState().switchTo({ serverId: OTHER_ID, userId: 'u9' });
    expect(useOnlineStore.getState()).toMatchObject({ reachable: null, checkedAt: 0 });
    expect(connectionOf(OTHER_ID).checking).toBe(true);
    await checkConnection(OTHER_ID);
    await new Promise((r) => setTimeout(r, 0));
    expect(useOnlineStore.getState().reachable).toBe(true);
  });
});
