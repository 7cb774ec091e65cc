// Two copies of the real program listening together as two devices on one network: each on a
// machine of its own (two_programs.mjs), both signed in to the Jellyfin test server, their sound
// going to a PulseAudio daemon of the test's own so that their audio clocks run as a speaker's
// would. The host downloads an album, plays it in its audio session and, from the now-playing
// screen's together sheet, hosts its queue; the guest finds the session, asks to join and is let
// in from the host's sheet, then streams the host's files through its media relay. What each
// plays is read as the audio session's heard position (its audio clock's) at the machine's wall
// clock (one clock for both processes), and the guest must keep within the audio follower's
// bounds of the host through a change of song and a seek of the host's.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { startServer } from "../jellyfin/server.mjs";
import { tone } from "./audio_probe.mjs";
import { waitFor } from "./driver.mjs";
import { startPulse } from "./heard.mjs";
import { startMember } from "./nearby_members.mjs";
import { sheetOf } from "./sheet_page.mjs";
import { startMachines } from "./two_programs.mjs";

const SECOND = 10_000_000;
const SONG_SECONDS = 90;
const ids = {
  music: "f0000000000000000000000000000002",
  album: "20000000000000000000000000000001",
  songs: ["30000000000000000000000000000001", "30000000000000000000000000000002", "30000000000000000000000000000003"],
};
// The audio follower's bounds (seek-only tuning): it seeks away a drift past 0.12 s from where
// its clock estimate puts the group, and one past a second at once. That estimate itself is only
// as good as half its round trip (each ping's offset lies within half its round trip of the
// truth), which a busy machine makes long: what is heard is held to the bounds plus that half.
// Where a seek lands is not the follower's to choose: a streamed element's seek through the relay
// lands a quarter of a second either way on a busy machine, and the follower seeks again after
// its cool-down. So the two must come within the first bound, and then stay within the second.
const IN_STEP = 0.12;
const FAR_OFF = 1;
// How long the two are watched once in step, and how many readings of both playing that must give.
const STAY_MS = 8000;
const READINGS = 5;

let net;
let jellyfin;
let pulse;
let host;
let guest;
const work = mkdtempSync(join(tmpdir(), "quillmar-together-audio-e2e-"));

function seed() {
  const song = (Id, n) => ({
    Id, Name: `Song ${n + 1}`, Type: "Audio", MediaType: "Audio", ParentId: ids.album, AlbumId: ids.album, Album: "Album",
    IndexNumber: n + 1, ParentIndexNumber: 1, RunTimeTicks: SONG_SECONDS * SECOND,
  });
  return {
    users: ["anna", "ben"].map((Name, n) => ({ Id: `a00000000000000000000000000000${String(n + 1).padStart(2, "0")}`, Name, Password: "secret" })),
    libraries: [{ Id: ids.music, Name: "Music", CollectionType: "music" }],
    items: [{ Id: ids.album, Name: "Album", Type: "MusicAlbum", ParentId: ids.music, IsFolder: true, ChildCount: ids.songs.length }, ...ids.songs.map(song)],
  };
}

// What a program's audio session plays, with the wall-clock time of that reading (taken in the
// same turn of the page as the position), and the together state.
const HEARD = `
window.heard = () => {
  const c = window.__client;
  const a = c.audioSession().direct;
  const st = c.playerState();
  const t = c.useTogetherStore.getState();
  return {
    time: performance.timeOrigin + performance.now(),
    position: a.position,
    key: a.currentKey ?? null,
    playing: st.playing, status: st.status, id: st.now?.kind === "audio" ? st.now.item.Id : null,
    phase: t.phase, role: t.role, mode: t.mode, source: t.source, sync: t.sync,
    members: t.members.map((m) => ({ name: m.name, away: !!m.away })),
    requests: t.requests.map((r) => r.name),
    hosts: t.hosts.map((h) => ({ peerId: h.peerId, sessionId: h.advert.sessionId, kind: h.advert.kind })),
  };
};
return true;`;

before(async () => {
  net = await startMachines(2);
  jellyfin = await startServer({ host: net.serverAddress, port: 0, serverName: "Living room", seed: seed() });
  for (const [n, id] of ids.songs.entries()) jellyfin.knobs.set(`/Audio/${id}/universal`, { file: await tone(work, `song${n}.mp3`, [330 + 110 * n, SONG_SECONDS]) });
  pulse = await startPulse();
  const extra = ["audioSession", "openFullPlayer"];
  [host, guest] = await Promise.all([
    startMember(net.machines[0], jellyfin, "anna", work, extra, pulse.env),
    startMember(net.machines[1], jellyfin, "ben", work, extra, pulse.env),
  ]);
  for (const m of [host, guest]) assert.equal(await m.run(HEARD), true);
  // What the guest's follower asked of its audio session, and how the session stood every half
  // second: told when the two part, to see how they came apart.
  await guest.run(`
    const s = c.audioSession(); const d = s.direct; window.trail = [];
    const t = () => Math.round(performance.now());
    const seek = d.seek.bind(d); d.seek = (x) => { window.trail.push(["seek", t(), x, d.position]); return seek(x); };
    const play = d.play.bind(d); d.play = () => { window.trail.push(["play", t(), d.position]); return play(); };
    const pause = d.pause.bind(d); d.pause = () => { window.trail.push(["pause", t(), d.position]); return pause(); };
    const move = s.moveShared.bind(s); s.moveShared = (k, x) => { window.trail.push(["move", t(), k, x]); return move(k, x); };
    setInterval(() => { const st = c.useTogetherStore.getState(); window.trail.push(["tick", t(), d.position, d.currentKey, st.sync?.drift, c.playerState().status]); if (window.trail.length > 400) window.trail.splice(0, 100); }, 500);
    return null`);
});

