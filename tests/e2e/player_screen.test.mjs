// The video player screen in the real program: libmpv plays the Jellyfin test server's file
// beneath the see-through page, the page draws the controls over it, and the keys, taps, the
// scrubber, the next-up card and the error card act on the real session.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, waitFor } from "./driver.mjs";
import { findModules, signIn } from "./page_client.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { ids, library } from "../jellyfin/fixtures.mjs";

let s;
let jellyfin;
const work = mkdtempSync(join(tmpdir(), "quillmar-player-e2e-"));
const NAMES = ["startPlayback", "playerState", "setPlayerState", "usePlaybackSettings", "videoSession"];
const TICKS = 10_000_000;

// The six-second Matroska file with its subtitle, as the server describes it.
const subtitledFile = (id) => [{
  Id: id, Name: "Subtitled", Type: "Default", Protocol: "File", Container: "mkv", RunTimeTicks: 6 * TICKS, Bitrate: 300_000,
  SupportsDirectPlay: true, SupportsDirectStream: true, SupportsTranscoding: true, DefaultAudioStreamIndex: 1,
  MediaStreams: [
    { Index: 0, Type: "Video", Codec: "h264", Width: 320, Height: 180, DisplayTitle: "180p H264", IsDefault: true, IsForced: false, IsExternal: false, IsTextSubtitleStream: false },
    { Index: 1, Type: "Audio", Codec: "aac", Language: "eng", Channels: 1, DisplayTitle: "English - AAC", IsDefault: true, IsForced: false, IsExternal: false, IsTextSubtitleStream: false },
    { Index: 2, Type: "Subtitle", Codec: "subrip", Language: "eng", DisplayTitle: "English - SUBRIP", IsDefault: false, IsForced: false, IsExternal: false, IsTextSubtitleStream: true, SupportsExternalStream: true },
  ],
}];

function seed() {
  const data = library();
  for (const item of data.items) {
    if ([ids.alpha, ids.s1e2, ids.s2e1].includes(item.Id)) Object.assign(item, { RunTimeTicks: 6 * TICKS, MediaSources: subtitledFile(item.Id) });
  }
  return data;
}

before(async () => {
  jellyfin = await startServer({ seed: seed() });
  // No sound card here: ALSA's null device takes libmpv's sound, as a speaker would.
  const alsa = join(work, "asound.conf");
  writeFileSync(alsa, "pcm.!default { type null }\n");
  s = await launch({ env: { ALSA_CONFIG_PATH: alsa } });
  await signIn(s, jellyfin.url, "anna", "secret");
  await findModules(s, NAMES);
  // Short skips, for a six-second file.
  await s.exec("window.__client.usePlaybackSettings.setState({ skipBackSeconds: 2, skipForwardSeconds: 2 })");
});

// Every case starts with nothing playing and no player screen.
afterEach(async () => {
  jellyfin.knobs.clear();
  await s.cmd("DELETE", "/actions");
  await s.execAsync("await window.__client.videoSession().stop(); await window.__client.videoSession().settled();");
  await waitFor(async () => (await find("player")) === null, { what: "the player closed" });
});

after(async () => {
  await s?.close();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const state = () =>
  s.exec(`const st = window.__client.playerState();
    return { status: st.status, playing: st.playing, position: st.position, duration: st.duration, muted: st.muted, presentation: st.presentation,
      error: st.error, id: st.now && st.now.item.Id, subtitle: st.now ? st.now.plan.subtitleIndex : null };`);
async function until(check, what, timeout = 20000) {
  let last = null;
  try {
    return await waitFor(async () => {
      last = await state();
      return check(last) ? last : null;
    }, { what, timeout });
  } catch (error) {
    throw new Error(`${error.message}; the player state: ${JSON.stringify(last)}`);
  }
}

// Page-side lookups: elements by their accessible name, and where they are on the page.
// A label is a string, or a regular expression's source (as /source/).
const find = (label) =>
  s.exec(`const shown = (e) => (e.offsetParent !== null || getComputedStyle(e).position === "fixed") && getComputedStyle(e).visibility !== "hidden";
    const wanted = arguments[0];
    const is = (text) => text !== null && (wanted.startsWith("/") ? new RegExp(wanted.slice(1, -1)).test(text) : text === wanted);
    const hit = [...document.querySelectorAll('[aria-label], [data-testid], [role="heading"]')].find((e) => shown(e) &&
      (is(e.getAttribute("aria-label")) || is(e.getAttribute("data-testid")) || (e.getAttribute("role") === "heading" && is(e.textContent))));
    if (!hit) return null;
    const r = hit.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height, text: hit.textContent };`, [label]);
const shows = (label) => waitFor(() => find(label), { what: `"${label}" on the screen` });
async function gone(label) {
  await waitFor(async () => (await find(label)) === null, { what: `"${label}" gone` });
}

async function play(item, startTicks = 0) {
  await s.exec("window.__client.startPlayback({ item: arguments[0], startTicks: arguments[1] })", [item, startTicks]);
  const st = await until((x) => x.status === "ready" && x.id === item.Id, `${item.Id} loaded`);
  await shows("player");
  return st;
}
const pause = async () => {
  await s.exec("window.__client.videoSession().pause()");
  await until((x) => !x.playing, "the pause");
};
// Loading takes a moment of the six seconds, so a case pauses first and then goes where it wants.
async function pausedAt(seconds) {
  await pause();
  await s.exec("window.__client.videoSession().seekTo(arguments[0])", [seconds]);
  await until((x) => Math.abs(x.position - seconds) < 0.2, `the seek to ${seconds} s`);
}
const stop = () => s.execAsync("await window.__client.videoSession().stop(); await window.__client.videoSession().settled();");

// Real input through WebDriver: keys, and pointer taps and drags at page coordinates.
const keys = (...values) =>
  s.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: values.flatMap((value) => [{ type: "keyDown", value }, { type: "keyUp", value }]) }] });
