// The shell's built-in functions behind the permission set, and the drag-region support, in
// the real program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { launch, waitFor } from "./driver.mjs";

let s;
before(async () => {
  s = await launch();
});
after(async () => {
  await s?.close();
});

const invoke = (name, args = {}) =>
  s.execAsync(`return await window.__quillmarShell.invoke(arguments[0], arguments[1]);`, [name, args]);

function windowId() {
  const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n");
  assert.equal(ids.length, 1, `one Quillmar window, found ${ids.length}`);
  return ids[0];
}

function geometry(id) {
  const out = execFileSync("xdotool", ["getwindowgeometry", "--shell", id]).toString();
  const get = (k) => Number(out.match(new RegExp(`^${k}=(-?\\d+)$`, "m"))[1]);
  return { x: get("X"), y: get("Y"), width: get("WIDTH"), height: get("HEIGHT") };
}

function windowManagerRunning() {
  try {
    return /window id #/.test(execFileSync("xprop", ["-root", "_NET_SUPPORTING_WM_CHECK"]).toString());
  } catch {
    return false;
  }
}

test("refusals carry the permission set's texts and change nothing", async () => {
  const id = windowId();
  const before = geometry(id);
  const cases = [
    ["window:close", {}, "Command window:close not allowed by ACL"],
    ["window:set_title", { title: "Changed" }, "Command window:set_title not allowed by ACL"],
    ["window:set_size", { width: 900, height: 600 }, "Command window:set_size not allowed by ACL"],
    ["window:hide", {}, "Command window:hide not allowed by ACL"],
    ["updater:check", {}, "Command updater:check not allowed by ACL"],
    ["deep-link:get_current", {}, "Command deep-link:get_current not allowed by ACL"],
    ["window:nope", {}, "Command window:nope not found"],
    ["nosuch:thing", {}, "plugin nosuch not found"],
  ];
  for (const [name, args, text] of cases) {
    assert.deepEqual(await invoke(name, args), { ok: false, value: text }, name);
  }
  assert.equal(windowId(), id);
  assert.deepEqual(geometry(id), before);
  assert.deepEqual(await invoke("window:title"), { ok: true, value: "Quillmar" });
  assert.deepEqual(await invoke("window:is_visible"), { ok: true, value: true });
});

test("granted functions answer from the application and the real window", async () => {
  assert.deepEqual(await invoke("app:version"), { ok: true, value: "0.1.2" });
  assert.deepEqual(await invoke("app:identifier"), { ok: true, value: "com.marovex.quillmar.desktop" });

  const inner = await invoke("window:inner_size");
  assert.equal(inner.ok, true, inner.value);
  const page = await s.exec("return [window.innerWidth * devicePixelRatio, window.innerHeight * devicePixelRatio]");
  assert.deepEqual(inner.value, { width: page[0], height: page[1] });
  // The X window is the web view plus the invisible border the window is resized by.
  const geo = geometry(windowId());
  assert.deepEqual(await invoke("window:outer_size"), { ok: true, value: { width: geo.width, height: geo.height } });
  assert.deepEqual(await invoke("window:outer_position"), { ok: true, value: { x: geo.x, y: geo.y } });
  const at = await invoke("window:inner_position");
  const border = { x: at.value.x - geo.x, y: at.value.y - geo.y };
  assert.deepEqual(
    { width: inner.value.width + 2 * border.x, height: inner.value.height + 2 * border.y },
    { width: geo.width, height: geo.height },
  );

  const monitors = await invoke("window:available_monitors");
  assert.equal(monitors.ok, true, monitors.value);
  assert.equal(monitors.value.length, 1);
  assert.deepEqual(monitors.value[0].size, { width: 1920, height: 1080 });
  assert.deepEqual(await invoke("window:monitor_from_point", { x: 5000, y: 5000 }), { ok: true, value: null });

  assert.deepEqual(await invoke("path:join", { paths: ["a", "b/../c", "d.txt"] }), { ok: true, value: "a/c/d.txt" });
  assert.deepEqual(await invoke("path:resolve_directory", { directory: "appData", path: "downloads" }), {
    ok: true,
    value: `${s.dataHome}/com.marovex.quillmar.desktop/downloads`,
  });
  const escape = await invoke("path:resolve_directory", { directory: "appData", path: "../../etc" });
  assert.equal(escape.ok, false);

});

