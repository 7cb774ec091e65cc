// The main window shows the application's pages only: its page cannot take it to another
// page, a web address goes to the desktop's browser instead, and the one other page it may
// show, the empty document, hears nothing of the shell.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createServer } from "node:http";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { installBrowser, launch, binary, waitFor } from "./driver.mjs";

const work = mkdtempSync(join(tmpdir(), "quillmar-nav-e2e-"));
const opened = join(work, "opened");
const requests = [];
let server;
let origin;
let s;


const FOREIGN = "<!doctype html><title>foreign</title>";

before(async () => {
  installBrowser(work, opened);
  server = createServer((req, res) => {
    requests.push(req.url);
    res.writeHead(200, { "content-type": "text/html" }).end(FOREIGN);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  origin = `http://127.0.0.1:${server.address().port}`;
  s = await launch({
    env: {
      XDG_CONFIG_HOME: join(work, "config"),
      XDG_DATA_DIRS: `${join(work, "data")}:${process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share"}`,
    },
  });
});

after(async () => {
  await s?.close();
  server?.close();
  rmSync(work, { recursive: true, force: true });
});

const openedAddresses = () => (existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n") : []);

test("the page cannot navigate the window away; a web address opens in the desktop's browser", async () => {
  const start = await s.exec("return location.href");
  assert.match(start, /^app:\/\/localhost\//);
  for (const address of ["asset://localhost/etc/passwd", "ftp://127.0.0.1/refused", `file://${work}`]) {
    await s.exec("location.href = arguments[0]", [address]);
  }
  await s.exec("location.href = arguments[0]", [`${origin}/refused`]);
  await waitFor(() => openedAddresses().length > 0, { what: "the desktop's browser" });
  // A link the user follows goes the same way.
  await s.exec(`const a = document.createElement("a"); a.href = arguments[0]; a.textContent = "out";
    a.id = "qm-out";
    a.style.cssText = "position:fixed;left:200px;top:200px;padding:20px;z-index:2147483647;background:#fff";
    document.body.append(a);`, [`${origin}/link`]);
  const link = await s.cmd("POST", "/element", { using: "css selector", value: "#qm-out" });
  await s.cmd("POST", `/element/${Object.values(link)[0]}/click`, {});
  await waitFor(() => openedAddresses().length > 1, { what: "the link in the desktop's browser" });

  assert.deepEqual(openedAddresses(), [`${origin}/refused`, `${origin}/link`]);
  assert.deepEqual(requests, [], "the window asked nothing of the foreign server");
  // Still the application's page (its router may have moved on inside it).
  assert.deepEqual(await s.exec("return [location.href.startsWith('app://localhost/'), typeof window.__quillmarShell]"),
    [true, "object"]);
  await s.exec("document.getElementById('qm-out').remove()");
});

test("a page the window shows that is not the application's gets no bridge, no globals and no events", async () => {
  // The empty document that frames start from is the one other page the window may show.
  await s.exec("location.href = 'about:blank'");
  await waitFor(async () => (await s.exec("return location.href")) === "about:blank", { what: "the empty page" });
  assert.deepEqual(
    await s.exec(`return [typeof window.__quillmarShell, typeof window.__QUILLMAR_DATA_DIR__,
      typeof window.__QUILLMAR_MPV__, typeof window.__quillmarDesktop]`),
    ["undefined", "undefined", "undefined", "undefined"]);
  await s.exec(`window.__heard = [];
    window.__quillmarDesktop = new Proxy({}, { get: (_, name) => (e) => window.__heard.push([name, e]) });
    window.__quillmarLink = () => window.__heard.push(["link"]);`);
  // Its own message to the shell is refused.
  const call = await s.execAsync(`return await window.webkit.messageHandlers.quillmarShell.postMessage(
    { name: "desktop_take_links", args: {} });`);
  assert.deepEqual(call, { ok: false, value: "Error: Command desktop_take_links not allowed by ACL" });

  // A link announced by a later launch would reach the application's page on the link channel.
  const second = spawnSync(binary, ["quillmar://join#while-away"], {
    env: { ...process.env, XDG_DATA_HOME: s.dataHome },
    timeout: 15000,
  });
  assert.equal(second.status, 0, String(second.stderr));
  // The launch has handed its link over when it ends, so the shell queued its event before
  // this look reaches the page.
  assert.deepEqual(await s.exec("return window.__heard"), []);

  // Back on the application's page, the link waits there.
  await s.cmd("POST", "/back", {});
  await waitFor(async () => (await s.exec("return location.protocol")) === "app:" &&
    (await s.exec("return !!window.__quillmarDesktop")), { what: "the application's page again" });
  assert.deepEqual(await s.execAsync("return await window.__quillmarShell.invoke('desktop_take_links', {})"),
    { ok: true, value: ["quillmar://join#while-away"] });
});
