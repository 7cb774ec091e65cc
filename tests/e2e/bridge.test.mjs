// Calls from the page into the shell and events back, in the real program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch, binary, waitFor } from "./driver.mjs";

let s;
// A feed of the test's own that offers a newer version, so update_check answers a record.
let feed;
before(async () => {
  feed = createServer((req, res) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ version: "99.1.0", notes: "Notes", pub_date: "2026-12-01T00:00:00Z",
      platforms: { "linux-x86_64": { url: "http://127.0.0.1:9/none.tar.gz", signature: "untrusted comment: none\nAAAA" } } }));
  });
  await new Promise((resolve) => feed.listen(0, "127.0.0.1", resolve));
  // Without a valid key every check fails before it asks the feed; the public key file's second line is the key.
  const keys = mkdtempSync(join(tmpdir(), "quillmar-bridge-key-"));
  execFileSync("minisign", ["-G", "-W", "-p", join(keys, "update.pub"), "-s", join(keys, "update.key")], { stdio: "ignore" });
  const pubkey = readFileSync(join(keys, "update.pub"), "utf8").split("\n")[1].trim();
  rmSync(keys, { recursive: true, force: true });
  s = await launch({ env: { QUILLMAR_UPDATER_ENDPOINT: `http://127.0.0.1:${feed.address().port}/latest.json`, QUILLMAR_UPDATER_PUBKEY: pubkey } });
});
after(async () => {
  await s?.close();
  await new Promise((resolve) => feed?.close(resolve) ?? resolve());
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

test("a call's message reaches the command whole or is refused in the page's own words", async () => {
  // A refusal from the bridge is the message itself, one from WebKit an error that carries it.
  const call = (body) =>
    s.execAsync(`try { return { ok: true, value: await (${body}) }; }
      catch (e) { return { ok: false, value: typeof e === "string" ? e : e.message }; }`);
  const shell = "window.__quillmarShell.invoke";
  const post = "window.webkit.messageHandlers.quillmarShell.postMessage";
  const whole = "Command desktop_take_links takes its arguments as one object.";
  const cases = [
    // Answers of each kind: null, a boolean, a number, a string, an object.
    [`${shell}("discovery_open_settings")`, true, null],
    [`${shell}("window:is_visible", {})`, true, true],
    [`${shell}("window:scale_factor", {})`, true, 1],
    [`${shell}("app:version", {})`, true, "0.1.2"],
    [`${shell}("path:join", { paths: ["a", "é", "b"] })`, true, "a/é/b"],
    [`${shell}("desktop_take_links", null)`, true, []],
    // Arguments that are no object, or that JSON cannot hold.
    [`${shell}("desktop_take_links", 5)`, false, whole],
    [`${shell}("desktop_take_links", "x")`, false, whole],
    [`${shell}("desktop_take_links", [1])`, false, whole],
    [`(() => { const a = {}; a.self = a; return ${shell}("desktop_take_links", a); })()`, false, whole],
    [`${shell}("desktop_take_links", { s: "\\ud800" })`, false, whole],
    // Messages that do not come through the bridge.
    [`${post}({ name: "desktop_take_links", args: {} })`, false, "Command desktop_take_links not allowed by ACL"],
    [`${post}({ secret: 7, name: 5, args: {} })`, false, "Command  not allowed by ACL"],
    [`${post}(5)`, false, "The call was not understood."],
  ];
  for (const [body, ok, value] of cases) {
    assert.deepEqual(await call(body), { ok: true, value: { ok, value } }, body);
  }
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

test("a text the page writes, NUL characters and all, it reads back as it was", async () => {
  const text = '{"a":"\u0000"}\u0000\u{1F3B5} é\r\n';
  const back = await s.execAsync(`const shell = window.__quillmarShell;
    await shell.invoke("files_write_text", { path: "nul/text.json", text: arguments[0] });
    const read = await shell.invoke("files_read_text", { path: "nul/text.json" });
    await shell.invoke("files_remove", { path: "nul" });
    return read;`, [text]);
  assert.deepEqual(back, { ok: true, value: text });
});

// WebKit hands an object over to the page without the order of its keys; the records that the
// shell writes in a fixed order are read here as the page receives them.
test("records with a fixed order of keys reach the page in that order", async (t) => {
  // An interface of the test's own, made only in a network namespace that has nothing but the
  // loopback (the suites run in one): a pair of virtual links with an address of the loopback's
  // range and no network beside it, which the program lists as it lists any interface that is up.
  const links = execFileSync("ip", ["-o", "link", "show"], { encoding: "utf8" }).trim().split("\n");
  if (links.length !== 1 || !/^\d+: lo:/.test(links[0])) {
    t.skip("not in a network namespace of its own with only the loopback, where an interface may be made");
    return;
  }
  const ip = (line) => execFileSync("sh", ["-c", line]);
  ip("ip link add qmo0 type veth peer name qmo1 && ip addr add 127.77.0.1/32 dev qmo0 && ip link set qmo0 up && ip link set qmo1 up");
  // A download that stays under way: the server sends its head and a first part, then nothing.
  const stalled = new Set();
  const server = createServer((req, res) => {
    stalled.add(res);
    res.writeHead(200, { "content-length": 1000000 });
    res.write("x".repeat(1000));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  try {
    const keys = await s.execAsync(`const shell = window.__quillmarShell;
      await shell.invoke("download_start", { task: { id: "order", url: arguments[0], destination: window.__QUILLMAR_DATA_DIR__ + "/downloads/order/media" } });
      const interfaces = await shell.invoke("discovery_interfaces", {});
      const tasks = await shell.invoke("download_existing", {});
      await shell.invoke("download_stop", { id: "order" });
      const update = await shell.invoke("update_check", {});
      return { interface: Object.keys(interfaces.find((i) => i.name === "qmo0")),
               task: Object.keys(tasks.find((task) => task.id === "order")),
               update: Object.keys(update) };`, [`http://127.0.0.1:${server.address().port}/media`]);
    assert.deepEqual(keys, {
      ok: true,
      value: { interface: ["name", "address", "prefix"], task: ["id", "state", "bytesDone", "bytesTotal"], update: ["version", "current", "notes", "date"] },
    });
  } finally {
    for (const res of stalled) res.destroy();
    server.close();
    ip("ip link del qmo0");
  }
});
