// A libmpv that opens but cannot start, in the real program: the page is told that it has no
// player and plays video in its own element, as it does where libmpv is missing.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, waitFor } from "./driver.mjs";
import { withoutMpv } from "./mpv_shim.mjs";
import { findModules, signIn } from "./page_client.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { ids, library } from "../jellyfin/fixtures.mjs";

const work = mkdtempSync(join(tmpdir(), "quillmar-mpv-start-failure-"));

let s;
let jellyfin;
before(async () => {
  jellyfin = await startServer({ seed: library() });
  s = await launch({ env: withoutMpv(work) });
});

after(async () => {
  await s?.close();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

test("the page learns that it has no player, and the player's commands say why", async () => {
  assert.equal(await s.exec("return window.__QUILLMAR_MPV__"), false);
  const answer = await s.execAsync(`return await window.__quillmarShell.invoke("mpv_get_property", { name: "pause" })
    .then((v) => ({ ok: true, v }), (e) => ({ ok: false, e }));`);
  assert.deepEqual(answer, { ok: true, value: { ok: false, e: "start libmpv: invalid parameter" } });
});

test("a video plays in the page's own element", async () => {
  await signIn(s, jellyfin.url, "anna", "secret");
  await findModules(s, ["startPlayback", "playerState", "videoSession"]);
  const alpha = library().items.find((item) => item.Id === ids.alpha);
  await s.exec("window.__client.startPlayback({ item: arguments[0], startTicks: 0 })", [alpha]);
  // The stream's first part goes through the software decoder, which a busy machine can keep
  // from playing for a while; only a video that never plays fails.
  const played = await waitFor(async () => {
    const seen = await s.exec(`const v = document.querySelector("video");
      const st = window.__client.playerState();
      return v && v.currentTime > 0.5 && !v.paused ? { status: st.status, id: st.now && st.now.item.Id } : null;`);
    return seen;
  }, { what: "the page's video element to play", timeout: 60000 });
  assert.deepEqual(played, { status: "ready", id: ids.alpha });
  await s.execAsync("await window.__client.videoSession().stop(); await window.__client.videoSession().settled();");
});
