// How the cost of the program's long lists grows with what they hold, each at a small size and a
// large one, in the real program against the Jellyfin test server:
//  - a search of "Reel" on a server of 1,000 and of 100,000 films, from the typing to the top
//    result, beside the server's own answer time for the searches the page sent;
//  - a playlist of 50 and of 5,000 songs opened (to its first row), put into its reorder mode
//    (to its handles) and its first song dragged two places down (from the drop to the move
//    reaching the server);
//  - the downloads screen with 10 and 1,000 finished records, from the press of its tab to its
//    first row, and from a scroll to its end to the last row in view;
//  - the now-playing queue of 20 and of 2,000 songs, from the full player's opening to its first
//    row, and from a scroll of the queue to its end to the last listed row in view;
// with the DOM elements and the PSS of the process tree once it has idled after each. Each line
// gives the growth of every figure beside the growth of the items; a figure that grows as fast
// as the items is a list that draws all it holds.
import { launch, waitFor } from "../../tests/e2e/driver.mjs";
import { findModules, signIn } from "../../tests/e2e/page_client.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { mediaIds, mediaLibrary } from "../../tests/jellyfin/media-library.mjs";
import { treePss } from "../shells.mjs";
import { median } from "../stats.mjs";

const sizes = (name, fallback) => (process.env[name] ?? fallback).split(",").map(Number);
const CASES = {
  search: sizes("SEARCH", "1000,100000"),
  playlist: sizes("PLAYLIST", "50,5000"),
  downloads: sizes("DOWNLOADS", "10,1000"),
  queue: sizes("QUEUE", "20,2000"),
};
const ONLY = process.env.ONLY?.split(",") ?? Object.keys(CASES);
const RUNS = Number(process.env.RUNS ?? 1);
const LONG = 300_000;
const hex = (prefix, n) => prefix + String(n).padStart(32 - prefix.length, "0");
const PLAYLIST = hex("4f", 1);

// The shown element that reads out as `label` (or any shown one of `selector`).
const FIND = `const shown = (e) => e.offsetParent !== null;
  return [...document.querySelectorAll(arguments[0])].find((e) => shown(e) && (arguments[1] === null || (e.getAttribute("aria-label") ?? e.textContent) === arguments[1])) ?? null;`;
const reference = (s, selector, label = null) => waitFor(() => s.exec(FIND, [selector, label]), { what: label ?? selector, timeout: LONG });
const element = async (s, selector, label = null) => Object.values(await reference(s, selector, label))[0];
const click = async (s, selector, label) => s.cmd("POST", `/element/${await element(s, selector, label)}/click`, {});

// Starts the page's clock: `window.__at[name]` is the page's time at the first frame that
// `test` (a function body of no arguments) holds true, counted from the press that follows.
const watch = (s, watches) =>
  s.exec(`window.__at = {}; window.__pressed = performance.now();
    const tests = Object.entries(arguments[0]).map(([name, body]) => [name, new Function(body)]);
    const look = () => {
      for (const [name, test] of tests) if (!(name in window.__at) && test()) window.__at[name] = performance.now() - window.__pressed;
      if (Object.keys(window.__at).length < tests.length) requestAnimationFrame(look);
    };
    requestAnimationFrame(look);`, [watches]);
const watched = async (s, names) =>
  waitFor(async () => {
    const at = await s.exec("return window.__at");
    return names.every((n) => n in at) ? at : null;
  }, { what: names.join(", "), timeout: LONG, interval: 200 });

const SHOWN = (selector, atLeast = 1) =>
  `return [...document.querySelectorAll(${JSON.stringify(selector)})].filter((e) => e.offsetParent !== null).length >= ${atLeast};`;

// The DOM it keeps and the tree's PSS once the page has been still for two seconds.
async function settled(s) {
  await s.execAsync("await new Promise((resolve) => setTimeout(resolve, 2000));");
  return { elements: await s.exec("return document.getElementsByTagName('*').length"), pss: treePss(s.program).mib };
}

async function session(seed, run) {
  const jellyfin = await startServer({ seed });
  const s = await launch();
  try {
    await s.setRect({ width: 1280, height: 800 });
    await signIn(s, jellyfin.url, "anna", "hunter2");
    return await run(s, jellyfin);
  } finally {
    await s.close();
    await jellyfin.stop();
  }
}

// ---- search --------------------------------------------------------------------------------------

