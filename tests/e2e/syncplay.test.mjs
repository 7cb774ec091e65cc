// Two real clients in one SyncPlay group of the Jellyfin test server: the desktop program (its
// page's own SyncPlay service, video session on libmpv and audio session on WebKit's audio
// element, its sound going to a PulseAudio daemon of the test's own) signed in as anna, and the
// built client in Chromium (its own service and sessions on the page's media elements) signed in
// as ben. Both are the whole client as it starts, each reached through its page's module table;
// nothing in either is a stand-in. They watch a film (join, pause, seek, resume) and then listen
// to an album (next and previous from either side), and the server's Seek commands are counted:
// a member that reports itself ready away from the group's position is sent another one.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { exportedBy, launchBrowser, reachExports, serveDist, signInThroughScreens } from "../browser/support.mjs";
import { FILM_SECONDS, longFilm } from "../browser/syncplay_clients.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { tone } from "./audio_probe.mjs";
import { launch, waitFor } from "./driver.mjs";
import { startPulse } from "./heard.mjs";
import { findModules, signIn } from "./page_client.mjs";

const SECOND = 10_000_000;
const SONG_SECONDS = 30;
const ids = {
  anna: "a0000000000000000000000000000001",
  ben: "a0000000000000000000000000000002",
  movies: "f0000000000000000000000000000001",
  music: "f0000000000000000000000000000002",
  film: "10000000000000000000000000000001",
  album: "20000000000000000000000000000001",
  songs: ["30000000000000000000000000000001", "30000000000000000000000000000002", "30000000000000000000000000000003"],
};
const NAMES = ["syncPlay", "syncPlayStateStore", "playerState", "audioState", "audioSession", "videoSession", "useToastStore"];

// Runs in either page once `window.__client` holds NAMES: keeps the toasts shown, and `look()`
// tells what the player shows and where it is, with the wall-clock time of that reading.
const INSTALL = `
const c = window.__client;
window.toasts = [];
c.useToastStore.subscribe((s, before) => { if (s.current && s.current !== before.current) window.toasts.push(s.current.text); });
window.look = () => {
  const st = c.playerState();
  const q = c.audioState().queue;
  const audio = st.now?.kind === "audio";
  const entry = audio ? q.entries[q.index] : null;
  return {
    time: performance.timeOrigin + performance.now(),
    position: audio ? c.audioSession().direct.position : c.videoSession().direct.position,
    playing: st.playing, status: st.status, kind: st.now?.kind ?? null, id: st.now?.item.Id ?? null,
    key: entry?.key ?? null, group: c.syncPlayStateStore.getState().syncplay.group?.id ?? null,
    mode: c.syncPlayStateStore.getState().mode,
  };
};
return true;`;

let jellyfin;
let pulse;
let program;
let site;
let browser;
let anna;
let ben;
const work = mkdtempSync(join(tmpdir(), "quillmar-syncplay-e2e-"));

function seed() {
  const song = (Id, n) => ({
    Id, Name: `Song ${n + 1}`, Type: "Audio", MediaType: "Audio", ParentId: ids.album, AlbumId: ids.album, Album: "Album",
    IndexNumber: n + 1, ParentIndexNumber: 1, RunTimeTicks: SONG_SECONDS * SECOND,
  });
  return {
    users: [
      { Id: ids.anna, Name: "anna", Password: "secret" },
      { Id: ids.ben, Name: "ben", Password: "" },
    ],
    libraries: [
      { Id: ids.movies, Name: "Movies", CollectionType: "movies" },
      { Id: ids.music, Name: "Music", CollectionType: "music" },
    ],
    items: [
      { Id: ids.film, Name: "Film", Type: "Movie", ParentId: ids.movies, RunTimeTicks: FILM_SECONDS * SECOND },
      { Id: ids.album, Name: "Album", Type: "MusicAlbum", ParentId: ids.music, IsFolder: true, ChildCount: 3 },
      ...ids.songs.map(song),
    ],
  };
}

