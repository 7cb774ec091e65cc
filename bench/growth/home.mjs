// How the home's cost grows with the libraries it shows: for a server of 1, 10 and 100 film
// libraries of five films each, the time from the press of "Sign in" to the first tile of the
// home (usable) and to every library's row holding its tiles (whole), the DOM it keeps and the
// PSS of the process tree once it has idled; against the growth of the rows shown.
import { launch, waitFor } from "../../tests/e2e/driver.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { mediaLibrary } from "../../tests/jellyfin/media-library.mjs";
import { treePss } from "../shells.mjs";

const COUNTS = (process.env.LIBRARIES ?? "1,10,100").split(",").map(Number);
const PER_LIBRARY = 5;
const hex = (prefix, n) => prefix + String(n).padStart(32 - prefix.length, "0");

function seedOf(libraries) {
  const lib = (n) => ({ Id: hex("f9", n), Name: `Shelf ${String(n).padStart(3, "0")}`, CollectionType: "movies" });
  const films = [];
  for (let n = 1; n <= libraries; n++) {
    for (let k = 1; k <= PER_LIBRARY; k++) {
      films.push({
        Id: hex("19", n * 100 + k),
        Name: `Film ${n}.${k}`,
        Type: "Movie",
        ParentId: lib(n).Id,
        ProductionYear: 1990 + k,
        RunTimeTicks: 90 * 60 * 10_000_000,
        ImageTags: { Primary: `p-${n}-${k}` },
        PrimaryImageAspectRatio: 2 / 3,
      });
    }
  }
  return { users: mediaLibrary().users, libraries: Array.from({ length: libraries }, (_, i) => lib(i + 1)), items: films };
}

async function once(libraries) {
  const jellyfin = await startServer({ seed: seedOf(libraries) });
  const s = await launch();
  try {
    const find = async (script, args, what) => Object.values(await waitFor(() => s.exec(script, args), { what, timeout: 120000 }))[0];
    const bySelector = (selector) =>
      find("return [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent !== null) ?? null", [selector], selector);
    const byLabel = (label) =>
      find(`return [...document.querySelectorAll('[role="button"]')].find((e) => e.offsetParent !== null && (e.getAttribute("aria-label") ?? e.textContent) === arguments[0]) ?? null`, [label], label);
    await s.cmd("POST", `/element/${await bySelector('input[aria-label="Server address"]')}/value`, { text: jellyfin.url });
    await s.cmd("POST", `/element/${await byLabel("Continue")}/click`, {});
    await s.cmd("POST", `/element/${await bySelector('input[aria-label="Username"]')}/value`, { text: "anna" });
    await s.cmd("POST", `/element/${await bySelector('input[aria-label="Password"]')}/value`, { text: "hunter2" });
    const signIn = await byLabel("Sign in");
    // The page's clock: the first home tile, then every library's row with its tiles.
    await s.exec(`window.__usable = null; window.__whole = null;
      const look = () => {
        const home = [...document.querySelectorAll('[data-testid="home"]')].find((h) => h.offsetParent !== null);
        const rows = home ? [...home.querySelectorAll('[data-testid="item-row"]')].filter((r) => r.querySelector('[data-testid="tile"]')) : [];
        if (window.__usable === null && rows.length > 0) window.__usable = performance.now();
        if (rows.length >= arguments[0]) window.__whole = performance.now();
        else requestAnimationFrame(look);
      };
      window.__pressed = performance.now(); requestAnimationFrame(look);`, [libraries]);
    await s.cmd("POST", `/element/${signIn}/click`, {});
    await waitFor(() => s.exec("return window.__whole !== null"), { what: `${libraries} rows`, timeout: 300000, interval: 250 });
    const times = await s.exec("return { usable: window.__usable - window.__pressed, whole: window.__whole - window.__pressed, elements: document.getElementsByTagName('*').length }");
    await s.execAsync("await new Promise((resolve) => setTimeout(resolve, 2000));");
    return { libraries, ...times, pss: treePss(s.program).mib, asked: jellyfin.requests.length };
  } finally {
    await s.close();
    await jellyfin.stop();
  }
}

const rows = [];
for (const n of COUNTS) rows.push(await once(n));
const first = rows[0];
for (const r of rows) {
  console.log(
    `home with ${r.libraries} libraries: usable ${r.usable.toFixed(0)} ms, whole ${r.whole.toFixed(0)} ms after the press, ` +
      `${r.elements} DOM elements, PSS ${r.pss.toFixed(0)} MiB, ${r.asked} requests`,
  );
}
const last = rows.at(-1);
const grows = (what, a, b) => `${what} ×${(b / a).toFixed(2)}`;
console.log(
  `home growth from ${first.libraries} to ${last.libraries} libraries (rows ×${last.libraries / first.libraries}): ` +
    [grows("usable", first.usable, last.usable), grows("whole", first.whole, last.whole), grows("DOM", first.elements, last.elements), grows("PSS", first.pss, last.pss)].join(", "),
);
