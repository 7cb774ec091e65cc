// The played-state outbox against the Jellyfin test server: what it keeps, what it sends, what
// it drops and how it waits after a failure. Times are passed in, so nothing waits for a clock.
import { authenticateByName, getApi } from '@/api';
import { completeSignIn } from '@/accounts';
import { addToOutbox, flushOutbox, outboxForVideo, outboxPosition, outboxSize, outboxStore, type OutboxChange } from '@/offline/outbox';
import { homeKeys } from '@/home/queries';
import { serverTransport } from '@/playback/progress';
import { clearQueryCache, queryClient } from '@/query/client';
import { quietFailedRequests, TestServers, type TestServer } from '../support/jellyfin';
import { reportRecord } from '../support/report-record';
import { ids, RUN, seed } from '../support/three-movies';

let servers: TestServers;
let server: TestServer;
let serverId: string;

quietFailedRequests();

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef', serverName: 'Test Jellyfin' });
  serverId = server.serverId;
});
afterAll(() => servers.close());

beforeEach(async () => {
  outboxStore.write([]);
  // Seeding forgets every token, so each test signs in again.
  await server.seed(seed);
  const result = await authenticateByName(getApi(server.url, null), 'anna', 'secret');
  completeSignIn({ url: server.url, serverId, serverName: 'Test Jellyfin', version: null } as never, result);
  await server.clearKnobs();
  await server.clearRequests();
});

const change = (itemId: string, positionTicks: number, at: number, extra: Partial<OutboxChange> = {}): OutboxChange => ({
  serverId,
  userId: ids.anna,
  itemId,
  positionTicks,
  runTimeTicks: RUN,
  at,
  ...extra,
});
const sends = async () => (await server.requests()).filter((r) => r.method === 'POST' && /\/UserItems\/.+\/UserData$/i.test(r.path));

describe('recording', () => {
  test.each([
    ['95 % of the run time is played, at position 0', [[0.95, 1000]], { played: true, positionTicks: 0 }],
    ['10 % is a position', [[0.1, 1000]], { played: false, positionTicks: 0.1 * RUN }],
    ['a stop at 10 % 30 s after the played mark keeps it played', [[0.95, 1000], [0.1, 31_000]], { played: true, positionTicks: 0 }],
    ['the same stop 2 min later replaces it', [[0.95, 1000], [0.1, 121_000]], { played: false, positionTicks: 0.1 * RUN }],
    ['a change older than the stored one is ignored', [[0.5, 5000], [0.2, 4000]], { played: false, positionTicks: 0.5 * RUN, at: 5000 }],
  ])('%s', (_name, steps, expected) => {
    for (const [share, at] of steps as [number, number][]) addToOutbox(change(ids.alpha, share * RUN, at));
    expect(outboxStore.read()).toEqual([expect.objectContaining({ itemId: ids.alpha, attempts: 0, nextTryAt: 0, ...expected })]);
    expect(outboxPosition(serverId, ids.anna, ids.alpha)).toBe(expected.positionTicks);
  });

  test('anything but the stored form reads as empty, and malformed entries are skipped', () => {
    const { writeJson } = jest.requireActual('@/storage') as typeof import('@/storage');
    writeJson('downloads.outbox', { schemaVersion: 2, entries: [change(ids.alpha, 1, 1)] });
    expect(outboxSize()).toBe(0);
    writeJson('downloads.outbox', { schemaVersion: 1, entries: [{ itemId: 5 }, 'x', { ...change(ids.alpha, 7, 1), played: false }] });
    expect(outboxStore.read().map((e) => e.positionTicks)).toEqual([7]);
  });
});

