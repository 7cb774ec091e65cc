// Server administration in the real program's web view against the Jellyfin test server. Signed
// in as an administrator: the dashboard shows the server and its sessions; a user's right is
// changed and the server receives the whole policy with that one change; a password is set and a
// user removed; a task runs with its progress until it ends; the activity pages on; a log opens;
// a device is removed. Signed in as a user who administers nothing: no entry, and the address of
// the section says so; with an administrator saved beside that user on the same server, the
// administration works through the administrator's account, with its own token.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";

import { launch, waitFor } from "./driver.mjs";
import { onScreen, signIn } from "./page_client.mjs";
import { startServer } from "../jellyfin/server.mjs";

let s;
let jellyfin;
let ids;

const seed = {
  users: [
    { Name: "anna", Password: "hunter2", IsAdministrator: true },
    { Name: "ben", Password: "pw" },
    { Name: "carl", Password: "pw" },
    { Name: "dora", Password: "pw" },
  ],
  libraries: [{ Name: "Movies", CollectionType: "movies" }, { Name: "Music", CollectionType: "music" }],
  tokens: [
    { User: "ben", Token: "ben-tv", Client: "Jellyfin Web", Device: "Living room TV", DeviceId: "tv-1", Version: "10.10.7" },
    { User: "dora", Token: "dora-tablet", Client: "Jellyfin Android", Device: "Kitchen tablet", DeviceId: "tablet-1", Version: "2.6.1" },
  ],
  tasks: [{ Key: "CleanLogFiles", Name: "Clean Log Directory", Category: "Maintenance", DurationMs: 4000 }],
  activity: Array.from({ length: 120 }, (_, i) => ({ Name: `Entry ${i}`, Type: "AuthenticationSucceeded", Date: new Date(Date.UTC(2024, 0, 1, 0, i)).toISOString() })),
  logs: [{ Name: "log_20240101.log", Text: "[2024-01-01 00:00:00.000 +00:00] [INF] [1] Main: started\n[2024-01-01 00:00:01.000 +00:00] [ERR] [9] Main: broke\n" }],
};

before(async () => {
  jellyfin = await startServer({ serverName: "Living room", version: "10.10.7" });
  ids = jellyfin.seed(seed).users;
  s = await launch();
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
});

// What is on show, read out as assistive tools hear it.
const PAGE = `
  const shown = (e) => e.offsetParent !== null;
  window.__qm = {
    named: (role, label) => [...document.querySelectorAll('[role="' + role + '"]')]
      .find((e) => shown(e) && (e.getAttribute("aria-label") ?? e.textContent) === label) ?? null,
    matching: (role, pattern) => [...document.querySelectorAll('[role="' + role + '"]')]
      .find((e) => shown(e) && new RegExp(pattern).test(e.getAttribute("aria-label") ?? e.textContent)) ?? null,
    text: (text) => [...document.querySelectorAll("div, h1, h2, h3, span")].some((e) => shown(e) && e.textContent === text),
  };
  window.confirm = () => true;`;

async function until(script, what, args = []) {
  return waitFor(async () => {
    await s.exec(`if (!window.__qm) { ${PAGE} }`);
    return s.exec(script, args);
  }, { what, timeout: 20000 });
}
async function clickOn(find, what, args) {
  const end = Date.now() + 20000;
  for (;;) {
    const element = await until(find, what, args);
    try {
      // A control at the end of a long page may sit under the window's bars until it is scrolled to.
      await s.exec("arguments[0].scrollIntoView({ block: 'center' })", [element]);
      await s.cmd("POST", `/element/${Object.values(element)[0]}/click`, {});
      return;
    } catch (error) {
      // A sheet still sliding in takes no click yet; the control is found and clicked again.
      if (!/stale element reference|element not interactable|element click intercepted/.test(String(error?.message)) || Date.now() > end) throw error;
      await sleep(100);
    }
  }
}
const click = (label, role = "button") => clickOn("return window.__qm.named(arguments[0], arguments[1])", `the ${role} "${label}"`, [role, label]);
const clickMatching = (pattern) => clickOn("return window.__qm.matching('button', arguments[0])", `a button like ${pattern}`, [pattern]);
async function shows(text) {
  try {
    return await until("return window.__qm.text(arguments[0])", `the text "${text}"`, [text]);
  } catch (error) {
    throw new Error(`${error.message}; on show: ${JSON.stringify(await s.exec("return document.body.innerText.slice(0, 600)").catch(() => ""))}`);
  }
}
async function type(label, text) {
  const found = await until(`return [...document.querySelectorAll('input, textarea')].find((e) => e.offsetParent !== null && e.getAttribute("aria-label") === arguments[0]) ?? null`, `the field "${label}"`, [label]);
  await s.cmd("POST", `/element/${Object.values(found)[0]}/value`, { text });
}
const requests = (method, path) => jellyfin.requests.filter((r) => r.method === method && r.path === path);
const record = async (id, token) => (await (await fetch(`${jellyfin.url}/Users/${id}`, { headers: { Authorization: `MediaBrowser Token="${token}"` } })).json());

