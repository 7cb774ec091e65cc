// The web video engine in Chromium, playing what the Jellyfin test server streams: an MP4 file
// through the element itself, HLS through hls.js, which is fetched only when a stream needs it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startServer } from '../jellyfin/server.mjs';
import { ids, library } from '../jellyfin/fixtures.mjs';
import { launchBrowser } from './support.mjs';
import { serveModules } from './modules.mjs';

const HLS_MODULE = '/node_modules/hls.js/dist/hls.mjs';

let jellyfin;
let modules;
let browser;
let page;
let mp4;
let hls;
let token;
const errors = [];

before(async () => {
  jellyfin = await startServer({});
  jellyfin.seed(library());
  token = jellyfin.issueToken('anna');
  mp4 = `${jellyfin.url}/Videos/${ids.alpha}/stream.mp4?static=true&mediaSourceId=${ids.alpha}&ApiKey=${token}`;
  hls = `${jellyfin.url}/Videos/${ids.alpha}/master.m3u8?MediaSourceId=${ids.alpha}&ApiKey=${token}`;
  modules = await serveModules();
  browser = await launchBrowser();
  page = browser.context.pages()[0] ?? (await browser.context.newPage());
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(modules.origin + '/');
  await page.evaluate(async () => {
    const { WebVideoEngine } = await import('/src/player/webEngine.ts');
    const engine = new WebVideoEngine();
    window.engine = engine;
    window.events = [];
    engine.subscribe((e) => window.events.push(e));
    document.body.append(engine.video);
    // Chromium lets a muted element play without a gesture of the user.
    engine.setMuted(true);
  });
});

after(async () => {
  await browser?.close();
  await modules?.close();
  await jellyfin?.stop();
});

/** Polls `fn` in the page until it answers truthy. */
async function until(fn, arg, what) {
  for (let i = 0; i < 200; i++) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    await sleep(100);
  }
  const events = await page.evaluate(() => window.events.map((e) => JSON.stringify(e)).slice(-10));
  throw new Error(`timed out waiting for ${what}; last events ${events.join(' ')}; page errors ${JSON.stringify(errors)}`);
}

const playedPast = (seconds) => until((s) => window.events.some((e) => e.type === 'time' && e.position > s), seconds, `playback past ${seconds} s`);
const clearEvents = () => page.evaluate(() => (window.events.length = 0));

