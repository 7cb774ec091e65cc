// The page's offline services against the Jellyfin test server: every played state waiting in the
// outbox reaches the server once it answers, however the start found it, with no restart. The
// server is away while it closes every connection without an answer. The clock and the timers
// are jest's, so a retry due in 30 s comes without waiting; requests run for real.
import { completeSignIn } from '@/accounts';
import { useOnlineStore } from '@/accounts/reachability';
import { authenticateByName, getApi } from '@/api';
import { startOfflineServices } from '@/composition/offline';
import { addToOutbox, flushOutbox, outboxStore } from '@/offline/outbox';

import { quietFailedRequests, TestServers, type TestServer } from '../support/jellyfin';
import { ids, RUN, seed } from '../support/three-movies';

let servers: TestServers;
let server: TestServer;

quietFailedRequests();

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef', serverName: 'Test Jellyfin', seed });
  const result = await authenticateByName(getApi(server.url, null), 'anna', 'secret');
  completeSignIn({ url: server.url, serverId: server.serverId, serverName: 'Test Jellyfin', version: null } as never, result);
  outboxStore.write([]);
  jest.useFakeTimers({ doNotFake: ['nextTick', 'queueMicrotask', 'hrtime', 'performance'] });
});
afterAll(async () => {
  jest.useRealTimers();
  await servers.close();
});

// Node's own timers, which jest's clock leaves alone.
const { setTimeout: realSetTimeout } = jest.requireActual<typeof import('node:timers')>('node:timers');

/** Waits, in real time, until `check` holds; requests answer meanwhile. */
async function until(what: string, check: () => boolean | Promise<boolean>) {
  const end = performance.now() + 10_000;
  while (!(await check())) {
    if (performance.now() > end) throw new Error(`waited for ${what}`);
    await new Promise((resolve) => realSetTimeout(resolve, 10));
  }
}

const reachable = () => useOnlineStore.getState().reachable;
const position = async (itemId: string) => (await server.userData('anna', itemId))?.PlaybackPositionTicks ?? 0;
const waiting = (itemId: string) => outboxStore.read().find((e) => e.itemId === itemId);
const keep = (itemId: string, share: number) =>
  addToOutbox({ serverId: server.serverId, userId: ids.anna, itemId, positionTicks: share * RUN, runTimeTicks: RUN, at: Date.now() });

/** The server goes away and a check sees it; `back` has it answer again and checked. */
async function away() {
  await server.knob('/*', { drop: true });
  window.dispatchEvent(new Event('offline'));
  await until('the server to be seen away', () => reachable() === false);
}
async function back(knob?: [string, object]) {
  await server.clearKnobs();
  if (knob) await server.knob(...knob);
  window.dispatchEvent(new Event('online'));
  await until('the server to be seen back', () => reachable() === true);
}

test('a position kept while the server is away at the start reaches it when it is back', async () => {
  keep(ids.alpha, 0.2);
  await server.knob('/*', { drop: true });
  startOfflineServices();
  await until('the start to find the server away', () => reachable() === false);
  // The start's flush met no server (a second call joins it): nothing was counted against the entry.
  await flushOutbox();
  expect(waiting(ids.alpha)).toMatchObject({ attempts: 0, nextTryAt: 0 });

  await back();
  await until('the position to reach the server', async () => (await position(ids.alpha)) === 0.2 * RUN);
  expect(waiting(ids.alpha)).toBeUndefined();
});

test('a position the server answered with an error is sent again when its retry is due', async () => {
  await away();
  keep(ids.beta, 0.3);
  await back([`/UserItems/${ids.beta}/UserData`, { status: 503, times: 1 }]);
  await until('the failed send to be counted', () => waiting(ids.beta)?.attempts === 1);
  expect(await position(ids.beta)).toBe(0);

  await jest.advanceTimersByTimeAsync(30_000);
  await until('the retry to reach the server', async () => (await position(ids.beta)) === 0.3 * RUN);
  expect(waiting(ids.beta)).toBeUndefined();
});

test('a position waiting for its retry goes at once when the server comes back', async () => {
  await away();
  keep(ids.gamma, 0.4);
  await back([`/UserItems/${ids.gamma}/UserData`, { status: 503, times: 1 }]);
  await until('the failed send to be counted', () => waiting(ids.gamma)?.attempts === 1);

  await away();
  await back();
  await until('the position to reach the server', async () => (await position(ids.gamma)) === 0.4 * RUN);
});