async function search(films) {
  return session(mediaLibrary({ extraMovies: films }), async (s, jellyfin) => {
    await click(s, '[role="tab"]', "Search");
    const input = await element(s, 'input[aria-label="Search"]');
    const asked = jellyfin.requests.length;
    await watch(s, { usable: SHOWN('[data-testid="top-result"]') });
    await s.cmd("POST", `/element/${input}/value`, { text: "Reel" });
    const { usable } = await watched(s, ["usable"]);
    const figures = await settled(s);
    // The server's own time for what the page asked of it, asked again one after another.
    const searches = jellyfin.requests.slice(asked).filter((r) => r.method === "GET" && r.query.get("searchTerm") === "Reel");
    let server = 0;
    for (const r of searches) {
      const t0 = performance.now();
      await (await fetch(jellyfin.url + r.url, { headers: { Authorization: r.headers.authorization } })).arrayBuffer();
      server = Math.max(server, performance.now() - t0);
    }
    return { usable, server, ...figures };
  });
}

// ---- playlists -----------------------------------------------------------------------

function withPlaylist(songs) {
  const seed = mediaLibrary();
  const album = seed.items.find((i) => i.Id === mediaIds.album(1));
  const ids = [];
  for (let n = 1; n <= songs; n++) {
    const Id = hex("3f", n);
    ids.push(Id);
    seed.items.push({
      Id, Name: `Song ${String(n).padStart(5, "0")}`, Type: "Audio", MediaType: "Audio", AlbumId: album.Id, Album: album.Name, ParentId: mediaIds.music,
      AlbumArtist: album.AlbumArtist, AlbumArtists: album.AlbumArtists, ArtistItems: album.ArtistItems, Artists: album.Artists,
      IndexNumber: n, ParentIndexNumber: 1, RunTimeTicks: 180 * 10_000_000,
    });
  }
  seed.items.push({ Id: PLAYLIST, Name: "Long Evening", Type: "Playlist", MediaType: "Audio", ParentId: mediaIds.playlists, PlaylistEntries: ids });
  return seed;
}

const FIRST_ROW = SHOWN('[aria-label^="Song 00001"]');

// The page's own route to the playlist, as a link followed inside the page would take it.
async function openPlaylist(s) {
  await watch(s, { usable: FIRST_ROW });
  await s.exec("window.__client.router.push(arguments[0])", [`/item/${PLAYLIST}`]);
  return (await watched(s, ["usable"])).usable;
}

// A mouse drag of the element `origin` by `dy` points down, in small steps as a hand moves.
async function drag(s, origin, dy) {
  const steps = Array.from({ length: 8 }, (_, i) => ({ type: "pointerMove", duration: 30, origin, x: 0, y: Math.round(((i + 1) * dy) / 8) }));
  await s.cmd("POST", "/actions", {
    actions: [{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions: [
      { type: "pointerMove", duration: 0, origin, x: 0, y: 0 }, { type: "pointerDown", button: 0 }, ...steps, { type: "pointerUp", button: 0 },
    ] }],
  });
}

async function playlist(songs) {
  return session(withPlaylist(songs), async (s, jellyfin) => {
    await findModules(s, ["router"]);
    const opened = await openPlaylist(s);
    const shown = await settled(s);
    await watch(s, { reorder: SHOWN('[role="button"][aria-label^="Drag Song"]', 3) });
    await click(s, '[role="button"]', "Reorder");
    const { reorder } = await watched(s, ["reorder"]);
    const reordering = await settled(s);
    const handle = await reference(s, '[role="button"]', "Drag Song 00001");
    await s.exec("arguments[0].scrollIntoView({ block: 'start' })", [handle]);
    await s.execAsync("await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));");
    const moves = () => jellyfin.requests.filter((r) => r.method === "POST" && r.path.includes("/Move/"));
    await drag(s, handle, 64 * 2 + 8);
    // From the drop to the move reaching the server.
    const dropped = performance.now();
    await waitFor(() => moves().length > 0, { what: "the move on the server", timeout: LONG, interval: 20 });
    const moved = performance.now() - dropped;
    return { opened, reorder, moved, elements: shown.elements, reorderElements: reordering.elements, pss: reordering.pss };
  });
}

// ---- downloads ---------------------------------------------------------------------------------

