// The page's libmpv engine in the real program: the engine module itself, loaded into the
// program's page, plays a subtitled file from the Jellyfin test server through the shell's
// commands, and learns of it from the shell's mpv channel.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { launch, waitFor } from "./driver.mjs";
import { serveModules } from "../browser/modules.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { ids, library } from "../jellyfin/fixtures.mjs";
import { EMBEDDED_LINE, EXTERNAL_LINE } from "../jellyfin/playback.mjs";

let s;
let jellyfin;
let modules;
let file;
let subtitleUrl;
const work = mkdtempSync(join(tmpdir(), "quillmar-engine-e2e-"));

before(async () => {
  jellyfin = await startServer({});
  jellyfin.seed(library());
  const token = jellyfin.issueToken("anna");
  file = `${jellyfin.url}/Videos/${ids.alpha}/stream.mkv?static=true&mediaSourceId=${ids.alpha}&ApiKey=${token}`;
  subtitleUrl = `${jellyfin.url}/Videos/${ids.alpha}/${ids.alpha}/Subtitles/3/0/Stream.vtt?ApiKey=${token}`;
  modules = await serveModules();
  // This machine has no sound card, and libmpv ends a file whose audio found no output with an
  // error. ALSA's null device takes the sound instead, as a speaker would.
  const alsa = join(work, "asound.conf");
  writeFileSync(alsa, "pcm.!default { type null }\n");
  s = await launch({ env: { ALSA_CONFIG_PATH: alsa } });
  // The engine's copy of the desktop glue takes over the page's channels, so the shell's
  // events reach it.
  const loaded = await s.execAsync(`
    const desktop = await import(${JSON.stringify(`${modules.origin}/src/desktop`)});
    const { MpvEngine } = await import(${JSON.stringify(`${modules.origin}/src/player/mpvEngine.ts`)});
    desktop.installDesktop();
    window.desktop = desktop;
    window.engine = new MpvEngine();
    window.events = [];
    window.engine.subscribe((e) => window.events.push(e));
    return desktop.hasMpv;`);
  assert.deepEqual(loaded, { ok: true, value: true });
});

after(async () => {
  await s?.close();
  await modules?.close();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const events = () => s.exec("return window.events");
const property = async (name) => (await s.execAsync(`return window.desktop.mpv.get(${JSON.stringify(name)})`)).value;
const timeAfter = async (from) => (await events()).slice(from).filter((e) => e.type === "time").map((e) => e.position);

test("the engine plays, pauses, seeks, switches subtitles and ends a file from the server", async () => {
  await s.exec(`window.engine.load({ uri: arguments[0], isHls: false, startSeconds: 0, title: "Alpha",
    audioIndex: 1, streams: { audio: [1], subtitles: [2] } })`, [file]);
  await waitFor(async () => (await timeAfter(0)).some((t) => t > 1), { what: "playback past one second" });
  const first = await events();
  assert.deepEqual(first[0], { type: "status", status: "loading" });
  const ready = first.findIndex((e) => e.type === "status" && e.status === "ready");
  assert.ok(ready > 0, JSON.stringify(first));
  assert.deepEqual(first[ready + 1], { type: "playing", playing: true });
  assert.ok(first.some((e) => e.type === "duration" && Math.abs(e.duration - 6) < 0.2), JSON.stringify(first));
  assert.equal(await property("force-media-title"), "Alpha");
  assert.equal(await property("sid"), "no");

  await s.exec("window.engine.pause()");
  await waitFor(async () => (await events()).some((e) => e.type === "playing" && e.playing === false), { what: "the pause" });
  const held = await s.exec("return window.engine.position");
  await sleep(600);
  assert.equal(await s.exec("return window.engine.position"), held);
  assert.equal(await property("pause"), "yes");

  const beforeSeek = (await events()).length;
  await s.exec("window.engine.seekTo(0.5); window.engine.play()");
  await waitFor(async () => (await timeAfter(beforeSeek)).some((t) => t < 1), { what: "the position after the seek" });
  assert.ok((await timeAfter(beforeSeek)).every((t) => t >= 0.45), "no position before the seek target");

  await s.exec(`window.engine.tracks.selectSubtitle({ index: 2, url: null, label: "English", language: "eng" })`);
  await waitFor(async () => (await property("sub-text")) === EMBEDDED_LINE, { what: "the embedded subtitle" });
  const external = { index: 3, url: subtitleUrl, label: "External", language: "fre" };
  await s.exec("window.engine.tracks.selectSubtitle(arguments[0])", [external]);
  await waitFor(async () => (await property("sub-text")) === EXTERNAL_LINE, { what: "the external subtitle" });
  const externalId = await property("sid");
  await s.exec("window.engine.tracks.selectSubtitle(null)");
  await waitFor(async () => (await property("sid")) === "no", { what: "subtitles off" });
  await s.exec("window.engine.tracks.selectSubtitle(arguments[0])", [external]);
  await waitFor(async () => (await property("sid")) === externalId, { what: "the external subtitle again" });
  const fetched = jellyfin.requests.filter((r) => r.path.endsWith("/Stream.vtt"));
  assert.equal(fetched.length, 1, "the external subtitle was added once");
  assert.equal(fetched[0].headers["user-agent"], "Quillmar Desktop");

  await waitFor(async () => (await events()).some((e) => e.type === "ended"), { what: "the end of the file" });
  assert.ok(!(await events()).some((e) => e.type === "status" && e.status === "error"));
});

test("a file the server does not have ends with the engine's error text", async () => {
  const from = (await events()).length;
  const missing = file.replace(ids.alpha, "ffffffffffffffffffffffffffffffff");
  await s.exec("window.engine.load({ uri: arguments[0], isHls: false, startSeconds: 0, title: 'Missing' })", [missing]);
  await waitFor(async () => (await events()).slice(from).some((e) => e.type === "status" && e.status === "error"), { what: "the error" });
  const error = (await events()).slice(from).find((e) => e.status === "error");
  assert.match(error.error, /^The video could not be played( \(.+\))?\.$/);
});
