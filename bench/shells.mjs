// Starts the program or a baseline shell under WebKitWebDriver through bench/startup's exec
// stamp, so that a benchmark knows the moment of the exec as the started process sees it, and
// drives its page once it is up. The span a benchmark measures holds neither the driver's start
// nor its polling.
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";

import { binary, ended, freePort, waitFor } from "../tests/e2e/driver.mjs";

export { binary };
const tools = join(dirname(binary ?? "."), "bench", "startup");
export const blankShell = join(tools, "blank_shell");
const stamp = join(tools, "exec_stamp");

function parents() {
  const map = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      map.set(Number(name), Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]));
    } catch {
      // Gone meanwhile.
    }
  }
  return map;
}

/** Every process below `root`, grandchildren too. */
export function descendants(root) {
  const map = parents();
  const under = (pid) => {
    for (let p = map.get(pid); p !== undefined && p > 1; p = map.get(p)) if (p === root) return true;
    return false;
  };
  return [...map.keys()].filter(under);
}

function pssKiB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

/** PSS in MiB of `root` and every process below it, and how many processes that is. */
export function treePss(root) {
  const tree = [root, ...descendants(root)];
  return { mib: tree.reduce((a, p) => a + pssKiB(p), 0) / 1024, processes: tree.length };
}

const exeOf = (pid) => {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return "";
  }
};

/** A blank local page with a heading and an input, for the blank shell; `dispose` removes it. */
export function blankPage() {
  const dir = mkdtempSync(join(tmpdir(), "quillmar-bench-blank-"));
  writeFileSync(join(dir, "index.html"), '<!doctype html><meta charset="utf-8"><title>Blank</title><h1>Sign in</h1><input>\n');
  return { args: [join(dir, "data"), `file://${dir}/index.html`], dispose: () => rmSync(dir, { recursive: true, force: true }) };
}

/**
 * Starts `target` with `args` and a fresh data folder. Resolves once its process runs; `execAt`
 * is the wall-clock ms of its exec.
 */
export async function startShell(target, args = []) {
  const work = mkdtempSync(join(tmpdir(), "quillmar-bench-shell-"));
  const stampFile = join(work, "exec");
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`], {
    env: {
      ...process.env,
      QUILLMAR_AUTOMATION: "1",
      XDG_DATA_HOME: join(work, "data"),
      QM_EXEC_STAMP: stampFile,
      QM_EXEC_TARGET: target,
    },
    stdio: ["ignore", "ignore", "inherit"],
  });
  const base = `http://127.0.0.1:${port}`;
  let id = null;
  let pid = null;
  const post = async (path, body) => {
    const r = await fetch(`${base}/session/${id}${path}`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
    });
    const json = await r.json();
    if (!r.ok) throw new Error(`${path}: ${json.value?.error}: ${json.value?.message}`);
    return json.value;
  };
  const close = async () => {
    if (id) await fetch(`${base}/session/${id}`, { method: "DELETE", signal: AbortSignal.timeout(30_000) }).catch(() => {});
    driver.kill("SIGTERM");
    await ended(driver);
    // Should the process linger after its session, it (and no other) is ended by its id.
    if (pid !== null && exeOf(pid) !== "") {
      process.kill(pid, "SIGTERM");
      await waitFor(() => exeOf(pid) === "", { timeout: 5000, what: "the process to end" }).catch(() => {});
    }
    rmSync(work, { recursive: true, force: true });
  };
  try {
    await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: "WebKitWebDriver" });
    const res = await fetch(`${base}/session`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: stamp, args } } } }),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`session not created: ${JSON.stringify(json.value)}`);
    id = json.value.sessionId;
    const real = realpathSync(target);
    pid = await waitFor(() => descendants(driver.pid).find((p) => exeOf(p) === real), { what: "the process" });
    const execAt = Number(readFileSync(stampFile, "utf8"));
    const exec = (script, a = []) => post("/execute/sync", { script, args: a });
    const execAsync = (body, a = []) =>
      post("/execute/async", {
        script: `const done = arguments[arguments.length - 1];
          (async () => { ${body} })().then(v => done({ ok: true, value: v === undefined ? null : v }),
                                           e => done({ ok: false, value: String(e && e.message || e) }));`,
        args: a,
      });
    return { pid, execAt, exec, execAsync, post, close };
  } catch (error) {
    await close();
    throw error;
  }
}
