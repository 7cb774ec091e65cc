// The application menu in the real program: its own items reach the page on the menu channel,
// chosen through the menu the window's menu button opens; reload and help act natively.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, menusShown, waitFor } from "./driver.mjs";

// The desktop's handler for web addresses is a recorder of this test, so that the help item
// opens nothing outside this machine.
const desk = mkdtempSync(join(tmpdir(), "quillmar-e2e-open-"));
const opened = join(desk, "opened.txt");
const recorder = join(desk, "record-open");
writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
chmodSync(recorder, 0o755);
mkdirSync(join(desk, "data", "applications"), { recursive: true });
writeFileSync(
  join(desk, "data", "applications", "qm-e2e-open.desktop"),
  `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${recorder} %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n`,
);
mkdirSync(join(desk, "config"), { recursive: true });
writeFileSync(
  join(desk, "config", "mimeapps.list"),
  "[Default Applications]\nx-scheme-handler/https=qm-e2e-open.desktop\nx-scheme-handler/http=qm-e2e-open.desktop\n",
);
const deskEnv = {
  XDG_CONFIG_HOME: join(desk, "config"),
  XDG_DATA_DIRS: `${join(desk, "data")}:${process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share"}`,
};

let s, buttonAt;
before(async () => {
  s = await launch({ env: deskEnv });
  const origin = await s.execAsync(`return await window.__quillmarShell.invoke("window:inner_position", {});`);
  assert.equal(origin.ok, true, origin.value);
  const ratio = await s.exec("return devicePixelRatio");
  // Beside the three window buttons, whose group starts 18 points from the left and 22 from the top.
  buttonAt = [Math.round(origin.value.x / ratio) + 98, Math.round(origin.value.y / ratio) + 30];
});
after(async () => {
  await s?.close();
  rmSync(desk, { recursive: true, force: true });
});

function windowId() {
  return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n")[0];
}

// What the page's menu channel hears from now on; the page's own handler is set aside, so
// that nothing navigates.
const hear = () => s.exec(`window.__heardMenu = []; window.__quillmarDesktop.menu = (id) => window.__heardMenu.push(id);`);
const heardMenu = () => s.exec(`return window.__heardMenu;`);

// Opens the menu from the window's menu button and chooses the item at `item` (counted without
// separators) of the menu at `menu` with the keyboard. Keys reach a menu only once it is shown,
// and choosing closes every menu, so the next choice starts from none.
async function choose(menu, item) {
  execFileSync("xdotool", ["windowfocus", "--sync", windowId()]);
  execFileSync("xdotool", ["mousemove", String(buttonAt[0]), String(buttonAt[1]), "click", "1"]);
  await menusShown(1, "the menu");
  execFileSync("xdotool", ["key", ...Array(menu + 1).fill("Down"), "Right"]);
  await menusShown(2, `the submenu at ${menu}`);
  execFileSync("xdotool", ["key", ...Array(item).fill("Down"), "Return"]);
  await menusShown(0, "the menus to close");
}

// Where each own item sits: [menu, item]. The first menu is the program's, then Edit, View,
// Window and Help.
const places = {
  "check-updates": [0, 0],
  settings: [0, 1],
  search: [2, 0],
  home: [2, 1],
  library: [2, 2],
  music: [2, 3],
  back: [2, 4],
};

