// Search in the real program's web view, signed in to the Jellyfin test server holding a
// household's library: part of a film's name finds it, and the result opens its page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { launch, waitFor } from "./driver.mjs";
import { signIn } from "./page_client.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { mediaIds, mediaLibrary } from "../jellyfin/media-library.mjs";

let s;
let jellyfin;

before(async () => {
  jellyfin = await startServer({ serverName: "Living room", seed: mediaLibrary() });
  s = await launch();
  await signIn(s, jellyfin.url, "anna", "hunter2");
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
});

const searches = () => jellyfin.requests.filter((r) => r.method === "GET" && r.path.toLowerCase() === "/items" && r.query.get("searchTerm") !== undefined);

// The first shown element that reads out as `label`, found again on every try.
const FIND = `const shown = (e) => e.offsetParent !== null;
  return [...document.querySelectorAll(arguments[0])].find((e) => shown(e) && (arguments[1] === null || (e.getAttribute("aria-label") ?? e.textContent) === arguments[1])) ?? null;`;
async function element(selector, label = null) {
  const found = await waitFor(() => s.exec(FIND, [selector, label]), { what: label ?? selector, timeout: 20000 });
  return Object.values(found)[0];
}
const click = async (selector, label) => s.cmd("POST", `/element/${await element(selector, label)}/click`, {});

test("part of a film's name finds it as the top result, which opens the film's page", async () => {
  await click('[role="tab"]', "Search");
  await s.cmd("POST", `/element/${await element('input[aria-label="Search"]')}/value`, { text: "orCH" });
  const card = 'Glass Orchard, Movie · 2021 · 1 h 49 min';
  await waitFor(() => searches().at(-1)?.query.get("searchTerm") === "orCH", { what: "the search for the whole word", timeout: 20000 });
  await element('[data-testid="top-result"]', card);
  // Each pause in the typing may search, but never for the first letter alone.
  assert.ok(searches().every((r) => r.query.get("searchTerm").length >= 2), searches().map((r) => r.query.get("searchTerm")).join());
  assert.equal(JSON.parse(await s.exec(`return localStorage.getItem("quillmar:search.recent")`))[0], "orCH");

  await click('[data-testid="top-result"]', card);
  const path = await waitFor(async () => {
    const now = await s.exec("return location.pathname");
    return now.startsWith("/item/") ? now : null;
  }, { what: "the film's page", timeout: 20000 });
  assert.equal(path, `/item/${mediaIds.movie(7)}`);
});
