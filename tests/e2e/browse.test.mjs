// The home screen and the library browser in the real program's web view, signed in to the
// Jellyfin test server holding a household's library.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";

import { launch, waitFor } from "./driver.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { liveTvOnly, mediaIds, mediaLibrary, playlistsAndBoxSetsOnly } from "../jellyfin/media-library.mjs";

const ids = mediaIds;
let s;
let jellyfin;

before(async () => {
  jellyfin = await startServer({ serverName: "Living room", seed: mediaLibrary({ extraMovies: 70 }) });
  s = await launch();
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
});

const gets = (path) => jellyfin.requests.filter((r) => r.method === "GET" && r.path.toLowerCase() === path.toLowerCase());

// Page-side helpers: what is on show, read out as the user's assistive tools hear it.
const PAGE = `
  const shown = (e) => e.offsetParent !== null;
  window.__qm = {
    headings: (level) => [...document.querySelectorAll('[role="heading"][aria-level="' + level + '"]')].filter(shown).map((h) => h.textContent),
    rowTiles: (title) => {
      const row = [...document.querySelectorAll('[data-testid="item-row"]')].find((r) =>
        [...r.querySelectorAll('[role="heading"]')].some((h) => h.textContent === title));
      return row ? [...row.querySelectorAll('[data-testid="tile"]')].map((t) => t.getAttribute("aria-label")) : null;
    },
    button: (label) => [...document.querySelectorAll('[role="button"], [role="radio"], [role="checkbox"], [role="tab"]')]
      .find((b) => shown(b) && (b.getAttribute("aria-label") ?? b.textContent) === label) ?? null,
    text: (text) => [...document.querySelectorAll("div, h1, h2")].some((e) => shown(e) && e.textContent === text),
  };`;

async function until(script, what, args = []) {
  return waitFor(async () => {
    await s.exec(`if (!window.__qm) { ${PAGE} }`);
    return s.exec(script, args);
  }, { what, timeout: 20000 });
}
async function click(label) {
  // A sheet over a list that reloads may draw its buttons anew between the look and the click,
  // and a sheet still sliding in or out takes no click yet (on a busy machine for a while): the
  // button is then found and clicked again, until it takes the click or the wait is over.
  const end = Date.now() + 20000;
  for (;;) {
    const element = await until("return window.__qm.button(arguments[0])", `the button "${label}"`, [label]);
    try {
      await s.cmd("POST", `/element/${Object.values(element)[0]}/click`, {});
      return;
    } catch (error) {
      const passing = /stale element reference|element not interactable|element click intercepted/.test(String(error?.message));
      if (!passing || Date.now() > end) throw error;
      await sleep(100);
    }
  }
}
async function element(selector) {
  const found = await until(`return [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent !== null) ?? null`, selector, [selector]);
  return Object.values(found)[0];
}
const type = async (selector, text) => s.cmd("POST", `/element/${await element(selector)}/value`, { text });
const headings = (level) => s.exec(`${PAGE} return window.__qm.headings(${level})`);

// How many of the server's images are loaded and faded in.
const PAINTED = `[...document.querySelectorAll('img[src*="/Items/"]')].filter((i) => i.offsetParent !== null && i.complete && i.naturalWidth > 0 && getComputedStyle(i).opacity === "1").length`;

async function shot(name) {
  await s.execAsync("await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300)));");
  const file = await s.screenshot(name);
  if (file) console.log(`screenshot: ${file}`);
}

// A two-finger swipe down on a touchpad: wheel steps upwards while the page is at its top.
const PULL = `const home = [...document.querySelectorAll('[data-testid="home"]')].find((e) => e.offsetParent !== null);
  for (let i = 0; i < 4; i++) home.dispatchEvent(new WheelEvent("wheel", { deltaY: -60, bubbles: true }));`;

function lastItemsQuery() {
  const all = gets("/Items");
  const q = all[all.length - 1].query;
  return { sortBy: q.list("sortBy"), sortOrder: q.list("sortOrder"), filters: q.list("filters"), genres: q.list("genres"), years: q.list("years"), startIndex: q.get("startIndex"), limit: q.get("limit"), parentId: q.get("parentId") };
}

test("signs in and shows the home rows with their items and images", async () => {
  await type('input[aria-label="Server address"]', jellyfin.url);
  await click("Continue");
  await type('input[aria-label="Username"]', "anna");
  await type('input[aria-label="Password"]', "hunter2");
  await click("Sign in");
  await until(`return window.__qm.headings(2).includes("Recently added in Music")`, "the home rows");
  assert.deepEqual(await headings(2), [
    "Continue watching", "Next up", "Continue listening",
    "Recently added in Movies", "Recently added in Shows", "Recently added in Music",
  ]);
  assert.deepEqual(await s.exec(`return window.__qm.rowTiles("Next up")`), ["Northern Lights, S1 · E3 · Thaw", "Harbour Watch, S1 · E2 · High Water"]);
  assert.deepEqual(await s.exec(`return window.__qm.rowTiles("Continue watching")`), [
    "Copper Sky, 2021, 1 h 31 min left", "Northern Lights, S1 · E2 · The Long Night, 33 min left",
  ]);
  // The web view drew the server's artwork.
  await until(`return ${PAINTED} >= 10`, "the row images");
  assert.ok(gets(`/Items/${ids.album(2)}/Images/Primary`).length >= 1);
  await shot("home-rows");
});

