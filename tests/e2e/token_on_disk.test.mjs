// The access token stays off the web view's disk: after browsing the Home screen, a library, an
// item whose only picture is a trickplay sheet, playing songs, and playing films in the page's
// own video element (the program runs with a libmpv that cannot start) with a subtitle, no file
// the web view keeps (its disk cache above all, which stores what it loads under its address)
// holds the token. Images go without it, as Jellyfin serves them to anyone; a trickplay sheet,
// a subtitle and an HLS stream's playlists and segments, which need the session, are fetched
// with it in a header. A file the element plays itself carries it in its address, which WebKit
// does not keep on disk for a media element's loads.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { ids, library } from "../jellyfin/fixtures.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { launch, waitFor } from "./driver.mjs";
import { withoutMpv } from "./mpv_shim.mjs";
import { findModules, onScreen, signIn } from "./page_client.mjs";

// A film with no picture but its trickplay sheets, which its tile then shows.
const SHEETS_ONLY = "10000000000000000000000000000077";
const TICKS = 10_000_000;
const SUBTITLE = 2;

// Alpha as an MP4 file the element plays itself, with a subtitle the server delivers beside it;
// Beta as a file the server only transcodes, which plays as an HLS stream through hls.js.
const video = (id, direct) => [{
  Id: id, Name: "Film", Type: "Default", Protocol: "File", Container: "mp4", RunTimeTicks: 6 * TICKS, Bitrate: 300_000,
  SupportsDirectPlay: direct, SupportsDirectStream: direct, SupportsTranscoding: true, DefaultAudioStreamIndex: 1,
  MediaStreams: [
    { Index: 0, Type: "Video", Codec: "h264", Width: 320, Height: 180, DisplayTitle: "180p H264", IsDefault: true, IsForced: false, IsExternal: false, IsTextSubtitleStream: false },
    { Index: 1, Type: "Audio", Codec: "aac", Language: "eng", Channels: 1, DisplayTitle: "English - AAC", IsDefault: true, IsForced: false, IsExternal: false, IsTextSubtitleStream: false },
    { Index: SUBTITLE, Type: "Subtitle", Codec: "webvtt", Language: "eng", DisplayTitle: "English", IsDefault: false, IsForced: false, IsExternal: true,
      IsTextSubtitleStream: true, SupportsExternalStream: true, DeliveryMethod: "External", DeliveryUrl: `/Videos/${id}/${id}/Subtitles/${SUBTITLE}/0/Stream.vtt` },
  ],
}];

