// The together sheet in the real program, signed in to the Jellyfin test server: opened from an
// item page, the video player and the now-playing screen, each looked at in a screenshot. From
// the now-playing screen this computer hosts the album it plays; the session's QR code, read back
// from the screen by zbarimg, is the join link the sheet's code stands for. The namespace of the
// run has a veth pair of its own with a private address, so that the host has a local address
// to put in its code; nothing leaves the namespace.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { FILM_SECONDS, longFilm } from "../browser/syncplay_clients.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { tone } from "./audio_probe.mjs";
import { launch, waitFor } from "./driver.mjs";
import { startPulse } from "./heard.mjs";
import { findModules, onScreen, signIn } from "./page_client.mjs";
import { sheetOf } from "./sheet_page.mjs";

const SECOND = 10_000_000;
const ids = {
  anna: "a0000000000000000000000000000001",
  movies: "f0000000000000000000000000000001",
  music: "f0000000000000000000000000000002",
  film: "10000000000000000000000000000001",
  album: "20000000000000000000000000000001",
  songs: ["30000000000000000000000000000001", "30000000000000000000000000000002"],
};
const VETH = "qmtg0";
const ADDRESS = "10.77.0.1";

let jellyfin;
let pulse;
let s;
const work = mkdtempSync(join(tmpdir(), "quillmar-together-sheet-e2e-"));

function seed() {
  const song = (Id, n) => ({
    Id, Name: `Song ${n + 1}`, Type: "Audio", MediaType: "Audio", ParentId: ids.album, AlbumId: ids.album, Album: "Album",
    IndexNumber: n + 1, ParentIndexNumber: 1, RunTimeTicks: 60 * SECOND,
  });
  return {
    users: [{ Id: ids.anna, Name: "anna", Password: "secret" }],
    libraries: [
      { Id: ids.movies, Name: "Movies", CollectionType: "movies" },
      { Id: ids.music, Name: "Music", CollectionType: "music" },
    ],
    items: [
      { Id: ids.film, Name: "Film", Type: "Movie", MediaType: "Video", ParentId: ids.movies, RunTimeTicks: FILM_SECONDS * SECOND },
      { Id: ids.album, Name: "Album", Type: "MusicAlbum", ParentId: ids.music, IsFolder: true, ChildCount: 2 },
      ...ids.songs.map(song),
    ],
  };
}

before(async () => {
  // The run's own namespace (tests/sandbox.sh) is the only place this link exists.
  execFileSync("ip", ["link", "add", VETH, "type", "veth", "peer", "name", `${VETH}p`]);
  execFileSync("ip", ["addr", "add", `${ADDRESS}/24`, "dev", VETH]);
  execFileSync("ip", ["link", "set", VETH, "up"]);
  execFileSync("ip", ["link", "set", `${VETH}p`, "up"]);

  jellyfin = await startServer({ serverName: "Living room", version: "10.10.7", seed: seed() });
  jellyfin.knobs.set(new RegExp(`^/Videos/${ids.film}/stream`, "i"), { file: await longFilm() });
  for (const [n, id] of ids.songs.entries()) jellyfin.knobs.set(`/Audio/${id}/universal`, { file: await tone(work, `song${n}.mp3`, [330 + 110 * n, 60]) });
  pulse = await startPulse();
  s = await launch({ env: pulse.env });
  await signIn(s, jellyfin.url, "anna", "secret");
  ui = sheetOf(s);
  await findModules(s, ["router", "itemHref", "useTogetherStore", "parseJoinLink", "parseShortCode", "audioSession", "videoSession", "playerState", "openFullPlayer"]);
});

after(async () => {
  await s?.close();
  await pulse?.stop();
  await jellyfin?.stop();
  try {
    execFileSync("ip", ["link", "del", VETH]);
  } catch {}
  rmSync(work, { recursive: true, force: true });
});

const run = async (body, args = []) => {
  const r = await s.execAsync(body, args);
  if (!r.ok) throw new Error(r.value);
  return r.value;
};
const together = () => s.exec("const t = window.__client.useTogetherStore.getState(); return { mode: t.mode, role: t.role, phase: t.phase.name, sheet: t.sheet, joinCode: t.joinCode, hosts: t.hosts.length }");

let ui;
const sheet = () => ui.sheet();
const click = (label, where) => ui.click(label, where);
const sheetShows = (title, ...texts) => ui.sheetShows(title, ...texts);
const shot = (name) => ui.shot(name);
const closeSheet = () => ui.closeSheet();