/** Opens a section: a tab of the wide home, or the home's row of it in a narrow window. */
async function openSection(label) {
  await s.exec(`location.href = arguments[0]`, [`/admin/${jellyfin.serverId}`]);
  await onScreen(s, "Admin");
  const tab = await until(`return window.__qm.named("tab", arguments[0]) ? "tab" : window.__qm.named("button", arguments[0]) ? "button" : null`, `the section ${label}`, [label]);
  await click(label, tab);
}

let annaToken;

test("an administrator opens the dashboard: the server and its sessions", async () => {
  await signIn(s, jellyfin.url, "anna", "hunter2");
  // The token of the program's session: the only one that has made requests so far.
  annaToken = jellyfin.requests.filter((r) => r.auth?.Token).at(-1).auth.Token;
  await s.exec(`location.href = arguments[0]`, [`/admin/${jellyfin.serverId}`]);
  await onScreen(s, "Admin");
  await shows("Jellyfin 10.10.7");
  await until(`return !!window.__qm.matching("button", "^Sessions: \\\\d+ active, 0 playing\\\\. Open Now playing$")`, "the sessions tile");
  assert.ok(requests("GET", "/Sessions").length >= 1);
});

test("a user's right is changed, and the server receives the whole policy with that one change", async () => {
  await openSection("Users");
  await clickMatching("^ben\\. Last active ");
  const before = (await record(ids.ben, annaToken)).Policy;
  await click("Downloads", "switch");
  await shows("Not saved: downloads");
  await click("Save changes");
  await shows("Saved downloads for ben");
  const [sent] = requests("POST", `/Users/${ids.ben}/Policy`);
  assert.deepEqual(JSON.parse(sent.body), { ...before, EnableContentDownloading: false });
  assert.equal((await record(ids.ben, annaToken)).Policy.EnableContentDownloading, false);
});

test("a password is set for a user, and another user is removed after its name is typed", async () => {
  await click("Set a new password");
  await type("New password", "fresh-one");
  await type("New password again", "fresh-one");
  await click("Set password");
  await shows("New password set for ben");
  assert.equal((await fetch(`${jellyfin.url}/Users/Me`, { headers: { Authorization: 'MediaBrowser Token="ben-tv"' } })).status, 401);
  assert.equal((await fetch(`${jellyfin.url}/Users/AuthenticateByName`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: 'MediaBrowser Client="t", Device="t", DeviceId="t", Version="1"' },
    body: JSON.stringify({ Username: "ben", Pw: "fresh-one" }),
  })).status, 200);

  await openSection("Users");
  await clickMatching("^carl\\. Last active ");
  await click("Delete carl");
  await type("Type “carl” to confirm", "carl");
  await click("Delete user");
  await shows("carl is deleted");
  assert.equal((await fetch(`${jellyfin.url}/Users/${ids.carl}`, { headers: { Authorization: `MediaBrowser Token="${annaToken}"` } })).status, 404);
});

test("a task is started and its progress shows until it ends", async () => {
  await openSection("Scheduled tasks");
  await click("Run Clean Log Directory now");
  const progress = () => s.exec(`const bar = [...document.querySelectorAll('[role="progressbar"]')].find((e) => e.offsetParent !== null && e.getAttribute("aria-label") === "Clean Log Directory progress");
    return bar ? Number(bar.getAttribute("aria-valuenow")) : null`);
  const first = await waitFor(async () => (await progress()) ?? false, { what: "the task's progress", timeout: 20000 }).then(() => progress());
  await waitFor(async () => ((await progress()) ?? 100) > first, { what: "the progress to move on", timeout: 20000 });
  await shows("Completed");
  assert.equal(await progress(), null);
});

