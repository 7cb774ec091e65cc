// Links given to the program when it starts, and links the desktop opens with it through its
// desktop entry while it runs, in the real program.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { launch, binary, waitFor } from "./driver.mjs";

let s;
before(async () => {
  s = await launch({ args: ["quillmar://join#at-launch", "mailto:someone@example.com", "quillmar://elsewhere"] });
});
after(async () => {
  await s?.close();
});

const takeLinks = () => s.execAsync("return await window.__quillmarShell.invoke('desktop_take_links', {})");

test("links the program is opened with wait for the page's first take", async () => {
  // The page takes the links itself once its root layout has mounted, which on a busy machine
  // can come before this take does. Whichever take is first gets the invite, and no later one;
  // when the page's was first, the page shows the invite's screen.
  const first = await takeLinks();
  assert.equal(first.ok, true, first.value);
  if (first.value.length === 0) {
    await waitFor(async () => (await s.exec("return location.pathname")) === "/accept-invite", { what: "the page's invite screen" });
  } else {
    assert.deepEqual(first.value, ["quillmar://join#at-launch"]);
  }
  assert.deepEqual(await takeLinks(), { ok: true, value: [] });
});

test("the installed desktop entry hands a link opened on the desktop to the running program", async () => {
  // Installed as the README says, into a folder of the test's own whose name needs quoting in
  // the entry; the entry is used as the install wrote it.
  const desk = mkdtempSync(join(tmpdir(), "quillmar e2e $entry-"));
  try {
    const bundle = join(desk, "bundle");
    execFileSync("cmake", ["--install", dirname(binary), "--prefix", bundle], { stdio: "ignore" });
    const entry = readFileSync(join(bundle, "share", "applications", "com.marovex.quillmar.desktop.desktop"), "utf8");
    assert.match(entry, /^MimeType=x-scheme-handler\/quillmar;$/m);
    assert.equal(/^Exec=.*$/m.exec(entry)[0], `Exec="${bundle.replaceAll("$", "\\\\$")}/bin/quillmar-desktop" %u`);
    mkdirSync(join(desk, "config"));
    writeFileSync(join(desk, "config", "mimeapps.list"),
      "[Default Applications]\nx-scheme-handler/quillmar=com.marovex.quillmar.desktop.desktop\n");
    const env = {
      ...process.env,
      XDG_CONFIG_HOME: join(desk, "config"),
      XDG_DATA_HOME: join(desk, "data"),
      XDG_DATA_DIRS: `${join(bundle, "share")}:${process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share"}`,
    };
    assert.match(execFileSync("gio", ["mime", "x-scheme-handler/quillmar"], { env }).toString(),
      /com\.marovex\.quillmar\.desktop\.desktop/);

    // The page installs its own listener once its root layout has mounted; the count takes its
    // place only after that, or the page's would replace it.
    await waitFor(() => s.exec("return typeof window.__quillmarLink === 'function'"), { what: "the page's link listener" });
    await s.exec(`window.__linkCalls = 0; window.__quillmarLink = () => { window.__linkCalls++; };`);
    // The installed program is a second launch, which hands the link to the running one.
    execFileSync("gio", ["open", "quillmar://join#from-the-desktop"], { env, timeout: 15000 });
    await waitFor(() => s.exec("return window.__linkCalls === 1"), { what: "the link announcement" });
    assert.deepEqual(await takeLinks(), { ok: true, value: ["quillmar://join#from-the-desktop"] });
  } finally {
    rmSync(desk, { recursive: true, force: true });
  }
});