const SHIFT = "\uE008";
const shiftKey = (value) =>
  s.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: SHIFT }, { type: "keyDown", value }, { type: "keyUp", value }, { type: "keyUp", value: SHIFT }] }] });
const pointer = (steps) => s.cmd("POST", "/actions", { actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: steps }] });
const at = (x, y) => ({ type: "pointerMove", duration: 0, x: Math.round(x), y: Math.round(y), origin: "viewport" });
const click = [{ type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }];
const tapTwice = (x, y) => pointer([at(x, y), ...click, { type: "pause", duration: 60 }, ...click]);
// On a busy machine the driver may space the two taps further apart than a double tap allows
// (they then count as two single taps), so a double tap that did not land is tried again.
async function doubleTap(x, y, check, what) {
  for (let attempt = 1; ; attempt++) {
    await tapTwice(x, y);
    try {
      return await until(check, what, attempt < 3 ? 3000 : 20000);
    } catch (error) {
      if (attempt >= 3) throw error;
    }
  }
}
const released = () => s.cmd("DELETE", "/actions");

// Where the page's top left corner is on the screen: the window has no title bar and, on a
// display without a compositor, no shadow margin.
function pageOrigin() {
  const id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n")[0];
  const info = execFileSync("xwininfo", ["-id", id]).toString();
  return { x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]) };
}
// The mean colour of a square patch of a whole-screen picture around (x, y).
function colourAt(png, x, y, side = 12) {
  const out = execFileSync("convert", [png, "-crop", `${side}x${side}+${Math.round(x - side / 2)}+${Math.round(y - side / 2)}`, "+repage", "-scale", "1x1!",
    "-format", "%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]", "info:"]).toString();
  return out.trim().split(" ").map(Number);
}

test("the video shows through the page under the controls the page draws", async () => {
  await play({ Id: ids.alpha, Type: "Movie" });
  await pausedAt(2);
  assert.equal((await state()).presentation, "full");
  assert.equal((await shows("Close player")).x >= 0, true);
  // The screens beneath are hidden, so nothing of theirs covers the picture.
  const title = await s.exec(`return [...document.querySelectorAll('[role="heading"][aria-level="1"]')]
    .filter((h) => h.offsetParent !== null && getComputedStyle(h).visibility !== "hidden").map((h) => h.textContent)`);
  assert.deepEqual(title, ["Alpha"]);
  // The page's glue made the path to the surface see-through.
  assert.equal(await s.exec("return document.documentElement.classList.contains('qm-mpv-video')"), true);

  const [w, h] = await s.exec("return [window.innerWidth, window.innerHeight]");
  // A pointer passing over the picture brings the controls back for the picture.
  await pointer([at(w * 0.5, h * 0.3), at(w * 0.52, h * 0.32)]);
  await waitFor(async () => (await s.exec(`return getComputedStyle(document.querySelector('[data-testid="player-controls"]')).opacity`)) === "1", { what: "the controls shown" });
  const scrubber = await shows("Playback position");
  const kept = await s.screenshot("player-screen");
  const png = kept ?? join(work, "player-screen.png");
  if (!kept) execFileSync("import", ["-window", "root", png]);
  const origin = pageOrigin();
  const top = await s.exec("return document.getElementById('root').getBoundingClientRect().top");

  // Away from the controls the test picture's colours show, not the page's black.
  const samples = [[0.2, 0.45], [0.8, 0.45], [0.35, 0.3], [0.65, 0.6]].map(([fx, fy]) => colourAt(png, origin.x + w * fx, origin.y + top + (h - top) * fy));
  const lit = samples.filter((c) => Math.max(...c) > 60);
  assert.ok(lit.length >= 3, `video pixels under the page: ${JSON.stringify(samples)}`);
  // Over it, the scrubber's played part is the page's white: the brightest small patch across
  // the six-pixel track, a little way in from its left end.
  const middle = origin.y + scrubber.y + scrubber.h / 2;
  const across = Array.from({ length: 31 }, (_, i) => colourAt(png, origin.x + scrubber.x + 20, middle - 30 + 2 * i, 2));
  const played = across.reduce((a, b) => (Math.min(...b) > Math.min(...a) ? b : a));
  assert.ok(played.every((v) => v > 220), `the played part of the scrubber: ${JSON.stringify(across)}`);
  await stop();
  await gone("player");
  assert.equal(await s.exec("return document.documentElement.classList.contains('qm-mpv-video')"), false);
});

