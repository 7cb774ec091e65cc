// A library of 10,000 films in the real program: how soon the first page of 60 shows against
// the server's answer time for it, the frames dropped over a scripted scroll of the grid, and
// the program's memory after the scroll against its memory on the first page.
import { readdirSync, readFileSync } from "node:fs";

import { launch, waitFor } from "../../tests/e2e/driver.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { mediaLibrary } from "../../tests/jellyfin/media-library.mjs";

const FILMS = Number(process.env.FILMS ?? 10000);
const FRAMES = Number(process.env.FRAMES ?? 1200);
const STEP = Number(process.env.STEP ?? 48);

/** Resident memory of the program and every process under it (the web view's), in bytes. */
function residentBytes(root) {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  const under = (pid) => {
    for (let p = pid; p !== undefined && p > 1; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  let total = 0;
  for (const pid of parents.keys()) {
    if (!under(pid)) continue;
    try {
      const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
      if (rss) total += Number(rss[1]) * 1024;
    } catch {
      // Gone meanwhile.
    }
  }
  return total;
}

const jellyfin = await startServer({ seed: mediaLibrary({ extraMovies: FILMS - 8 }) });
const s = await launch();
try {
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
  await s.cmd("POST", `/element/${movies}/click`, {});
  await waitFor(() => s.exec("return window.__first !== null"), { what: "the first page", timeout: 60000 });
  const shown = await s.exec("return window.__first - window.__pressed");
  // The server's own answer time: the page's request for the first page, asked again as it was.
  const asked = jellyfin.requests.find((r) => r.method === "GET" && r.path === "/Items" && r.query.get("startIndex") === "0");
  const t0 = performance.now();
  await (await fetch(jellyfin.url + asked.url, { headers: { Authorization: asked.headers.authorization } })).arrayBuffer();
  const answer = performance.now() - t0;
  await s.execAsync("await new Promise((resolve) => setTimeout(resolve, 1000));");
  const before = residentBytes(s.program);

  // A slow display may take minutes over the scroll; the driver's default waits 30 s.
  await s.cmd("POST", "/timeouts", { script: 600000 });
  const scroll = await s.execAsync(
    `const [frames, step] = arguments;
     const grid = [...document.querySelectorAll('[data-testid="item-grid"]')].find((g) => g.offsetParent !== null);
     const gaps = [];
     let last = await new Promise((resolve) => requestAnimationFrame(resolve));
     for (let i = 0; i < frames; i++) {
       grid.scrollTop += step;
       const now = await new Promise((resolve) => requestAnimationFrame(resolve));
       gaps.push(now - last);
       last = now;
     }
     gaps.sort((a, b) => a - b);
     const frame = gaps[Math.floor(gaps.length / 2)];
     // At 60 frames a second, a frame is dropped for each whole period a gap lasted beyond its own.
     const dropped = gaps.reduce((n, g) => n + Math.max(0, Math.round(g / (1000 / 60)) - 1), 0);
     return { frame, dropped, tiles: grid.querySelectorAll('[data-testid="tile"]').length, top: grid.scrollTop };`,
    [FRAMES, STEP],
  );
  if (!scroll.ok) throw new Error(scroll.value);
  await s.execAsync("await new Promise((resolve) => setTimeout(resolve, 1000));");
  const after = residentBytes(s.program);
  const pages = jellyfin.requests.filter((r) => r.method === "GET" && r.path === "/Items").length;

  const { frame, dropped, tiles } = scroll.value;
  console.log(`library of ${FILMS} films, first page: shown ${shown.toFixed(0)} ms after the press; the server answers that page in ${answer.toFixed(0)} ms`);
  console.log(`library scroll, ${FRAMES} frames of ${STEP} px: median frame ${frame.toFixed(1)} ms, ${dropped} frames dropped at 60 Hz (${((100 * dropped) / (FRAMES + dropped)).toFixed(1)} % of the frames due), ${pages} pages asked, ${tiles} tiles drawn at the end`);
  console.log(`library scroll, memory: ${(before / 2 ** 20).toFixed(0)} MiB on the first page, ${(after / 2 ** 20).toFixed(0)} MiB after the scroll (${(after / before).toFixed(2)}×)`);
} finally {
  await s.close();
  await jellyfin.stop();
}
