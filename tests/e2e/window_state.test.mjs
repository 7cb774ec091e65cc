// The saved window state comes back on the next launch, whether the window was shown too.
import { test, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch } from "./driver.mjs";

const data = mkdtempSync(join(tmpdir(), "quillmar-window-state-e2e-"));
let s;

after(async () => {
  await s?.close();
  rmSync(data, { recursive: true, force: true });
});

function shownWindows() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n").length;
  } catch {
    return 0;
  }
}

test("a window saved as hidden opens hidden", async () => {
  const folder = join(data, "com.marovex.quillmar.desktop");
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, ".window-state.json"), JSON.stringify({
    main: { width: 1000, height: 700, maximized: false, visible: false, decorated: true, fullscreen: false },
  }));
  s = await launch({ env: { XDG_DATA_HOME: data } });
  const invoke = (name, args) => s.execAsync("return await window.__quillmarShell.invoke(arguments[0], arguments[1]);", [name, args]);
  assert.deepEqual(await invoke("window:is_visible", {}), { ok: true, value: false });
  assert.equal(shownWindows(), 0);
  assert.equal(await s.exec("return document.visibilityState"), "hidden");
});
