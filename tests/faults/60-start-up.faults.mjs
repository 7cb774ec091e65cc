// Start-ups the program cannot get past, with a data folder damaged on disk: it must say why in
// a window (a desktop user sees no terminal), end with status 101 once the window is closed, and
// leave what it found as it was. The window is found on the suite's display by its title, its
// text read from the accessibility tree, and it is closed with Escape.
import { execFileSync, spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { bytesOf, scratch, waitFor } from "./support.mjs";

export const path = "start-up";

const here = dirname(fileURLToPath(import.meta.url));
const ID = "com.marovex.quillmar.desktop";
const TITLE = "Quillmar cannot start";

// Starts the program on `home` and answers what it showed and how it ended.
async function start(home) {
  const child = spawn(process.env.QUILLMAR_BINARY, [], { env: { ...process.env, XDG_DATA_HOME: home }, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const ended = new Promise((resolve) => child.once("exit", (code, signal) => resolve(signal ?? code)));
  try {
    const window = await waitFor(() => {
      try {
        return execFileSync("xdotool", ["search", "--onlyvisible", "--name", `^${TITLE}$`]).toString().trim().split("\n")[0];
      } catch {
        return child.exitCode !== null ? "none" : null; // ended without a window
      }
    }, { timeout: 30000, what: "the dialog" });
    let text = "";
    if (window !== "none") {
      text = await waitFor(() => execFileSync("/usr/bin/python3", [join(here, "dialog_text.py"), String(child.pid)]).toString().trim(), {
        what: "the dialog's text",
      });
      execFileSync("xdotool", ["windowfocus", "--sync", window]);
      execFileSync("xdotool", ["key", "Escape"]);
    }
    const status = await Promise.race([ended, new Promise((r) => setTimeout(() => r("still running"), 20000))]);
    return { window: window !== "none", text, status, stderr };
  } finally {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
  }
}

// The data folder laid out by `damage` in a fresh home; `kept` is the file the damage put there.
function startUp(name, damage, reason) {
  return {
    name,
    async run() {
      const home = scratch("start-up");
      const kept = damage(home);
      const before = bytesOf(kept);
      const seen = await start(home);
      if (!seen.window) throw new Error(`no dialog; it ended with ${seen.status}: ${seen.stderr}`);
      const lines = seen.text.split("\n");
      if (lines[0] !== TITLE || !lines.some((l) => l.includes(reason))) throw new Error(`the dialog says ${JSON.stringify(seen.text)}`);
      if (seen.status !== 101) throw new Error(`it ended with ${seen.status}`);
      if (!seen.stderr.includes(reason)) throw new Error(`standard error says ${JSON.stringify(seen.stderr)}`);
      const after = bytesOf(kept);
      if (!after) return { lost: 1, note: `${kept} is gone` };
      return after.equals(before) ? {} : { wrong: 1, note: `${kept} changed` };
    },
  };
}

export const cases = [
  startUp(
    "a file where the page's data folder belongs",
    (home) => {
      mkdirSync(join(home, ID), { recursive: true });
      writeFileSync(join(home, ID, "webview"), "not a folder");
      return join(home, ID, "webview");
    },
    "webview, cannot be made: Not a directory.",
  ),
  startUp(
    "a file where the data folder belongs",
    (home) => {
      writeFileSync(join(home, ID), "not a folder");
      return join(home, ID);
    },
    "cannot be made: Not a directory.",
  ),
];
