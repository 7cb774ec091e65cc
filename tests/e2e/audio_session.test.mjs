// The page's audio session in the real program, signed in to the Jellyfin test server: next,
// previous and the sleep timer act on what plays, the media session names the song, and the
// queue comes back paused after a reload of the window. The sound goes to a PulseAudio daemon of
// the test's own (what a listener hears of it is audio_heard.test.mjs's). The session is the
// page's own, found in the page's module table.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { ids, library } from "../jellyfin/fixtures.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { INSTALL_PROBE, tone } from "./audio_probe.mjs";
import { launch, waitFor } from "./driver.mjs";
import { startPulse } from "./heard.mjs";
import { findModules, heading, onScreen, signIn } from "./page_client.mjs";

const track3 = "30000000000000000000000000000113";
const long = "30000000000000000000000000000114";
const book = "30000000000000000000000000000115";

let s;
let jellyfin;
let pulse;
const work = mkdtempSync(join(tmpdir(), "quillmar-audio-e2e-"));

before(async () => {
  const seed = library();
  const album = seed.items.find((i) => i.Id === ids.album);
  seed.items = seed.items.map((i) => (i.Id === ids.track1 || i.Id === ids.track2 ? { ...i, ParentId: ids.album, MediaType: "Audio", RunTimeTicks: 20_000_000 } : i));
  const song = (Id, Name, IndexNumber, RunTimeTicks) => ({
    Id, Name, IndexNumber, RunTimeTicks, Type: "Audio", MediaType: "Audio", ParentId: ids.album, AlbumId: ids.album, Album: album.Name, ParentIndexNumber: 1,
  });
  seed.items.push(song(track3, "Encore", 3, 20_000_000), { ...song(long, "Long Song", 4, 80_000_000), ImageTags: { Primary: "cover1" }, Artists: ["The Testers"] });
  seed.items.push({ Id: book, Name: "The Book", Type: "AudioBook", MediaType: "Audio", ParentId: ids.music, RunTimeTicks: 80_000_000 });
  jellyfin = await startServer({ seed });
  // Three 2 s songs in three tones, and an 8 s one for the moves that need time.
  const files = {
    [ids.track1]: await tone(work, "one.mp3", [440, 2]),
    [ids.track2]: await tone(work, "two.mp3", [550, 2]),
    [track3]: await tone(work, "three.mp3", [660, 2]),
    [long]: await tone(work, "long.mp3", [330, 8]),
  };
  files[book] = files[long];
  for (const [id, file] of Object.entries(files)) jellyfin.knobs.set(`/Audio/${id}/universal`, { file });
  pulse = await startPulse();
  s = await launch({ env: pulse.env });
  await signIn(s, jellyfin.url, "anna", "secret");
  await client();
});

after(async () => {
  await s?.close();
  await pulse?.stop();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function client() {
  await findModules(s, ["audioSession", "playerState", "audioState", "openFullPlayer"]);
  const installed = await s.execAsync(INSTALL_PROBE);
  assert.ok(installed.ok, installed.value);
}

const state = () =>
  s.exec(`const st = window.__client.playerState(); const q = window.__client.audioState().queue;
    return { status: st.status, playing: st.playing, position: st.position, presentation: st.presentation,
      id: st.now && st.now.item.Id, kind: st.now && st.now.kind, index: q.index, ids: q.entries.map((e) => e.item.Id) }`);
const session = (call, args = []) => s.execAsync(`await window.__client.audioSession().${call}; return null`, args);
const stop = async () => assert.deepEqual(await session("stop()"), { ok: true, value: null });
const playAlbum = (index = 0) => session(`play({ item: { Id: arguments[0], Type: 'MusicAlbum', Name: 'First Album' }, index: arguments[1] })`, [ids.album, index]);
const reached = (what, check) =>
  waitFor(async () => {
    const st = await state();
    return check(st) ? st : null;
  }, { what, timeout: 30000 });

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
  await s.exec("window.__client.audioSession().setSleep({ kind: 'minutes', minutes: 5, endsAt: Date.now() + 3000 })");
  // The song plays decoded, its loudness set by the gain on the way out of the page's audio clock.
  const volume = "const gains = window.__audio.gains; return gains.length === 1 ? gains[0].gain.value : -1";
  const faded = await waitFor(async () => {
    const v = await s.exec(volume);
    return v > 0 && v < 0.9 ? v : null;
  }, { what: "a lower volume" });
  assert.ok(faded > 0 && faded < 0.9, `volume ${faded}`);
  await reached("the pause", (st) => !st.playing);
  assert.equal(await s.exec("return window.__client.audioState().sleep.kind"), "off");
  assert.equal(await s.exec(volume), 1);
  await stop();
});

