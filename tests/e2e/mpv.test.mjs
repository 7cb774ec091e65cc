// Video through libmpv in the real program: the player made before the page learns of it,
// frames drawn beneath the see-through page, the player's events on the mpv channel, and the
// single "stop" sent when the program quits.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, writeFileSync, statSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, waitFor } from "./driver.mjs";

const work = mkdtempSync(join(tmpdir(), "quillmar-mpv-e2e-"));
const video = join(work, "red-over-blue.mkv");
const commandLog = join(work, "commands.log");
const shim = join(work, "mpv-command-log.so");

// Every command the program hands to libmpv, one line each (its first argument), written by
// a wrapper around libmpv's mpv_command that is preloaded into the program.
const SHIM = `
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int mpv_command(void *ctx, const char **args) {
  static int (*real)(void *, const char **);
  if (!real) real = (int (*)(void *, const char **))dlsym(RTLD_NEXT, "mpv_command");
  const char *path = getenv("QM_MPV_COMMAND_LOG");
  if (path) {
    FILE *f = fopen(path, "a");
    if (f) { fprintf(f, "%d %s\\n", (int)getpid(), args && args[0] ? args[0] : ""); fclose(f); }
  }
  return real(ctx, args);
}
`;

let s;
let server;
const agents = new Set();

before(async () => {
  // Red over blue, so that a picture upside down is told from one the right way up.
  execFileSync("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
    "color=c=red:s=320x120:r=25:d=30[a];color=c=blue:s=320x120:r=25:d=30[b];[a][b]vstack",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", video,
  ]);
  writeFileSync(join(work, "shim.c"), SHIM);
  execFileSync("cc", ["-shared", "-fPIC", "-o", shim, join(work, "shim.c"), "-ldl"]);

  const size = statSync(video).size;
  const bytes = readFileSync(video);
  server = createServer((req, res) => {
    agents.add(req.headers["user-agent"]);
    if (req.headers["user-agent"] !== "Quillmar Desktop" || req.url !== "/red-over-blue.mkv") {
      res.writeHead(403).end();
      return;
    }
    const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range ?? "");
    if (!m) {
      res.writeHead(200, { "content-length": size, "accept-ranges": "bytes" }).end(bytes);
      return;
    }
    const from = Number(m[1]);
    const to = m[2] ? Math.min(Number(m[2]), size - 1) : size - 1;
    res.writeHead(206, { "content-length": to - from + 1, "content-range": `bytes ${from}-${to}/${size}`, "accept-ranges": "bytes" });
    res.end(bytes.subarray(from, to + 1));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  s = await launch({ env: { LD_PRELOAD: shim, QM_MPV_COMMAND_LOG: commandLog } });
});

after(async () => {
  await s?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

// A whole-screen picture, kept with the other suites' pictures when they are kept.
async function screen(name) {
  const kept = await s.screenshot(name);
  if (kept) return kept;
  const file = join(work, `${name}.png`);
  execFileSync("import", ["-window", "root", file]);
  return file;
}
const running = (pid) => existsSync(`/proc/${pid}`) && !/\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"));

const loggedCommands = () => (existsSync(commandLog) ? readFileSync(commandLog, "utf8").trim().split("\n") : []);

// The mean colour of a 16x16 patch of the whole-screen picture around (x, y).
function colourAt(png, x, y) {
  const out = execFileSync("convert", [png, "-crop", `16x16+${x - 8}+${y - 8}`, "+repage", "-scale", "1x1!",
    "-format", "%[fx:int(255*r+.5)] %[fx:int(255*g+.5)] %[fx:int(255*b+.5)]", "info:"]).toString();
  return out.trim().split(" ").map(Number);
}
const near = (got, want, what, within = 40) =>
  assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= within), `${what}: got rgb(${got}), expected about rgb(${want})`);

// Where the page's top left corner is on the screen: the window has no title bar and, on a
// display without a compositor, no shadow margin.
function pageOrigin() {
  const id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n")[0];
  const info = execFileSync("xwininfo", ["-id", id]).toString();
  return { x: Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]), y: Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]) };
}

// Whether libmpv is mapped into the program's process.
const libmpvMapped = () => /\/libmpv\.so/.test(readFileSync(`/proc/${s.program}/maps`, "utf8"));

test("the page that learns it has a player finds it running", async () => {
  assert.equal(await s.exec("return window.__QUILLMAR_MPV__"), true);
  assert.equal(libmpvMapped(), true);
  // What the page sends whenever it loads, and a look at the idle player.
  const calm = await s.execAsync(`return Promise.all([
    window.__quillmarShell.invoke("mpv_command", { args: ["stop"] }),
    window.__quillmarShell.invoke("mpv_set_video_visible", { visible: false }),
    window.__quillmarShell.invoke("mpv_get_property", { name: "idle-active" })])`);
  assert.deepEqual(calm, { ok: true, value: [null, null, "yes"] });
});

