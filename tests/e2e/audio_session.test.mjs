// The page's audio session in the real program, signed in to the Jellyfin test server: an album
// plays through WebKit's own audio elements (GStreamer underneath) with the next song loaded,
// one song follows the other without a gap, next, previous and the sleep timer act on what
// plays, the server hears each song's reports in order, and the queue comes back paused after
// a reload of the window. The session is the page's own, found in the page's module table.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { ids, library } from "../jellyfin/fixtures.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { ELEMENT_GAPS, INSTALL_PROBE, SILENT_AUDIO_ENV, tone } from "./audio_probe.mjs";
import { launch, waitFor } from "./driver.mjs";
import { findModules, onScreen, signIn } from "./page_client.mjs";

const STATUS_INTERVAL_MS = 500;
const track3 = "30000000000000000000000000000113";
const long = "30000000000000000000000000000114";

let s;
let jellyfin;
const work = mkdtempSync(join(tmpdir(), "quillmar-audio-e2e-"));

before(async () => {
  const seed = library();
  const album = seed.items.find((i) => i.Id === ids.album);
  seed.items = seed.items.map((i) => (i.Id === ids.track1 || i.Id === ids.track2 ? { ...i, ParentId: ids.album, MediaType: "Audio", RunTimeTicks: 20_000_000 } : i));
  const song = (Id, Name, IndexNumber, RunTimeTicks) => ({
    Id, Name, IndexNumber, RunTimeTicks, Type: "Audio", MediaType: "Audio", ParentId: ids.album, AlbumId: ids.album, Album: album.Name, ParentIndexNumber: 1,
  });
  seed.items.push(song(track3, "Encore", 3, 20_000_000), { ...song(long, "Long Song", 4, 80_000_000), ImageTags: { Primary: "cover1" }, Artists: ["The Testers"] });
  jellyfin = await startServer({ seed });
  // Three 2 s songs in three tones, and an 8 s one for the moves that need time.
  const files = {
    [ids.track1]: await tone(work, "one.mp3", [440, 2]),
    [ids.track2]: await tone(work, "two.mp3", [550, 2]),
    [track3]: await tone(work, "three.mp3", [660, 2]),
    [long]: await tone(work, "long.mp3", [330, 8]),
  };
  for (const [id, file] of Object.entries(files)) jellyfin.knobs.set(`/Audio/${id}/universal`, { file });
  s = await launch({ env: SILENT_AUDIO_ENV });
  await signIn(s, jellyfin.url, "anna", "secret");
  await client();
});

