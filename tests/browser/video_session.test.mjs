// The video session in Chromium with the page's own video engine, against the Jellyfin test
// server: what it plays, and the start, progress and stopped reports the server receives.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startServer } from '../jellyfin/server.mjs';
import { ids, library } from '../jellyfin/fixtures.mjs';
import { launchBrowser, waitInPage } from './support.mjs';
import { serveModules } from './modules.mjs';

let jellyfin;
let modules;
let browser;
let page;
const errors = [];

before(async () => {
  jellyfin = await startServer({});
  const seed = library();
  // The next-up episode of the show was left at 1.5 s.
  seed.userData.push({ User: 'anna', ItemId: ids.s1e2, PlaybackPositionTicks: 15_000_000, LastPlayedDate: '2024-05-03T10:00:00.000Z' });
  jellyfin.seed(seed);
  const token = jellyfin.issueToken('anna');
  modules = await serveModules();
  browser = await launchBrowser();
  page = browser.context.pages()[0] ?? (await browser.context.newPage());
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(modules.origin + '/');
  await page.evaluate(
    async ({ url, token, userId, serverId }) => {
      const { createVideoSession } = await import('/src/player/videoSession.ts');
      const { WebVideoEngine } = await import('/src/player/webEngine.ts');
      const { webMediaCapabilities } = await import('/src/playback/capabilities.ts');
      const { getApi } = await import('/src/api/client.ts');
      const { playerState } = await import('/src/playback/playerStore');
      const engine = new WebVideoEngine();
      document.body.append(engine.video);
      // Chromium lets a muted element play without a gesture of the user.
      engine.setMuted(true);
      window.engine = engine;
      window.state = playerState;
      window.session = createVideoSession({
        engine,
        account: () => ({ api: getApi(url, token), baseUrl: url, token, userId, serverId, deviceId: 'browser-device' }),
        capabilities: webMediaCapabilities,
        maxBitrate: () => 0,
        autoplayNext: () => false,
        log: () => {},
      });
    },
    { url: jellyfin.url, token, userId: ids.anna, serverId: jellyfin.serverId },
  );
});

after(async () => {
  await Promise.all([browser?.close(), modules?.close()]);
  await jellyfin?.stop();
});

const until = (fn, arg, what) =>
  waitInPage(page, fn, arg, what, async () => {
    const state = await page.evaluate(() => JSON.stringify({ ...window.state(), now: window.state().now?.item.Id }));
    return `state ${state}; page errors ${JSON.stringify(errors)}`;
  });

const reportsSince = (from) => jellyfin.playbackReports().slice(from);
const playingPast = (seconds, what) => until((s) => window.state().status === 'ready' && window.state().position > s, seconds, what);