describe('flushing', () => {
  test('a played mark reaches the server as played, and the entry goes', async () => {
    addToOutbox(change(ids.alpha, 0.95 * RUN, Date.parse('2026-01-02T03:04:05.000Z')));
    expect(await flushOutbox()).toBe(1);
    expect(outboxSize()).toBe(0);
    const data = await server.userData('anna', ids.alpha);
    expect(data).toMatchObject({ Played: true, PlaybackPositionTicks: 0, LastPlayedDate: '2026-01-02T03:04:05.000Z' });
  });

  test('a 404 for an item the server no longer has drops its entry; a 500 keeps it with 30 s and then 2 min of waiting, and the entries behind it wait too', async () => {
    addToOutbox(change(ids.gone, 0.2 * RUN, 1000));
    addToOutbox(change(ids.beta, 0.3 * RUN, 2000));
    addToOutbox(change(ids.gamma, 0.4 * RUN, 3000));
    await server.knob(`/UserItems/${ids.beta}/UserData`, { status: 500, times: 2 });

    const t0 = 10_000_000;
    expect(await flushOutbox(() => t0)).toBe(0);
    expect(outboxStore.read().map((e) => [e.itemId, e.attempts, e.nextTryAt])).toEqual([
      [ids.beta, 1, t0 + 30_000],
      [ids.gamma, 0, 0],
    ]);
    expect((await sends()).map((r) => r.path)).toEqual([`/UserItems/${ids.gone}/UserData`, `/UserItems/${ids.beta}/UserData`]);

    // Before the wait is over only the one that is due goes; the failed one stays back.
    expect(await flushOutbox(() => t0 + 10_000)).toBe(1);
    expect(outboxStore.read().map((e) => e.itemId)).toEqual([ids.beta]);

    expect(await flushOutbox(() => t0 + 30_000)).toBe(0);
    expect(outboxStore.read()[0]).toMatchObject({ attempts: 2, nextTryAt: t0 + 30_000 + 120_000 });

    expect(await flushOutbox(() => t0 + 150_000)).toBe(1);
    expect(outboxSize()).toBe(0);
    expect(await server.userData('anna', ids.beta)).toMatchObject({ PlaybackPositionTicks: 0.3 * RUN });
  });

  test('a 404 to the update itself from a server that still has the item keeps the entry for its retry', async () => {
    addToOutbox(change(ids.alpha, 0.2 * RUN, 1000));
    await server.knob(`/UserItems/${ids.alpha}/UserData`, { status: 404, times: 1 });
    const t0 = 10_000_000;
    expect(await flushOutbox(() => t0)).toBe(0);
    expect(outboxStore.read().map((e) => [e.itemId, e.attempts, e.nextTryAt])).toEqual([[ids.alpha, 1, t0 + 30_000]]);

    expect(await flushOutbox(() => t0 + 30_000)).toBe(1);
    expect(await server.userData('anna', ids.alpha)).toMatchObject({ PlaybackPositionTicks: 0.2 * RUN });
  });

  test("a flush that sent something makes the account's played-state answers stale, one that sent nothing does not", async () => {
    clearQueryCache();
    const resume = homeKeys.resume({ serverId, userId: ids.anna }, 'Video');
    queryClient.setQueryData(resume, []);
    addToOutbox(change(ids.alpha, 0.2 * RUN, 1000));
    await server.knob(`/UserItems/${ids.alpha}/UserData`, { status: 500, times: 1 });
    expect(await flushOutbox()).toBe(0);
    expect(queryClient.getQueryState(resume)?.isInvalidated).toBe(false);

    expect(await flushOutbox(() => Date.now() + 60_000)).toBe(1);
    expect(queryClient.getQueryState(resume)?.isInvalidated).toBe(true);
  });

  test('two flushes at once make one run', async () => {
    addToOutbox(change(ids.alpha, 0.2 * RUN, 1000));
    await server.knob(`/UserItems/${ids.alpha}/UserData`, { delay: 300, times: 1 });
    const [a, b] = await Promise.all([flushOutbox(), flushOutbox()]);
    expect([a, b]).toEqual([1, 1]);
    expect(await sends()).toHaveLength(1);
  });
});

describe("the video session's reports", () => {
  const at = (positionTicks: number) => reportRecord(ids.alpha, positionTicks);

  test('a report the server refuses waits in the outbox, and the next that reaches it clears the wait', async () => {
    const { AccessToken } = await authenticateByName(getApi(server.url, null), 'anna', 'secret');
    const transport = outboxForVideo(serverTransport(getApi(server.url, AccessToken ?? null)), ids.alpha, { serverId, userId: ids.anna, runTimeTicks: RUN });
    await server.knob('/Sessions/Playing/Progress', { status: 500, times: 1 });
    await expect(transport.progress(at(0.2 * RUN), 'TimeUpdate')).rejects.toBeTruthy();
    expect(outboxPosition(serverId, ids.anna, ids.alpha)).toBe(0.2 * RUN);

    await transport.stopped(at(0.3 * RUN));
    expect(outboxPosition(serverId, ids.anna, ids.alpha)).toBeNull();
    const stopped = (await server.requests()).filter((r) => r.method === 'POST' && /\/Sessions\/Playing\/Stopped$/i.test(r.path));
    expect(stopped).toHaveLength(1);
  });
});