// The colours of the square of `size` pixels around (x, y) of a whole-screen picture, as
// [r, g, b] from 0 to 255.
function patch(png, [x, y], size) {
  const h = Math.floor(size / 2);
  const text = execFileSync("convert", [png, "-crop", `${size}x${size}+${x - h}+${y - h}`, "+repage", "-depth", "8", "txt:-"]).toString();
  return [...text.matchAll(/^\d+,\d+: \((\d+),(\d+),(\d+)/gm)].map((m) => m.slice(1, 4).map(Number));
}
const luma = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
const mean = (colours) => colours.reduce((a, c) => a.map((v, i) => v + c[i] / colours.length), [0, 0, 0]);

test("the menu button and its icon show on a light page and on a dark one, without the pointer over them", async () => {
  execFileSync("xdotool", ["windowfocus", "--sync", windowId()]);
  execFileSync("xdotool", ["mousemove", String(buttonAt[0] + 400), String(buttonAt[1] + 300)]);
  // The sign-in page is light; a dark page is stood in by a dark cover over the whole page.
  const dark = `const cover = document.createElement("div");
    cover.id = "qm-dark-cover";
    cover.style.cssText = "position: fixed; inset: 0; background: #0b0b0e; z-index: 2147483647";
    document.body.append(cover);
    await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));`;
  try {
    for (const [page, before] of [["light", null], ["dark", dark]]) {
      if (before) await s.execAsync(before);
      await new Promise((resolve) => setTimeout(resolve, 300));
      // The buttons are drawn by GTK over the web view: only a picture of the screen holds them.
      let png = await s.screenshot(`menu-button-${page}`);
      if (!png) execFileSync("import", ["-window", "root", (png = join(desk, `menu-button-${page}.png`))]);
      // Inside the disc of 16 pixels, around its icon.
      const button = patch(png, buttonAt, 10);
      const beside = mean(patch(png, [buttonAt[0] + 40, buttonAt[1]], 8));
      assert.ok(Math.abs(luma(mean(button)) - luma(beside)) >= 40,
        `${page} page: the button rgb(${mean(button).map(Math.round)}) beside the page rgb(${beside.map(Math.round)})`);
      const lumas = button.map(luma);
      assert.ok(Math.max(...lumas) - Math.min(...lumas) >= 60, `${page} page: the icon stands out of the button's disc`);
    }
  } finally {
    await s.exec(`document.getElementById("qm-dark-cover")?.remove();`);
  }
});

test("every own item chosen in the menu reaches the page on the menu channel, once", async () => {
  for (const [id, [menu, item]] of Object.entries(places)) {
    await hear();
    await choose(menu, item);
    await waitFor(async () => (await heardMenu()).length > 0, { what: `the menu event of ${id}`, timeout: 5000 });
    assert.deepEqual(await heardMenu(), [id], id);
  }
});

test("the own items' accelerators work without opening the menu", async () => {
  const id = windowId();
  const combos = { "ctrl+comma": "settings", "ctrl+f": "search", "ctrl+1": "home", "ctrl+2": "library", "ctrl+3": "music", "ctrl+bracketleft": "back" };
  await hear();
  execFileSync("xdotool", ["windowfocus", "--sync", id]);
  for (const [n, combo] of Object.keys(combos).entries()) {
    execFileSync("xdotool", ["key", "--clearmodifiers", combo]);
    await waitFor(async () => (await heardMenu()).length > n, { what: `the menu event of ${combo}`, timeout: 5000 });
  }
  assert.deepEqual(await heardMenu(), Object.values(combos));
});

test("Reload reloads the page natively, even without its bridge object", async () => {
  const reloaded = async (how) => {
    await hear();
    await s.exec(`window.__beforeReload = true; delete window.__quillmarShell; delete window.__quillmarDesktop.menu;`);
    await how();
    await waitFor(async () => (await s.exec("return window.__beforeReload === undefined && document.readyState === 'complete' && !!window.__quillmarDesktop")), {
      what: "the reloaded page",
    });
  };
  await reloaded(async () => {
    execFileSync("xdotool", ["windowfocus", "--sync", windowId()]);
    execFileSync("xdotool", ["key", "--clearmodifiers", "ctrl+r"]);
  });
  // The page's shell object is back after the reload.
  assert.equal(await s.exec("return typeof window.__quillmarShell.invoke"), "function");
  await reloaded(() => choose(2, 5));
});

test("Help opens the project page with the desktop's handler", async () => {
  // Only where this test's recorder is what the desktop opens web addresses with.
  const handler = execFileSync("gio", ["mime", "x-scheme-handler/https"], { env: { ...process.env, ...deskEnv } }).toString();
  assert.match(handler, /qm-e2e-open\.desktop/);
  await hear();
  await choose(4, 0);
  await waitFor(() => existsSync(opened), { what: "the opened address" });
  assert.match(readFileSync(opened, "utf8"), /^https:\/\/\S+\n$/);
  assert.deepEqual(await heardMenu(), []);
});