test("the activity pages on", async () => {
  // The seeded entries and those the changes above left: a password changed, a user deleted.
  const total = 122;
  await openSection("Activity");
  await shows(`50 of ${total} entries loaded`);
  await click("Load more");
  await shows(`100 of ${total} entries loaded`);
  await click("Load more");
  await shows(`${total} of ${total} entries loaded`);
  assert.deepEqual(requests("GET", "/System/ActivityLog/Entries").map((r) => r.query.get("startIndex")).slice(-3), ["0", "50", "100"]);
});

test("a log opens", async () => {
  await openSection("Logs");
  await clickMatching("^log_20240101\\.log");
  await until(`return [...document.querySelectorAll('[role="status"]')].some((e) => e.offsetParent !== null && /^2 lines · /.test(e.textContent))`, "the log's status");
  await shows("End of file");
});

test("a device is removed and signed out", async () => {
  await openSection("Devices");
  // ben's television went with his new password; dora's tablet is still signed in.
  await click("Remove Kitchen tablet");
  await shows("Kitchen tablet is removed and signed out");
  assert.equal((await fetch(`${jellyfin.url}/Users/Me`, { headers: { Authorization: 'MediaBrowser Token="dora-tablet"' } })).status, 401);
});

test("a user who administers nothing sees no administration, and its address says there is no access", async () => {
  await s.close();
  s = await launch();
  await signIn(s, jellyfin.url, "ben", "fresh-one");
  await s.exec(`location.href = "/settings"`);
  await onScreen(s, "Settings");
  await waitFor(() => jellyfin.requests.some((r) => r.path === "/Users/Me" && r.auth?.Token && r.auth.Token !== annaToken), { what: "the access question" });
  await sleep(500);
  assert.equal(await s.exec(`${PAGE} return !!window.__qm.named("button", "Admin")`), false);
  await s.exec(`location.href = arguments[0]`, [`/admin/${jellyfin.serverId}`]);
  await shows("No admin access");
});

test("with an administrator saved beside the active user, administration goes through the administrator", async () => {
  // ben stays signed in from above; anna is added on the same server, then ben is made active again.
  await s.exec(`location.href = arguments[0]`, [`/server/${jellyfin.serverId}`]);
  await click("Add user");
  await onScreen(s, "Sign in");
  await type("Username", "anna");
  await type("Password", "hunter2");
  await click("Sign in");
  await onScreen(s, "Home");
  await s.exec(`location.href = arguments[0]`, [`/server/${jellyfin.serverId}`]);
  await click("Switch to ben");
  await onScreen(s, "Home");
  const switched = jellyfin.requests.length;

  await s.exec(`location.href = "/settings"`);
  await onScreen(s, "Settings");
  await click("Admin");
  await onScreen(s, "Admin");
  await shows("Jellyfin 10.10.7");
  await openSection("Scheduled tasks");
  await click("Run Clean Log Directory now");
  await shows("Clean Log Directory started");

  // Who each token belongs to, as the server says.
  const owners = new Map();
  const owner = async (token) => {
    if (!owners.has(token)) {
      const answer = await fetch(`${jellyfin.url}/Users/Me`, { headers: { Authorization: `MediaBrowser Token="${token}"` } });
      owners.set(token, answer.ok ? (await answer.json()).Name : `none (${answer.status})`);
    }
    return owners.get(token);
  };
  const since = jellyfin.requests.slice(switched).filter((r) => r.auth?.Token);
  const adminCalls = since.filter((r) => /^\/(System\/Info|Sessions|ScheduledTasks)/.test(r.path));
  assert.ok(adminCalls.some((r) => r.method === "POST" && r.path.startsWith("/ScheduledTasks/Running/")), "the task was started");
  const askedAs = new Set();
  for (const r of adminCalls) askedAs.add(await owner(r.auth.Token));
  assert.deepEqual([...askedAs], ["anna"]);
  // The rest of the program goes on as ben, the active account.
  const everyone = new Set();
  for (const r of since) everyone.add(await owner(r.auth.Token));
  assert.deepEqual([...everyone].sort(), ["anna", "ben"]);
});