describe('the web video engine', () => {
  it('reports what this browser plays, by the probe table', async () => {
    const caps = await page.evaluate(async () => {
      const { webCapabilities, pageProbe } = await import('/src/playback/capabilities.ts');
      return webCapabilities(pageProbe());
    });
    assert.ok(caps.videoCodecs.includes('h264'), JSON.stringify(caps));
    // No native HLS in Chromium: Media Source Extensions carry it.
    assert.equal(caps.hls, true);
    assert.ok(caps.containers.includes('webm'), JSON.stringify(caps));
  });

  it('plays an MP4 stream in the element without fetching hls.js, and clamps seeks', async () => {
    await clearEvents();
    await page.evaluate((uri) => window.engine.load({ uri, isHls: false, startSeconds: 0, title: 'Alpha', subtitle: 'A film' }), mp4);
    await playedPast(0.5);
    const events = await page.evaluate(() => window.events);
    assert.deepEqual(events[0], { type: 'status', status: 'loading' });
    assert.ok(events.some((e) => e.type === 'status' && e.status === 'ready'));
    assert.ok(events.some((e) => e.type === 'playing' && e.playing === true));
    const duration = events.find((e) => e.type === 'duration').duration;
    assert.ok(Math.abs(duration - 3) < 0.2, `duration ${duration}`);
    assert.ok(!modules.requests.includes(HLS_MODULE), 'hls.js fetched for a plain file');

    const session = await page.evaluate(() => ({
      title: navigator.mediaSession.metadata?.title,
      artist: navigator.mediaSession.metadata?.artist,
      artwork: navigator.mediaSession.metadata?.artwork.length,
    }));
    assert.deepEqual(session, { title: 'Alpha', artist: 'A film', artwork: 0 });

    await page.evaluate(() => window.engine.pause());
    await page.evaluate(() => window.engine.seekTo(1e6));
    assert.equal(await page.evaluate(() => window.engine.position), await page.evaluate(() => window.engine.video.duration));
    await page.evaluate(() => window.engine.seekTo(-5));
    assert.equal(await page.evaluate(() => window.engine.position), 0);
    await page.evaluate(() => {
      window.engine.seekTo(2.5);
      window.engine.play();
    });
    await until(() => window.events.some((e) => e.type === 'ended'), null, 'the end of the file');
  });

  it('plays HLS through the element where the browser has it built in, never fetching hls.js', async () => {
    await clearEvents();
    assert.notEqual(await page.evaluate(() => window.engine.video.canPlayType('application/vnd.apple.mpegurl')), '');
    await page.evaluate((uri) => window.engine.load({ uri, isHls: true, startSeconds: 0, title: 'Stream' }), hls);
    await playedPast(0.5);
    assert.equal(await page.evaluate(() => window.engine.video.src), hls);
    assert.ok(!modules.requests.includes(HLS_MODULE), 'hls.js fetched for a browser that plays HLS itself');
    await page.evaluate(() => window.engine.unload());
  });

  it('lets a second load win over an HLS load still waiting for hls.js', async () => {
    // From here on the page answers as a browser without HLS of its own (the desktop's web
    // view is one): the element's answer for the HLS type is empty, so hls.js plays streams.
    await page.evaluate(() => {
      const canPlayType = HTMLMediaElement.prototype.canPlayType;
      HTMLMediaElement.prototype.canPlayType = function (type) {
        return /mpegurl/i.test(type) ? '' : canPlayType.call(this, type);
      };
    });
    jellyfin.requests.splice(0);
    await clearEvents();
    const release = modules.hold(HLS_MODULE);
    try {
      await page.evaluate((uri) => window.engine.load({ uri, isHls: true, startSeconds: 0, title: 'Stream' }), hls);
      for (let i = 0; i < 200 && !modules.requests.includes(HLS_MODULE); i++) await sleep(50);
      assert.ok(modules.requests.includes(HLS_MODULE), 'hls.js asked for');
      await page.evaluate((uri) => window.engine.load({ uri, isHls: false, startSeconds: 1, title: 'File' }), mp4);
      await playedPast(1.2);
    } finally {
      release();
    }
    // Once the chunk has arrived (the engine's own import of it resolves first), the stream's
    // load has come and gone without touching the element.
    await page.evaluate((path) => import(path), HLS_MODULE);
    await sleep(300);
    // The file is three seconds long: on a busy machine it may have played to its end by now.
    const state = await page.evaluate(() => ({ src: window.engine.video.src, hls: window.engine.hls, played: !window.engine.video.paused || window.engine.video.ended }));
    assert.deepEqual(state, { src: mp4, hls: null, played: true });
    assert.ok(!jellyfin.requests.some((r) => r.path.endsWith('.m3u8')), 'the superseded stream was asked for');
    assert.ok(!(await page.evaluate(() => window.events.some((e) => e.type === 'status' && e.status === 'error'))));
  });

  it('plays HLS through hls.js, with the token on every segment, and keeps the token out of the artwork', async () => {
    await page.evaluate(() => window.engine.unload());
    await clearEvents();
    const artwork = `${jellyfin.url}/Items/${ids.alpha}/Images/Primary?tag=pa&ApiKey=secret`;
    await page.evaluate(({ uri, artworkUri }) => window.engine.load({ uri, isHls: true, startSeconds: 0, title: 'Stream', artworkUri }), {
      uri: hls,
      artworkUri: artwork,
    });
    await playedPast(2.5);
    assert.match(await page.evaluate(() => window.engine.video.src), /^blob:/);
    // The token the address came with goes in a header, to keep it out of the disk cache.
    const segments = jellyfin.requests.filter((r) => r.method === 'GET' && r.path.includes('/hls1/'));
    assert.ok(segments.length >= 2);
    assert.ok(segments.every((r) => r.auth?.Token === token && !r.url.includes(token)), JSON.stringify(segments.map((r) => r.url)));
    const images = await page.evaluate(() => navigator.mediaSession.metadata.artwork.map((a) => a.src));
    assert.deepEqual(images, [`${jellyfin.url}/Items/${ids.alpha}/Images/Primary?tag=pa`]);
  });

  it('reports a fatal stream failure with hls.js\'s details', async () => {
    await page.evaluate(() => window.engine.unload());
    await clearEvents();
    jellyfin.knobs.set(`/Videos/${ids.alpha}/master.m3u8`, { status: 404, times: 1 });
    await page.evaluate((uri) => window.engine.load({ uri, isHls: true, startSeconds: 0, title: 'Stream' }), hls);
    const error = await until(() => window.events.find((e) => e.type === 'status' && e.status === 'error'), null, 'the stream error');
    assert.deepEqual(error, { type: 'status', status: 'error', error: 'Stream error: manifestLoadError' });
  });

  it('says so when neither the browser nor hls.js can play a stream', async () => {
    await clearEvents();
    const error = await page.evaluate(async (uri) => {
      // Without Media Source Extensions hls.js has nothing to feed.
      const saved = window.MediaSource;
      window.MediaSource = undefined;
      try {
        window.engine.load({ uri, isHls: true, startSeconds: 0, title: 'Stream' });
        for (let i = 0; i < 50 && !window.events.some((e) => e.status === 'error'); i++) await new Promise((r) => setTimeout(r, 20));
        return window.events.find((e) => e.status === 'error');
      } finally {
        window.MediaSource = saved;
      }
    }, hls);
    assert.deepEqual(error, { type: 'status', status: 'error', error: 'This browser cannot play streamed video.' });
  });

  it('reports no error for the element it emptied', async () => {
    await clearEvents();
    await page.evaluate(() => window.engine.unload());
    await sleep(300);
    const state = await page.evaluate(() => ({ src: window.engine.video.getAttribute('src'), events: window.events }));
    assert.equal(state.src, null);
    assert.ok(!state.events.some((e) => e.type === 'status' && e.status === 'error'), JSON.stringify(state.events));
    assert.deepEqual(errors, []);
  });
});
