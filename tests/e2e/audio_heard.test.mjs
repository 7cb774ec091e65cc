// What a listener hears of an album in the real program: its sound goes to a PulseAudio daemon
// of the test's own, whose null sink is recorded, and the recording is cut into the songs and
// silences in it. Songs follow one another with no more silence between them than the same
// songs joined in one file have, none falls silent inside, and the server, the mini player and
// the media session hear of each song when it is heard.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { ids, library } from "../jellyfin/fixtures.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { INSTALL_PROBE, tone } from "./audio_probe.mjs";
import { launch, waitFor } from "./driver.mjs";
import { recurringFaults, startPulse, songsHeard } from "./heard.mjs";
import { findModules, signIn } from "./page_client.mjs";

const SECONDS = 2;
const TONES = [440, 550, 660, 770, 330];
const track3 = "30000000000000000000000000000113";
const track4 = "30000000000000000000000000000114";
const long = "30000000000000000000000000000115";
const other = "30000000000000000000000000000012";
// How many times an album is heard at most, while the machine keeps the program from its turn.
const RUNS = 5;
// How far the page's news of a song may be off the moment it is heard.
const HEARD_WITHIN_MS = 250;

let s;
let jellyfin;
let pulse;
const work = mkdtempSync(join(tmpdir(), "quillmar-heard-e2e-"));

before(async () => {
  const seed = library();
  const album = seed.items.find((i) => i.Id === ids.album);
  const song = (Id, Name, IndexNumber, ParentId = ids.album, RunTimeTicks = SECONDS * 10_000_000) => ({
    Id, Name, IndexNumber, RunTimeTicks, Type: "Audio", MediaType: "Audio", ParentId, AlbumId: ParentId, Album: album.Name, ParentIndexNumber: 1,
  });
  seed.items = seed.items.map((i) => (i.Id === ids.track1 || i.Id === ids.track2 ? { ...i, ParentId: ids.album, MediaType: "Audio", RunTimeTicks: SECONDS * 10_000_000 } : i));
  seed.items.push(song(track3, "Third", 3), song(track4, "Fourth", 4));
  // An album whose first song is said to be longer than the program decodes whole: it streams.
  seed.items.push({ ...album, Id: other, Name: "Second Album" }, song(long, "Long One", 1, other, 11 * 60 * 10_000_000), { ...song(track3, "Third", 2, other), Id: "30000000000000000000000000000116" });
  jellyfin = await startServer({ seed });
  const files = [ids.track1, ids.track2, track3, track4];
  for (const [n, id] of files.entries()) jellyfin.knobs.set(`/Audio/${id}/universal`, { file: await tone(work, `${n}.mp3`, [TONES[n], SECONDS]) });
  jellyfin.knobs.set(`/Audio/${long}/universal`, { file: await tone(work, "long.mp3", [TONES[4], SECONDS]) });
  jellyfin.knobs.set("/Audio/30000000000000000000000000000116/universal", { file: await tone(work, "after.mp3", [TONES[2], SECONDS]) });
  // The same first two songs joined in one file, as one element plays it.
  jellyfin.knobs.set("/joined.mp3", { file: await tone(work, "joined.mp3", [TONES[0], SECONDS], [TONES[1], SECONDS]) });
  pulse = await startPulse();
  s = await launch({ env: pulse.env });
  await signIn(s, jellyfin.url, "anna", "secret");
  await findModules(s, ["audioSession", "playerState", "audioState", "downloads", "useDownloadsStore"]);
  const installed = await s.execAsync(INSTALL_PROBE);
  assert.ok(installed.ok, installed.value);
});