after(async () => {
  await s?.close();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function client() {
  await findModules(s, ["audioSession", "playerState", "audioState"]);
  const installed = await s.execAsync(INSTALL_PROBE);
  assert.ok(installed.ok, installed.value);
}

const state = () =>
  s.exec(`const st = window.__client.playerState(); const q = window.__client.audioState().queue;
    return { status: st.status, playing: st.playing, position: st.position, presentation: st.presentation,
      id: st.now && st.now.item.Id, kind: st.now && st.now.kind, index: q.index, ids: q.entries.map((e) => e.item.Id) }`);
const session = (call, args = []) => s.execAsync(`await window.__client.audioSession.${call}; return null`, args);
const stop = async () => assert.deepEqual(await session("stop()"), { ok: true, value: null });
const reportsSince = (from) => jellyfin.playbackReports().slice(from).filter((r) => r.kind !== "progress");
const playAlbum = (index = 0) => session(`play({ item: { Id: arguments[0], Type: 'MusicAlbum', Name: 'First Album' }, index: arguments[1] })`, [ids.album, index]);
const reached = (what, check) =>
  waitFor(async () => {
    const st = await state();
    return check(st) ? st : null;
  }, { what, timeout: 30000 });

test("an album plays song after song with no gap longer than the status interval, and the server hears each song in order", async () => {
  const from = jellyfin.playbackReports().length;
  await s.exec("window.__audio.samples.length = 0");
  await playAlbum();
  await reached("the album's end", (st) => st.status === "ended");
  const { order, gaps } = await s.exec(ELEMENT_GAPS);
  assert.equal(order.length, 4, "one element per song");
  for (const gap of gaps) assert.ok(gap < STATUS_INTERVAL_MS, `gap ${gap.toFixed(1)} ms`);
  const st = await state();
  assert.deepEqual([st.ids, st.index, st.playing, st.position], [[ids.track1, ids.track2, track3, long], 3, false, 0]);

  const reports = reportsSince(from);
  assert.deepEqual(reports.map((r) => [r.kind, r.body.ItemId]).slice(0, 6), [
    ["start", ids.track1], ["stopped", ids.track1],
    ["start", ids.track2], ["stopped", ids.track2],
    ["start", track3], ["stopped", track3],
  ]);
  // A song that ended is reported at its full length; each has its own play session.
  assert.equal(reports[1].body.PositionTicks, 20_000_000);
  assert.equal(new Set(reports.filter((r) => r.kind === "start").map((r) => r.body.PlaySessionId)).size, 4);
  assert.deepEqual(reports.at(-1).body.ItemId, long);
  const universal = jellyfin.requests.filter((r) => r.path === `/Audio/${ids.track2}/universal`);
  assert.ok(universal.length >= 1 && universal.every((r) => r.query.get("ApiKey")), "streams carry the token");
  await stop();
});

test("next moves on at once, previous restarts after 3 s and goes back before, and the media session names the song with artwork but no token", async () => {
  await playAlbum(3);
  await reached("the long song past 3.2 s", (st) => st.id === long && st.playing && st.position > 3.2);
  const meta = await s.exec("const m = navigator.mediaSession.metadata; return { title: m.title, artist: m.artist, album: m.album, art: m.artwork.map((a) => a.src) }");
  assert.deepEqual([meta.title, meta.artist, meta.album], ["Long Song", "The Testers", "First Album"]);
  // The system's media controls are readable by every program of the desktop session.
  assert.equal(meta.art.length, 1);
  assert.match(meta.art[0], new RegExp(`^${jellyfin.url}/Items/${long}/Images/Primary\\?tag=cover1&`));
  assert.doesNotMatch(meta.art[0], /api_?key/i);
  await session("previous()");
  await reached("the long song restarted", (st) => st.id === long && st.position < 2);
  await session("previous()");
  await reached("the song before", (st) => st.id === track3 && st.playing);
  await session("next()");
  await reached("the long song again", (st) => st.id === long && st.playing && st.position > 0);
  await stop();
  assert.equal((await state()).status, "idle");
});

test("a timed sleep fades the sound out, then pauses and puts the volume back", async () => {
  await playAlbum(3);
  await reached("the long song playing", (st) => st.id === long && st.playing && st.position > 0.2);
  // The timer's end is a time it carries, so a near one stands for the last seconds of five minutes.
  await s.exec("window.__client.audioSession.setSleep({ kind: 'minutes', minutes: 5, endsAt: Date.now() + 3000 })");
  const playing = "window.__audio.elements.find((e) => !e.paused && !e.ended)";
  const faded = await waitFor(() => s.exec(`const e = ${playing}; return e && e.volume < 0.9 ? e.volume : null`), { what: "a lower volume" });
  assert.ok(faded > 0 && faded < 0.9, `volume ${faded}`);
  await reached("the pause", (st) => !st.playing);
  assert.equal(await s.exec("return window.__client.audioState().sleep.kind"), "off");
  assert.equal(await s.exec("return window.__audio.elements.filter((e) => e.src).every((e) => e.volume === 1)"), true);
  await stop();
});

test("after a reload the queue is back, paused at the stored position in the mini player, and plays from there when resumed", async () => {
  await playAlbum(3);
  await reached("the long song past 2 s", (st) => st.id === long && st.position > 2);
  await session("pause()");
  const paused = await reached("the pause", (st) => !st.playing);
  await s.exec("location.reload()");
  await onScreen(s, "Home");
  await client();
  const restored = await reached("the restored queue", (st) => st.id === long);
  assert.deepEqual(
    [restored.kind, restored.status, restored.playing, restored.presentation, restored.ids, restored.index],
    ["audio", "ready", false, "mini", [ids.track1, ids.track2, track3, long], 3],
  );
  assert.ok(Math.abs(restored.position - paused.position) < 0.6, `restored at ${restored.position}, paused at ${paused.position}`);
  assert.equal(await s.exec("return window.__audio.elements.length"), 0, "nothing loaded before resume");
  await session("resume()");
  const resumed = await reached("playing again", (st) => st.playing && st.position > restored.position);
  assert.equal(resumed.id, long);
  await stop();
});
