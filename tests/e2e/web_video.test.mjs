// The web video engine inside the desktop's own web view, where it plays when libmpv did not
// start: WebKitGTK has no HLS of its own, so streams go through hls.js, fetched on first need.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { launch, waitFor } from "./driver.mjs";
import { serveModules } from "../browser/modules.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { ids, library } from "../jellyfin/fixtures.mjs";

const HLS_MODULE = "/node_modules/hls.js/dist/hls.mjs";

let s;
let jellyfin;
let modules;
let query;
let token;

before(async () => {
  jellyfin = await startServer({});
  jellyfin.seed(library());
  token = jellyfin.issueToken("anna");
  query = `MediaSourceId=${ids.alpha}&ApiKey=${token}`;
  modules = await serveModules();
  s = await launch();
  const loaded = await s.execAsync(`
    const { WebVideoEngine } = await import(${JSON.stringify(`${modules.origin}/src/player/webEngine.ts`)});
    window.engine = new WebVideoEngine();
    window.events = [];
    window.engine.subscribe((e) => window.events.push(e));
    document.body.append(window.engine.video);
    window.engine.setMuted(true);
    return [window.engine.video.canPlayType("application/vnd.apple.mpegurl"), window.engine.pipSupported];`);
  // Neither native HLS nor picture-in-picture in this web view, so the player offers no such button.
  assert.deepEqual(loaded, { ok: true, value: ["", false] });
});

after(async () => {
  await s?.close();
  await modules?.close();
  await jellyfin?.stop();
});

// A stream's first segments go through hls.js and the software decoder, which a busy machine can
// keep from playing for a long while; the wait is generous so only a stream that never plays fails.
const playedPast = (from, seconds, timeout = 20000) =>
  waitFor(async () => (await s.exec("return window.events.slice(arguments[0])", [from])).some((e) => e.type === "time" && e.position > seconds),
    { what: `playback past ${seconds} s`, timeout }).catch(async (error) => {
    // The element's state and what was asked of the server tell a stream that never came from
    // one that came and did not play.
    const element = await s.exec(`const v = window.engine.video;
      const ranges = Array.from({ length: v.buffered.length }, (_, i) => [v.buffered.start(i), v.buffered.end(i)]);
      return { readyState: v.readyState, networkState: v.networkState, paused: v.paused, seeking: v.seeking, currentTime: v.currentTime, buffered: ranges,
        error: v.error && v.error.message, events: window.events.slice(arguments[0]).slice(-6) };`, [from]).catch((e) => e.message);
    const asked = jellyfin.requests.filter((r) => /m3u8|\/hls1\//.test(r.path)).map((r) => r.path.split("/").pop());
    throw new Error(`${error.message}; element ${JSON.stringify(element)}; stream requests ${asked.join(" ") || "none"}`);
  });

test("an MP4 file plays in the element, without hls.js", async () => {
  await s.exec("window.engine.load({ uri: arguments[0], isHls: false, startSeconds: 0, title: 'Alpha' })",
    [`${jellyfin.url}/Videos/${ids.alpha}/stream.mp4?static=true&${query}`]);
  await playedPast(0, 0.5);
  assert.ok(!modules.requests.includes(HLS_MODULE));
});

test("an HLS stream plays through hls.js", async () => {
  const from = await s.exec("window.engine.unload(); return window.events.length");
  await s.exec("window.engine.load({ uri: arguments[0], isHls: true, startSeconds: 0, title: 'Stream' })",
    [`${jellyfin.url}/Videos/${ids.alpha}/master.m3u8?${query}`]);
  await playedPast(from, 1, 60000);
  assert.ok(modules.requests.includes(HLS_MODULE));
  assert.match(await s.exec("return window.engine.video.src"), /^blob:/);
  // The token the address came with goes in a header, to keep it out of the web view's disk cache.
  const segments = jellyfin.requests.filter((r) => r.method === "GET" && r.path.includes("/hls1/"));
  assert.ok(segments.length > 0);
  assert.ok(segments.every((r) => r.auth?.Token === token && !r.url.includes(token)), JSON.stringify(segments.map((r) => r.url)));
  const errors = (await s.exec("return window.events.slice(arguments[0])", [from])).filter((e) => e.status === "error");
  assert.deepEqual(errors, []);
});