test("a pull at the top marks every row stale and shows what the server now says", async () => {
  const views = gets("/UserViews").length;
  const token = gets("/UserViews").at(-1).auth.Token;
  const done = await fetch(`${jellyfin.url}/UserPlayedItems/${ids.movie(3)}`, { method: "POST", headers: { Authorization: `MediaBrowser Token="${token}"` } });
  assert.equal(done.status, 200);
  await s.exec(PULL);
  await until(`return window.__qm.rowTiles("Continue watching")?.length === 1`, "the refreshed row");
  assert.equal(gets("/UserViews").length, views + 1);
});

test("the library browser asks for each sort and filter, pages on and clears", async () => {
  await click("Library");
  await until(`return !!window.__qm.button("Movies")`, "the libraries");
  await shot("libraries");
  await click("Movies");
  await until(`return !!window.__qm.button("Arrival at Dawn, 2016, played") && ${PAINTED} >= 14`, "the first page and its posters");
  const base = { parentId: ids.movies, filters: [], genres: [], years: [], startIndex: "0", limit: "60" };
  assert.deepEqual(lastItemsQuery(), { ...base, sortBy: ["SortName"], sortOrder: ["Ascending"] });
  await shot("library-movies");

  let count = gets("/Items").length;
  await s.exec(`const grid = [...document.querySelectorAll('[data-testid="item-grid"]')].find((g) => g.offsetParent !== null);
    grid.scrollTop = grid.scrollHeight;`);
  await waitFor(() => gets("/Items").length > count, { what: "the second page" });
  assert.deepEqual(lastItemsQuery(), { ...base, sortBy: ["SortName"], sortOrder: ["Ascending"], startIndex: "60" });

  count = gets("/Items").length;
  await click("Sort by Name, ascending");
  await click("Random");
  await waitFor(() => gets("/Items").length > count, { what: "the random sort" });
  assert.deepEqual(lastItemsQuery(), { ...base, sortBy: ["Random", "SortName"], sortOrder: ["Ascending"] });

  count = gets("/Items").length;
  await click("Genre");
  await click("Drama");
  await waitFor(() => gets("/Items").length > count, { what: "the genre" });
  await shot("library-genres-sheet");
  await click("Done");
  count = gets("/Items").length;
  await click("Year");
  await click("2021");
  await waitFor(() => gets("/Items").length > count, { what: "the year" });
  await click("Done");
  assert.deepEqual(lastItemsQuery(), { ...base, sortBy: ["Random", "SortName"], sortOrder: ["Ascending"], genres: ["Drama"], years: ["2021"] });
  await until(`return !!window.__qm.button("Glass Orchard, 2021")`, "the filtered grid");
  await shot("library-filtered");

  await click("Clear filters");
  await until(`return !!window.__qm.button("Sort by Name, ascending") && !window.__qm.button("Clear filters")`, "the cleared filters");
  assert.equal(await s.exec(`return localStorage.getItem("quillmar:library.filters")`), "{}");
});

test("a server with only playlists and collections shows no rows; with only live TV, \"No libraries yet\"", async () => {
  const token = gets("/UserViews").at(-1).auth.Token;
  const keep = { tokens: [{ User: "anna", Token: token }] };
  jellyfin.seed({ ...playlistsAndBoxSetsOnly(), ...keep });
  await click("Home");
  await until(`return window.__qm.headings(1).includes("Home")`, "the home screen");
  // The rows come back from the cache at once; a pull asks the server again.
  const views = gets("/UserViews").length;
  await s.exec(PULL);
  await until(`return window.__qm.headings(2).length === 0`, "the rows to go");
  assert.equal(gets("/UserViews").length, views + 1);
  assert.equal(await s.exec(`${PAGE} return window.__qm.text("No libraries yet")`), false);

  jellyfin.seed({ ...liveTvOnly(), ...keep });
  // A pull while the last one still spins is dropped, as the spinner says; the user pulls again.
  const before = gets("/UserViews").length;
  await waitFor(async () => {
    await s.exec(PULL);
    await sleep(500);
    return gets("/UserViews").length > before;
  }, { what: "the second pull to reach the server" });
  await until(`return window.__qm.text("No libraries yet") && window.__qm.text("Add a library on the server, then pull to refresh.")`, "the empty state");
  await shot("home-live-tv-only");
});
