// An item page in the real program: a film opened from the home screen plays through libmpv
// when Play is pressed, and marking it played and favourite reaches the Jellyfin test server.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, waitFor } from "./driver.mjs";
import { findModules, onScreen, signIn } from "./page_client.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { mediaIds, mediaLibrary } from "../jellyfin/media-library.mjs";

const film = mediaIds.movie(8);
let s;
let jellyfin;
const work = mkdtempSync(join(tmpdir(), "quillmar-detail-e2e-"));

before(async () => {
  jellyfin = await startServer({ serverName: "Living room", seed: mediaLibrary() });
  // No sound card here: ALSA's null device takes libmpv's sound, as a speaker would.
  const alsa = join(work, "asound.conf");
  writeFileSync(alsa, "pcm.!default { type null }\n");
  s = await launch({ env: { ALSA_CONFIG_PATH: alsa } });
  await signIn(s, jellyfin.url, "anna", "hunter2");
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const FIND_BUTTON = `const label = arguments[0];
  return [...document.querySelectorAll('[role="button"]')].find((b) => b.offsetParent !== null && (b.getAttribute("aria-label") ?? b.textContent) === label) ?? null;`;

async function click(label) {
  const element = await waitFor(() => s.exec(FIND_BUTTON, [label]), { what: `the button "${label}"`, timeout: 20000 });
  await s.cmd("POST", `/element/${Object.values(element)[0]}/click`, {});
}

async function fromSheet(label) {
  await click("More actions");
  await waitFor(() => s.exec(`return !!document.querySelector('[role="dialog"][aria-label="Hollow Pines"]')`), { what: "the action sheet" });
  await click(label);
}

test("a film opened from the home screen plays through libmpv, then is marked played and favourite on the server", async () => {
  await click("Hollow Pines, 2003");
  await onScreen(s, "Hollow Pines");
  // The test film lasts three seconds, shorter than a busy machine may take between two looks,
  // so the page itself keeps the furthest point libmpv reached while the film was the one playing.
  await findModules(s, ["playerStore", "getEngine", "MpvEngine"]);
  await s.exec(`const c = window.__client; window.__played = null;
    c.playerStore.subscribe((st) => {
      const engine = c.getEngine();
      if (st.now?.kind !== "video" || st.now.item.Id !== arguments[0] || !(engine instanceof c.MpvEngine)) return;
      window.__played = Math.max(window.__played ?? 0, engine.position);
    });`, [film]);
  await click("Play");

  const played = await waitFor(() => s.exec(`return window.__played > 0.5 ? window.__played : null`), { what: "libmpv playing the film", timeout: 30000 });
  assert.ok(played > 0.5, String(played));
  // The page's own video element plays nothing: the sound and picture are libmpv's.
  assert.equal(await s.exec(`return [...document.querySelectorAll("video")].filter((v) => !v.paused).length`), 0);
  const stream = jellyfin.requests.filter((r) => r.path.toLowerCase().startsWith(`/videos/${film}/stream`));
  assert.ok(stream.length > 0, "libmpv asked the server for the film");

  // At the film's end the player closes and leaves the film's page as it was.
  await onScreen(s, "Hollow Pines");
  await fromSheet("Mark as played");
  await waitFor(() => jellyfin.userData("anna", film).Played === true, { what: "the played mark on the server" });
  await fromSheet("Add to favourites");
  await waitFor(() => jellyfin.userData("anna", film).IsFavorite === true, { what: "the favourite on the server" });
  // The page reads the item again and now offers the opposite actions.
  await click("More actions");
  await waitFor(() => s.exec(FIND_BUTTON, ["Mark as unplayed"]), { what: "Mark as unplayed" });
  await waitFor(() => s.exec(FIND_BUTTON, ["Remove from favourites"]), { what: "Remove from favourites" });
});
