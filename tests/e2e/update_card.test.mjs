// The page's update checks in the real program against an update feed on 127.0.0.1: the
// automatic check after the start finds a newer version and opens the card, and "Later" is
// remembered across a relaunch. The program is pointed at the test's feed and a key made here with
// minisign (without a valid key every check fails before it asks the feed).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";

import { exportedBy } from "../browser/support.mjs";
import { launch, waitFor } from "./driver.mjs";

const skip = !process.env.QUILLMAR_BINARY ? "QUILLMAR_BINARY is not set" : false;

let feed;
let port = 0;
let feedRequests = 0;
let dataHome;
let updaterEnv;
before(async () => {
  if (skip) return;
  dataHome = mkdtempSync(join(tmpdir(), "quillmar-e2e-update-"));
  const pub = join(dataHome, "update.pub");
  execFileSync("minisign", ["-G", "-W", "-p", pub, "-s", join(dataHome, "update.key")], { stdio: "ignore" });
  // The public key file's second line is the key itself.
  const pubkey = readFileSync(pub, "utf8").split("\n")[1].trim();
  feed = createServer((request, response) => {
    if (request.url !== "/latest.json") {
      response.writeHead(404).end();
      return;
    }
    feedRequests += 1;
    response.writeHead(200, { "content-type": "application/json" });
    response.end(
      JSON.stringify({
        version: "99.1.0",
        notes: "# Quillmar 99.1.0\n- Faster start\n- A new update card",
        pub_date: "2026-12-01T00:00:00Z",
        platforms: { "linux-x86_64": { url: `http://127.0.0.1:${port}/quillmar-99.1.0.tar.gz`, signature: "untrusted comment: none\nAAAA" } },
      }),
    );
  });
  await new Promise((resolve, reject) => {
    feed.once("error", reject);
    feed.listen(0, "127.0.0.1", resolve);
  });
  port = feed.address().port;
  updaterEnv = { QUILLMAR_UPDATER_ENDPOINT: `http://127.0.0.1:${port}/latest.json`, QUILLMAR_UPDATER_PUBKEY: pubkey };
});
after(async () => {
  if (feed) await new Promise((resolve) => feed.close(resolve));
  if (dataHome) rmSync(dataHome, { recursive: true, force: true });
});

// The update card's title on show, or null.
const cardTitle = `const card = [...document.querySelectorAll('[role="dialog"]')]
  .find((d) => d.querySelector('[role="heading"][aria-level="2"]'));
return card ? card.querySelector('[role="heading"][aria-level="2"]').textContent : null;`;

test("an automatic check opens the card for a newer version, and Later holds across a relaunch", { skip, timeout: 120000 }, async () => {
  // One data folder for both runs, so the second run sees what the first one stored.
  const first = await launch({ env: { XDG_DATA_HOME: dataHome, ...updaterEnv } });
  try {
    // Ten seconds after the start the page asks the shell, which asks the feed.
    await waitFor(async () => (await first.exec(cardTitle)) === "Quillmar 99.1.0 is available", { timeout: 30000, what: "the update card" });
    assert.equal(feedRequests, 1);
    const lines = await first.exec(`return [...document.querySelectorAll('[aria-label^="What is new: "]')].map((n) => n.getAttribute('aria-label'))`);
    assert.deepEqual(lines, ["What is new: Faster start. A new update card"]);
    const later = await first.exec(`const card = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.querySelector('[aria-level="2"]'));
      const button = [...card.querySelectorAll('[role="button"]')].find((b) => b.textContent === 'Later');
      button.click();
      return true;`);
    assert.equal(later, true);
    await waitFor(async () => (await first.exec(cardTitle)) === null, { what: "the card to close" });
    assert.equal(await first.exec("return localStorage.getItem('qm:update-later')"), "99.1.0");
  } finally {
    await first.close();
  }

  const second = await launch({ env: { XDG_DATA_HOME: dataHome, ...updaterEnv } });
  try {
    // The same version offered again is the postponed one: the check answers, the card stays shut.
    // The page's update store (from its module table) tells when the answer has arrived.
    const ids = (await exportedBy(["useUpdateStore"])).useUpdateStore;
    const state = `for (const id of arguments[0]) {
        try { const m = globalThis.__r(id); if (m && m.useUpdateStore) return m.useUpdateStore.getState().state; } catch {}
      }
      return null;`;
    const answered = await waitFor(async () => {
      const now = await second.exec(state, [ids]);
      return now !== null && now.checkedAt !== null ? now : null;
    }, { timeout: 30000, what: "the second run's check" });
    assert.equal(feedRequests, 2);
    assert.deepEqual({ phase: answered.phase.kind, open: answered.open, later: answered.later, offered: answered.offer?.version }, {
      phase: "available",
      open: false,
      later: "99.1.0",
      offered: "99.1.0",
    });
    assert.equal(await second.exec(cardTitle), null);
    assert.equal(await second.exec("return localStorage.getItem('qm:update-later')"), "99.1.0");
  } finally {
    await second.close();
  }
});
