// A small WebDriver client for driving the real program through WebKitWebDriver.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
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
export { waitFor };

export class Session {
  constructor(base, id, driver, dataHome) {
    this.base = base;
    this.id = id;
    this.driver = driver;
    this.dataHome = dataHome;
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

  async close() {
    try {
      await fetch(`${this.base}/session/${this.id}`, { method: "DELETE" });
    } catch {}
    this.driver.kill("SIGTERM");
    await new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.once("exit", r)));
    // The program itself goes when its web view is closed; make sure nothing lingers.
    try {
      execFileSync("pkill", ["-f", "-x", `${binary}( .*)?`]);
    } catch {}
    rmSync(this.dataHome, { recursive: true, force: true });
  }
}

// Starts the program under WebKitWebDriver with a fresh data folder and waits for the page.
export async function launch({ env = {}, args = [] } = {}) {
  if (!binary) throw new Error("QUILLMAR_BINARY is not set");
  const dataHome = mkdtempSync(join(tmpdir(), "quillmar-e2e-"));
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: { ...process.env, QUILLMAR_AUTOMATION: "1", XDG_DATA_HOME: dataHome, ...env },
    stdio: ["ignore", "inherit", "inherit"],
  });
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: "WebKitWebDriver" });
  const res = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      capabilities: {
        alwaysMatch: { "webkitgtk:browserOptions": { binary, args } },
      },
    }),
  });
  const json = await res.json();
  if (!res.ok) {
    driver.kill();
    throw new Error(`session not created: ${JSON.stringify(json.value)}`);
  }
  const session = new Session(base, json.value.sessionId, driver, dataHome);
  await waitFor(
    // The client installs its page object from the root layout, once the keyring's secrets are in.
    async () => (await session.exec(
      "return document.readyState === 'complete' && !!document.getElementById('root') && !!window.__quillmarDesktop")),
    { what: "the page to load" },
  );
  return session;
}
