// The main window, its page and its globals, in the real program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync, execFileSync } from "node:child_process";
import { launch, binary, waitFor, descendantsOf, commandOf } from "./driver.mjs";

let s;
before(async () => {
  s = await launch();
});
after(async () => {
  await s?.close();
});

test("the start page comes from the asset table with the five globals", async () => {
  const g = await s.exec(`return {
    mpv: window.__QUILLMAR_MPV__, dir: window.__QUILLMAR_DATA_DIR__,
    version: window.__QUILLMAR_VERSION__, auto: window.__QUILLMAR_AUTO_UPDATE__, invites: window.__QUILLMAR_INVITE_SITE__,
    url: location.href, title: document.title, shell: typeof window.__quillmarShell }`);
  // The client moves its own address from "/index.html" to its route "/", and from there, with
  // no account saved, to the sign-in screen: which of the two this reads depends on how far the
  // start has come.
  assert.ok(["app://localhost/", "app://localhost/sign-in"].includes(g.url), g.url);
  delete g.url;
  assert.deepEqual(g, {
    mpv: true,
    dir: `${s.dataHome}/com.marovex.quillmar.desktop`,
    version: "0.1.2",
    auto: true,
    invites: "https://quillmar.app/join",
    title: "Quillmar",
    shell: "object",
  });
  await waitFor(() => s.exec("return document.getElementById('root').children.length > 0"), {
    what: "the client to render",
  });
  await s.screenshot("start-screen");
});

test("route paths and unknown files answer index.html", async () => {
  const r = await s.execAsync(`
    const get = async (p) => { const r = await fetch(p); return { type: r.headers.get("content-type"), text: await r.text() }; };
    const index = await get("/index.html");
    return { index, settings: await get("/settings"), config: await get("/config.json"), root: await get("/") };`);
  assert.equal(r.ok, true, r.value);
  const { index, settings, config, root } = r.value;
  assert.match(index.type, /^text\/html/);
  assert.match(index.text, /<div id="root">/);
  for (const other of [settings, config, root]) {
    assert.equal(other.text, index.text);
    assert.match(other.type, /^text\/html/);
  }
});

test("the window opens at 1280x800 and cannot be made smaller than 900x600", async () => {
  const rect = await s.rect();
  assert.equal(rect.width, 1280);
  assert.equal(rect.height, 800);
  await s.setRect({ width: 500, height: 400 });
  const small = await waitFor(async () => {
    const r = await s.rect();
    return r.width !== 1280 || r.height !== 800 ? r : null;
  }, { timeout: 3000 }).catch(() => s.rect());
  assert.ok(small.width >= 900 && small.height >= 600, JSON.stringify(small));
  const inner = await s.exec("return [window.innerWidth, window.innerHeight]");
  assert.ok(inner[0] >= 900 && inner[1] >= 600, JSON.stringify(inner));
  await s.setRect({ width: 1280, height: 800 });
});

test("a second launch hands over to the first and opens no window", async () => {
  const windowsBefore = quillmarWindows();
  const second = spawnSync(binary, ["quillmar://join#second"], {
    env: { ...process.env, XDG_DATA_HOME: s.dataHome },
    timeout: 15000,
  });
  assert.equal(second.status, 0, String(second.stderr));
  assert.equal(quillmarWindows(), windowsBefore);
  assert.equal(await s.exec("return document.visibilityState"), "visible");
});

// Last: the driver ends its session when the page's process goes, so the window is then only
// looked at from outside.
test("a page whose process crashes is loaded again", async () => {
  // The name as the kernel keeps it, cut to 15 characters.
  const pages = () => descendantsOf(s.program).filter((pid) => commandOf(pid) === "WebKitWebProces");
  const [crashed] = pages();
  assert.ok(crashed, "the page's process");
  const id = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n")[0];
  // How much the window's pixels vary: the sign-in screen's logo and text against its plain
  // background, or nothing over an empty view.
  const spread = () => Number(execFileSync("sh", ["-c", `import -window ${id} png:- | convert png:- -colorspace gray -format "%[fx:standard_deviation]" info:`]).toString());
  const shown = spread();
  assert.ok(shown > 0.02, `the sign-in screen drawn: ${shown}`);
  process.kill(crashed, "SIGKILL");
  await waitFor(() => pages().some((pid) => pid !== crashed), { what: "a new process for the page" });
  let last = 0;
  await waitFor(() => (last = spread()) > shown / 2, { what: "the page drawn again" }).catch((error) => {
    throw new Error(`${error.message}: the window's spread ${last} against ${shown} before`);
  });
});

function quillmarWindows() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Quillmar$"]).toString().trim().split("\n").length;
  } catch {
    return 0;
  }
}