async function downloadsScreen(count) {
  return session(mediaLibrary(), async (s) => {
    await findModules(s, ["useDownloadsStore", "useSessionStore"]);
    // Finished downloads as the store holds them after a long while of use, put in the store the
    // screen reads, as the download manager would have left them.
    await s.exec(`const [count] = arguments;
      const { serverId, userId } = window.__client.useSessionStore.getState().session;
      const now = Date.now();
      const records = {};
      for (let n = 1; n <= count; n++) {
        const itemId = "5f" + String(n).padStart(30, "0");
        const name = "Kept " + String(n).padStart(4, "0");
        records[itemId] = { schemaVersion: 2, itemId, serverId, userId, kind: "video",
          item: { Id: itemId, Name: name, Type: "Movie", ServerId: serverId, RunTimeTicks: 54e9, ProductionYear: 2000 + (n % 25) },
          group: { id: itemId, name, type: "Single" }, sort: 0, state: "completed", bytesTotal: 7e8, bytesDone: 7e8, speed: 0,
          progressAt: now, attempts: 0, retryAt: null, error: null, dir: "downloads/" + itemId, mediaFile: "media.mkv", mediaSourceId: itemId,
          method: "direct", quality: 0, images: {}, subtitles: [], hasLyrics: false, order: n, createdAt: now - n * 1000, completedAt: now - n * 1000 };
      }
      window.__client.useDownloadsStore.setState({ records });`, [count]);
    await watch(s, { usable: SHOWN('[data-testid="download-group"]') });
    await click(s, '[role="tab"]', "Downloads");
    const { usable } = await watched(s, ["usable"]);
    const figures = await settled(s);
    const end = await toTheEnd(s, '[data-testid="download-group"]');
    return { usable, end, ...figures };
  });
}

// From a scroll of the list of `rows` to its end to the last of them standing wholly in view,
// as the page's clock has it.
async function toTheEnd(s, rows) {
  await watch(s, { end: `const rows = document.querySelectorAll(${JSON.stringify(rows)});
    const view = window.__scroller?.getBoundingClientRect();
    const box = view && rows.length > 0 && rows[rows.length - 1].getBoundingClientRect();
    return !!box && box.height > 0 && box.top >= view.top && box.bottom <= view.bottom + 1;` });
  await s.exec(`const row = document.querySelector(arguments[0]);
    let scroller = row.parentElement;
    while (scroller && !["auto", "scroll"].includes(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
    window.__pressed = performance.now();
    window.__scroller = scroller;
    scroller.scrollTop = scroller.scrollHeight;`, [rows]);
  return (await watched(s, ["end"])).end;
}

// ---- the queue ---------------------------------------------------------------------------------

async function queue(songs) {
  const seed = withPlaylist(songs);
  const list = seed.items.filter((i) => i.Type === "Audio" && i.Id.startsWith("3f"));
  return session(seed, async (s) => {
    await findModules(s, ["audioSession", "audioState", "openFullPlayer"]);
    await s.execAsync("await window.__client.audioSession().play({ item: arguments[0][0], list: arguments[0], index: 0 }); return null", [list]);
    await waitFor(() => s.exec("return window.__client.audioState().queue.entries.length === arguments[0]", [songs]), { what: "the queue", timeout: LONG });
    await s.execAsync("await window.__client.audioSession().pause(); return null");
    await watch(s, { usable: SHOWN('[data-testid="queue-row"]') });
    await s.exec("window.__client.openFullPlayer()");
    const { usable } = await watched(s, ["usable"]);
    const figures = await settled(s);
    const end = await toTheEnd(s, '[data-testid="queue-row"]');
    return { usable, end, ...figures };
  });
}

// ---- the report --------------------------------------------------------------------------------

const RUNNERS = { search, playlist, downloads: downloadsScreen, queue };
const UNITS = { usable: "ms", end: "ms", server: "ms", opened: "ms", reorder: "ms", moved: "ms", elements: "", reorderElements: "", pss: "MiB" };
const NAMES = {
  search: ["films", { usable: "top result", server: "server's answer", elements: "DOM", pss: "PSS" }],
  playlist: ["songs", { opened: "opened", reorder: "reorder mode", moved: "drop to move sent", elements: "DOM", reorderElements: "DOM reordering", pss: "PSS" }],
  downloads: ["records", { usable: "first row", end: "scroll to the last row", elements: "DOM", pss: "PSS" }],
  queue: ["songs", { usable: "first row", end: "scroll to the last row", elements: "DOM", pss: "PSS" }],
};

for (const name of ONLY) {
  const [noun, figures] = NAMES[name];
  const rows = [];
  for (const size of CASES[name]) {
    const runs = [];
    for (let i = 0; i < RUNS; i++) runs.push(await RUNNERS[name](size));
    const row = { size };
    for (const k of Object.keys(figures)) row[k] = median(runs.map((r) => r[k]));
    rows.push(row);
    console.log(`${name} with ${size} ${noun}: ` + Object.entries(figures).map(([k, what]) => `${what} ${row[k].toFixed(0)}${UNITS[k] ? " " + UNITS[k] : ""}`).join(", "));
  }
  const [first, last] = [rows[0], rows.at(-1)];
  console.log(
    `${name} growth from ${first.size} to ${last.size} ${noun} (items ×${last.size / first.size}): ` +
      Object.entries(figures).map(([k, what]) => `${what} ×${(last[k] / first[k]).toFixed(2)}`).join(", "),
  );
}
