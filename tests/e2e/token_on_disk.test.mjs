// The access token stays off the web view's disk: after browsing the Home screen, a library, an
// item whose only picture is a trickplay sheet, and playing songs, no file the web view keeps
// (its disk cache above all, which stores what it loads under its address) holds the token.
// Images go without it, as Jellyfin serves them to anyone; a trickplay sheet, which needs the
// session, is fetched with it in a header.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { ids, library } from "../jellyfin/fixtures.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { launch, waitFor } from "./driver.mjs";
import { findModules, onScreen, signIn } from "./page_client.mjs";

// A film with no picture but its trickplay sheets, which its tile then shows.
const SHEETS_ONLY = "10000000000000000000000000000077";

let s;
let jellyfin;
let dataHome;
before(async () => {
  const seed = library();
  seed.items.push({
    Id: SHEETS_ONLY, Name: "Sheets Only", Type: "Movie", ParentId: ids.movies, ProductionYear: 2030,
    Trickplay: { [SHEETS_ONLY]: { "320": { Width: 320, Height: 180, TileWidth: 10, TileHeight: 10, ThumbnailCount: 40, Interval: 1000 } } },
  });
  jellyfin = await startServer({ serverName: "Living room", seed });
  dataHome = mkdtempSync(join(tmpdir(), "quillmar-e2e-"));
  s = await launch({ dataHome });
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
});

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
