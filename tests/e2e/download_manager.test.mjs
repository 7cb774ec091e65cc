// The download manager of the real page in the real program, against the Jellyfin test server:
// whole items, seasons and albums with their extras, two transfers at a time, pausing,
// failures by status, re-attachment after the program was killed, orphan folders, the
// downloads screen in each state, and the offline banner, local playback and outbox while the
// server is away. No screen has a download button yet, so the test calls the page's own
// download facade, found in the page's module table.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { ids, library } from "../jellyfin/fixtures.mjs";
import { mediaFile } from "../jellyfin/media.mjs";
import { EXTERNAL_LINE } from "../jellyfin/playback.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { launch, menusShown, waitFor } from "./driver.mjs";
import { findModules, heading, onScreen as onScreenOf, signIn } from "./page_client.mjs";

const TRANSCODED = "10000000000000000000000000000009";
// A finished download whose record is gone; the server does not know the item any more.
const FOUND_AGAIN = { Id: "10000000000000000000000000000099", Name: "Found again", Type: "Movie", Container: "mp4" };
// A lossless song, which the page's audio element plays as it is.
const LOSSLESS = { Id: "3000000000000000000000000000011f", Name: "Lossless", Type: "Audio" };
const SPARE = ["1000000000000000000000000000000a", "1000000000000000000000000000000b", "1000000000000000000000000000000c", "1000000000000000000000000000000d"];

function seed(tokens = []) {
  const data = library();
  data.items = data.items.map((item) => {
    if (item.Id === ids.alpha) {
      // With a text subtitle, saved beside the film, and a picture-based one, which is not.
      return { ...item, BackdropImageTags: ["b1"], MediaSources: [{
        Id: ids.alpha, Container: "mp4", Protocol: "File", SupportsDirectPlay: true, SupportsTranscoding: true, Bitrate: 300_000,
        DefaultAudioStreamIndex: 1, MediaStreams: [
          { Index: 0, Type: "Video", Codec: "h264", Height: 180, Width: 320 },
          { Index: 1, Type: "Audio", Codec: "aac", IsDefault: true },
          { Index: 2, Type: "Subtitle", Codec: "subrip", Language: "eng", DisplayTitle: "English", IsTextSubtitleStream: true, IsDefault: true },
          { Index: 3, Type: "Subtitle", Codec: "pgssub", Language: "fre", DisplayTitle: "French", IsTextSubtitleStream: false },
        ] }] };
    }
    if (item.Id === ids.album) return { ...item, ImageTags: { Primary: "al" } };
    if (item.Id === ids.track1) return { ...item, Lyrics: [{ Text: "first line", Start: 0 }] };
    return item;
  });
  data.items.push(
    // A source that cannot be played directly, so its download is a transcode.
    { Id: TRANSCODED, Name: "Converted", Type: "Movie", ParentId: ids.movies, RunTimeTicks: 30_000_000,
      MediaSources: [{ Id: TRANSCODED, Container: "mkv", Protocol: "File", SupportsDirectPlay: false, SupportsTranscoding: true,
        Bitrate: 300_000, MediaStreams: [{ Index: 0, Type: "Video", Codec: "h264", Height: 180, Width: 320 }] }] },
    ...SPARE.map((Id, n) => ({ Id, Name: `Spare ${n + 1}`, Type: "Movie", ParentId: ids.movies, ProductionYear: 2010 + n })),
    { ...LOSSLESS, ParentId: ids.music, Container: "flac" },
  );
  data.tokens = tokens;
  return data;
}

let s;
let jellyfin;
let port;
let video;
let dataHome;

const dirOf = () => `${dataHome}/com.marovex.quillmar.desktop`;
const downloadsDir = () => join(dirOf(), "downloads");

const onScreen = (name) => onScreenOf(s, name);

// Keeps the most transfers seen running at once as window.__mostAtOnce.
async function findClient() {
  await findModules(s, NAMES);
  await s.exec(`window.__mostAtOnce = 0;
    window.__client.useDownloadsStore.subscribe((state) => {
      const running = Object.values(state.records).filter((r) => r.state === 'downloading').length;
      window.__mostAtOnce = Math.max(window.__mostAtOnce, running);
    });`);
}
const NAMES = ["downloads", "playerState", "useDownloadsStore", "localFileFor", "getSession", "mediaUrl", "mpv", "withOutbox", "outboxSize", "flushOutbox", "useOnlineStore", "outboxStore"];

