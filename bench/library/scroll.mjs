// A library of 10,000 films in the real program against a plain virtualised grid of the same
// films (their real poster addresses, the program's own tile size and columns) in the blank
// WebKitGTK shell, in alternating runs, both in a 1280×800 window and scrolled by the same
// script: the frame gaps over the scroll (median and the slow tail), how long the scroll takes,
// the web process's CPU over it, the tiles and DOM elements it keeps, the placeholders the page
// encodes on a canvas and the storage it writes meanwhile, and the PSS of the process tree
// before the scroll, after it and after a second scroll over the same items. For the program
// alone: how soon the first page of 60 shows against the server's answer time for it.
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, waitFor } from "../../tests/e2e/driver.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { mediaIds, mediaLibrary } from "../../tests/jellyfin/media-library.mjs";
import { blankShell, descendants, startShell, treePss } from "../shells.mjs";
import { alternate, compare, median } from "../stats.mjs";

const FILMS = Number(process.env.FILMS ?? 10000);
const FRAMES = Number(process.env.FRAMES ?? 1200);
const STEP = Number(process.env.STEP ?? 48);
const RUNS = Number(process.env.RUNS ?? 3);
const WINDOW = { width: 1280, height: 800 };

const seed = mediaLibrary({ extraMovies: FILMS - 8 });
const jellyfin = await startServer({ seed });
const films = seed.items
  .filter((i) => i.ParentId === mediaIds.movies && i.Type === "Movie")
  .sort((a, b) => a.Name.localeCompare(b.Name))
  .map((i) => ({ id: i.Id, name: i.Name, year: i.ProductionYear ?? null, tag: i.ImageTags?.Primary ?? null }));

