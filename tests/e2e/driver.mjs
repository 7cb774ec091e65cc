// A small WebDriver client for driving the real program through WebKitWebDriver.
import { spawn, execFileSync } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

export const binary = process.env.QUILLMAR_BINARY;

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.unref();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

async function waitFor(fn, { timeout = 20000, interval = 100, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last ? `: ${last.message}` : ""}`);
}
export { waitFor, descendantsOf, commandOf, ended };

// The menus shown on the display, largest first, with their place and size. GTK shows each
// menu and submenu as a window of its own, told apart from the helper windows it maps beside
// them by its window type.
export function shownMenus() {
  const ids = execFileSync("xdotool", ["search", "--onlyvisible", "--name", ""]).toString().trim().split("\n");
  return ids
    .filter((id) => /= .*_NET_WM_WINDOW_TYPE_(DROPDOWN_|POPUP_)?MENU\b/.test(execFileSync("xprop", ["-id", id, "_NET_WM_WINDOW_TYPE"]).toString()))
    .map((id) => execFileSync("xdotool", ["getwindowgeometry", "--shell", id]).toString())
    .map((geo) => Object.fromEntries(["X", "Y", "WIDTH", "HEIGHT"].map((k) => [k, Number(geo.match(new RegExp(`^${k}=(-?\\d+)$`, "m"))[1])])))
    .sort((a, b) => b.WIDTH * b.HEIGHT - a.WIDTH * a.HEIGHT);
}

// Waits until `count` menus are shown (a window may go between the listing and the look at
// it, which counts as not yet), and answers them.
export function menusShown(count, what = `${count} menus shown`) {
  return waitFor(() => {
    const menus = shownMenus();
    return menus.length === count ? menus : null;
  }, { what });
}

// Whether process `pid` runs the program (and is not some later process given the same id).
function runsProgram(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`) === realpathSync(binary);
  } catch {
    return false;
  }
}

// Each process's parent, from /proc.
function parentsOf() {
  const parents = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // "pid (comm) state ppid …": the command name may hold spaces and parentheses.
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parents.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  return parents;
}

function descendantsOf(root) {
  const parents = parentsOf();
  const below = (pid) => {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) if (p === root) return true;
    return false;
  };
  return [...parents.keys()].filter(below);
}

function commandOf(pid) {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return null;
  }
}

// When a running process began, which tells it from a later one given the same id; null for
// one that has ended, its exit not yet collected included.
function startOf(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return fields[0] === "Z" ? null : fields[19];
  } catch {
    return null;
  }
}

// The process of the program among the descendants of `root` (WebKitWebDriver starts it for a
// session), or null.
function programUnder(root) {
  return descendantsOf(root).find(runsProgram) ?? null;
}

// Resolves once the child process has ended; one killed by a signal has no exit code, and its
// exit event may have passed already (a session closed twice).
const ended = (child) => new Promise((r) => (child.exitCode !== null || child.signalCode !== null ? r() : child.once("exit", r)));

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