const inPage = async (body, args = []) => {
  const r = await s.execAsync(`const c = window.__client; ${body}`, args);
  assert.equal(r.ok, true, JSON.stringify(r.value));
  return r.value;
};
const records = () => inPage(`return c.useDownloadsStore.getState().records;`);
const record = async (id) => (await records())[id];
const download = (item) => inPage(`await c.downloads.download(arguments[0]);`, [item]);
async function stateIs(id, wanted, timeout = 30000) {
  try {
    return await waitFor(async () => ((await record(id))?.state === wanted ? record(id) : null), { what: `${id} to be ${wanted}`, timeout });
  } catch (error) {
    const r = await record(id);
    const task = (await shellTasks()).find((t) => t.id === id);
    throw new Error(`${error.message}; the record: ${JSON.stringify({ ...r, item: undefined })}; the shell's task: ${JSON.stringify(task)}`);
  }
}
const shellTasks = () => inPage(`return await window.__quillmarShell.invoke("download_existing");`);
const mediaBytes = () => readFileSync(video.path);

before(async () => {
  video = await mediaFile("video");
  jellyfin = await startServer({ host: "127.0.0.1", port: 0, serverName: "Living room", seed: seed() });
  port = Number(new URL(jellyfin.url).port);
  // Left by an earlier install, with no record of them: a transfer cut short, a collection's
  // folder, a finished file with nothing that says what it is, and a finished download with its
  // item. They are there before the start, when the page lists the folders it may clear.
  dataHome = mkdtempSync(join(tmpdir(), "quillmar-e2e-"));
  mkdirSync(join(downloadsDir(), "xyz"), { recursive: true });
  writeFileSync(join(downloadsDir(), "xyz/media.mp4.part"), "old");
  mkdirSync(join(downloadsDir(), "collections/zzz"), { recursive: true });
  mkdirSync(join(downloadsDir(), "bare"), { recursive: true });
  writeFileSync(join(downloadsDir(), "bare/media.mp4"), "old");
  mkdirSync(join(downloadsDir(), FOUND_AGAIN.Id), { recursive: true });
  writeFileSync(join(downloadsDir(), FOUND_AGAIN.Id, "item.json"), JSON.stringify({ ...FOUND_AGAIN, ServerId: jellyfin.serverId }));
  writeFileSync(join(downloadsDir(), FOUND_AGAIN.Id, "media.mp4"), "a finished film");
  s = await launch({ dataHome });
  await signIn(s, jellyfin.url, "anna", "secret");
  await findClient();
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
});

test("with no records stored, no folder is removed and a finished one is listed again; once they are stored, folders of no finished download go and a bare file stays", async () => {
  // No stored records at all may be records lost with the web view's storage: nothing is swept.
  const found = await waitFor(async () => (await record(FOUND_AGAIN.Id)) ?? null, { what: "the finished download to be listed again" });
  assert.deepEqual(
    { state: found?.state, dir: found?.dir, mediaFile: found?.mediaFile, bytesDone: found?.bytesDone, name: found?.item.Name },
    { state: "completed", dir: `downloads/${FOUND_AGAIN.Id}`, mediaFile: "media.mp4", bytesDone: 15, name: "Found again" },
  );
  assert.ok(existsSync(join(downloadsDir(), "xyz")), "a folder was swept with no records read");
  assert.ok(existsSync(join(downloadsDir(), "collections/zzz")), "a collection was swept with no records read");
  // The record found again is stored: the next start reads the records whole and sweeps.
  await waitFor(async () => (await inPage(`return localStorage.length > 0 && Object.keys(localStorage).some((k) => k.endsWith("downloads.records"));`)) || null, { what: "the records to be stored" });
  await s.close({ keepData: true });
  s = await launch({ dataHome });
  await onScreen("Home");
  await findClient();
  await waitFor(() => !existsSync(join(downloadsDir(), "xyz")), { what: "the orphan folder to go" });
  await waitFor(() => !existsSync(join(downloadsDir(), "collections/zzz")), { what: "the orphan collection to go" });
  assert.ok(existsSync(join(downloadsDir(), "collections")));
  assert.equal(readFileSync(join(downloadsDir(), "bare/media.mp4"), "utf8"), "old");
  assert.equal((await record(FOUND_AGAIN.Id))?.state, "completed");
});

