// What the fault tables share: scratch folders, bytes that show a misplaced piece, the loopback
// file server of the download tests (which misbehaves on request), the download engine as a
// process of its own, and small disks to fill.
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const serverScript = join(here, "../unit/downloads/http_server.py");

const made = [];
export function scratch(tag) {
  const dir = mkdtempSync(join(tmpdir(), `quillmar-faults-${tag}-`));
  made.push(dir);
  return dir;
}
export function removeScratch() {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true });
}

// Bytes that differ at every offset, so a piece out of place shows; the same for a seed.
export function pattern(n, seed = 1) {
  const out = Buffer.alloc(n);
  let x = (seed * 2654435761 + 1) >>> 0;
  for (let i = 0; i < n; i++) {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    out[i] = x >>> 24;
  }
  return out;
}

// The file's bytes, or null when there is none.
export function bytesOf(path) {
  return existsSync(path) ? readFileSync(path) : null;
}

export async function waitFor(fn, { timeout = 20000, what = "a condition" } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(10);
  }
}

// tests/unit/downloads/http_server.py on a port of its own, serving `root`.
export class FileServer {
  static async start(root) {
    mkdirSync(root, { recursive: true });
    const log = `${root}.log.jsonl`;
    const child = spawn("/usr/bin/python3", [serverScript, root, log], { stdio: ["ignore", "pipe", "inherit"] });
    const lines = createInterface({ input: child.stdout });
    const [port] = await new Promise((resolve) => lines.once("line", (l) => resolve([Number(l)])));
    lines.close();
    return new FileServer(root, log, port, child);
  }
  constructor(root, log, port, child) {
    Object.assign(this, { root, logFile: log, port, child });
  }
  url(name, query = "") {
    return `http://127.0.0.1:${this.port}/f/${name}${query ? `?${query}` : ""}`;
  }
  log() {
    if (!existsSync(this.logFile)) return [];
    return readFileSync(this.logFile, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  }
  requests() {
    return this.log().filter((e) => e.event === "request");
  }
  clearLog() {
    rmSync(this.logFile, { force: true });
  }
  async stop() {
    this.child.kill("SIGKILL");
    if (this.child.exitCode === null) await new Promise((r) => this.child.once("exit", r));
  }
}

// The download engine (tests/faults/host.cpp) as a process of its own, on a data folder.
export class Engine {
  static async open(dir) {
    const engine = new Engine();
    await engine.cmd({ cmd: "open", dir });
    return engine;
  }
  constructor() {
    this.events = [];
    this.stderr = "";
    this.waiting = [];
    this.child = spawn(process.env.QM_FAULT_HOST, [], { stdio: ["pipe", "pipe", "pipe"] });
    this.exited = new Promise((r) => this.child.once("exit", r));
    this.child.stderr.on("data", (d) => (this.stderr += d));
    createInterface({ input: this.child.stdout }).on("line", (line) => {
      const msg = JSON.parse(line);
      if (msg.event) this.events.push(msg.event);
      else this.waiting.shift()?.(msg);
    });
  }
  // The command's answer; its error as a thrown Error.
  async cmd(command) {
    const answered = new Promise((resolve) => this.waiting.push(resolve));
    this.child.stdin.write(`${JSON.stringify(command)}\n`);
    const msg = await Promise.race([answered, this.exited.then(() => ({ error: "the engine ended" }))]);
    if ("error" in msg) throw new Error(msg.error);
    return msg.reply;
  }
  start(id, url, destination, headers = {}) {
    return this.cmd({ cmd: "start", task: { id, url, destination, headers } });
  }
  existing() {
    return this.cmd({ cmd: "existing" });
  }
  async idle() {
    if (!(await this.cmd({ cmd: "idle" }))) throw new Error("the engine's transfers did not end");
  }
  last(id) {
    return this.events.filter((e) => e.id === id).at(-1);
  }
  // Ends it as the program ends: its transfers with it.
  async close() {
    this.child.stdin.end();
    await this.exited;
  }
  async kill() {
    this.child.kill("SIGKILL");
    await this.exited;
  }
}

// A tmpfs of `size` at `dir`. The suite runs in a mount namespace of its own (run.sh), where
// it may mount.
export function smallDisk(dir, size) {
  mkdirSync(dir, { recursive: true });
  execFileSync("mount", ["-t", "tmpfs", "-o", `size=${size}`, "tmpfs", dir]);
  return {
    grow: (more) => execFileSync("mount", ["-o", `remount,size=${more}`, dir]),
    release: () => execFileSync("umount", ["-l", dir]),
  };
}
