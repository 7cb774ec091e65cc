// Extensions in the real program, against the Jellyfin test server and an extension's own HTTP
// service on 127.0.0.1 (tests/extensions/service.mjs): installed from its address, its item
// action with a question and a confirmation, its Home row, the task it starts, a shared link, its
// page in a sandboxed frame that talks to the client through the message bridge, switching it off
// and removing it. The page's frame runs in WebKit here, beside the shell's own bridge: it must
// reach neither that bridge nor the page.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { installBrowser, launch, waitFor } from "./driver.mjs";
import { onScreen, signIn } from "./page_client.mjs";
import { startExtension } from "../extensions/service.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { mediaIds, mediaLibrary } from "../jellyfin/media-library.mjs";

const FILM = mediaIds.movie(1);
const FILM_NAME = "Arrival at Dawn";
const FILM_PATH = "/media/films/Arrival at Dawn (2016)/Arrival at Dawn.mkv";

const work = mkdtempSync(join(tmpdir(), "quillmar-ext-e2e-"));
const opened = join(work, "opened");
let s;
let jellyfin;
let extension;
let elsewhere;

const openedAddresses = () => (existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n") : []);

before(async () => {
  installBrowser(work, opened);
  const seed = mediaLibrary();
  seed.items.find((item) => item.Id === FILM).Path = FILM_PATH;
  jellyfin = await startServer({ serverName: "Living room", seed });
  elsewhere = await startExtension({ host: "127.0.0.2" });
  extension = await startExtension({ itemId: FILM, elsewhere: elsewhere.origin });
  s = await launch({
    env: {
      XDG_CONFIG_HOME: join(work, "config"),
      XDG_DATA_DIRS: `${join(work, "data")}:${process.env.XDG_DATA_DIRS || "/usr/local/share:/usr/share"}`,
    },
  });
  await signIn(s, jellyfin.url, "anna", "hunter2");
});
after(async () => {
  await s?.close();
  await extension?.stop();
  await elsewhere?.stop();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const VISIBLE = `const visible = (e) => e.offsetParent !== null || getComputedStyle(e).position === "fixed";`;

/** The first shown element that `selector` finds inside the shown dialog named `within` (or the page). */
async function element(selector, { within, label, text } = {}) {
  const found = await waitFor(
    () => s.exec(`${VISIBLE}
      const [selector, within, label, text] = arguments;
      const roots = within ? [...document.querySelectorAll('[role="dialog"]')].filter((d) => d.getAttribute("aria-label") === within && visible(d)) : [document];
      for (const root of roots)
        for (const e of root.querySelectorAll(selector)) {
          if (!visible(e)) continue;
          if (label !== null && (e.getAttribute("aria-label") ?? e.textContent) !== label) continue;
          if (text !== null && !e.textContent.includes(text)) continue;
          return e;
        }
      return null;`, [selector, within ?? null, label ?? null, text ?? null]),
    { what: `${selector} ${label ?? text ?? ""}${within ? ` in ${within}` : ""}`, timeout: 20000 },
  );
  return Object.values(found)[0];
}
async function click(label, options = {}) {
  const found = await element('[role="button"], [role="switch"], button', { ...options, label });
  // Rows low on a long screen otherwise sit under the screen's header when scrolled to.
  await s.exec(`arguments[0].scrollIntoView({ block: "center" })`, [{ "element-6066-11e4-a52e-4f735466cecf": found }]);
  await s.cmd("POST", `/element/${found}/click`, {});
}
// A sheet's field takes typing only once the sheet has come in, and keys typed while it is still
// coming in may go astray: the typing counts once the field holds all of it.
async function fill(label, text, options = {}) {
  await waitFor(async () => {
    const field = await element(`input[aria-label="${label}"]`, options);
    await s.cmd("POST", `/element/${field}/clear`, {});
    await s.cmd("POST", `/element/${field}/value`, { text });
    await new Promise((resolve) => setTimeout(resolve, 200));
    return (await s.exec("return arguments[0].value", [{ "element-6066-11e4-a52e-4f735466cecf": field }])) === text;
  }, { what: `typing into ${label}` });
}
const shown = (text) => waitFor(() => s.exec(`return document.body.innerText.includes(arguments[0])`, [text]), { what: `"${text}" on show`, timeout: 20000 });
const toast = (text) => waitFor(
  () => s.exec(`return [...document.querySelectorAll('[role="alert"]')].some((e) => e.textContent.includes(arguments[0]))`, [text]),
  { what: `the toast "${text}"`, timeout: 20000 },
);
async function go(path, heading) {
  await s.exec("location.href = arguments[0]", [path]);
  if (heading) await onScreen(s, heading);
}
const until = (read, what, timeout = 20000) => waitFor(read, { what, timeout });
const actionRequests = () => extension.requests.filter((r) => r.method === "POST" && r.path.startsWith("/items/"));

async function tagFilm(tag) {
  await go(`/item/${FILM}`, FILM_NAME);
  await click("More actions");
  await click("Tag it", { within: FILM_NAME });
  await shown("A word for Arrival at Dawn");
  await fill("Tag", tag, { within: "Tag" });
  await click("Continue", { within: "Tag" });
  await shown("It gets the tag");
  await click("Tag", { within: `Tag ${FILM_NAME}?` });
}

test("an extension is installed by its address, adds its action, row, task, share target and page, then goes away", async () => {
  extension.feed = [{ itemId: FILM }, { id: "board", title: "Board entry", subtitle: "Open the board", panel: "board" }];
  await go("/extensions", "Extensions");
  await shown("No extensions yet.");
  const host = extension.origin.replace("http://", "");
  await fill("Address", host);
  await click("Add");
  await shown(`Version 1.0.0 · ${host}`);
  await shown("Buttons on items: Tag it");
  await click("Add");
  await toast("Tagger is on");

  // Its item action asks, confirms, and its request reaches the service with the item's path.
  extension.holdTasks = true;
  await tagFilm("noir");
  const [sent] = await until(() => (actionRequests().length > 0 ? actionRequests() : null), "the action request");
  assert.equal(sent.path, `/items/${FILM}/tag`);
  assert.deepEqual(JSON.parse(sent.body), { tag: "noir", name: FILM_NAME, path: FILM_PATH, libraryName: "Movies", admin: true });
  assert.match(sent.headers.authorization, /^MediaBrowser Token="[^"]+"$/);
  assert.equal(sent.headers["x-jellyfin-user-id"], mediaIds.anna);

  // Home shows its row and the task it started, followed until it is done.
  await go("/", "Home");
  await shown("Tagger picks");
  await element('[role="button"]', { label: "Board entry" });
  await element(`[aria-label="Tagging ${FILM_NAME}, 50%"]`);
  extension.holdTasks = false;
  await toast("Tagged");
  await element(`[aria-label="Tagging ${FILM_NAME}, done"]`);

  // A shared link goes to its share target.
  await go("/share", "Send link");
  await fill("Link", "Look at this: https://video.media.localhost/watch?v=7.");
  await click("Save for later");
  await toast("Saved https://video.media.localhost/watch?v=7");

  // Its page, opened from the Home row, loads in its frame inside the window, not in a browser.
  await go("/", "Home");
  await click("Board entry");
  const src = await until(() => s.exec(`return document.querySelector('iframe[title="Extension panel"]')?.getAttribute("src") ?? null`), "the panel's frame");
  assert.equal(src, `${extension.origin}/panel?user=anna&open=${FILM}`);
  const report = await until(() => extension.reports[0], "the panel's report", 30000);
  assert.deepEqual(openedAddresses(), [], "nothing went to the desktop's browser");
  assert.deepEqual(
    { parentShell: report.parentShell, topHandlers: report.topHandlers, parentStorage: report.parentStorage, parentDocument: report.parentDocument, ownShell: report.ownShell, ownToken: report.ownToken },
    { parentShell: "blocked", topHandlers: "blocked", parentStorage: "blocked", parentDocument: "blocked", ownShell: "undefined", ownToken: "" },
  );
  // The frame's own way to the shell's handler is refused: it cannot know the page's secret.
  assert.deepEqual(report.shellCalls, ["refused: Command secrets_load not allowed by ACL", "refused: Command app:version not allowed by ACL"]);
  assert.equal(report.unknownMethod, "no reply");
  assert.equal(report.objectId, "no reply");
  assert.deepEqual(report.badItem, { quillmar: 1, id: report.badItem.id, error: "itemId is not valid" });
  assert.deepEqual(report.toast, { quillmar: 1, id: report.toast.id, result: true });
  const context = report.context.result;
  assert.deepEqual(context.extension, { id: "tagger", name: "Tagger", version: "1.0.0" });
  assert.equal(context.jellyfin.userId, mediaIds.anna);
  assert.equal(context.jellyfin.token, sent.headers["x-emby-token"]);
  await toast("Hello from the board");
  // It asks for the film last: the panel closes and the film's page opens.
  await onScreen(s, FILM_NAME);
  assert.equal(await s.exec(`return document.querySelectorAll('iframe[title="Extension panel"]').length`), 0);
  assert.equal(await s.exec(`return document.body.innerText.includes("Forged toast")`), false);

  // The frame's origin is one the window shows in frames only: the window itself stays on its page.
  const served = extension.requests.length;
  await s.exec("location.href = arguments[0]", [`${extension.origin}/panel`]);
  await waitFor(() => extension.requests.length > served, { what: "the refused page's request" }).catch(() => {});
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.equal(await s.exec("return location.protocol"), "app:");
  assert.deepEqual(openedAddresses(), []);

  // Without the grant to read paths, the item's path no longer leaves the client.
  await go("/extensions/tagger", "Tagger");
  await click("Read file paths");
  const before = actionRequests().length;
  await tagFilm("plain");
  const [later] = await until(() => (actionRequests().length > before ? actionRequests().slice(before) : null), "the second action request");
  assert.equal(JSON.parse(later.body).path, "");

  // Off, its row and action go.
  await go("/extensions/tagger", "Tagger");
  await click("On");
  await go(`/item/${FILM}`, FILM_NAME);
  await click("More actions");
  await element('[role="button"]', { within: FILM_NAME, text: "favourites" });
  assert.equal(await s.exec(`return [...document.querySelectorAll('[role="dialog"] [role="button"]')].some((b) => b.textContent.includes("Tag it"))`), false);
  await go("/", "Home");
  await shown("Recently added in Movies");
  assert.equal(await s.exec(`return document.body.innerText.includes("Tagger picks")`), false);

  // Removed from its screen, opened from the list it then goes back to (the test answers the
  // confirmation in the page's stead).
  await go("/extensions", "Extensions");
  await s.exec("window.confirm = () => true");
  await click("Tagger");
  await onScreen(s, "Tagger");
  await click("Remove Tagger");
  await onScreen(s, "Extensions");
  await shown("No extensions yet.");
  assert.equal(await s.exec(`return (localStorage.getItem("quillmar:extensions.v1") ?? "").includes("tagger")`), false);
  assert.deepEqual(elsewhere.requests, []);
});