test("the quality sheet names Auto in full, and choosing Auto while it is in use leaves the stream playing", async () => {
  await play({ Id: ids.alpha, Type: "Movie" });
  await pause();
  const asked = () => jellyfin.requests.filter((r) => r.method === "POST" && r.path === `/Items/${ids.alpha}/PlaybackInfo`).length;
  const before = asked();
  const button = await shows("Quality and speed");
  await pointer([at(button.x + button.w / 2, button.y + button.h / 2), ...click]);
  const auto = await shows("Auto");
  // The row's label is its own word, whole, before the settings it stands for.
  const label = await s.exec(`const row = [...document.querySelectorAll('[role="radio"][aria-label="Auto"]')].find((e) => e.offsetParent !== null);
    const word = [...row.querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent === "Auto");
    const detail = [...row.querySelectorAll('*')].find((e) => e.children.length === 0 && e.textContent.startsWith("From settings: "));
    if (!word || !detail) return null;
    const [w, d] = [word.getBoundingClientRect(), detail.getBoundingClientRect()];
    return { whole: word.scrollWidth <= word.clientWidth + 1 && w.width > 0, before: w.right <= d.left };`);
  assert.deepEqual(label, { whole: true, before: true });
  await pointer([at(auto.x + auto.w / 2, auto.y + auto.h / 2), ...click]);
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.equal(asked(), before, "no new stream was asked for");
  assert.equal((await state()).status, "ready");
  await keys("\uE00C");
  await gone("Auto");
  await stop();
});

test("space, j, l, f, m, c and Escape act on the playing video", async () => {
  await play({ Id: ids.alpha, Type: "Movie" });
  await pausedAt(1);
  await keys(" ");
  await until((x) => x.playing, "space plays");
  await keys("k");
  await until((x) => !x.playing, "k pauses");

  await s.exec("window.__client.videoSession().seekTo(3)");
  await until((x) => Math.abs(x.position - 3) < 0.2, "the seek to 3 s");
  await keys("j");
  await until((x) => Math.abs(x.position - 1) < 0.3, "j skips back 2 s");
  await keys("l");
  await until((x) => Math.abs(x.position - 3) < 0.3, "l skips forward 2 s");
  await shiftKey("\uE012");
  await until((x) => x.position < 0.3, "shift+ArrowLeft skips back 30 s, to the start");

  // The display here has no window manager to make the window fill it, so what is checked is
  // that f reaches the session's full-screen switch, which asks the shell.
  await s.exec(`const v = window.__client.videoSession(); const toggle = v.toggleFullscreen; window.__fullscreen = 0;
    v.toggleFullscreen = (...a) => (window.__fullscreen++, toggle(...a));`);
  await keys("f");
  await waitFor(async () => (await s.exec("return window.__fullscreen")) === 1, { what: "f switches full screen" });

  await keys("m");
  await until((x) => x.muted, "m mutes");
  await keys("m");
  await until((x) => !x.muted, "m unmutes");

  // The file carries one text subtitle (SubRip, stream 2).
  assert.equal((await state()).subtitle, null);
  await keys("c");
  await until((x) => x.subtitle === 2, "c turns the subtitle on");
  await keys("c");
  await until((x) => x.subtitle === null, "c turns it off");

  await keys("\uE00C");
  await until((x) => x.status === "idle" && x.id === null, "Escape closes the player and stops");
  await gone("player");
  assert.equal((await state()).presentation, "hidden");
});