test("a movie, a season and an album download whole with their extras, never more than two at once", async () => {
  // Slow enough that three or more transfers overlap.
  jellyfin.knobs.set("/Videos/*", { rate: Math.ceil(video.size / 1.5) });
  jellyfin.knobs.set("/Audio/*", { rate: 40_000 });
  await download({ Id: ids.alpha, Name: "Alpha", Type: "Movie" });
  await download({ Id: ids.season1, Name: "Season 1", Type: "Season", SeriesId: ids.show });
  await download({ Id: ids.album, Name: "First Album", Type: "MusicAlbum", ImageTags: { Primary: "al" } });
  await waitFor(async () => (await s.exec(`return document.body.innerText`)).includes("Downloading 2 songs"), { what: "the album's notice" });
  const all = [ids.alpha, ids.s1e1, ids.s1e2, ids.track1, ids.track2];
  // Five queued, two of them start; the third waits for a slot.
  const early = await waitFor(async () => {
    const now = await records();
    return Object.values(now).filter((r) => r.state === "downloading").length === 2 ? now : null;
  }, { what: "two transfers to run" });
  assert.ok(Object.values(early).some((r) => r.state === "queued"), "the rest wait");
  for (const id of all) await stateIs(id, "completed", 60000);
  jellyfin.knobs.clear();
  assert.equal(await inPage(`return window.__mostAtOnce;`), 2);

  const done = await records();
  const bytes = mediaBytes();
  for (const id of [ids.alpha, ids.s1e1, ids.s1e2]) {
    const r = done[id];
    assert.equal(r.mediaFile, "media.mp4");
    assert.deepEqual(readFileSync(join(dirOf(), r.dir, "media.mp4")), bytes, `${id} is the server's file`);
    assert.equal(r.bytesDone, bytes.length);
    assert.equal(JSON.parse(readFileSync(join(dirOf(), r.dir, "item.json"), "utf8")).Id, id);
  }
  assert.deepEqual(done[ids.alpha].images, { primary: "primary.jpg", backdrop: "backdrop.jpg" });
  assert.ok(statSync(join(downloadsDir(), ids.alpha, "backdrop.jpg")).size > 0);
  assert.deepEqual(done[ids.alpha].subtitles, [
    { index: 2, label: "English", language: "eng", isDefault: true, isForced: false, file: "subtitle-2.vtt" },
  ]);
  assert.ok(readFileSync(join(downloadsDir(), ids.alpha, "subtitle-2.vtt"), "utf8").includes(EXTERNAL_LINE));
  assert.equal(done[ids.s1e1].group.id, ids.show);

  const audio = readFileSync((await mediaFile("audio")).path);
  for (const id of [ids.track1, ids.track2]) {
    assert.equal(done[id].group.id, ids.album);
    assert.equal(done[id].group.type, "MusicAlbum");
    assert.deepEqual(readFileSync(join(dirOf(), done[id].dir, done[id].mediaFile)), audio);
  }
  assert.equal(done[ids.track1].hasLyrics, true);
  assert.equal(JSON.parse(readFileSync(join(downloadsDir(), ids.track1, "lyrics.json"), "utf8")).Lyrics[0].Text, "first line");
  assert.equal(done[ids.track2].hasLyrics, false);

  const collections = await inPage(`return c.useDownloadsStore.getState().collections;`);
  assert.deepEqual(Object.keys(collections).sort(), [ids.season1, ids.album].sort());
  assert.deepEqual(collections[ids.album].itemIds.sort(), [ids.track1, ids.track2].sort());
  assert.deepEqual(collections[ids.album].images, { primary: "primary.jpg" });
  assert.ok(statSync(join(downloadsDir(), "collections", ids.album, "primary.jpg")).size > 0);
  // The media went with the account's header, never asking more than the shell needs.
  const streamed = jellyfin.requests.filter((r) => r.path === `/Videos/${ids.alpha}/stream.mp4`);
  assert.match(streamed.at(-1).headers.authorization, /^MediaBrowser .*Token="/);
  assert.deepEqual(await shellTasks(), [], "finished tasks are forgotten");
});

test("pausing a transcode stops its task and sets its bytes to 0; resuming starts it afresh", async () => {
  // Some 30 s a transfer, so that a loaded machine cannot finish it before the pause arrives.
  jellyfin.knobs.set(`/Videos/${TRANSCODED}/*`, { rate: Math.ceil(video.size / 30) });
  await download({ Id: TRANSCODED, Name: "Converted", Type: "Movie" });
  await waitFor(async () => ((await record(TRANSCODED))?.bytesDone ?? 0) > 0, { what: "the transcode to move" });
  const running = await record(TRANSCODED);
  assert.equal(running.method, "transcode");
  assert.match(jellyfin.requests.filter((r) => r.path.startsWith(`/Videos/${TRANSCODED}/`)).at(-1).url, /static=false/);
  await inPage(`c.downloads.pause(arguments[0]);`, [TRANSCODED]);
  const paused = await record(TRANSCODED);
  assert.equal(paused.state, "paused");
  assert.equal(paused.bytesDone, 0);
  await waitFor(async () => !(await shellTasks()).some((t) => t.id === TRANSCODED), { what: "the task to be stopped" });

  jellyfin.knobs.clear();
  await inPage(`c.downloads.resume(arguments[0]);`, [TRANSCODED]);
  const done = await stateIs(TRANSCODED, "completed");
  assert.deepEqual(readFileSync(join(downloadsDir(), TRANSCODED, "media.mp4")), mediaBytes());
  assert.equal(done.bytesDone, video.size);
});

test("a lossless song downloads as it is, for the page's audio element, and a pause keeps what came", async () => {
  // Long enough to come in several pieces, so that the transfer can be caught half way.
  const flac = { path: join(dataHome, "lossless.flac") };
  execFileSync("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "anoisesrc=duration=20:amplitude=0.3", "-c:a", "flac", flac.path]);
  flac.size = statSync(flac.path).size;
  jellyfin.knobs.set(`/Audio/${LOSSLESS.Id}/universal`, { file: flac.path, rate: Math.ceil(flac.size / 30) });
  await download(LOSSLESS);
  await waitFor(async () => ((await record(LOSSLESS.Id))?.bytesDone ?? 0) > 0, { what: "the song to move" });
  const running = await record(LOSSLESS.Id);
  assert.deepEqual({ method: running.method, mediaFile: running.mediaFile }, { method: "original", mediaFile: "media.flac" });
  await inPage(`c.downloads.pause(arguments[0]);`, [LOSSLESS.Id]);
  const paused = await record(LOSSLESS.Id);
  assert.equal(paused.state, "paused");
  assert.ok(paused.bytesDone > 0, `${paused.bytesDone} bytes kept`);
  await waitFor(async () => (await shellTasks()).find((t) => t.id === LOSSLESS.Id)?.state === "paused", { what: "the shell's task to pause" });

  jellyfin.knobs.clear();
  jellyfin.knobs.set(`/Audio/${LOSSLESS.Id}/universal`, { file: flac.path });
  await inPage(`c.downloads.resume(arguments[0]);`, [LOSSLESS.Id]);
  await stateIs(LOSSLESS.Id, "completed");
  assert.deepEqual(readFileSync(join(downloadsDir(), LOSSLESS.Id, "media.flac")), readFileSync(flac.path));
  // The transfer went on from its part file: the last request asked for the rest only.
  const asked = jellyfin.requests.filter((r) => r.path === `/Audio/${LOSSLESS.Id}/universal`);
  assert.match(asked.at(-1).headers.range ?? "", /^bytes=[1-9]\d*-/, JSON.stringify(asked.map((r) => r.headers.range ?? null)));
  jellyfin.knobs.clear();
});

test("failures show the text of their status and are retried 15 s later", async () => {
  const cases = [
    [{ status: 404 }, "The server does not have this file any more"],
    [{ status: 401 }, "The server did not allow the download"],
    [{ status: 500 }, "Server error (HTTP 500)"],
    [{ status: 200, body: "", contentType: "video/mp4" }, "The file is empty"],
  ];
  const [id] = SPARE;
  for (const [knob, text] of cases) {
    jellyfin.knobs.clear();
    jellyfin.knobs.set(`/Videos/${id}/*`, knob);
    const before = await inPage(`return Date.now();`);
    await (await record(id) ? inPage(`c.downloads.retry(arguments[0]);`, [id]) : download({ Id: id, Name: "Spare 1", Type: "Movie" }));
    const failed = await stateIs(id, "failed");
    const after = await inPage(`return Date.now();`);
    assert.equal(failed.error, text, JSON.stringify(knob));
    assert.equal(failed.attempts, 1);
    assert.ok(failed.retryAt >= before + 15_000 && failed.retryAt <= after + 15_000, `${failed.retryAt} is 15 s after the failure`);
  }
  // A cut body ends as a failure too, whatever words the shell finds for it.
  jellyfin.knobs.clear();
  jellyfin.knobs.set(`/Videos/${id}/*`, { cut: 1000 });
  await inPage(`c.downloads.retry(arguments[0]);`, [id]);
  const cut = await stateIs(id, "failed");
  assert.notEqual(cut.error, "The file is empty");

  // The page's clock moved on by 16 s: the next tick retries, and this time the server answers.
  jellyfin.knobs.clear();
  await inPage(`const real = Date.now; Date.now = () => real() + 16_000; window.__realNow = real;`);
  try {
    // The next tick comes within 5 s; the download itself may take as long again on a busy machine.
    const done = await stateIs(id, "completed", 40000);
    assert.equal(done.attempts, 0);
  } finally {
    await inPage(`Date.now = window.__realNow;`);
  }
});

test("resume all never runs more than two at once", async () => {
  jellyfin.knobs.set("/Videos/*", { rate: Math.ceil(video.size / 3) });
  const three = [SPARE[1], SPARE[2], ids.beta];
  for (const [n, id] of three.entries()) await download({ Id: id, Name: `Item ${n}`, Type: "Movie" });
  await waitFor(async () => (await records())[three[1]]?.state === "downloading", { what: "two to run" });
  await inPage(`c.downloads.pauseAll();`);
  for (const id of three) assert.equal((await record(id)).state, "paused");
  await inPage(`window.__mostAtOnce = 0; c.downloads.resumeAll();`);
  const now = await records();
  assert.deepEqual(three.map((id) => now[id].state).sort(), ["downloading", "downloading", "queued"]);
  jellyfin.knobs.clear();
  for (const id of three) await stateIs(id, "completed", 60000);
  assert.equal(await inPage(`return window.__mostAtOnce;`), 2);
  for (const id of three) assert.deepEqual(readFileSync(join(downloadsDir(), id, "media.mp4")), mediaBytes());
});

test("killed during two transfers, the program starts again and both re-attach and finish byte for byte", async () => {
  const two = [ids.gamma, ids.s2e1];
  jellyfin.knobs.set("/Videos/*", { rate: Math.ceil(video.size / 8) });
  await download({ Id: ids.gamma, Name: "Gamma", Type: "Movie" });
  await download({ Id: ids.s2e1, Name: "Return", Type: "Episode", SeriesId: ids.show });
  await waitFor(async () => {
    const now = await records();
    return two.every((id) => now[id]?.state === "downloading" && now[id].bytesDone > 0);
  }, { what: "both transfers to be under way" });
  process.kill(s.program, "SIGKILL");
  await s.close({ keepData: true });
  jellyfin.knobs.clear();
  jellyfin.knobs.set("/Videos/*", { rate: Math.ceil(video.size / 2) });

  s = await launch({ dataHome });
  await onScreen("Home");
  await findClient();
  for (const id of two) await stateIs(id, "completed", 60000);
  jellyfin.knobs.clear();
  for (const id of two) assert.deepEqual(readFileSync(join(downloadsDir(), id, "media.mp4")), mediaBytes());
  assert.deepEqual(await shellTasks(), []);
  for (const id of two) assert.deepEqual(readdirSync(join(downloadsDir(), id)).filter((name) => name.startsWith("media")), ["media.mp4"]);
});

test("the downloads screen shows every state, and what is done is on this device", async () => {
  // One waiting behind a slow one, one paused and one failed with its retry coming.
  jellyfin.knobs.set(`/Videos/${SPARE[0]}/*`, { status: 403 });
  // Slow enough that none of the three finishes while a loaded machine reloads the screen.
  jellyfin.knobs.set("/Videos/*", { rate: 4_000 });
  const fresh = [SPARE[0], SPARE[1], SPARE[2], ids.beta, SPARE[3]];
  try {
    await everyState(fresh);
  } finally {
    // A failure here must not leave transfers running into the next cases' rows.
    jellyfin.knobs.clear();
    for (const id of fresh) await inPage(`c.downloads.cancel(arguments[0]);`, [id]);
  }
});

async function everyState(fresh) {
  await inPage(`for (const id of arguments[0]) c.downloads.remove(id);`, [fresh]);
  await waitFor(async () => !(await record(SPARE[0])), { what: "the removal" });
  await download({ Id: SPARE[0], Name: "Spare 1", Type: "Movie" });
  await stateIs(SPARE[0], "failed");
  await download({ Id: SPARE[1], Name: "Spare 2", Type: "Movie" });
  await waitFor(async () => ((await record(SPARE[1]))?.bytesDone ?? 0) > 0, { what: "the second to move" });
  await inPage(`c.downloads.pause(arguments[0]);`, [SPARE[1]]);
  for (const id of [SPARE[2], ids.beta, SPARE[3]]) await download({ Id: id, Name: id, Type: "Movie" });
  await waitFor(async () => ((await record(SPARE[2]))?.speed ?? 0) > 0, { what: "a transfer to move" });
  const onDevice = Object.values(await records()).filter((r) => r.state === "completed").length;

  await s.exec(`location.href = "/downloads"`);
  await onScreen("Downloads");
  await findClient();
  let shown = [];
  const statuses = await waitFor(async () => {
    const texts = (shown = await s.exec(`return [...document.querySelectorAll('[data-testid="download-status"]')].map((e) => e.textContent)`));
    // The reload lost the measured speed; it comes back with the next progress.
    return texts.length === 5 && /KB\/s/.test(texts[2]) ? texts : null;
  }, { what: "five rows in progress, the transfer with its speed" }).catch((error) => {
    throw new Error(`${error.message}; on show: ${JSON.stringify(shown)}`);
  });
  assert.equal(statuses[0], "Failed. The server did not allow the download. Tries again soon");
  assert.match(statuses[1], /^Paused · \d+ KB of \d+ KB$/);
  assert.match(statuses[2], /^\d+ KB of \d+ KB · \d+ KB\/s · (a few seconds left|\d+ min left)$/);
  assert.match(statuses[3], /^(Starting|\d+ KB of \d+ KB)( · \d+ KB\/s)?( · .+ left)?$/);
  assert.equal(statuses[4], "Waiting");
  const page = await s.exec(`return document.body.innerText`);
  for (const text of ["IN PROGRESS · 5", "Pause all", `ON THIS DEVICE · ${onDevice}`, "Swipe left on a row to delete it. Downloads of every server play with no connection."]) {
    assert.ok(page.includes(text), `the screen shows ${text}`);
  }
  const groups = await s.exec(`return [...document.querySelectorAll('[data-testid="download-group-status"]')].map((e) => e.textContent)`);
  assert.ok(groups.includes("2 songs · " + formatKB(2 * readFileSync((await mediaFile("audio")).path).length)), JSON.stringify(groups));
  assert.ok(await s.exec(`return !!document.querySelector('[data-testid="storage-bar"][aria-label^="Storage. Quillmar uses "]')`));
  execFileSync("import", ["-window", "root", join(process.env.QUILLMAR_E2E_SCREENSHOTS ?? "/tmp", "downloads-screen.png")]);
}

const formatKB = (n) => `${Math.round(n / 1000)} KB`;

test("with the server away: the offline banner, the movie plays from its file, and its position reaches the server later", async () => {
  const token = await inPage(`return c.getSession().token;`);
  if ((await heading(s)) !== "Downloads") {
    await s.exec(`location.href = "/downloads"`);
    await onScreen("Downloads");
    await findClient();
  }
  await jellyfin.stop();
  await s.exec(`window.dispatchEvent(new Event("offline"))`);
  await waitFor(async () => (await s.exec(`return document.body.innerText`)).includes("Offline. Showing downloaded and cached items."), {
    what: "the offline banner",
  });

  const local = await inPage(`return c.localFileFor(arguments[0]);`, [ids.alpha]);
  assert.ok(local.startsWith("asset://localhost/"), local);
  const played = await inPage(
    `const events = [];
     const stop = c.mpv.subscribe((e) => events.push(e));
     await c.mpv.command("loadfile", c.mediaUrl(arguments[0]));
     const until = Date.now() + 15000;
     while (Date.now() < until) {
       const pos = Number(await c.mpv.get("time-pos").catch(() => NaN));
       if (pos > 0.5) break;
       await new Promise((r) => setTimeout(r, 100));
     }
     const position = Number(await c.mpv.get("time-pos"));
     await c.mpv.command("stop");
     stop();
     // The player's report goes through the outbox wrapper; the server cannot take it.
     const reporter = { start: async () => { throw new Error("Network Error"); }, progress: async () => { throw new Error("Network Error"); },
                        stopped: async () => { throw new Error("Network Error"); } };
     const session = c.getSession();
     const wrapped = c.withOutbox(reporter, arguments[1], { serverId: session.serverId, userId: session.userId, runTimeTicks: 30_000_000 });
     await wrapped.stopped(Math.round(position * 10_000_000));
     return { position, queued: c.outboxSize() };`,
    [local, ids.alpha],
  );
  assert.ok(played.position > 0.5, `played to ${played.position} s`);
  assert.equal(played.queued, 1);

  const serverId = jellyfin.serverId;
  jellyfin = await startServer({ host: "127.0.0.1", port, serverId, serverName: "Living room", seed: seed([{ User: "anna", Token: token }]) });
  await s.exec(`window.dispatchEvent(new Event("online"))`);
  await waitFor(async () => (await inPage(`return c.outboxSize();`)) === 0, { what: "the outbox to be sent" }).catch(async (e) => {
    const why = await inPage(`return { online: c.useOnlineStore.getState(), entries: c.outboxStore.read(), sent: await c.flushOutbox() };`);
    throw new Error(`${e.message}: ${JSON.stringify(why)}; requests ${JSON.stringify(jellyfin.requests.map((r) => r.method + " " + r.path))}`);
  });
  const data = jellyfin.userData("anna", ids.alpha);
  assert.ok(data.PlaybackPositionTicks >= 5_000_000, JSON.stringify(data));
  await waitFor(async () => !(await s.exec(`return document.body.innerText`)).includes("Offline. Showing"), { what: "the banner to go" });
});

test("a downloaded film's row on the downloads screen plays it from its file on the player screen", async () => {
  if ((await heading(s)) !== "Downloads") {
    await s.exec(`location.href = "/downloads"`);
    await onScreen("Downloads");
    await findClient();
  }
  await waitFor(() => s.exec(`const row = document.querySelector('[aria-label^="Alpha. "][aria-label$=". Downloaded"]');
    if (row) row.click();
    return !!row;`), { what: "the film's row" });
  const playing = await waitFor(async () => {
    const path = String(await inPage(`return await c.mpv.get("path").catch(() => "");`));
    const position = Number(await inPage(`return await c.mpv.get("time-pos").catch(() => NaN);`));
    return path.includes(ids.alpha) && position > 0.3 ? path : null;
  }, { what: "the film to play from its file", timeout: 30000 }).catch(async (e) => {
    const why = await s.exec(`return { at: location.pathname, rows: [...document.querySelectorAll('[aria-label$=". Downloaded"]')].map((e) => e.getAttribute("aria-label")) }`);
    throw new Error(`${e.message}: ${JSON.stringify(why)} mpv at ${await inPage(`return await c.mpv.get("path").catch((e) => String(e));`)}, player ${JSON.stringify(await inPage(`const p = c.playerState(); return { status: p.status, error: p.error, now: p.now && { kind: p.now.kind, url: p.now.plan?.url } };`))}`);
  });
  assert.doesNotMatch(playing, /^https?:/);
  assert.equal(await s.exec(`return location.pathname`), "/player");
  await inPage(`await c.mpv.command("stop");`);
  await s.exec(`location.href = "/downloads"`);
  await onScreen("Downloads");
});

// The middle of an element of the page, on the display.
async function onDisplay(selector) {
  const box = await s.exec(`const b = document.querySelector(arguments[0]).getBoundingClientRect();
    return { x: b.left + b.width / 2, y: b.top + b.height / 2, ratio: devicePixelRatio };`, [selector]);
  const origin = await inPage(`return await window.__quillmarShell.invoke("window:inner_position");`);
  return { x: Math.round(origin.x / box.ratio + box.x), y: Math.round(origin.y / box.ratio + box.y) };
}

test("a downloaded album's row shows its delete, offers its actions on a right click, and a mouse drag to the left asks to delete it without opening it", async () => {
  if ((await heading(s)) !== "Downloads") {
    await s.exec(`location.href = "/downloads"`);
    await onScreen("Downloads");
  }
  await findClient();
  // Every question is answered no, so the album stays for the next one.
  await s.exec(`window.__asked = []; window.confirm = (text) => { window.__asked.push(text.split("\\n")[0]); return false; };`);
  const asked = (n) => waitFor(async () => {
    const seen = await s.exec(`return window.__asked`);
    return seen.length >= n ? seen : null;
  }, { what: `${n} questions` });
  const row = `[data-testid="download-group"][aria-label^="First Album. "]`;
  const opened = () => s.exec(`return document.querySelectorAll('[aria-label^="Opening, "], [aria-label^="Closing, "]').length > 0`);

  const button = await s.exec(`const row = document.querySelector(arguments[0]);
    const b = row && row.querySelector('[role="button"][aria-label="Delete download"]');
    if (!b) return null;
    const [o, i] = [row.getBoundingClientRect(), b.getBoundingClientRect()];
    return { inside: i.width > 0 && i.height > 0 && i.left >= o.left && i.right <= o.right, shown: getComputedStyle(b).visibility === "visible" && getComputedStyle(b).opacity !== "0" };`, [row]);
  assert.deepEqual(button, { inside: true, shown: true });
  const at = await onDisplay(`${row} [aria-label="Delete download"]`);
  execFileSync("xdotool", ["mousemove", String(at.x), String(at.y), "click", "1"]);
  assert.deepEqual(await asked(1), ["Delete 2 downloads?"]);

  const middle = await onDisplay(row);
  execFileSync("xdotool", ["mousemove", String(middle.x + 100), String(middle.y), "mousedown", "1"]);
  for (let step = 1; step <= 10; step++) {
    execFileSync("xdotool", ["mousemove", String(middle.x + 100 - step * 20), String(middle.y)]);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  execFileSync("xdotool", ["mouseup", "1"]);
  assert.deepEqual(await asked(2), ["Delete 2 downloads?", "Delete 2 downloads?"]);
  // The row springs back once the question is declined, still closed.
  await waitFor(async () => Math.abs((await onDisplay(row)).x - middle.x) <= 1, { what: "the row back in its place" });
  assert.equal(await opened(), false, "the drag did not open the album");

  execFileSync("xdotool", ["mousemove", String(middle.x), String(middle.y), "click", "3"]);
  const [menu] = await menusShown(1, "the row's own menu, and no other");
  // Play, Delete download and Open details: the middle one.
  execFileSync("xdotool", ["mousemove", String(menu.X + 30), String(menu.Y + Math.round(menu.HEIGHT / 2)), "click", "1"]);
  assert.deepEqual((await asked(3)).length, 3);
  await menusShown(0, "the menu to close");
  assert.equal(await opened(), false);
  assert.ok(await record(ids.track1), "the album is still there");
  execFileSync("import", ["-window", "root", join(process.env.QUILLMAR_E2E_SCREENSHOTS ?? "/tmp", "downloads-rows.png")]);
});