let s;
let jellyfin;
let dataHome;
const work = mkdtempSync(join(tmpdir(), "quillmar-token-e2e-"));
before(async () => {
  const seed = library();
  for (const item of seed.items) {
    if (item.Id === ids.alpha || item.Id === ids.beta) Object.assign(item, { RunTimeTicks: 6 * TICKS, MediaSources: video(item.Id, item.Id === ids.alpha) });
  }
  seed.items.push({
    Id: SHEETS_ONLY, Name: "Sheets Only", Type: "Movie", ParentId: ids.movies, ProductionYear: 2030,
    Trickplay: { [SHEETS_ONLY]: { "320": { Width: 320, Height: 180, TileWidth: 10, TileHeight: 10, ThumbnailCount: 40, Interval: 1000 } } },
  });
  jellyfin = await startServer({ serverName: "Living room", seed });
  dataHome = mkdtempSync(join(tmpdir(), "quillmar-e2e-"));
  s = await launch({ dataHome, env: withoutMpv(work) });
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

// Plays `id` in the page's video element until it is past half a second; answers the plan's address.
async function playFilm(id) {
  const item = library().items.find((i) => i.Id === id);
  await s.exec("window.__client.startPlayback({ item: arguments[0], startTicks: 0 })", [item]);
  // The software decoder can keep a busy machine from playing for a while; only a film that never plays fails.
  return waitFor(() => s.exec(`const v = document.querySelector("video");
    const st = window.__client.playerState();
    return v && v.currentTime > 0.5 && st.now && st.now.item.Id === arguments[0] ? st.now.plan.url : null;`, [id]), { what: `${id} to play in the page`, timeout: 60000 });
}

const loaded = (prefix) => waitFor(() => s.exec(`return [...document.images].some((i) => i.complete && i.naturalWidth > 0 && i.src.startsWith(arguments[0]))`, [prefix]), { what: `an image from ${prefix}` });

test("after browsing and playing, no file of the web view holds the token", async () => {
  await signIn(s, jellyfin.url, "anna", "secret");
  await findModules(s, ["getSession"]);
  const token = await s.exec("return window.__client.getSession().token");
  await loaded(`${jellyfin.url}/Items/`);

  await s.exec(`location.href = "/library/${ids.movies}"`);
  await onScreen(s, "Movies");
  await loaded("blob:");
  const sheets = jellyfin.requests.filter((r) => r.method === "GET" && r.path.includes(`/Videos/${SHEETS_ONLY}/Trickplay/`));
  assert.ok(sheets.length > 0 && sheets.every((r) => r.auth?.Token === token && !r.url.includes(token)), JSON.stringify(sheets.map((r) => r.url)));

  await findModules(s, ["audioSession", "playerState"]);
  await s.exec(`void window.__client.audioSession().play({ item: { Id: arguments[0], Type: 'MusicAlbum', Name: 'First Album' }, index: 0 })`, [ids.album]);
  await waitFor(() => s.exec("return window.__client.playerState().status === 'ready' && window.__client.playerState().position > 0.5"), { what: "a song to play" });
  const images = jellyfin.requests.filter((r) => /\/Images\//.test(r.path));
  assert.ok(images.length > 0 && images.every((r) => !r.url.includes(token)), "image addresses carry no token");
  await s.execAsync("await window.__client.audioSession().stop()");

  await findModules(s, ["audioSession", "playerState", "startPlayback", "videoSession"]);
  assert.equal(await s.exec("return window.__QUILLMAR_MPV__"), false);
  // A file the element plays, and its subtitle, which the page fetches and draws.
  assert.match(await playFilm(ids.alpha), /\/Videos\/.*stream/);
  // Held, so that the short film is still on when its subtitle is chosen.
  await s.exec("window.__client.videoSession().pause()");
  await s.exec("window.__client.videoSession().selectSubtitle(arguments[0])", [SUBTITLE]);
  const subtitles = await waitFor(() => {
    const asked = jellyfin.requests.filter((r) => r.method === "GET" && r.path.includes(`/Videos/${ids.alpha}/${ids.alpha}/Subtitles/`));
    return asked.length > 0 ? asked : null;
  }, { what: "the subtitle to be fetched" });
  assert.ok(subtitles.every((r) => r.auth?.Token === token && !r.url.includes(token)), JSON.stringify(subtitles.map((r) => r.url)));
  // A stream through hls.js: its playlists and segments go with the token in a header.
  assert.match(await playFilm(ids.beta), /master\.m3u8/);
  // Each request of hls.js has its preflight (no token at all) before it.
  const stream = jellyfin.requests.filter((r) => r.method === "GET" && r.path.startsWith(`/Videos/${ids.beta}/`) && /m3u8|\/hls1\//.test(r.path));
  assert.ok(stream.some((r) => r.path.includes("/hls1/")), "segments were fetched");
  assert.ok(stream.every((r) => r.auth?.Token === token && !r.url.includes(token)), JSON.stringify(stream.map((r) => r.url)));
  await s.execAsync("await window.__client.videoSession().stop(); await window.__client.videoSession().settled();");

  await s.close({ keepData: true });
  s = null;
  const webview = join(dataHome, "com.marovex.quillmar.desktop", "webview");
  const cached = execFileSync("find", [join(webview, "cache"), "-type", "f"]).toString().trim().split("\n");
  assert.ok(cached.length > 3, "the web view kept a disk cache");
  let holding = "";
  try {
    holding = execFileSync("grep", ["-rlaF", token, webview]).toString();
  } catch {
    // grep answers 1 when no file holds it.
  }
  assert.equal(holding, "", "files holding the token");
});