test("double taps on the sides skip with their ripple; a double tap in the middle toggles the controls", async () => {
  await play({ Id: ids.alpha, Type: "Movie" });
  await pausedAt(1);
  const [w, h] = await s.exec("return [window.innerWidth, window.innerHeight]");
  // Every text the ripple shows, as it shows it.
  await s.exec(`window.__ripples = [];
    new MutationObserver(() => {
      const ripple = document.querySelector('[data-testid="skip-ripple"]');
      const text = ripple ? ripple.textContent : null;
      if (text !== null && window.__ripples[window.__ripples.length - 1] !== text) window.__ripples.push(text);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });`);
  const ripples = () => s.exec("return window.__ripples");
  await doubleTap(w * 0.85, h * 0.55, (x) => Math.abs(x.position - 3) < 0.3, "a double tap on the right skips forward 2 s");
  assert.deepEqual(await ripples(), ["+2 s"]);
  await gone("skip-ripple");
  await doubleTap(w * 0.15, h * 0.55, (x) => Math.abs(x.position - 1) < 0.3, "a double tap on the left skips back 2 s");
  assert.deepEqual(await ripples(), ["+2 s", "\u22122 s"]);
  await gone("skip-ripple");

  const opacity = () => s.exec(`return getComputedStyle(document.querySelector('[data-testid="player-controls"]')).opacity`);
  assert.equal(await opacity(), "1");
  // Hidden, and still hidden a moment later (two single taps would hide and show them again).
  const hidden = async () => (await opacity()) === "0" && (await new Promise((r) => setTimeout(r, 600)), (await opacity()) === "0");
  for (let attempt = 1; ; attempt++) {
    await tapTwice(w * 0.5, h * 0.7);
    const ok = await waitFor(hidden, { what: "the controls hidden", timeout: 3000 }).catch(() => false);
    if (ok) break;
    assert.ok(attempt < 3, "a double tap in the middle hides the controls");
    await waitFor(async () => (await opacity()) === "1", { what: "the controls back" });
  }
  await released();
  await stop();
  await gone("player");
});

test("dragging the scrubber seeks to where it is let go", async () => {
  await play({ Id: ids.alpha, Type: "Movie" });
  await pause();
  const bar = await shows("Playback position");
  const y = bar.y + bar.h / 2;
  await pointer([at(bar.x + 2, y), { type: "pointerDown", button: 0 }, { type: "pointerMove", duration: 150, x: Math.round(bar.x + bar.w * 0.3), y: Math.round(y), origin: "viewport" },
    { type: "pointerMove", duration: 150, x: Math.round(bar.x + bar.w * 0.5), y: Math.round(y), origin: "viewport" }]);
  // The preview follows the pointer as the page takes its moves, on a busy machine a little after
  // the driver has sent the last one.
  let preview = null;
  await waitFor(async () => (preview = await find("scrubber-preview"))?.text.includes("0:03"), { what: "the preview at the middle" })
    .catch((error) => {
      throw new Error(`${error.message}; the preview: ${JSON.stringify(preview?.text ?? null)}`);
    });
  await pointer([{ type: "pointerUp", button: 0 }]);
  const st = await until((x) => Math.abs(x.position - x.duration / 2) < 0.3, "the seek to the middle");
  assert.ok(st.duration > 5, `duration ${st.duration}`);
  await gone("scrubber-preview");
  await released();
  await stop();
  await gone("player");
});

test("near the credits the next-up card counts down and plays the next episode", async () => {
  // The credits run from 3 s to the end of the six-second file.
  jellyfin.knobs.set(`/MediaSegments/${ids.s1e2}`, { body: { Items: [{ Id: "seg1", ItemId: ids.s1e2, Type: "Outro", StartTicks: 3 * TICKS, EndTicks: 6 * TICKS }], TotalRecordCount: 1, StartIndex: 0 } });
  await play({ Id: ids.s1e2, Type: "Episode", SeriesId: ids.show });
  await pausedAt(3.5);
  const card = await shows("next-up");
  assert.match(card.text, /Up Next/);
  assert.match(card.text, /S2 · E1 · Return/);
  await shows("/^Play now\\. Starts in \\d+ seconds$/");
  await until((x) => x.id === ids.s2e1 && x.status === "ready", "the countdown plays the next episode", 20000);
  await gone("next-up");
  jellyfin.knobs.clear();
  await stop();
  await gone("player");
});

test("a file that cannot play shows the error card, and Close leaves the player", async () => {
  jellyfin.knobs.set(`/Videos/${ids.gamma}/*`, { status: 500 });
  await s.exec("window.__client.startPlayback({ item: { Id: arguments[0], Type: 'Movie' } })", [ids.gamma]);
  await until((x) => x.status === "error", "the failure");
  await shows("Playback stopped");
  await shows("Try Again");
  const close = await shows("Close");
  await pointer([at(close.x + close.w / 2, close.y + close.h / 2), { type: "pointerDown", button: 0 }, { type: "pointerUp", button: 0 }]);
  await gone("player");
  await until((x) => x.status === "idle", "stopped");
  jellyfin.knobs.clear();
});
