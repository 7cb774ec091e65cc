// Clients of a SyncPlay group in Chromium, for the browser test and the benchmark: each is a
// Chromium profile of its own (a device of its own), signed in to the Jellyfin test server as the
// client signs in, with the client's video session on the page's own video element, the player
// ports and the SyncPlay service, all as the client's own modules.
import { execFile } from 'node:child_process';
import { access } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';

import { launchBrowser, waitInPage } from './support.mjs';

export const SECOND = 10_000_000;
export const FILM_SECONDS = 40;
export const ids = {
  anna: 'a0000000000000000000000000000001',
  ben: 'a0000000000000000000000000000002',
  movies: 'f0000000000000000000000000000001',
  film: '10000000000000000000000000000001',
};

// The server's generated films last 3 s; a group needs room to seek, so this one is longer.
export async function longFilm(seconds = FILM_SECONDS) {
  const file = path.join(tmpdir(), `quillmar-syncplay-film-${seconds}s.mp4`);
  try {
    await access(file);
  } catch {
    await promisify(execFile)('ffmpeg', [
      '-y', '-loglevel', 'error',
      '-f', 'lavfi', '-i', `testsrc2=size=160x90:rate=10:duration=${seconds}`,
      '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-g', '10', '-c:a', 'aac', '-b:a', '32k', '-movflags', '+faststart', file,
    ]);
  }
  return file;
}

/** Two users and a long film (`seconds` long), the film's stream served from the file. */
export async function seedFilmNight(jellyfin, seconds = FILM_SECONDS) {
  jellyfin.seed({
    users: [
      { Id: ids.anna, Name: 'anna' },
      { Id: ids.ben, Name: 'ben' },
    ],
    libraries: [{ Id: ids.movies, Name: 'Movies', CollectionType: 'movies' }],
    items: [{ Id: ids.film, Name: 'Film', Type: 'Movie', ParentId: ids.movies, RunTimeTicks: seconds * SECOND }],
  });
  jellyfin.knobs.set(new RegExp(`^/Videos/${ids.film}/stream`, 'i'), { file: await longFilm(seconds) });
}

/**
 * A member signed in as `user`. In its page: `sp` the service, `video` the video session,
 * `together()` the together state, `toasts`, `at()` the player's position and the time, and
 * `starts` the times (on the page's wall clock) at which the video element began to play.
 */
export async function syncPlayClient({ jellyfin, modules, user, userId }) {
  const browser = await launchBrowser();
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(modules.origin + '/');
  await page.evaluate(
    async ({ url, userId, user, serverId }) => {
      // Modules are named as the client's own imports name them, so that each exists once.
      const { createSyncPlay } = await import('/src/syncplay/service');
      const { syncPlayStateStore } = await import('/src/syncplay/state');
      const { bindAudioPort, bindVideoPort, whenPlayerReady } = await import('/src/playback/ports');
      const { createVideoSession } = await import('/src/player/videoSession');
      const { WebVideoEngine } = await import('/src/player/webEngine');
      const { webMediaCapabilities } = await import('/src/playback/capabilities');
      const { getApi } = await import('/src/api/client');
      const { clientIdentity } = await import('/src/api/identity');
      const { controlGate, playerState, playerStore } = await import('/src/playback/playerStore');
      const { authenticateByName } = await import('/src/api/calls');
      // Signed in as the client signs in, so the token belongs to this page's device.
      const token = (await authenticateByName(getApi(url, null), user, '')).AccessToken;
      const engine = new WebVideoEngine();
      document.body.append(engine.video);
      // Chromium lets a muted element play without a gesture of the user.
      engine.setMuted(true);
      window.starts = [];
      engine.video.addEventListener('playing', () => window.starts.push(performance.timeOrigin + performance.now()));
      const api = getApi(url, token);
      const video = createVideoSession({
        engine,
        account: () => ({ api, baseUrl: url, token, userId, serverId, deviceId: clientIdentity().deviceId }),
        capabilities: webMediaCapabilities,
        maxBitrate: () => 0,
        autoplayNext: () => false,
        log: () => {},
      });
      window.toasts = [];
      window.engine = engine;
      window.video = video;
      window.state = playerState;
      window.together = () => syncPlayStateStore.getState();
      window.sp = createSyncPlay({
        account: () => ({ api, userId, userName: user }),
        player: {
          state: playerState,
          whenReady: (ms) => whenPlayerReady(ms, playerStore),
          bind: (kind, onLocal) => (kind === 'video' ? bindVideoPort : bindAudioPort)(onLocal, { direct: video.direct, store: playerStore }),
        },
        video: { play: (item, start) => video.play({ item, startTicks: Math.round(start * 1e7), autoplay: false }), stop: () => video.stop() },
        audio: { now: () => null, tracksOf: async () => [], load: async () => {}, move: async () => {}, release: () => {}, onTrackChange: () => () => {} },
        gates: { control: (interceptor) => controlGate.set(interceptor), queue: () => {} },
        navigate: () => {},
        toast: (text) => window.toasts.push(text),
        isAudio: (item) => item.Type === 'Audio' || item.MediaType === 'Audio',
        log: () => {},
      });
      // Where the player is, and when: the positions of two pages are compared on one clock.
      window.at = () => ({ time: performance.timeOrigin + performance.now(), position: engine.video.currentTime, playing: !engine.video.paused });
    },
    { url: jellyfin.url, userId, user, serverId: jellyfin.serverId },
  );
  return {
    page,
    browser,
    until: (fn, arg, what) =>
      waitInPage(page, fn, arg, what, async () => {
        const seen = await page.evaluate(() => JSON.stringify({ state: { ...window.state(), now: window.state().now?.item.Id }, at: window.at(), together: window.together() }));
        const heard = jellyfin.requests.filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.path}`).slice(-30);
        return `${user}: ${seen}; page errors ${JSON.stringify(errors)}; sockets ${JSON.stringify(jellyfin.openSockets())}; requests ${heard.join(' | ')}; messages ${JSON.stringify(jellyfin.syncPlay.messages().map((m) => m.Data.Type ?? m.Data.Command))}`;
      }),
  };
}

/** How far apart two members' players are, on one clock, in seconds. */
export async function gap(a, b) {
  const [x, y] = await Promise.all([a.page.evaluate(() => window.at()), b.page.evaluate(() => window.at())]);
  const yAtX = y.position + (y.playing ? (x.time - y.time) / 1000 : 0);
  return Math.abs(x.position - yAtX);
}