describe('the video session with the web engine', () => {
  it('plays a movie and reports start, pauses, seeks (clamped to the end) and one stop with the position', async () => {
    const from = jellyfin.playbackReports().length;
    await page.evaluate((id) => window.session.play({ item: { Id: id, Type: 'Movie' } }), ids.alpha);
    await playingPast(0.3, 'the movie playing');
    assert.equal(await page.evaluate(() => window.state().presentation), 'full');
    await page.evaluate(() => window.session.pause());
    await until(() => window.state().playing === false, null, 'the pause');
    await page.evaluate(() => window.session.seekTo(99));
    await page.evaluate(() => window.session.seekTo(2));
    await page.evaluate(() => window.session.stop());
    await page.evaluate(() => window.session.settled());
    assert.equal(await page.evaluate(() => window.state().status), 'idle');
    assert.equal(await page.evaluate(() => window.engine.video.getAttribute('src')), null);

    const reports = reportsSince(from);
    const info = jellyfin.requests.filter((r) => r.path.endsWith(`/Items/${ids.alpha}/PlaybackInfo`)).at(-1);
    const session = reports[0].body;
    assert.deepEqual(
      reports.map((r) => [r.kind, r.body.EventName ?? null]),
      [['start', null], ['progress', 'Unpause'], ['progress', 'Pause'], ['progress', 'Seek'], ['progress', 'Seek'], ['stopped', null]],
    );
    assert.ok(info, 'the session asked for playback information');
    assert.deepEqual(
      { ItemId: session.ItemId, MediaSourceId: session.MediaSourceId, PlayMethod: session.PlayMethod, CanSeek: session.CanSeek, PositionTicks: session.PositionTicks },
      { ItemId: ids.alpha, MediaSourceId: ids.alpha, PlayMethod: 'DirectPlay', CanSeek: true, PositionTicks: 0 },
    );
    assert.equal(reports[3].body.PositionTicks, 25_000_000);
    assert.equal(reports[4].body.PositionTicks, 20_000_000);
    assert.equal(reports[4].body.IsPaused, true);
    assert.deepEqual(reports[5].body, { ItemId: ids.alpha, MediaSourceId: ids.alpha, PlaySessionId: session.PlaySessionId, PositionTicks: 20_000_000 });
    assert.ok(reports.every((r) => r.body.PlaySessionId === session.PlaySessionId));
    assert.equal(jellyfin.userData('anna', ids.alpha).PlaybackPositionTicks, 20_000_000);
  });

  it('lets the second play win when it comes before the first has loaded', async () => {
    const from = jellyfin.playbackReports().length;
    jellyfin.knobs.set(`/Items/${ids.alpha}/PlaybackInfo`, { delay: 1500, times: 1 });
    await page.evaluate(
      ([first, second]) => {
        window.firstPlay = window.session.play({ item: { Id: first, Type: 'Movie' } });
        return window.session.play({ item: { Id: second, Type: 'Movie' } });
      },
      [ids.alpha, ids.gamma],
    );
    await page.evaluate(() => window.firstPlay);
    await playingPast(0.3, 'the second movie playing');
    await sleep(300);
    assert.equal(await page.evaluate(() => window.state().now.item.Id), ids.gamma);
    assert.match(await page.evaluate(() => window.engine.video.src), new RegExp(`/Videos/${ids.gamma}/`));
    await page.evaluate(() => window.session.stop());
    await page.evaluate(() => window.session.settled());
    jellyfin.knobs.clear();
    const reports = reportsSince(from);
    assert.deepEqual([...new Set(reports.map((r) => r.body.ItemId))], [ids.gamma]);
    assert.deepEqual(reports.filter((r) => r.kind !== 'progress').map((r) => r.kind), ['start', 'stopped']);
  });

  it("plays a series' next-up episode from its saved position, with the following episode next", async () => {
    const from = jellyfin.playbackReports().length;
    await page.evaluate((id) => window.session.play({ item: { Id: id, Type: 'Series' } }), ids.show);
    await until(() => window.state().status === 'ready', null, 'the episode loaded');
    assert.equal(await page.evaluate(() => window.state().now.item.Id), ids.s1e2);
    assert.ok((await page.evaluate(() => window.engine.video.currentTime)) >= 1.4);
    await until(() => window.state().now?.next, null, 'the next episode');
    assert.equal(await page.evaluate(() => window.state().now.next.Id), ids.s2e1);
    const start = reportsSince(from)[0];
    assert.deepEqual([start.kind, start.body.ItemId, start.body.PositionTicks], ['start', ids.s1e2, 15_000_000]);

    // An address the session cannot trust is refused, and what plays goes on.
    const refused = await page.evaluate(() => window.session.playSource('file:///etc/passwd', { Id: 'x' }).then(() => 'played', (e) => e.message));
    assert.match(refused, /not played/);
    assert.equal(await page.evaluate(() => window.state().now.item.Id), ids.s1e2);
    await page.evaluate(() => window.session.stop());
    await page.evaluate(() => window.session.settled());
    assert.equal(reportsSince(from).at(-1).kind, 'stopped');
  });
});