test("from an item page that is not downloaded: no nearby start, SyncPlay offered, help and a refused code after 8 s", async () => {
  await run("const c = window.__client; c.router.push(c.itemHref({ Id: arguments[0], Type: 'Movie', Name: 'Film' })); return null", [ids.film]);
  await onScreen(s, "Film");
  await click("Watch together");
  const shown = await sheetShows("Watch together", "NEARBY", "Download this item to share it nearby.", "Looking for sessions nearby…", "ON THIS SERVER (SYNCPLAY)", "Start a group with this");
  assert.ok(!shown.text.includes("Start a nearby session"), "nothing to host without the download");
  assert.deepEqual(await together().then((t) => [t.mode, t.phase, t.sheet.where]), ["nearby", "browsing", "item"]);
  await shot("together-sheet-item");

  // Nothing is found in this namespace: the help shows by itself once 8 s have passed.
  await sheetShows("Watch together", "NOT FINDING THE SESSION?", "Use the same Wi-Fi", "Apple devices connect directly", "No Wi-Fi with an Android device", "Type the host’s code");
  await click("Type code", { inDialog: true });
  const field = await waitFor(() => s.exec(`return document.querySelector('input[aria-label="The host’s code"]')`), { what: "the code field" });
  await s.cmd("POST", `/element/${Object.values(field)[0]}/value`, { text: "ABCD-EFGH-JKMN-PQRS-T" });
  await click("Join", { inDialog: true });
  await sheetShows("Watch together", "This code is not correct.");
  assert.equal((await together()).phase, "browsing", "a refused code contacts nobody");
  await shot("together-sheet-help");

  // Closing while only browsing stops browsing.
  await closeSheet();
  await waitFor(async () => (await together()).mode === "none", { what: "browsing to stop" });
});

test("from the video player: the pill's Watch together opens the sheet over the player", async () => {
  await run("await window.__client.videoSession().play({ item: { Id: arguments[0], Type: 'Movie', Name: 'Film', RunTimeTicks: arguments[1] }, autoplay: false }); window.__client.openFullPlayer(); return null", [ids.film, FILM_SECONDS * SECOND]);
  await waitFor(() => s.exec(`return !!document.querySelector('[data-testid="player"]')`), { what: "the player" });
  await click("Watch together", { within: "player" });
  await sheetShows("Watch together", "NEARBY", "Nearby sessions", "Download this item to share it nearby.");
  assert.equal((await together()).sheet.where, "player");
  await shot("together-sheet-player");
  await closeSheet();
  await click("Close player", { within: "player" });
  await waitFor(async () => (await s.exec("return window.__client.playerState().now")) === null, { what: "the film to stop" });
});

test("from the now-playing screen: this computer hosts the album, and the sheet's QR code is its join link", async () => {
  await run("await window.__client.audioSession().play({ item: { Id: arguments[0], Type: 'MusicAlbum', Name: 'Album' } }); window.__client.openFullPlayer(); return null", [ids.album]);
  await waitFor(() => s.exec("const st = window.__client.playerState(); return st.now?.kind === 'audio' && st.playing"), { what: "the album to play" });
  await click("More", { within: "now-playing" });
  await click("Listen together", { inDialog: true });
  await sheetShows("Listen together", "Start a nearby session", "Start a group with this queue");
  assert.equal((await together()).sheet.where, "music");
  await shot("together-sheet-music");

  await click("Start a nearby session", { inDialog: true });
  const hosting = await waitFor(async () => {
    const t = await together();
    return t.phase === "hosting" && t.joinCode ? t : null;
  }, { what: "the session and its join code" });
  const link = await s.exec("return window.__client.parseJoinLink(arguments[0])", [hosting.joinCode.link]);
  assert.deepEqual(link.addrs, [ADDRESS]);
  assert.match(link.name, /^anna · /);

  // The pill of the running session opens the sheet again, now on the session.
  await click("Together · 1 person. Open the session.", { within: "now-playing" });
  const shown = await sheetShows("Song 1", "PEOPLE", "You", "Waiting for people nearby to join…", "VISIBLE TO", "Apple devices nearby (direct)", "No Wi-Fi: Android devices cannot find this session", "JOIN WITH A CODE", hosting.joinCode.short, "CONTROLS", "Only the host controls", "End session");
  assert.ok(shown.text.includes("Everyone can play, pause, seek and change the speed."));
  // What a camera reads off the screen is the link, and the code under it is the link's. A busy
  // machine paints the sheet some time after its text is in the page, so the screen is read again
  // until a code is on it (zbarimg fails while it finds none).
  const decoded = await waitFor(async () => {
    const file = await shot("together-sheet-session");
    assert.ok(file, "screenshots are kept (QUILLMAR_E2E_SCREENSHOTS)");
    try {
      return execFileSync("zbarimg", ["--quiet", "--raw", file], { encoding: "utf8" }).trim();
    } catch {
      return null;
    }
  }, { what: "a QR code on the screen" });
  assert.equal(decoded, hosting.joinCode.link);
  const code = await s.exec("return window.__client.parseShortCode(arguments[0])", [hosting.joinCode.short]);
  assert.deepEqual(code, { addr: link.addrs[0], port: link.port, keyPrefix: link.key.slice(0, 8) });

  // The host's switch hands the controls to the host alone.
  await click("Only the host controls", { inDialog: true });
  await sheetShows("Song 1", "Guests watch; the host plays, pauses and seeks.");

  await click("End session", { inDialog: true });
  await waitFor(async () => (await together()).mode === "none", { what: "the session to end" });
  await run("await window.__client.audioSession().stop(); return null");
});
