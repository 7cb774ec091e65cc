// The desktop's media controls, as playerctl sees and presses them on the test's session bus:
// music the page plays shows as the program's MPRIS player with its title, artist, album,
// state and position, the keys play, pause, go to the next and the previous song and seek in
// the audio session, and the player leaves the desktop when the music stops. A video played
// through libmpv then has the player, naming its series as the artist, or nobody.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { ids, library } from "../jellyfin/fixtures.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { tone } from "./audio_probe.mjs";
import { launch, waitFor } from "./driver.mjs";
import { startPulse } from "./heard.mjs";
import { findModules, signIn } from "./page_client.mjs";

const run = promisify(execFile);
const SONG_TICKS = 20 * 10_000_000;

let s;
let jellyfin;
let pulse;
const work = mkdtempSync(join(tmpdir(), "quillmar-media-controls-e2e-"));

before(async () => {
  const seed = library();
  seed.items = seed.items.map((i) => {
    if (i.Id === ids.track1 || i.Id === ids.track2) return { ...i, ParentId: ids.album, MediaType: "Audio", RunTimeTicks: SONG_TICKS, Artists: ["The Testers"] };
    if (i.Id === ids.alpha) return { ...i, ProductionYear: 2023 };
    if (i.Id === ids.s1e1) return { ...i, SeriesName: "The Show" };
    return i;
  });
  jellyfin = await startServer({ seed });
  jellyfin.knobs.set(`/Audio/${ids.track1}/universal`, { file: await tone(work, "one.mp3", [440, 20]) });
  jellyfin.knobs.set(`/Audio/${ids.track2}/universal`, { file: await tone(work, "two.mp3", [550, 20]) });
  pulse = await startPulse();
  s = await launch({ env: pulse.env });
  await signIn(s, jellyfin.url, "anna", "secret");
  await findModules(s, ["audioSession", "playerState", "startPlayback", "videoSession"]);
});

after(async () => {
  await s?.close();
  await pulse?.stop();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

/** playerctl on the program's player; its answer without the line end, or null when it fails. */
async function playerctl(...args) {
  try {
    const { stdout } = await run("playerctl", ["--player=quillmar", ...args], { timeout: 10000 });
    return stdout.trim();
  } catch {
    return null;
  }
}
const shown = () => playerctl("metadata", "--format", "{{title}}|{{artist}}|{{album}}|{{status}}");
const showing = (what, expected) => waitFor(async () => (await shown()) === expected, { what: `${what}: ${expected}` }).catch(async (error) => {
  throw new Error(`${error.message}; shown: ${await shown()}`);
});
const state = () =>
  s.exec("const st = window.__client.playerState(); return { id: st.now && st.now.item.Id, kind: st.now && st.now.kind, playing: st.playing, position: st.position }");
const reached = (what, check) =>
  waitFor(async () => {
    const st = await state();
    return check(st) ? st : null;
  }, { what, timeout: 20000 });
const position = async () => Number(await playerctl("position"));

test("music shows on the desktop's media controls, and its keys play, pause, skip and seek in the audio session", async () => {
  assert.equal(await playerctl("status"), null, "no player before anything plays");
  await s.execAsync("await window.__client.audioSession().play({ item: { Id: arguments[0], Type: 'MusicAlbum', Name: 'First Album' } }); return null", [ids.album]);
  await showing("the first song", "Opening|The Testers|First Album|Playing");
  await reached("the first song playing a while", (st) => st.id === ids.track1 && st.playing && st.position > 1);
  // The desktop runs the position on from what was published; it is the song's.
  const at = await position();
  assert.ok(at > 0.5 && at < 5, `position ${at}`);
  // The song's length, or its file's when the song streams before it is decoded (the file's
  // length holds the encoder's padding, a few tens of milliseconds).
  const length = Number(await playerctl("metadata", "mpris:length"));
  assert.ok(Math.abs(length - SONG_TICKS / 10) < 100_000, `length ${length} µs`);

  await playerctl("pause");
  await reached("the pause", (st) => !st.playing);
  await showing("the pause", "Opening|The Testers|First Album|Paused");
  await playerctl("play-pause");
  await reached("playing again", (st) => st.playing);
  await showing("playing again", "Opening|The Testers|First Album|Playing");

  // A position is a seek in the song; an offset is the player's own skip.
  await playerctl("position", "12");
  await reached("the seek", (st) => st.position >= 12 && st.position < 14);
  await waitFor(async () => (await position()) >= 12, { what: "the desktop at the new position" });
  await playerctl("position", "5-");
  await reached("ten seconds back", (st) => st.position >= 2 && st.position < 4);

  await playerctl("next");
  await reached("the next song", (st) => st.id === ids.track2 && st.playing);
  await showing("the next song", "Closing|The Testers|First Album|Playing");
  await playerctl("previous");
  await reached("the song before", (st) => st.id === ids.track1 && st.playing);
  await showing("the song before", "Opening|The Testers|First Album|Playing");

  await s.execAsync("await window.__client.audioSession().stop(); return null");
  await waitFor(async () => (await playerctl("status")) === null, { what: "the player gone from the desktop" });
});

test("a video through libmpv takes the media controls over from music, naming its series as the artist or nobody", async () => {
  await s.execAsync("await window.__client.audioSession().play({ item: { Id: arguments[0], Type: 'MusicAlbum' } }); return null", [ids.album]);
  await showing("the music", "Opening|The Testers|First Album|Playing");
  // A film of 2023 has no artist: its year is none.
  await s.exec("window.__client.startPlayback({ item: { Id: arguments[0], Type: 'Movie', Name: 'Alpha' } })", [ids.alpha]);
  await reached("the film", (st) => st.kind === "video" && st.id === ids.alpha);
  await showing("the film", "Alpha|||Playing");
  assert.doesNotMatch(await playerctl("metadata"), /xesam:artist/);
  // The keys are the film's now: the paused music does not start again.
  await playerctl("pause");
  await reached("the film paused", (st) => st.kind === "video" && !st.playing);

  await s.exec("window.__client.startPlayback({ item: { Id: arguments[0], Type: 'Episode', Name: 'Pilot', SeriesName: 'The Show' } })", [ids.s1e1]);
  await reached("the episode", (st) => st.kind === "video" && st.id === ids.s1e1);
  await showing("the episode", "Pilot|The Show||Playing");
  await s.execAsync("await window.__client.videoSession().stop(); return null");
  await waitFor(async () => (await playerctl("status")) === null, { what: "the player gone from the desktop" });
});