test("after a reload the queue is back, paused at the stored position in the mini player, and plays from there when resumed", async () => {
  await playAlbum(3);
  await reached("the long song past 2 s", (st) => st.id === long && st.position > 2);
  await session("pause()");
  const paused = await reached("the pause", (st) => !st.playing);
  const asked = jellyfin.requests.length;
  await s.exec("location.reload()");
  await onScreen(s, "Home");
  await client();
  const restored = await reached("the restored queue", (st) => st.id === long);
  assert.deepEqual(
    [restored.kind, restored.status, restored.playing, restored.presentation, restored.ids, restored.index],
    ["audio", "ready", false, "mini", [ids.track1, ids.track2, track3, long], 3],
  );
  assert.ok(Math.abs(restored.position - paused.position) < 0.6, `restored at ${restored.position}, paused at ${paused.position}`);
  const streamed = () => jellyfin.requests.slice(asked).filter((r) => r.path.endsWith("/universal")).length;
  assert.deepEqual([await s.exec("return window.__audio.elements.length + window.__audio.decodes"), streamed()], [0, 0], "nothing loaded before resume");
  await session("resume()");
  const resumed = await reached("playing again", (st) => st.playing && st.position > restored.position);
  assert.equal(resumed.id, long);
  await stop();
});

test("the now-playing screen is black up to the window's edge, and a book's skip buttons show their seconds", async () => {
  await session(`play({ item: { Id: arguments[0], Type: 'AudioBook', Name: 'The Book' } })`, [book]);
  await reached("the book playing", (st) => st.id === book && st.playing);
  await s.exec("window.__client.openFullPlayer()");
  // The screen stands over the tabs, whose heading stays beneath it.
  await waitFor(async () => (await heading(s)).split("|").includes("The Book"), { what: "the now-playing screen" });
  // The strip under the window's buttons, above the screen.
  const strip = () => s.exec(`const e = document.elementFromPoint(innerWidth / 2, 10); return { id: e && e.id, colour: e && getComputedStyle(e).backgroundColor }`);
  // The screen darkens the strip once it has shown, a moment after its heading.
  await waitFor(async () => { const e = await strip(); return e.id === "qm-titlebar" && e.colour === "rgb(0, 0, 0)"; }, { what: "the strip to turn black" })
    .catch(async (error) => assert.fail(`${error.message}: ${JSON.stringify(await strip())}`));
  for (const [label, seconds] of [["Back 15 seconds", "15"], ["Forward 30 seconds", "30"]]) {
    const drawn = await s.exec(`const b = document.querySelector('[role="button"][aria-label="' + arguments[0] + '"]');
      const text = b && [...b.querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent === arguments[1]);
      if (!text) return null;
      const [o, i] = [b.getBoundingClientRect(), text.getBoundingClientRect()];
      return { inside: i.left >= o.left && i.right <= o.right && i.top >= o.top && i.bottom <= o.bottom, colour: getComputedStyle(text).color, width: i.width };`, [label, seconds]);
    assert.ok(drawn?.inside && drawn.width > 0 && drawn.colour === "rgb(255, 255, 255)", `${label}: ${JSON.stringify(drawn)}`);
  }
  await s.exec("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  await reached("the mini player", (st) => st.presentation === "mini");
  assert.notEqual((await strip()).colour, "rgb(0, 0, 0)", "the strip is the page's again");
  await stop();
});