export class Session {
  constructor(base, id, driver, dataHome, program) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.dataHome = dataHome;
    this.program = program;
  }

  async cmd(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`${method} ${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  }

  // Runs a function body in the page and returns its value.
  exec(script, args = []) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }

  // Runs an async function body in the page; its resolved value (or the rejection's text)
  // comes back as { ok, value } so failures can be asserted on.
  async execAsync(body, args = []) {
    const script = `const done = arguments[arguments.length - 1];
      (async () => { ${body} })().then(v => done({ ok: true, value: v === undefined ? null : v }),
                                       e => done({ ok: false, value: e instanceof Error ? "Error: " + e.message : e }));`;
    return this.cmd("POST", "/execute/async", { script, args });
  }

  // Waits until the program has taken every key and pointer event sent to the display so far.
  // The shell takes input in the order it comes and hands what it does not act on to the page,
  // and a plain right Shift is nobody's accelerator: once the page has seen one sent last, all
  // input before it has done whatever it does.
  async inputTaken() {
    const seen = await this.exec(`
      if (window.__rightShifts === undefined) {
        window.__rightShifts = 0;
        addEventListener("keydown", (e) => { if (e.code === "ShiftRight") window.__rightShifts++; }, true);
      }
      return window.__rightShifts;`);
    const id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n")[0];
    execFileSync("xdotool", ["windowfocus", "--sync", id]);
    execFileSync("xdotool", ["key", "Shift_R"]);
    await waitFor(async () => (await this.exec("return window.__rightShifts")) > seen, { what: "the program to take the input sent" });
  }

  rect() {
    return this.cmd("GET", "/window/rect");
  }
  setRect(rect) {
    return this.cmd("POST", "/window/rect", rect);
  }
  async screenshot(name) {
    const dir = process.env.QUILLMAR_E2E_SCREENSHOTS;
    if (!dir) return;
    const file = join(dir, `${name}.png`);
    execFileSync("import", ["-window", "root", file]);
    return file;
  }

  // `keepData` leaves the data folder for a later launch of the program on it.
  async close({ keepData = false } = {}) {
    try {
      // A driver whose page crashed may never answer.
      await fetch(`${this.base}/session/${this.id}`, { method: "DELETE", signal: AbortSignal.timeout(30_000) });
    } catch {}
    if (this.driverPid === undefined || this.driverPid === this.driver.pid) this.driver.kill("SIGTERM");
    else if (this.driver.exitCode === null) {
      try {
        process.kill(this.driverPid, "SIGTERM");
      } catch {}
    }
    await ended(this.driver);
    // The program goes when its session ends; should it linger, this session's program (and no
    // other) is ended by its process id.
    const pid = this.program;
    // The web view's own processes outlive the program for a while (one holding a stuck media
    // pipeline for good), writing to the data folder and holding the test servers' connections.
    const helpers = pid === null ? [] : descendantsOf(pid).map((id) => ({ id, start: startOf(id) }));
    if (pid !== null) {
      for (const signal of [null, "SIGTERM", "SIGKILL"]) {
        if (signal !== null && runsProgram(pid)) process.kill(pid, signal);
        await waitFor(() => !alive(pid) || !runsProgram(pid), { timeout: 5000, what: "the program to end" }).catch(() => {});
        if (!alive(pid) || !runsProgram(pid)) break;
      }
    }
    const running = (helper) => helper.start !== null && startOf(helper.id) === helper.start;
    await waitFor(() => !helpers.some(running), { timeout: 5000, what: "the web view's processes to end" }).catch(() => {});
    for (const helper of helpers.filter(running)) process.kill(helper.id, "SIGKILL");
    await waitFor(() => !helpers.some(running), { timeout: 5000, what: "the web view's processes to end" }).catch(() => {});
    if (!keepData) rmSync(this.dataHome, { recursive: true, force: true, maxRetries: 5 });
  }
}

// The client installs its page object from the root layout, once the keyring's secrets are in.
const PAGE_READY = "return document.readyState === 'complete' && !!document.getElementById('root') && !!window.__quillmarDesktop";

// Starts the program under WebKitWebDriver with a fresh data folder (or the given one, left by
// an earlier session) and waits for the page, or for what the script `ready` finds true (a
// suite that calls only the shell's commands waits for the shell's own bridge object).
//
// `wrap` is a command line that WebKitWebDriver's own is appended to (the machines of
// two_programs.mjs start it on a machine of their own that way), and `host` the address it then
// listens on.
export async function launch({ env = {}, args = [], dataHome = mkdtempSync(join(tmpdir(), "quillmar-e2e-")), ready = PAGE_READY, wrap = [], host = null } = {}) {
  if (!binary) throw new Error("QUILLMAR_BINARY is not set");
  const port = await freePort();
  const own = ["WebKitWebDriver", `--port=${port}`, ...(host === null ? [] : [`--host=${host}`])];
  const line = [...wrap, ...own];
  const driver = spawn(line[0], line.slice(1), {
    env: { ...process.env, QUILLMAR_AUTOMATION: "1", XDG_DATA_HOME: dataHome, ...env },
    stdio: ["ignore", "inherit", "inherit"],
  });
  const base = `http://${host ?? "127.0.0.1"}:${port}`;
  const started = {};
  try {
    return await startSession(started, { driver, base, wrap, dataHome, ready, args });
  } catch (error) {
    // A program that cannot start leaves its driver waiting, and one whose page never loads is
    // still running: each goes with the failed launch, so that neither holds the suite.
    if (started.session) await started.session.close({ keepData: true });
    else {
      driver.kill("SIGTERM");
      await Promise.race([ended(driver), new Promise((r) => setTimeout(r, 5000))]);
      if (driver.exitCode === null && driver.signalCode === null) driver.kill("SIGKILL");
      await ended(driver);
    }
    throw error;
  }
}

async function startSession(started, { driver, base, wrap, dataHome, ready, args }) {
  await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: "WebKitWebDriver" });
  // Under a wrapper the driver is a descendant, and it is the driver that is ended at the close:
  // the wrappers then end on their own, tearing down what they started.
  const driverPid = wrap.length === 0 ? driver.pid : await waitFor(() => descendantsOf(driver.pid).find((pid) => commandOf(pid) === "WebKitWebDriver"), { what: "WebKitWebDriver's process" });
  const res = await fetch(`${base}/session`, {
    method: "POST",
    // A program that dies at its start (no display, say) leaves the driver waiting for minutes.
    signal: AbortSignal.timeout(120_000),
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
      },
    }),
  });
  const json = await res.json();
  if (!res.ok) throw new Error(`session not created: ${JSON.stringify(json.value)}`);
  const program = await waitFor(() => programUnder(driver.pid), { what: "the program's process" });
  const session = new Session(base, json.value.sessionId, driver, dataHome, program);
  session.driverPid = driverPid;
  started.session = session;
  await waitFor(async () => await session.exec(ready), { what: "the page to load" });
  return session;
}

// Loads the page anew in the TV preview, which has no downloads: the page's own download
// manager then neither re-attaches nor stops the shell's tasks, nor clears folders no download
// owns, so a suite can drive those by hand.
export async function withoutDownloads(session) {
  await session.exec(`location.href = "/?tv=1"`);
  await waitFor(
    async () => (await session.exec(
      "return document.readyState === 'complete' && !!window.__quillmarDesktop && sessionStorage.getItem('quillmar:tvPreview') === '1'")),
    { what: "the page in the TV preview" },
  );
}

// The desktop's handler for web addresses, as GIO finds it under `work`'s data and config
// folders: a program that writes down each address it is given in `opened`, so that nothing a
// test opens reaches a real browser and the test sees what would have.
export function installBrowser(work, opened) {
  const apps = join(work, "data", "applications");
  mkdirSync(apps, { recursive: true });
  const recorder = join(work, "record-open");
  writeFileSync(recorder, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(recorder, 0o755);
  writeFileSync(join(apps, "qm-test-browser.desktop"),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${recorder} %u\n` +
    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  mkdirSync(join(work, "config"), { recursive: true });
  writeFileSync(join(work, "config", "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=qm-test-browser.desktop\n" +
    "x-scheme-handler/https=qm-test-browser.desktop\n");
}