after(async () => {
  await net?.stop();
  await pulse?.stop();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const heard = (m) => m.run("return window.heard()");

async function until(m, what, check, timeout = 30000) {
  let last;
  try {
    return await waitFor(async () => ((last = await heard(m)), check(last) ? last : null), { what: `${m.name}: ${what}`, timeout, interval: 100 });
  } catch (error) {
    throw new Error(`${error.message}; last seen ${JSON.stringify(last)}; toasts ${JSON.stringify(await m.toasts().catch(() => null))}`);
  }
}

/**
 * How far apart the two play at one moment, in seconds (null while they play different songs or
 * one of them does not play), and the bound for it. Each reading holds the page's own reading of
 * the machine's one wall clock, taken in the same turn as the position, so the guest's position
 * is carried on to the host's moment.
 */
async function gap() {
  const [h, g] = await Promise.all([heard(host), heard(guest)]);
  const bound = (within) => within + (g.sync?.rtt ?? 0) / 2000;
  if (h.key === null || h.key !== g.key || !h.playing || !g.playing) return { apart: null, bound, h, g };
  return { apart: Math.abs(h.position - (g.position + (h.time - g.time) / 1000)), bound, h, g };
}

const ms = (seconds) => Math.round(seconds * 1000);

/**
 * Waits for the two to play one song within the follower's first bound, then watches them stay
 * within the bound of a seek at once. The group may stop a moment while one of them loads after
 * a seek; those readings tell nothing.
 */
async function together(what) {
  let last = null;
  try {
    await waitFor(async () => ((last = await gap()), last.apart !== null && last.apart <= last.bound(IN_STEP)), { what, timeout: 40000, interval: 200 });
  } catch (error) {
    throw new Error(`${error.message}: ${JSON.stringify(last)}`);
  }
  const seen = [];
  const from = Date.now();
  while (Date.now() - from < STAY_MS || seen.length < READINGS) {
    assert.ok(Date.now() - from < 4 * STAY_MS, `${what}: ${seen.length} readings of both playing one song in ${4 * STAY_MS} ms; ${JSON.stringify(last)}`);
    last = await gap();
    if (last.apart !== null) {
      seen.push(last);
      if (!(last.apart <= last.bound(FAR_OFF))) console.log(JSON.stringify(await guest.run("return window.trail")));
      assert.ok(last.apart <= last.bound(FAR_OFF), `${what}: ${ms(last.apart)} ms apart at one moment; ${JSON.stringify(last)}`);
    }
    await sleep(250);
  }
  const byGap = [...seen].sort((a, b) => a.apart - b.apart);
  const middle = byGap[Math.floor(byGap.length / 2)];
  console.log(`# ${what}: ${ms(middle.apart)} ms apart in the middle, at most ${ms(byGap.at(-1).apart)} ms, over ${seen.length} readings; the guest's clock round trip ${Math.round(middle.g.sync?.rtt ?? 0)} ms`);
  return last;
}

/** Downloads the album through the page's own download manager; answers once every song is in. */
async function downloadAlbum(m) {
  await m.run("await c.downloads.download(arguments[0]); return null", [{ Id: ids.album, Type: "MusicAlbum", Name: "Album" }]);
  const states = () => m.run("return arguments[0].map((id) => c.useDownloadsStore.getState().records[id]?.state ?? null)", [ids.songs]);
  let last;
  await waitFor(async () => (last = await states()).every((s) => s === "completed"), { what: `${m.name}: the album downloaded`, timeout: 60000 }).catch((error) => {
    throw new Error(`${error.message}: ${JSON.stringify(last)}`);
  });
}

test("the host hosts the album it plays; the guest is let in, streams it and keeps with the host through a change of song and a seek, and the host sees it leave", async () => {
  await downloadAlbum(host);
  const ui = sheetOf(host.session);
  await host.run("await c.audioSession().play({ item: { Id: arguments[0], Type: 'MusicAlbum', Name: 'Album' } }); c.openFullPlayer(); return null", [ids.album]);
  await until(host, "the album playing", (l) => l.id === ids.songs[0] && l.playing && l.position > 0.5);

  // As a person does it: the now-playing screen's menu, then its together sheet.
  await ui.click("More", { within: "now-playing" });
  await ui.click("Listen together", { inDialog: true });
  await ui.sheetShows("Listen together", "Start a nearby session");
  await ui.click("Start a nearby session", { inDialog: true });
  const hosting = await until(host, "hosting", (l) => l.phase.name === "hosting" && l.role === "host");
  const sessionId = hosting.phase.sessionId;

  await guest.run("nearby().browse(); return null");
  const found = await until(guest, "the session found", (l) => l.hosts.some((h) => h.sessionId === sessionId));
  const entry = found.hosts.find((h) => h.sessionId === sessionId);
  assert.equal(entry.kind, "audio");
  await guest.run("nearby().join(arguments[0]); return null", [entry.peerId]);
  const asked = await until(host, "the request", (l) => l.requests.some((r) => r.startsWith("ben · ")));
  const name = asked.requests.find((r) => r.startsWith("ben · "));
  // The sheet closed once the session began; the session's pill opens it again.
  await ui.click("Together · 1 want to join. Open the session.", { within: "now-playing" });
  await ui.sheetShows("Song 1", "WANTS TO JOIN", name);
  await ui.click(`Accept ${name}`, { inDialog: true });

  const joined = await until(guest, "joined and playing the host's song", (l) => l.phase.name === "joined" && l.id === hosting.id && l.playing, 60000);
  assert.equal(joined.phase.sessionId, sessionId);
  assert.equal(joined.source, "stream", "the guest has no download: it streams the host's files");
  await together("the first song");

  // The host moves to the next song, as its next button does (through the session's control gate).
  await host.run("c.audioSession().next(); return null");
  await until(host, "the second song", (l) => l.id === ids.songs[1] && l.playing);
  await until(guest, "the second song after the host", (l) => l.id === ids.songs[1] && l.playing);
  await together("the second song");

  await host.run("c.audioSession().seekTo(40); return null");
  await until(guest, "the seek after the host", (l) => l.id === ids.songs[1] && l.playing && l.position > 40 && l.position < 50);
  await together("after the seek");

  await until(host, "the guest listed", (l) => l.members.some((m) => m.name.startsWith("ben · ") && !m.away));
  await guest.run("await nearby().stopAll(); return null");
  await until(guest, "left", (l) => l.mode === "none" && l.phase.name === "idle");
  // It streamed from the host: its playback goes with the session.
  await until(guest, "its playback stopped", (l) => l.id === null || !l.playing);
  const after = await until(host, "the guest gone", (l) => !l.members.some((m) => m.name.startsWith("ben · ")));
  assert.equal(after.phase.name, "hosting");
  assert.ok(after.playing && after.id === ids.songs[1], `the host plays on: ${JSON.stringify(after)}`);

  await host.run("await nearby().stopAll(); await c.audioSession().stop(); return null");
  await until(host, "the session ended", (l) => l.mode === "none");
});

test("a guest with the album downloaded plays its own files and keeps with the host through a change of song", async () => {
  await downloadAlbum(guest);
  await host.run("await c.audioSession().play({ item: { Id: arguments[0], Type: 'MusicAlbum', Name: 'Album' } }); return null", [ids.album]);
  await until(host, "the album playing", (l) => l.id === ids.songs[0] && l.playing && l.position > 0.5);
  await host.run("await nearby().hostAudio(); return null");
  const hosting = await until(host, "hosting", (l) => l.phase.name === "hosting" && l.role === "host");
  const sessionId = hosting.phase.sessionId;

  await guest.run("nearby().browse(); return null");
  const found = await until(guest, "the session found", (l) => l.hosts.some((h) => h.sessionId === sessionId));
  await guest.run("nearby().join(arguments[0]); return null", [found.hosts.find((h) => h.sessionId === sessionId).peerId]);
  await until(host, "the request", (l) => l.requests.some((r) => r.startsWith("ben · ")));
  await host.run("const r = c.useTogetherStore.getState().requests.find((q) => q.name.startsWith('ben · ')); nearby().respond(r.inviteId, true); return null");

  const joined = await until(guest, "joined and playing the host's song", (l) => l.phase.name === "joined" && l.id === hosting.id && l.playing, 60000);
  assert.equal(joined.source, "local", "the guest plays its own download");
  await together("the first song from the guest's own files");

  await host.run("c.audioSession().next(); return null");
  await until(guest, "the next song after the host", (l) => l.id === ids.songs[1] && l.playing);
  await together("the next song from the guest's own files");

  await guest.run("await nearby().stopAll(); return null");
  await until(host, "the guest gone", (l) => !l.members.some((m) => m.name.startsWith("ben · ")));
  for (const m of [host, guest]) await m.run("await nearby().stopAll(); await c.audioSession().stop(); return null");
});