test("a sandboxed frame cannot see the bridge, and its direct messages run nothing", async () => {
  const r = await s.execAsync(`
    const frame = document.createElement("iframe");
    frame.setAttribute("sandbox", "allow-scripts");
    frame.srcdoc = \`<script>
      const report = (v) => parent.postMessage(v, "*");
      let parentShell;
      try { parentShell = typeof parent.__quillmarShell; } catch (e) { parentShell = "blocked"; }
      const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmarShell;
      const seen = { shell: typeof window.__quillmarShell, parentShell, handler: typeof handler };
      const calls = handler ? [
        { name: "window:set_title", args: { title: "Framed" } },
        { name: "desktop_toggle_fullscreen", args: {} },
        { secret: "0123456789abcdef", name: "window:close", args: {} },
      ].map((m) => handler.postMessage(m).then((v) => ({ ok: true, v }), (e) => ({ ok: false, v: String(e && e.message || e) })))
        : [];
      Promise.all(calls).then((results) => report({ seen, results }));
    <\\/script>\`;
    const answer = new Promise((resolve) => addEventListener("message", (e) => {
      if (e.source === frame.contentWindow) resolve(e.data);
    }));
    document.body.appendChild(frame);
    const data = await answer;
    frame.remove();
    return data;`);
  assert.equal(r.ok, true, r.value);
  assert.equal(r.value.seen.shell, "undefined");
  assert.equal(r.value.seen.parentShell, "blocked");
  // WebKit hands the message handler to every frame; what keeps a frame out is the secret.
  if (r.value.seen.handler !== "undefined") {
    assert.deepEqual(
      r.value.results,
      ["window:set_title", "desktop_toggle_fullscreen", "window:close"].map((name) => ({
        ok: false,
        v: `Command ${name} not allowed by ACL`,
      })),
    );
  }
  assert.deepEqual(await invoke("window:title"), { ok: true, value: "Quillmar" });
  assert.deepEqual(await invoke("desktop_is_fullscreen"), { ok: true, value: false });
  windowId();
});

// Below the client's own drag strip, which covers the top 28 pixels: a strip of the page
// marked as drag region, with a child that is not itself marked and a
// neighbour marked "false". Answers the screen point at the centre of each.
async function dragStrip() {
  const r = await invoke("window:inner_position");
  assert.equal(r.ok, true, r.value);
  const boxes = await s.exec(`
    document.getElementById("qm-test-strip")?.remove();
    const strip = document.createElement("div");
    strip.id = "qm-test-strip";
    strip.setAttribute("data-shell-drag-region", "");
    strip.style.cssText = "position:fixed;left:300px;top:120px;width:400px;height:40px;background:#446;z-index:99999";
    const child = document.createElement("span");
    child.style.cssText = "position:absolute;left:300px;top:5px;width:60px;height:30px;background:#844";
    strip.appendChild(child);
    const off = document.createElement("div");
    off.setAttribute("data-shell-drag-region", "false");
    off.style.cssText = "position:fixed;left:800px;top:120px;width:200px;height:40px;background:#484;z-index:99999";
    strip.appendChild(off);
    document.body.appendChild(strip);
    const centre = (el) => { const b = el.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; };
    return { region: centre(strip), child: centre(child), off: centre(off), ratio: devicePixelRatio };`);
  const at = ([x, y]) => [Math.round(r.value.x / boxes.ratio + x), Math.round(r.value.y / boxes.ratio + y)];
  // The region's centre sits left of the child.
  return { region: at([boxes.region[0] - 100, boxes.region[1]]), child: at(boxes.child), off: at(boxes.off) };
}

function xdo(...args) {
  execFileSync("xdotool", args.map(String));
}