/** A member as the test drives it: `run` a script body in its page, `look` at its player. */
function member(name, run) {
  const look = () => run("return window.look()");
  return {
    name,
    run,
    look,
    async until(what, check, timeout = 30000) {
      let last;
      try {
        return await waitFor(async () => ((last = await look()), check(last) ? last : null), { what: `${name}: ${what}`, timeout, interval: 100 });
      } catch (error) {
        const toasts = await run("return window.toasts").catch(() => null);
        throw new Error(`${error.message}; last seen ${JSON.stringify(last)}; toasts ${JSON.stringify(toasts)}; messages ${messageTrail()}; sockets ${JSON.stringify(jellyfin.openSockets())}\n${syncPlayTrail()}`);
      }
    },
    toasts: () => run("return window.toasts"),
  };
}

const messageTrail = () => JSON.stringify(jellyfin.syncPlay.messages().slice(-20).map((m) => m.Data.Type ?? m.Data.Command));
/** The SyncPlay requests and messages since the server started, in order, for a failure's message. */
function syncPlayTrail() {
  const calls = jellyfin.requests.filter((r) => /^\/syncplay\/(?!ping|list)/i.test(r.path)).map((r) => ({ at: r.at, what: `${r.auth?.DeviceId?.slice(0, 6) ?? ""} ${r.path} ${r.body ?? ""}` }));
  const told = jellyfin.syncPlay.messages().map((m) => ({ at: m.at, what: `-> ${m.sessionId.slice(0, 4)} ${m.Data.Type ?? m.Data.Command} ${m.Data.Type === "PlayQueue" ? m.Data.Data.PlayingItemIndex : ""}` }));
  return [...calls, ...told].sort((x, y) => x.at - y.at).map((e) => e.what).join("\n");
}
const seekCommands = () => jellyfin.syncPlay.messages().filter((m) => m.MessageType === "SyncPlayCommand" && m.Data.Command === "Seek").length;

before(async () => {
  jellyfin = await startServer({ serverName: "Living room", version: "10.10.7", seed: seed() });
  jellyfin.knobs.set(new RegExp(`^/Videos/${ids.film}/stream`, "i"), { file: await longFilm() });
  for (const [n, id] of ids.songs.entries()) jellyfin.knobs.set(`/Audio/${id}/universal`, { file: await tone(work, `song${n}.mp3`, [330 + 110 * n, SONG_SECONDS]) });

  pulse = await startPulse();
  program = await launch({ env: pulse.env });
  await signIn(program, jellyfin.url, "anna", "secret");
  await findModules(program, NAMES);
  assert.deepEqual(await program.execAsync(INSTALL), { ok: true, value: true });
  anna = member("anna", async (body, args = []) => {
    const r = await program.execAsync(body, args);
    if (!r.ok) throw new Error(r.value);
    return r.value;
  });

  site = await serveDist();
  // A member's film plays with its sound, which a page may only start without a user's gesture
  // when the browser allows it.
  browser = await launchBrowser({ args: ["--autoplay-policy=no-user-gesture-required"] });
  const page = await browser.context.newPage();
  await page.goto(site.origin);
  await signInThroughScreens(page, jellyfin.url, "ben", "");
  await reachExports(page, await exportedBy(NAMES));
  // A script body runs in the page as the program's WebDriver runs one: async, its arguments as `arguments`.
  ben = member("ben", (body, args = []) => page.evaluate(([text, list]) => new (async () => {}).constructor(text)(...list), [body, args]));
  assert.equal(await ben.run(INSTALL), true);
});

