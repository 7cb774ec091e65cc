// Invites in the real program against the Jellyfin test server. An administrator makes one: the
// server gets a hidden user with the invite's policy, and the link holds its one-time password.
// A second program with an empty data folder is opened with the link, joins, sets its own
// password and ends on its home screen as the new user; the one-time password then fails. An
// invite whose address answers as another server stops before any password is sent; a join that
// could not reach its server goes on from the pending invite after the program is started again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";

import { freePort, launch, waitFor } from "./driver.mjs";
import { findModules, onScreen, signIn } from "./page_client.mjs";
import { startServer } from "../jellyfin/server.mjs";

let jellyfin;
let late;
let lateHome;
const programs = [];

before(async () => {
  jellyfin = await startServer({ serverName: "Den", version: "10.10.7" });
  jellyfin.seed({
    users: [{ Name: "anna", Password: "hunter2", IsAdministrator: true }],
    libraries: [{ Name: "Movies", CollectionType: "movies" }, { Name: "Music", CollectionType: "music" }],
  });
});
after(async () => {
  for (const s of programs) await s.close().catch(() => {});
  await jellyfin?.stop();
  await late?.stop();
});

// One program at a time: a second one on the same session bus would hand its link to the first.
async function withProgram(options, body, closing = {}) {
  const s = await launch(options);
  programs.push(s);
  try {
    return await body(s);
  } finally {
    programs.splice(programs.indexOf(s), 1);
    await s.close(closing);
  }
}

// What is on show, read out as assistive tools hear it.
const PAGE = `
  const shown = (e) => e.offsetParent !== null || e.getBoundingClientRect().width > 0;
  window.__qm = {
    named: (role, label) => [...document.querySelectorAll('[role="' + role + '"]')]
      .find((e) => shown(e) && (e.getAttribute("aria-label") ?? e.textContent) === label) ?? null,
    text: (text) => [...document.querySelectorAll("div, h1, h2, h3, span")].some((e) => shown(e) && e.textContent === text),
  };
  window.confirm = () => true;`;

function pageOf(s) {
  const until = (script, what, args = []) =>
    waitFor(async () => {
      await s.exec(`if (!window.__qm) { ${PAGE} }`);
      return s.exec(script, args);
    }, { what, timeout: 20000 });
  const field = (label) =>
    until(`return [...document.querySelectorAll('input, textarea')].find((e) => e.offsetParent !== null && e.getAttribute("aria-label") === arguments[0]) ?? null`,
      `the field "${label}"`, [label]);
  return {
    async click(label, role = "button") {
      const end = Date.now() + 20000;
      for (;;) {
        const element = await until("return window.__qm.named(arguments[0], arguments[1])", `the ${role} "${label}"`, [role, label]);
        try {
          await s.exec("arguments[0].scrollIntoView({ block: 'center' })", [element]);
          await s.cmd("POST", `/element/${Object.values(element)[0]}/click`, {});
          return;
        } catch (error) {
          if (!/stale element reference|element not interactable|element click intercepted/.test(String(error?.message)) || Date.now() > end) throw error;
          await sleep(100);
        }
      }
    },
    async shows(text) {
      try {
        return await until("return window.__qm.text(arguments[0])", `the text "${text}"`, [text]);
      } catch (error) {
        throw new Error(`${error.message}; on show: ${JSON.stringify(await s.exec("return document.body.innerText.slice(0, 800)").catch(() => ""))}`);
      }
    },
    async type(label, text) {
      const id = Object.values(await field(label))[0];
      await s.cmd("POST", `/element/${id}/clear`, {});
      await s.cmd("POST", `/element/${id}/value`, { text });
    },
    has: (role, label) => s.exec(`if (!window.__qm) { ${PAGE} } return !!window.__qm.named(arguments[0], arguments[1])`, [role, label]),
  };
}

