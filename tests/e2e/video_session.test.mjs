// The video session in the real program, playing through libmpv beneath the page: the session
// and engine modules are loaded into the program's page and play what the Jellyfin test server
// plans, and the server receives the start, progress and stopped reports.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, waitFor } from "./driver.mjs";
import { serveModules } from "../browser/modules.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { ids, library } from "../jellyfin/fixtures.mjs";

let s;
let jellyfin;
let modules;
const work = mkdtempSync(join(tmpdir(), "quillmar-session-e2e-"));

before(async () => {
  jellyfin = await startServer({});
  const seed = library();
  seed.userData.push({ User: "anna", ItemId: ids.s1e2, PlaybackPositionTicks: 15_000_000, LastPlayedDate: "2024-05-03T10:00:00.000Z" });
  jellyfin.seed(seed);
  const token = jellyfin.issueToken("anna");
  modules = await serveModules();
  // No sound card here: ALSA's null device takes libmpv's sound, as a speaker would.
  const alsa = join(work, "asound.conf");
  writeFileSync(alsa, "pcm.!default { type null }\n");
  s = await launch({ env: { ALSA_CONFIG_PATH: alsa } });
  const src = (path) => JSON.stringify(`${modules.origin}/src/${path}`);
  const loaded = await s.execAsync(`
    const desktop = await import(${src("desktop")});
    const { MpvEngine } = await import(${src("player/mpvEngine.ts")});
    const { MPV_CAPABILITIES } = await import(${src("playback/capabilities.ts")});
    const { createVideoSession } = await import(${src("player/videoSession.ts")});
    const { getApi } = await import(${src("api/client.ts")});
    const { playerState } = await import(${src("playback/playerStore")});
    desktop.installDesktop();
    window.desktop = desktop;
    const [url, token, userId, serverId] = arguments;
    window.engine = new MpvEngine();
    window.state = playerState;
    window.session = createVideoSession({
      engine: window.engine,
      account: () => ({ api: getApi(url, token), baseUrl: url, token, userId, serverId, deviceId: "e2e-device" }),
      capabilities: () => MPV_CAPABILITIES,
      maxBitrate: () => 0,
      autoplayNext: () => false,
      log: () => {},
    });
    return desktop.hasMpv;`, [jellyfin.url, token, ids.anna, jellyfin.serverId]);
  assert.deepEqual(loaded, { ok: true, value: true });
});

after(async () => {
  await s?.close();
  await modules?.close();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const state = () => s.exec("const st = window.state(); return { ...st, now: st.now && { id: st.now.item.Id, next: st.now.next && st.now.next.Id } }");
const reportsSince = (from) => jellyfin.playbackReports().slice(from);
const stop = () => s.execAsync("await window.session.stop(); await window.session.settled();");

test("a movie plays through libmpv; the server hears its start, pause, seek and one stop at the right position", async () => {
  const from = jellyfin.playbackReports().length;
  await s.exec("window.session.play({ item: { Id: arguments[0], Type: 'Movie' } })", [ids.alpha]);
  await waitFor(async () => { const st = await state(); return st.status === "ready" && st.playing && st.position > 0.3; }, { what: "the movie playing" });
  await s.exec("window.session.pause()");
  await waitFor(async () => (await state()).playing === false, { what: "the pause" });
  await s.exec("window.session.seekTo(2)");
  assert.deepEqual(await stop(), { ok: true, value: null });

  const reports = reportsSince(from);
  assert.deepEqual(reports.map((r) => [r.kind, r.body.EventName ?? null]), [
    ["start", null], ["progress", "Unpause"], ["progress", "Pause"], ["progress", "Seek"], ["stopped", null],
  ]);
  const start = reports[0].body;
  assert.deepEqual([start.ItemId, start.PlayMethod, start.PositionTicks], [ids.alpha, "DirectPlay", 0]);
  assert.equal(reports[3].body.PositionTicks, 20_000_000);
  assert.deepEqual(reports[4].body, { ItemId: ids.alpha, MediaSourceId: ids.alpha, PlaySessionId: start.PlaySessionId, PositionTicks: 20_000_000 });
  assert.equal(jellyfin.userData("anna", ids.alpha).PlaybackPositionTicks, 20_000_000);
  assert.equal((await state()).status, "idle");
});

test("the second play wins over a first that has not loaded yet", async () => {
  const from = jellyfin.playbackReports().length;
  jellyfin.knobs.set(`/Items/${ids.alpha}/PlaybackInfo`, { delay: 1500, times: 1 });
  const both = await s.execAsync(`
    const first = window.session.play({ item: { Id: arguments[0], Type: 'Movie' } });
    await window.session.play({ item: { Id: arguments[1], Type: 'Movie' } });
    await first;`, [ids.alpha, ids.gamma]);
  assert.deepEqual(both, { ok: true, value: null });
  await waitFor(async () => (await state()).status === "ready", { what: "the second movie loaded" });
  assert.equal((await state()).now.id, ids.gamma);
  const path = await s.execAsync('return window.desktop.mpv.get("path")');
  assert.match(String(path.value), new RegExp(`/Videos/${ids.gamma}/`));
  await stop();
  jellyfin.knobs.clear();
  const reports = reportsSince(from);
  assert.deepEqual([...new Set(reports.map((r) => r.body.ItemId))], [ids.gamma]);
  assert.deepEqual(reports.filter((r) => r.kind !== "progress").map((r) => r.kind), ["start", "stopped"]);
});

test("a series plays its next-up episode from the saved position", async () => {
  const from = jellyfin.playbackReports().length;
  await s.exec("window.session.play({ item: { Id: arguments[0], Type: 'Series' } })", [ids.show]);
  await waitFor(async () => (await state()).status === "ready", { what: "the episode loaded" });
  await waitFor(async () => (await state()).now?.next, { what: "the next episode" });
  const st = await state();
  assert.deepEqual(st.now, { id: ids.s1e2, next: ids.s2e1 });
  assert.ok(st.position >= 1.4, `position ${st.position}`);
  const start = reportsSince(from)[0];
  assert.deepEqual([start.kind, start.body.ItemId, start.body.PositionTicks], ["start", ids.s1e2, 15_000_000]);
  await stop();
});