let away = false;
after(async () => {
  await s?.close();
  await pulse?.stop();
  if (!away) await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const session = (call, args = []) => s.execAsync(`await window.__client.audioSession().${call}; return null`, args);
const status = () => s.exec("return window.__client.playerState().status");
const ended = () => waitFor(async () => (await status()) === "ended", { what: "the album's end", timeout: 30000 });

/** Notes, every 20 ms, which song the player shows and at what position, with the wall time. */
const WATCH = `
  const shown = [];
  window.__shown = shown;
  window.__watch = setInterval(() => {
    const st = window.__client.playerState();
    const m = navigator.mediaSession.metadata;
    shown.push({ at: Date.now(), id: st.now && st.now.item.Id, position: st.position, title: m && m.title });
  }, 20);
`;
const shown = () => s.exec("clearInterval(window.__watch); return window.__shown");

/** Records while `play` runs and until `done` settles, with a moment of silence on either side. */
async function hear(play, done) {
  const recording = await pulse.record();
  await sleep(300);
  await play();
  await done();
  // The end of the last song is still on its way out of the program's buffers.
  await sleep(1000);
  const { samples, startedAt, stalls } = await recording.stop();
  return { songs: songsHeard(samples, TONES), startedAt, stalls };
}

/** The silence at the join of the first two songs when one element plays them joined in one file. */
async function joinedInOneFile() {
  const { songs } = await hear(
    () => s.exec("window.__joined = new Audio(arguments[0]); window.__joined.play()", [`${jellyfin.url}/joined.mp3`]),
    () => waitFor(() => s.exec("return window.__joined.ended"), { what: "the joined file's end", timeout: 20000 }),
  );
  await s.exec("window.__joined.removeAttribute('src'); window.__joined.load()");
  assert.deepEqual(songs.map((x) => x.tone), TONES.slice(0, 2), JSON.stringify(songs));
  return songs[1].before;
}

const round = (ms) => Math.round(ms);
const describe = (songs) => JSON.stringify(songs.map((x) => ({ ...x, at: round(x.at), ms: round(x.ms) })));

/**
 * What is wrong with the songs heard, against the tones expected, each song's length (ms) and
 * the longest silence allowed before each: a missing or extra song, a song too short or too
 * long, silence inside one (`allowed` lists silences a test made itself, {song, ms}) or too much
 * before one.
 */
function faultsOf(songs, { tones, lengths, before, allowed = [] }) {
  const heard = songs.map((x) => x.tone);
  if (JSON.stringify(heard) !== JSON.stringify(tones)) return [{ kind: "songs", what: `heard ${heard.join(", ")} Hz: ${describe(songs)}` }];
  const faults = [];
  for (const [n, song] of songs.entries()) {
    const own = allowed.filter((a) => a.song === n);
    const inside = song.inside.filter((x) => !own.some((a) => Math.abs(a.ms - x.ms) < a.ms * 0.5 + 50));
    const made = song.inside.filter((x) => !inside.includes(x)).reduce((sum, x) => sum + x.ms, 0);
    for (const x of inside) faults.push({ kind: "inside", song: n, at: x.at, what: `${round(x.ms)} ms of silence ${round(x.at)} ms into song ${n + 1}` });
    if (made < own.reduce((sum, a) => sum + a.ms * 0.5, 0)) faults.push({ kind: "pause", song: n, what: `song ${n + 1} has not the silence it was given` });
    const sounding = song.ms - made - inside.reduce((sum, x) => sum + x.ms, 0);
    // A silence inside is fault enough: what it took away is part of it.
    if (inside.length === 0 && Math.abs(sounding - lengths[n]) > 40) faults.push({ kind: "length", song: n, what: `song ${n + 1} sounds for ${round(sounding)} ms, not ${round(lengths[n])}` });
    if (n > 0 && song.before > before[n]) faults.push({ kind: "join", song: n, what: `${round(song.before)} ms of silence before song ${n + 1}, at most ${round(before[n])} allowed` });
  }
  return faults;
}

test("an album is heard song after song, with no silence between them beyond the same songs' in one file and none inside one", async (t) => {
  const baseline = await joinedInOneFile();
  let last;
  const faults = await recurringFaults(t, RUNS, async () => {
    const from = jellyfin.playbackReports().length;
    await s.exec(WATCH);
    const heard = await hear(() => session("play({ item: { Id: arguments[0], Type: 'MusicAlbum', Name: 'First Album' } })", [ids.album]), ended);
    last = { ...heard, from, seen: await shown() };
    await session("stop()");
    const lengths = TONES.slice(0, 4).map(() => SECONDS * 1000);
    return { faults: faultsOf(heard.songs, { tones: TONES.slice(0, 4), lengths, before: lengths.map(() => baseline) }), stalls: heard.stalls };
  });
  assert.deepEqual(faults, []);

  // Each song's start reaches the server, and the player and the media session name it, once it
  // is heard: not while the one before it still plays. The sound takes a moment (the daemon's
  // buffer) to reach the sink, the same for every song, so each song is held to the first.
  const { songs, startedAt, from, seen } = last;
  const order = [ids.track1, ids.track2, track3, track4];
  const reports = jellyfin.playbackReports().slice(from).filter((r) => r.kind !== "progress");
  assert.deepEqual(reports.map((r) => [r.kind, r.body.ItemId]), order.flatMap((id) => [["start", id], ["stopped", id]]));
  const starts = order.map((id) => reports.find((r) => r.kind === "start" && r.body.ItemId === id).at);
  const heardAt = songs.map((song) => startedAt + song.at);
  const ahead = starts[0] - heardAt[0];
  assert.ok(ahead > -1000 && ahead < HEARD_WITHIN_MS, `the first song's start came ${ahead} ms after it was heard`);
  for (const [n, song] of songs.entries()) {
    const offset = starts[n] - heardAt[n] - ahead;
    assert.ok(Math.abs(offset) < HEARD_WITHIN_MS, `song ${n + 1}'s start came ${offset} ms off its being heard`);
    const begun = heardAt[n] + ahead;
    const during = seen.filter((x) => x.at > begun + HEARD_WITHIN_MS && x.at < begun + song.ms - HEARD_WITHIN_MS);
    assert.ok(during.length > 10, `the player was seen ${during.length} times during song ${n + 1}`);
    for (const x of during) {
      assert.equal(x.id, order[n], `song ${n + 1} heard while the player showed ${x.id}`);
      assert.ok(Math.abs(x.position - (x.at - begun) / 1000) < 0.5, `song ${n + 1} heard ${x.at - begun} ms in, shown at ${x.position} s`);
    }
  }
  assert.deepEqual([...new Set(seen.map((x) => x.title).filter(Boolean))], ["Opening", "Closing", "Third", "Fourth"]);
  // A song that ended is reported at its full length; each has its own play session.
  assert.equal(reports[1].body.PositionTicks, SECONDS * 10_000_000);
  assert.equal(new Set(reports.filter((r) => r.kind === "start").map((r) => r.body.PlaySessionId)).size, 4);
  const universal = jellyfin.requests.filter((r) => r.path === `/Audio/${ids.track2}/universal`);
  assert.ok(universal.length >= 1 && universal.every((r) => r.query.get("ApiKey")), "streams carry the token");
});

test("a pause and a seek inside a song lose nothing of it, and the next song still follows without a gap", async (t) => {
  const baseline = await joinedInOneFile();
  const PAUSE_MS = 700;
  const faults = await recurringFaults(t, RUNS, async () => {
    let seekedFrom;
    const { songs, stalls } = await hear(async () => {
      await session("play({ item: { Id: arguments[0], Type: 'MusicAlbum' }, index: 2 })", [ids.album]);
      await waitFor(() => s.exec("const st = window.__client.playerState(); return st.playing && st.position > 0.5"), { what: "the third song playing" });
      await session("pause()");
      await sleep(PAUSE_MS);
      await session("resume()");
      await waitFor(() => s.exec("const st = window.__client.playerState(); return st.playing && st.position > 1.2"), { what: "the third song playing again" });
      seekedFrom = await s.exec("const from = window.__client.audioSession().direct.position; window.__client.audioSession().seekTo(0.4); return from");
    }, ended);
    await session("stop()");
    // The third song sounds for its length, and again for what the seek back went over.
    const lengths = [SECONDS * 1000 + (seekedFrom - 0.4) * 1000, SECONDS * 1000];
    return { faults: faultsOf(songs, { tones: TONES.slice(2, 4), lengths, before: [null, baseline], allowed: [{ song: 0, ms: PAUSE_MS }] }), stalls };
  });
  assert.deepEqual(faults, []);
});

test("a song too long to decode whole streams, and the song after it follows when it ends", async (t) => {
  const faults = await recurringFaults(t, RUNS, async () => {
    const { songs, stalls } = await hear(() => session("play({ item: { Id: arguments[0], Type: 'MusicAlbum' } })", [other]), ended);
    await session("stop()");
    // Not gapless, but no silence as long as the song waited, either.
    return { faults: faultsOf(songs, { tones: [TONES[4], TONES[2]], lengths: [SECONDS * 1000, SECONDS * 1000], before: [null, 250] }), stalls };
  });
  assert.deepEqual(faults, []);
  const elements = await s.exec("return window.__audio.elements.filter((e) => e.src).length");
  assert.equal(elements, 0, "the streaming element is let go");
});

test("a downloaded album plays from its files with the server away, song after song as gapless as when it streams", async (t) => {
  const baseline = await joinedInOneFile();
  const order = [ids.track1, ids.track2, track3, track4];
  const downloaded = await s.execAsync("await window.__client.downloads.download(arguments[0]); return null", [{ Id: ids.album, Type: "MusicAlbum", Name: "First Album" }]);
  assert.ok(downloaded.ok, downloaded.value);
  const records = () => s.exec("return Object.values(window.__client.useDownloadsStore.getState().records).map((r) => [r.itemId, r.state])");
  await waitFor(async () => {
    const now = await records();
    return order.every((id) => now.some(([itemId, state]) => itemId === id && state === "completed"));
  }, {
    what: "the album downloaded",
    timeout: 60000,
  }).catch(async (error) => {
    throw new Error(`${error.message}: ${JSON.stringify(await records())}`);
  });
  away = true;
  await jellyfin.stop();
  await s.exec('window.dispatchEvent(new Event("offline"))');
  const elements = await s.exec("return window.__audio.elements.length");
  const faults = await recurringFaults(t, RUNS, async () => {
    const heard = await hear(() => session("play({ item: { Id: arguments[0], Type: 'MusicAlbum', Name: 'First Album' } })", [ids.album]), ended);
    await session("stop()");
    const lengths = TONES.slice(0, 4).map(() => SECONDS * 1000);
    return { faults: faultsOf(heard.songs, { tones: TONES.slice(0, 4), lengths, before: lengths.map(() => baseline) }), stalls: heard.stalls };
  });
  assert.deepEqual(faults, []);
  // Each song was decoded from its file: none streamed through an element.
  assert.equal(await s.exec("return window.__audio.elements.length"), elements);
});