// The presses the page has seen, counted after the bridge's own handler has had each.
const pagePresses = () =>
  s.exec(`if (window.__presses === undefined) {
      window.__presses = 0;
      document.addEventListener("mousedown", () => window.__presses++, true);
    }
    return window.__presses;`);

async function pressAndDrag([x, y]) {
  const presses = await pagePresses();
  xdo("mousemove", x, y);
  xdo("mousedown", 1);
  // The page's press reaches the shell through the bridge before the pointer moves on: a call
  // through the bridge once the page has seen the press is answered after the press's own.
  await waitFor(async () => (await pagePresses()) > presses, { what: "the page to see the press" });
  await invoke("window:is_visible");
  for (let i = 0; i < 5; i++) xdo("mousemove_relative", "--", 30, 16);
  xdo("mouseup", 1);
  await s.inputTaken();
}

test("pressing on a drag region and moving the pointer moves the window", async () => {
  const id = windowId();
  const points = await dragStrip();

  for (const which of ["child", "off"]) {
    const before = geometry(id);
    await pressAndDrag(points[which]);
    assert.deepEqual(geometry(id), before, `a press on the ${which} element must not drag`);
  }

  const before = geometry(id);
  const rectBefore = await s.rect();
  await pressAndDrag(points.region);
  const moved = await waitFor(() => {
    const g = geometry(id);
    return g.x !== before.x || g.y !== before.y ? g : null;
  }, { timeout: 3000, what: "the window to move" });
  assert.deepEqual({ dx: moved.x - before.x, dy: moved.y - before.y }, { dx: 150, dy: 80 });
  const rect = await s.rect();
  assert.deepEqual({ dx: rect.x - rectBefore.x, dy: rect.y - rectBefore.y }, { dx: 150, dy: 80 });
  assert.deepEqual({ width: moved.width, height: moved.height }, { width: before.width, height: before.height });
});

test("a double click on a drag region zooms the window", async () => {
  const id = windowId();
  const points = await dragStrip();
  const before = geometry(id);
  const [x, y] = points.region;

  if (windowManagerRunning()) {
    xdo("mousemove", x, y);
    xdo("click", "--repeat", 2, "--delay", 80, 1);
    await waitFor(async () => (await invoke("window:is_maximized")).value === true, { what: "the window to maximise" });
    const zoomed = await dragStrip();
    xdo("mousemove", ...zoomed.region);
    xdo("click", "--repeat", 2, "--delay", 80, 1);
    await waitFor(async () => (await invoke("window:is_maximized")).value === false, { what: "the window to restore" });
    return;
  }

  // Without a window manager nothing carries out a maximise request; what the shell does is
  // ask for it, which shows as a _NET_WM_STATE message on the root window.
  const xev = spawn("xev", ["-root", "-event", "substructure", "-event", "property"], { stdio: ["ignore", "pipe", "ignore"] });
  let seen = "";
  xev.stdout.on("data", (d) => (seen += d));
  try {
    // xev listens once it reports a change, made after its start, of a property of the root.
    await waitFor(() => {
      execFileSync("xprop", ["-root", "-f", "QM_XEV_READY", "8s", "-set", "QM_XEV_READY", "1"]);
      return /PropertyNotify event[^]*?\(QM_XEV_READY\)/.test(seen);
    }, { timeout: 5000, what: "xev to listen" });
    seen = "";
    xdo("mousemove", x, y);
    xdo("click", "--repeat", 2, "--delay", 80, 1);
    await waitFor(() => /ClientMessage event[^]*?\(_NET_WM_STATE\)/.test(seen), {
      timeout: 5000,
      what: "the maximise request",
    });
  } finally {
    xev.kill("SIGTERM");
  }
  assert.deepEqual(geometry(id), before, "a double click must not drag the window");
  assert.deepEqual(await invoke("window:toggle_maximize"), { ok: true, value: null });
  assert.deepEqual(await invoke("window:is_maximized"), { ok: true, value: false });
});