test("video plays beneath the see-through part of the page, the right way up", async () => {
  assert.equal(await s.exec("return window.__QUILLMAR_MPV__"), true);

  // The page's own glue makes the path from the placeholder to the body see-through (the
  // same attribute and class as showVideoThrough, which the bundle does not expose) and
  // shows the view; an opaque panel beside the placeholder stays the page's colour.
  const shown = await s.execAsync(`
    window.__mpvEvents = [];
    const channel = window.__quillmarDesktop.mpv;
    window.__quillmarDesktop.mpv = (e) => { window.__mpvEvents.push(e); channel(e); };
    const stage = document.createElement("div");
    stage.style.cssText = "position:fixed;inset:0;z-index:10;background:#303030";
    const hole = document.createElement("div");
    hole.style.cssText = "position:absolute;left:0;top:0;width:50%;height:100%;background:#303030";
    const panel = document.createElement("div");
    panel.style.cssText = "position:absolute;right:0;top:0;width:50%;height:100%;background:rgb(0,200,0)";
    stage.append(hole, panel);
    document.body.append(stage);
    for (let n = hole; n && n !== document.body; n = n.parentElement) n.setAttribute("data-qm-mpv-path", "");
    document.documentElement.classList.add("qm-mpv-video");
    return window.__quillmarShell.invoke("mpv_set_video_visible", { visible: true });`);
  assert.deepEqual(shown, { ok: true, value: null });
  const [w, h] = await s.exec("return [window.innerWidth, window.innerHeight]");
  const origin = pageOrigin();
  const at = (fx, fy) => [origin.x + Math.round(w * fx), origin.y + Math.round(h * fy)];

  // Nothing loaded yet: the view is black (the window's own background is not).
  await new Promise((r) => setTimeout(r, 500));
  const idle = await screen("mpv-idle");
  near(colourAt(idle, ...at(0.3, 0.5)), [0, 0, 0], "idle video view", 3);

  const url = `http://127.0.0.1:${server.address().port}/red-over-blue.mkv`;
  const loaded = await s.execAsync(
    `return window.__quillmarShell.invoke("mpv_command", { args: ["loadfile", ${JSON.stringify(url)}, "replace", "-1", "start=0.000,sid=no"] })`);
  assert.deepEqual(loaded, { ok: true, value: null });
  await waitFor(() => s.exec(`return window.__mpvEvents.filter(e => e.type === "prop" && e.name === "time-pos" && e.value > 1).length > 0`),
    { what: "playback past one second" });

  const events = await s.exec("return window.__mpvEvents");
  const types = events.map((e) => e.type);
  const restart = types.indexOf("playback-restart");
  assert.ok(types.indexOf("start-file") < types.indexOf("file-loaded") && types.indexOf("file-loaded") < restart, types.join(","));
  assert.equal(events[restart - 1].name, "time-pos");
  const tracks = events.filter((e) => e.type === "tracks" && e.tracks.length > 0).at(-1);
  assert.deepEqual(tracks.tracks[0], { id: 1, type: "video", ffIndex: 0, external: false, title: null, lang: null, codec: "h264", selected: true });
  assert.deepEqual([...agents], ["Quillmar Desktop"]);

  const shot = await screen("mpv-playing");
  near(colourAt(shot, ...at(0.3, 0.25)), [255, 0, 0], "top of the video");
  near(colourAt(shot, ...at(0.3, 0.75)), [0, 0, 255], "bottom of the video");
  near(colourAt(shot, ...at(0.75, 0.5)), [0, 200, 0], "the opaque page beside it");

  // Shown and hidden at once: both answer at once, and the view ends hidden, so the
  // see-through part shows the window's own background (#0B0B0E) instead of the video.
  const toggled = await s.execAsync(`
    const show = window.__quillmarShell.invoke("mpv_set_video_visible", { visible: true });
    const hide = window.__quillmarShell.invoke("mpv_set_video_visible", { visible: false });
    return Promise.all([show, hide]);`);
  assert.deepEqual(toggled, { ok: true, value: [null, null] });
  await new Promise((r) => setTimeout(r, 500));
  near(colourAt(await screen("mpv-hidden"), ...at(0.3, 0.25)), [11, 11, 14], "hidden video view", 3);
});

test("quitting while the file plays sends exactly one stop", async () => {
  const before = loggedCommands();
  const pid = Number(before[0].split(" ")[0]);
  assert.ok(before.some((l) => l.endsWith(" loadfile")), before.join("\n"));
  // Closing the page closes the main window, which ends the program.
  await s.cmd("DELETE", "/window").catch(() => {});
  await waitFor(() => { try { return !running(pid); } catch { return true; } }, { what: "the program to end" });
  assert.deepEqual(loggedCommands().slice(before.length), [`${pid} stop`]);
});
