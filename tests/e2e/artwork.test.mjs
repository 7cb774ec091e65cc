// Item artwork as the window shows it, signed in to the Jellyfin test server: the mini player of a
// song that plays and the row of a download in progress draw the server's picture. The pixels are
// read from the display, not from WebDriver's element screenshots: those are painted anew for the
// driver and can show the picture while the window still shows an empty box, and the other way
// round.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";

import { launch, waitFor } from "./driver.mjs";
import { findModules, onScreen, signIn } from "./page_client.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { mediaIds, mediaLibrary } from "../jellyfin/media-library.mjs";

let s;
let jellyfin;

before(async () => {
  jellyfin = await startServer({ serverName: "Living room", seed: mediaLibrary() });
  s = await launch();
  await signIn(s, jellyfin.url, "anna", "hunter2");
  await findModules(s, ["audioSession", "downloads"]);
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
});

// The served picture is a test pattern of pure colour bars; neither its blur-hash placeholder (a
// soft blend of them) nor an empty tile holds more than one of these colours.
const BARS = [[255, 0, 0], [0, 255, 0], [255, 255, 0], [0, 0, 255], [255, 0, 255], [0, 255, 255]];
const barsIn = ({ width, height, data }) => {
  const seen = new Set();
  for (let i = 0; i < width * height; i++) {
    BARS.forEach((bar, k) => {
      if (bar.every((v, c) => Math.abs(v - data[i * 3 + c]) < 60)) seen.add(k);
    });
  }
  return seen.size;
};

// A binary PPM (P6, 8 bits a sample) as { width, height, data }.
function readPpm(buf) {
  const header = buf.subarray(0, 64).toString("latin1").match(/^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/);
  assert.ok(header && header[3] === "255", "an 8-bit PPM");
  return { width: Number(header[1]), height: Number(header[2]), data: buf.subarray(header[0].length) };
}

function windowOrigin() {
  const id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n")[0];
  const geo = execFileSync("xdotool", ["getwindowgeometry", "--shell", id]).toString();
  return ["X", "Y"].map((k) => Number(geo.match(new RegExp(`^${k}=(-?\\d+)$`, "m"))[1]));
}

// The picture's box in the page, once the element has its picture, with its inner part (clear of
// the rounded corners and hairline) in display pixels.
async function loadedBox(selector) {
  const box = await waitFor(
    () => s.exec(`const img = [...document.querySelectorAll(arguments[0])].find((i) => i.offsetParent !== null && i.complete && i.naturalWidth > 0);
      if (!img) return null;
      const r = img.getBoundingClientRect();
      return { x: r.x, y: r.y, width: r.width, height: r.height, ratio: devicePixelRatio };`, [selector]),
    { what: `the picture of ${selector} to load`, timeout: 30000 },
  );
  const [ox, oy] = windowOrigin();
  const margin = Math.min(box.width, box.height) * 0.2;
  const px = (v) => Math.round(v * box.ratio);
  return { x: ox + px(box.x + margin), y: oy + px(box.y + margin), width: px(box.width - 2 * margin), height: px(box.height - 2 * margin) };
}

// Waits, with a bound, until the window shows the picture in that box.
async function windowShowsPicture(selector, name) {
  const box = await loadedBox(selector);
  const crop = `${box.width}x${box.height}+${box.x}+${box.y}`;
  let bars = 0;
  try {
    await waitFor(() => (bars = barsIn(readPpm(execFileSync("import", ["-window", "root", "-crop", crop, "-depth", "8", "ppm:-"])))) >= 4, { what: `${name}: the window to show the picture`, timeout: 15000 });
  } finally {
    const dir = process.env.QUILLMAR_E2E_SCREENSHOTS;
    if (dir) execFileSync("import", ["-window", "root", join(dir, `artwork-${name}.png`)]);
  }
  assert.ok(bars >= 4, `${name}: ${bars} of the picture's colours in the window`);
}

const cases = [
  {
    name: "mini-player",
    selector: '[data-testid="mini-player"] img',
    show: () => s.execAsync(`await window.__client.audioSession().play({ item: { Id: arguments[0], Type: "MusicAlbum", Name: "Night Ferry" }, index: 0 }); return null`, [mediaIds.album(2)]),
    done: () => s.execAsync(`await window.__client.audioSession().stop(); return null`),
  },
  {
    name: "downloading-row",
    selector: 'img[src*="/Items/"]',
    show: async () => {
      // Slow enough to stay in progress for the whole look.
      jellyfin.knobs.set("/Videos/*", { rate: 4_000 });
      await s.execAsync(`await window.__client.downloads.download(arguments[0]); return null`, [{ Id: mediaIds.movie(3), Name: "Copper Sky", Type: "Movie" }]);
      const tab = await waitFor(() => s.exec(`return [...document.querySelectorAll("*")].filter((e) => e.offsetParent !== null && e.textContent === "Downloads").at(-1) ?? null`), { what: "the Downloads tab" });
      await s.cmd("POST", `/element/${Object.values(tab)[0]}/click`, {});
      await onScreen(s, "Downloads");
    },
    done: async () => {
      await s.exec(`window.__client.downloads.cancel(arguments[0]);`, [mediaIds.movie(3)]);
      jellyfin.knobs.clear();
    },
  },
];

test("the mini player and a downloading row show the server's picture in the window", async () => {
  for (const c of cases) {
    await c.show();
    try {
      await windowShowsPicture(c.selector, c.name);
    } finally {
      await c.done();
    }
  }
});