after(async () => {
  await browser?.close();
  await program?.close();
  await site?.close();
  await pulse?.stop();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

/** How far apart the two players are at one moment, in seconds (each reading is timed on the machine's one wall clock). */
async function gap() {
  const [a, b] = await Promise.all([anna.look(), ben.look()]);
  const bAtA = b.position + (b.playing ? (a.time - b.time) / 1000 : 0);
  return Math.abs(a.position - bAtA);
}

// A member that starts late is brought back by the follower, which may take some seconds.
async function closeWithin(limit) {
  let apart = Infinity;
  for (let i = 0; i < 60 && apart > limit; i++) {
    await sleep(250);
    apart = await gap();
  }
  console.log(`# the players are ${Math.round(apart * 1000)} ms apart`);
  return apart;
}

const playingPast = (seconds, kind = "video") => (l) => l.kind === kind && l.status === "ready" && l.playing && l.position > seconds;

test("the program and Chromium watch a film together: join, pause, seek and resume follow the group", async () => {
  await anna.run("await window.__client.syncPlay().create(arguments[0]); return null", [{ Id: ids.film, Type: "Movie", Name: "Film", RunTimeTicks: FILM_SECONDS * SECOND }]);
  const started = await anna.until("the film to play in libmpv", playingPast(0.5));
  assert.equal(started.id, ids.film);
  assert.equal(started.mode, "syncplay");
  assert.match(started.group, /^[0-9a-f]{32}$/);

  await ben.run("await window.__client.syncPlay().join(arguments[0]); return null", [started.group]);
  await ben.until("the film to play in Chromium", playingPast(0.5));
  await anna.until("the film to play on after ben joined", playingPast(0.5));
  await waitFor(async () => (await anna.toasts()).includes("ben joined the group"), { what: "the join toast" });
  assert.ok((await closeWithin(0.2)) <= 0.2, "both play within 200 ms of each other");

  // Anna pauses in her player: the group pauses both at one place.
  await anna.run("window.__client.videoSession().pause(); return null");
  for (const m of [anna, ben]) await m.until("the pause", (l) => !l.playing);
  // A member that paused late is moved back to the group's place.
  assert.ok((await closeWithin(0.3)) < 0.3, "paused at one place");

  // Anna seeks: both land there, each told once.
  const seeksBefore = seekCommands();
  await anna.run("window.__client.videoSession().seekTo(10); return null");
  for (const m of [anna, ben]) await m.until("the seek", (l) => Math.abs(l.position - 10) < 0.3 && l.status === "ready" && !l.playing);
  await sleep(1500);
  assert.equal(seekCommands() - seeksBefore, 2, "one Seek for each member, none sent again");
  assert.equal(jellyfin.syncPlay.groups()[0].State, "Paused");

  // Ben resumes from his player: both play on from there, together.
  await ben.run("window.__client.videoSession().resume(); return null");
  for (const m of [anna, ben]) await m.until("playing on after the seek", playingPast(10.2));
  assert.ok((await closeWithin(0.2)) <= 0.2, "in step after resuming");
  assert.equal(seekCommands() - seeksBefore, 2, "no Seek after resuming");
});

// The album comes while the film plays: each member's first song starts at its own start, not
// at the place the group's film had reached, and nobody is sent back there by a Seek.
test("then an album: both load the group's queue, and next and previous from either side move both", async () => {
  assert.ok((await anna.look()).position < FILM_SECONDS - 10, "the film plays on for a while yet");
  const seeksBefore = seekCommands();
  await anna.run("await window.__client.syncPlay().playInGroup(arguments[0]); return null", [{ Id: ids.album, Type: "MusicAlbum", Name: "Album" }]);
  const [a, b] = [await anna.until("the album to play", playingPast(0.3, "audio")), await ben.until("the album to play", playingPast(0.3, "audio"))];
  assert.deepEqual([a.id, b.id], [ids.songs[0], ids.songs[0]], syncPlayTrail());
  assert.ok(a.position < 5 && b.position < 5, `from the song's start, not the film's place: ${a.position}, ${b.position}\n${syncPlayTrail()}`);
  // The group's playlist item ids key both players' queue entries.
  assert.equal(a.key, b.key);
  assert.deepEqual(jellyfin.syncPlay.groups()[0].Queue.map((e) => e.ItemId), ids.songs);
  assert.ok((await closeWithin(0.3)) <= 0.3, "the first song in step");

  await anna.run("await window.__client.syncPlay().next(); return null");
  for (const m of [anna, ben]) await m.until("the second song", (l) => l.id === ids.songs[1] && l.playing && l.status === "ready");
  assert.ok((await closeWithin(0.3)) <= 0.3, "the second song in step");

  // Ben goes back with his own player's control, which the group takes over.
  await ben.run("window.__client.audioSession().previous(); return null");
  for (const m of [anna, ben]) await m.until("the first song again", (l) => l.id === ids.songs[0] && l.playing && l.status === "ready");
  assert.ok((await closeWithin(0.3)) <= 0.3, "the first song in step again");
  await sleep(1000);
  assert.equal(seekCommands() - seeksBefore, 0, "no member was sent back by a Seek");

  await ben.run("await window.__client.syncPlay().leave(); return null");
  await waitFor(async () => (await anna.toasts()).includes("ben left the group"), { what: "the leave toast" });
  assert.equal((await ben.look()).mode, "none");
  assert.equal((await anna.look()).mode, "syncplay");
});
