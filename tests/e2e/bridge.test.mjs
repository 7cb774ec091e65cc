// Calls from the page into the shell and events back, in the real program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { launch, binary, waitFor } from "./driver.mjs";

let s;
before(async () => {
  s = await launch();
});
after(async () => {
  await s?.close();
});

const invoke = (name, args) => s.execAsync(`return await window.__quillmarShell.invoke(arguments[0], arguments[1]);`, [name, args]);

test("commands answer with JSON values and reject with plain message strings", async () => {
  assert.deepEqual(await invoke("desktop_is_fullscreen", {}), { ok: true, value: false });
  assert.deepEqual(await invoke("no_such_command", {}), { ok: false, value: "Command no_such_command not found" });
  assert.deepEqual(await invoke("files_size", {}), {
    ok: false,
    value: "invalid args `path` for command `files_size`: command files_size missing required key path",
  });
  // Arguments are optional for commands that take none.
  assert.deepEqual(await invoke("desktop_take_links"), { ok: true, value: [] });
});

test("a link opened by a later launch is announced and waits for the page", async () => {
  // The page installs its own listener once its root layout has mounted; the count takes its
  // place only after that, or the page's would replace it.
  await waitFor(() => s.exec("return typeof window.__quillmarLink === 'function'"), { what: "the page's link listener" });
  await s.exec(`window.__linkCalls = 0; window.__quillmarLink = () => { window.__linkCalls++; };`);
  const second = spawnSync(binary, ["quillmar://join#invite-1"], {
    env: { ...process.env, XDG_DATA_HOME: s.dataHome },
    timeout: 15000,
  });
  assert.equal(second.status, 0, String(second.stderr));
  await waitFor(() => s.exec("return window.__linkCalls === 1"), { what: "the link announcement" });
  assert.deepEqual(await invoke("desktop_take_links", {}), { ok: true, value: ["quillmar://join#invite-1"] });
  assert.deepEqual(await invoke("desktop_take_links", {}), { ok: true, value: [] });
  // Other schemes are not links of this program.
  spawnSync(binary, ["mailto:someone@example.com"], { env: { ...process.env, XDG_DATA_HOME: s.dataHome }, timeout: 15000 });
  assert.deepEqual(await invoke("desktop_take_links", {}), { ok: true, value: [] });
  assert.equal(await s.exec("return window.__linkCalls"), 1);
});

test("the client marks itself as the desktop and lays its drag strip over the title bar", async () => {
  const page = await s.exec(`const strip = document.getElementById("qm-titlebar");
    const box = strip && strip.getBoundingClientRect();
    return { desktop: document.documentElement.classList.contains("qm-desktop"),
             attr: strip && strip.getAttribute("data-shell-drag-region"),
             box: box && [box.top, box.height, box.width === window.innerWidth],
             channels: ["mpv", "download", "remote", "update", "nearby", "menu"].every(
               (c) => typeof window.__quillmarDesktop[c] === "function") }`);
  assert.deepEqual(page, { desktop: true, attr: "", box: [0, 28, true], channels: true });
});