const HZ = 100; // the kernel's clock ticks in /proc/PID/stat
/** The web processes below `root`. */
function webProcesses(root) {
  return descendants(root).filter((pid) => {
    try {
      return readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
}

/** CPU seconds used so far by the web processes below `root`. */
function webCpu(root) {
  let ticks = 0;
  for (const pid of webProcesses(root)) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      ticks += Number(f[11]) + Number(f[12]);
    } catch {
      // Gone meanwhile.
    }
  }
  return ticks / HZ;
}

// Counts, from now on, the canvases the page encodes, the object addresses it makes and the
// texts it writes to its storage.
const COUNT = `
  if (!window.__bench) {
    const c = (window.__bench = { toBlob: 0, objectUrls: 0, writes: 0, written: 0 });
    const toBlob = HTMLCanvasElement.prototype.toBlob;
    HTMLCanvasElement.prototype.toBlob = function (...a) { c.toBlob++; return toBlob.apply(this, a); };
    const objectUrl = URL.createObjectURL;
    URL.createObjectURL = function (o) { c.objectUrls++; return objectUrl.call(URL, o); };
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = function (k, v) { c.writes++; c.written += String(v).length; return setItem.call(this, k, v); };
  }`;
const RESET = "for (const k of Object.keys(window.__bench)) window.__bench[k] = 0;";

// Scrolls the grid `frames` frames of `step` px, one step a frame, noting the gaps between
// frames. A slow page takes longer over it than the driver's connection waits for one answer,
// so the scroll runs on by itself and is asked for its end.
const SCROLL = `const [selector, frames, step] = arguments;
  window.__scroll = null;
  (async () => {
    const grid = [...document.querySelectorAll(selector)].find((g) => g.offsetParent !== null || g.id === "grid");
    const gaps = [];
    let last = await new Promise((resolve) => requestAnimationFrame(resolve));
    const start = last;
    for (let i = 0; i < frames; i++) {
      grid.scrollTop += step;
      const now = await new Promise((resolve) => requestAnimationFrame(resolve));
      gaps.push(now - last);
      last = now;
    }
    window.__scroll = { gaps, took: last - start, top: grid.scrollTop };
  })();`;
// The web process's software rasteriser (Mesa's llvmpipe) crashes now and then under this load;
// the page and the driver's session go with it, so the run is noted and made again.
class WebProcessCrash extends Error {}
const MAX_CRASHES = 3;
let crashes = 0;

const alive = (pid) => {
  try {
    return !readFileSync(`/proc/${pid}/stat`, "utf8").includes(") Z ");
  } catch {
    return false;
  }
};

async function scroll(s, root, selector) {
  const web = webProcesses(root);
  await s.exec(SCROLL, [selector, FRAMES, STEP]);
  const end = Date.now() + 3_600_000;
  while (Date.now() < end) {
    if (!web.some(alive)) throw new WebProcessCrash("the web process crashed during the scroll");
    // A driver whose page went away may never answer.
    const done = await Promise.race([s.exec("return window.__scroll").catch(() => null), new Promise((resolve) => setTimeout(resolve, 30_000, null))]);
    if (done) return done;
    await new Promise((resolve) => setTimeout(resolve, 2000));
  }
  throw new Error("timed out waiting for the scroll");
}

/** Runs `run` again when its web process crashed, up to MAX_CRASHES crashes in all. */
async function surviving(run) {
  for (;;) {
    try {
      return await run();
    } catch (error) {
      if (!(error instanceof WebProcessCrash) || ++crashes > MAX_CRASHES) throw error;
      console.log(`  (a run's web process crashed during the scroll, ${crashes} so far; that run is made again)`);
    }
  }
}

const pause = (s, ms) => s.execAsync(`await new Promise((resolve) => setTimeout(resolve, ${ms}));`);

const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

/**
 * Two scrolls over the same items from the top, in a page whose grid `selector` finds, with the
 * tree's PSS before, between and after them; `tiles` counts the tiles the page keeps.
 */
async function measure(s, root, selector, tiles) {
  await s.exec(RESET);
  await pause(s, 1000);
  const before = treePss(root).mib;
  const cpu0 = webCpu(root);
  const first = await scroll(s, root, selector);
  const cpu = webCpu(root) - cpu0;
  const counts = await s.exec(`return { ...window.__bench, tiles: ${tiles}, elements: document.getElementsByTagName("*").length }`);
  await pause(s, 1000);
  const after = treePss(root).mib;
  await s.exec(`[...document.querySelectorAll(arguments[0])].find((g) => g.offsetParent !== null || g.id === "grid").scrollTop = 0`, [selector]);
  await pause(s, 1000);
  const second = await scroll(s, root, selector);
  await pause(s, 1000);
  const again = treePss(root).mib;
  const gaps = [...first.gaps].sort((a, b) => a - b);
  return {
    frame: median(gaps),
    p90: quantile(gaps, 0.9),
    p95: quantile(gaps, 0.95),
    p99: quantile(gaps, 0.99),
    // At 60 frames a second, a frame is dropped for each whole period a gap lasted beyond its own.
    dropped: gaps.reduce((n, g) => n + Math.max(0, Math.round(g / (1000 / 60)) - 1), 0),
    took: first.took / 1000,
    cpu: (100 * cpu) / (first.took / 1000),
    secondFrame: median(second.gaps),
    before,
    after,
    again,
    ...counts,
  };
}

// The program: signed in, its Movies library open on the first page, then scrolled.
let geometry = null;
const firstPages = [];
async function program() {
  const s = await launch();
  try {
    await s.setRect(WINDOW);
    await s.exec(COUNT);
    const find = async (script, args, what) => Object.values(await waitFor(() => s.exec(script, args), { what, timeout: 60000 }))[0];
    const bySelector = (selector) =>
      find("return [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent !== null) ?? null", [selector], selector);
    const byLabel = (label) =>
      find(`return [...document.querySelectorAll('[role="button"], [role="tab"]')].find((e) => e.offsetParent !== null && (e.getAttribute("aria-label") ?? e.textContent) === arguments[0]) ?? null`, [label], label);
    const click = async (found) => s.cmd("POST", `/element/${await found}/click`, {});

    await s.cmd("POST", `/element/${await bySelector('input[aria-label="Server address"]')}/value`, { text: jellyfin.url });
    await click(byLabel("Continue"));
    await s.cmd("POST", `/element/${await bySelector('input[aria-label="Username"]')}/value`, { text: "anna" });
    await s.cmd("POST", `/element/${await bySelector('input[aria-label="Password"]')}/value`, { text: "hunter2" });
    await click(byLabel("Sign in"));
    await click(byLabel("Library"));
    const movies = await byLabel("Movies");

    // From the press to the first tile on screen, as the page's clock sees it.
    await s.exec(`window.__first = null;
      const look = () => {
        const tiles = document.querySelectorAll('[data-testid="item-grid"] [data-testid="tile"]');
        if ([...tiles].some((t) => t.offsetParent !== null && t.getAttribute("aria-label").startsWith("Arrival at Dawn"))) window.__first = performance.now();
        else requestAnimationFrame(look);
      };
      window.__pressed = performance.now(); requestAnimationFrame(look);`);
    const asked = jellyfin.requests.length;
    await s.cmd("POST", `/element/${movies}/click`, {});
    await waitFor(() => s.exec("return window.__first !== null"), { what: "the first page", timeout: 60000 });
    const shown = await s.exec("return window.__first - window.__pressed");
    // The server's own answer time: the page's request for the first page, asked again as it was.
    const request = jellyfin.requests.slice(asked).find((r) => r.method === "GET" && r.path === "/Items" && r.query.get("startIndex") === "0");
    const t0 = performance.now();
    await (await fetch(jellyfin.url + request.url, { headers: { Authorization: request.headers.authorization } })).arrayBuffer();
    firstPages.push({ shown, answer: performance.now() - t0 });

    // The tiles' size and places, for the baseline's grid.
    // Read by the tiles' centres and their usual size: the tile under the pointer is drawn a
    // little larger about its centre, which once put it in a row of its own and gave the
    // baseline rows of no height.
    geometry ??= await s.exec(`const grid = [...document.querySelectorAll('[data-testid="item-grid"]')].find((g) => g.offsetParent !== null);
      const tiles = [...grid.querySelectorAll('[data-testid="tile"]')].map((t) => t.getBoundingClientRect());
      const g = grid.getBoundingClientRect();
      const middle = (values) => values.sort((a, b) => a - b)[Math.floor(values.length / 2)];
      const width = middle(tiles.map((t) => t.width)), height = middle(tiles.map((t) => t.height));
      const cx = (t) => t.left + t.width / 2, cy = (t) => t.top + t.height / 2;
      const columns = tiles.filter((t) => Math.abs(cy(t) - cy(tiles[0])) < 1).length;
      return { columns, width, left: cx(tiles[0]) - width / 2 - g.left, top: cy(tiles[0]) - height / 2 - g.top,
               pitch: cx(tiles[1]) - cx(tiles[0]), rowPitch: cy(tiles[columns]) - cy(tiles[0]),
               viewport: [innerWidth, innerHeight] };`);
    const pages0 = jellyfin.requests.filter((r) => r.method === "GET" && r.path === "/Items").length;
    const figures = await measure(s, s.program, '[data-testid="item-grid"]',
      `[...document.querySelectorAll('[data-testid="item-grid"]')].find((g) => g.offsetParent !== null).querySelectorAll('[data-testid="tile"]').length`);
    figures.pages = jellyfin.requests.filter((r) => r.method === "GET" && r.path === "/Items").length - pages0;
    return figures;
  } finally {
    await s.close();
  }
}

// The baseline: the same films as absolutely placed tiles (poster, title, year), only the rows
// in view and one either side in the document.
function baselinePage(dir) {
  const g = geometry;
  const height = Math.round(g.width * 1.5);
  const poster = (f) =>
    f.tag === null ? "" : `${jellyfin.url}/Items/${f.id}/Images/Primary?fillWidth=${Math.round(g.width)}&fillHeight=${height}&quality=96&tag=${f.tag}`;
  const data = films.map((f) => [poster(f), f.name, f.year === null ? "" : String(f.year)]);
  writeFileSync(
    join(dir, "index.html"),
    `<!doctype html><meta charset="utf-8"><title>Grid</title>
<style>html,body{margin:0;height:100%;background:#111;color:#eee;font:14px sans-serif}
#grid{position:absolute;inset:0;overflow-y:auto}#content{position:relative}
.t{position:absolute;width:${g.width}px}.t img{display:block;width:100%;height:${height}px;border-radius:8px;object-fit:cover;background:#222}
.n,.y{white-space:nowrap;overflow:hidden;text-overflow:ellipsis;margin-top:6px}.y{margin-top:2px;color:#999;font-size:12px}</style>
<div id="grid"><div id="content"></div></div>
<script>
const films = ${JSON.stringify(data)};
const G = ${JSON.stringify(g)};
const grid = document.getElementById("grid"), content = document.getElementById("content");
const rows = Math.ceil(films.length / G.columns);
content.style.height = G.top * 2 + rows * G.rowPitch + "px";
const shown = new Map();
function tile(i) {
  const [src, name, year] = films[i];
  const t = document.createElement("div");
  t.className = "t";
  t.style.left = G.left + (i % G.columns) * G.pitch + "px";
  t.style.top = G.top + Math.floor(i / G.columns) * G.rowPitch + "px";
  const img = document.createElement("img");
  img.decoding = "async";
  if (src) img.src = src;
  const n = document.createElement("div"); n.className = "n"; n.textContent = name;
  const y = document.createElement("div"); y.className = "y"; y.textContent = year;
  t.append(img, n, y);
  return t;
}
function draw() {
  const first = Math.max(0, Math.floor((grid.scrollTop - G.top) / G.rowPitch) - 1);
  const last = Math.min(rows - 1, Math.floor((grid.scrollTop + grid.clientHeight) / G.rowPitch) + 1);
  const want = new Set();
  for (let r = first; r <= last; r++) for (let c = 0; c < G.columns; c++) if (r * G.columns + c < films.length) want.add(r * G.columns + c);
  for (const [i, t] of shown) if (!want.has(i)) { t.remove(); shown.delete(i); }
  for (const i of want) if (!shown.has(i)) { const t = tile(i); shown.set(i, t); content.append(t); }
}
grid.addEventListener("scroll", draw, { passive: true });
draw();
</script>
`,
  );
}

async function baseline() {
  const dir = mkdtempSync(join(tmpdir(), "quillmar-bench-grid-"));
  try {
    baselinePage(dir);
    const s = await startShell(blankShell, [join(dir, "data"), `file://${dir}/index.html`]);
    try {
      await s.post("/window/rect", WINDOW);
      await waitFor(() => s.exec("return document.readyState === 'complete' && [...document.images].every((i) => i.complete)"), { what: "the grid" });
      await s.exec(COUNT);
      return await measure(s, s.pid, "#grid", `document.querySelectorAll(".t").length`);
    } finally {
      await s.close();
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

try {
  const [p, b] = await alternate(RUNS, () => surviving(program), () => surviving(baseline));
  const pick = (rs, k) => rs.map((r) => r[k]);
  const both = (what, k, unit, digits = 1) => compare(what, pick(p, k), "plain grid", pick(b, k), unit, digits);
  console.log(`library of ${FILMS} films, ${FRAMES} frames of ${STEP} px, window ${geometry.viewport.join("×")}, ${geometry.columns} columns of ${geometry.width.toFixed(0)} px`);
  const shown = firstPages.map((f) => f.shown);
  const answer = firstPages.map((f) => f.answer);
  console.log(`library first page: shown ${median(shown).toFixed(0)} ms after the press (min ${Math.min(...shown).toFixed(0)}, max ${Math.max(...shown).toFixed(0)}); the server answers that page in ${median(answer).toFixed(0)} ms`);
  both("library scroll, median frame", "frame", "ms");
  both("library scroll, p90 frame", "p90", "ms");
  both("library scroll, p95 frame", "p95", "ms");
  both("library scroll, p99 frame", "p99", "ms");
  both("library scroll, frames dropped at 60 Hz", "dropped", "frames", 0);
  both("library scroll, time of the scroll", "took", "s");
  both("library scroll, web process CPU during the scroll", "cpu", "% of a core", 0);
  both("library scroll, median frame of the second scroll", "secondFrame", "ms");
  both("library scroll, tiles kept at the end", "tiles", "tiles", 0);
  both("library scroll, DOM elements at the end", "elements", "elements", 0);
  both("library scroll, PSS before the scroll", "before", "MiB");
  both("library scroll, PSS after the scroll", "after", "MiB");
  both("library scroll, PSS after a second scroll", "again", "MiB");
  console.log(`  growth over the second scroll: program ${median(p.map((r) => r.again - r.after)).toFixed(1)} MiB, plain grid ${median(b.map((r) => r.again - r.after)).toFixed(1)} MiB`);
  console.log(`  during the scroll: program ${median(pick(p, "toBlob"))} canvas.toBlob calls, ${median(pick(p, "objectUrls"))} object URLs, ${median(pick(p, "writes"))} storage writes of ${(median(pick(p, "written")) / 2 ** 20).toFixed(2)} MiB, ${median(pick(p, "pages"))} pages asked; plain grid ${median(pick(b, "toBlob"))}, ${median(pick(b, "objectUrls"))}, ${median(pick(b, "writes"))}`);
} finally {
  await jellyfin.stop();
}