// An invite made here rather than by a program: for a server that answers elsewhere, or later.
const encode = (wire) => Buffer.from(JSON.stringify(wire), "utf8").toString("base64url");
const payloadOf = (text) => /quillmar\.app\/join#([A-Za-z0-9_-]+)/.exec(text)?.[1] ?? null;
const decode = (payload) => JSON.parse(Buffer.from(payload, "base64url").toString("utf8"));
const AUTH = 'MediaBrowser Client="t", Device="t", DeviceId="t", Version="1"';
const signInStatus = async (server, name, pw) =>
  (await fetch(`${server.url}/Users/AuthenticateByName`, {
    method: "POST",
    headers: { "Content-Type": "application/json", Authorization: AUTH },
    body: JSON.stringify({ Username: name, Pw: pw }),
  })).status;
/** Everything the page keeps in its own storage, as one text. */
const pageStorage = (s) => s.exec("return JSON.stringify(Object.entries(localStorage))");

let payload;
let invite;

test("an administrator makes an invite; the server receives the hidden user and its policy", () => withProgram({}, async (a) => {
  const page = pageOf(a);
  await signIn(a, jellyfin.url, "anna", "hunter2");
  await a.exec("location.href = arguments[0]", [`/invite/${jellyfin.serverId}`]);
  await onScreen(a, "Invite someone");
  await page.type("Name of the person", "  Dora   Guest ");
  // The test server listens on this machine's loopback, a home address, which an invite leaves
  // out until it is chosen.
  await page.click("Send invite");
  await page.shows("Choose at least one address.");
  await page.click("Options");
  await page.click(`${jellyfin.url}, Home network`, "checkbox");
  await page.shows("These addresses work only on your home network. Away from home the person cannot connect. Open Options and add an internet, Tailscale or VPN address.");
  await page.click("Send invite");
  // The program has no share sheet, so the invite's message goes to the clipboard.
  await page.shows("The invite is copied. Paste it in a message.");
  await page.shows("Invite for Dora Guest");
  assert.ok(await page.has("img", "QR code of the invite to Den"));
  const copied = await a.execAsync("return await navigator.clipboard.readText()");
  assert.equal(copied.ok, true, copied.value);
  assert.match(copied.value, /^anna invited you to watch on Den\. Open this link to join: https:\/\/quillmar\.app\/join#/);
  payload = payloadOf(copied.value);
  invite = decode(payload);
  assert.deepEqual(Object.keys(invite), ["v", "sid", "sn", "a", "u", "p", "by"]);
  assert.deepEqual([invite.sid, invite.sn, invite.a, invite.u, invite.by], [jellyfin.serverId, "Den", [[jellyfin.url, "h"]], "Dora Guest", "anna"]);
  assert.match(invite.p, /^[A-HJ-NP-Za-km-z2-9]{24}$/);

  const [made] = jellyfin.requests.filter((r) => r.method === "POST" && r.path === "/Users/New");
  assert.deepEqual(JSON.parse(made.body), { Name: "Dora Guest", Password: invite.p });
  const token = jellyfin.issueToken("anna");
  const users = await (await fetch(`${jellyfin.url}/Users`, { headers: { Authorization: `MediaBrowser Token="${token}"` } })).json();
  const user = users.find((u) => u.Name === "Dora Guest");
  const [policy] = jellyfin.requests.filter((r) => r.method === "POST" && r.path === `/Users/${user.Id}/Policy`);
  assert.ok(policy, "the policy was posted");
  assert.deepEqual(
    [user.Policy.IsHidden, user.Policy.IsAdministrator, user.Policy.EnableAllFolders, user.Policy.EnableContentDownloading, user.Policy.EnableRemoteAccess],
    [true, false, true, true, true],
  );
  await page.shows("Pending invites");
  await page.shows("Dora Guest");
  // The one-time password is only in the link: not in the page's storage nor in the record.
  const stored = await pageStorage(a);
  assert.ok(stored.includes(user.Id), "the sent invite is recorded");
  assert.ok(!stored.includes(invite.p) && !stored.includes(payload));
}));

test("a second program opens the link, joins, sets its own password and is home as the new user", async () => {
  assert.ok(payload, "an invite was made");
  await withProgram({ args: [`quillmar://join#${payload}`] }, async (b) => {
    const page = pageOf(b);
    await onScreen(b, "Join Den?");
    await page.shows("anna invited you. You join as Dora Guest. Next, you set your own password.");
    await page.click("Join");
    await onScreen(b, "Set your password");
    // While joining, the invite waits in the secret store (the keyring), never in page storage.
    await findModules(b, ["loadPendingInvite"]);
    assert.equal(await b.exec("return window.__client.loadPendingInvite()"), payload);
    assert.ok(!(await pageStorage(b)).includes(invite.p));
    await page.type("New password", "short");
    await page.type("New password again", "short");
    await page.click("Save password");
    await page.shows("Use 8 or more characters.");
    await page.type("New password", "dora's own password");
    await page.type("New password again", "dora's own password");
    await page.click("Save password");
    await onScreen(b, "Home");
    assert.equal(await b.exec("return window.__client.loadPendingInvite()"), null);
    const stored = await pageStorage(b);
    assert.ok(!stored.includes(invite.p) && !stored.includes(payload));
    assert.match(stored, /Dora Guest/);
    assert.equal(await signInStatus(jellyfin, "Dora Guest", invite.p), 401);
    assert.equal(await signInStatus(jellyfin, "Dora Guest", "dora's own password"), 200);
  });
});

test("an address that answers as another server gets no password; an interrupted join goes on after a restart", async () => {
  const wrong = encode({ ...invite, sid: "fedcba9876543210fedcba9876543210", sn: "Elsewhere", u: "Mallory", p: "NotForThisServer2345" });
  const port = await freePort();
  const lateId = "0fedcba98765432100fedcba98765432";
  const lateInvite = encode({ v: 1, sid: lateId, sn: "Late", a: [[`http://127.0.0.1:${port}`, "i"]], u: "eve", p: "EveOneTimePassword2345", by: "anna" });
  await withProgram({ args: [`quillmar://join#${wrong}`] }, async (c) => {
    const page = pageOf(c);
    await onScreen(c, "Join Elsewhere?");
    const before = jellyfin.requests.length;
    await page.click("Join");
    await onScreen(c, "Could not join");
    await page.shows("A different server answers at the address of Elsewhere. Quillmar did not send the invite there. Ask for a new invite.");
    assert.deepEqual(jellyfin.requests.slice(before).filter((r) => r.path === "/Users/AuthenticateByName"), []);
    await page.click("Close");

    // An invite for a server that is not up yet, pasted on the sign-in screen.
    await onScreen(c, "quillmar");
    await page.click("I have an invite link");
    await onScreen(c, "Join with an invite");
    await page.type("Invite link", "hello there");
    await page.click("Open invite");
    await page.shows("This is not an invite link. Copy the full link from the message.");
    await page.type("Invite link", `Join me: https://quillmar.app/join#${lateInvite} see you`);
    await page.click("Open invite");
    await onScreen(c, "Join Late?");
    await page.click("Join");
    await onScreen(c, "Cannot reach Late yet");
    await page.shows("Connect to its Tailscale or VPN, or check your internet connection, and tap Try again. The invite stays on this device, and Late is in your servers.");
    lateHome = c.dataHome;
  }, { keepData: true });

  late = await startServer({ serverId: lateId, serverName: "Late", port });
  late.seed({ users: [{ Name: "anna", Password: "pw", IsAdministrator: true }, { Name: "eve", Password: "EveOneTimePassword2345" }] });
  await withProgram({ dataHome: lateHome }, async (again) => {
    const page = pageOf(again);
    await onScreen(again, "quillmar");
    await page.click("I have an invite link");
    await onScreen(again, "Join Late?");
    await page.click("Join");
    await onScreen(again, "Set your password");
    await page.click("Skip");
    await page.shows("Anyone with the invite link can sign in as you until you set a password. You can set it later in the Jellyfin web app, under Profile.");
    await page.click("Skip for now");
    await onScreen(again, "Home");
    // Skipped: the one-time password still signs in.
    assert.equal(await signInStatus(late, "eve", "EveOneTimePassword2345"), 200);
  });
});
