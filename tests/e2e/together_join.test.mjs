// A guest joins a session it cannot see, on a network that keeps devices apart: two copies of
// the real program on machines of their own (two_programs.mjs), where nothing of the host's
// Bonjour traffic leaves its machine. The guest types the host's short code into the together
// sheet, and once is handed the host's join link as a link opened with the program (a second
// launch on its desktop, which hands it to the running program). Codes and links that are no
// good are refused through the same two ways, with nothing contacted.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { binary, waitFor } from "./driver.mjs";
import { onScreen } from "./page_client.mjs";
import { downloaded, filmServer, hostFilm, ids, inStep, startMember } from "./nearby_members.mjs";
import { sheetOf } from "./sheet_page.mjs";
import { startMachines } from "./two_programs.mjs";

const run = promisify(execFile);
const NOT_CORRECT = "This code is not correct.";
// How far apart the follower may let the two players drift before it corrects itself, with room
// for a loaded machine: a coarse check that the guest follows.
const FOLLOWS = 1;

let net;
let jellyfin;
let host;
let guest;
let ui;
let code;
const work = mkdtempSync(join(tmpdir(), "quillmar-together-join-e2e-"));

/** The environment a program runs with, for what is started beside it. */
function environOf(pid) {
  const lines = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0").filter(Boolean);
  return Object.fromEntries(lines.map((l) => [l.slice(0, l.indexOf("=")), l.slice(l.indexOf("=") + 1)]));
}

/** A picture of the program's own display, taken on its machine. */
function screenshot(member, name) {
  const dir = process.env.QUILLMAR_E2E_SCREENSHOTS;
  if (!dir) return null;
  const { DISPLAY, XAUTHORITY } = environOf(member.session.program);
  const file = join(dir, `${name}.png`);
  return member.session.machine.exec(["env", `DISPLAY=${DISPLAY}`, `XAUTHORITY=${XAUTHORITY}`, "import", "-window", "root", file]).then(() => file);
}

/** The program is opened with `link` on the guest's desktop: a second launch, which hands it over and ends. */
async function openLink(link) {
  const { QUILLMAR_AUTOMATION, ...env } = environOf(guest.session.program);
  await run("nsenter", [`--net=${guest.session.machine.ns}`, "--", binary, link], { env, timeout: 20000 });
}

/**
 * Nothing of the machine's multicast DNS goes out on the shared link (a class of its own that
 * holds no packet), as on Wi-Fi that does not let devices see each other; all else passes.
 */
async function hideAdverts(machine) {
  const tc = (...args) => machine.exec(["tc", ...args]);
  await tc("qdisc", "add", "dev", "link0", "root", "handle", "1:", "htb", "default", "1");
  await tc("class", "add", "dev", "link0", "parent", "1:", "classid", "1:1", "htb", "rate", "10gbit");
  await tc("class", "add", "dev", "link0", "parent", "1:", "classid", "1:2", "htb", "rate", "10gbit");
  await tc("qdisc", "add", "dev", "link0", "parent", "1:2", "handle", "20:", "pfifo", "limit", "0");
  for (const [protocol, ip] of [["ip", "ip"], ["ipv6", "ip6"]]) {
    await tc("filter", "add", "dev", "link0", "parent", "1:", "protocol", protocol, "u32", "match", ip, "protocol", "17", "0xff", "match", ip, "dport", "5353", "0xffff", "flowid", "1:2");
  }
}

before(async () => {
  net = await startMachines(2);
  await hideAdverts(net.machines[0]);
  jellyfin = await filmServer(net.serverAddress, ["anna", "ben"], work);
  [host, guest] = await Promise.all([
    startMember(net.machines[0], jellyfin, "anna", work),
    startMember(net.machines[1], jellyfin, "ben", work, ["router", "itemHref"]),
  ]);
  ui = sheetOf(guest.session, (name) => screenshot(guest, name));
  assert.equal(await downloaded(host), "completed");
  await hostFilm(host, jellyfin.serverId);
  code = await waitFor(() => host.run("return c.useTogetherStore.getState().joinCode"), { what: "the host's join code" });
  console.log(`# the host's code ${code.short}, link ${code.link}`);
});

after(async () => {
  await net?.stop();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const requests = () => host.run("return c.useTogetherStore.getState().requests.map((r) => ({ inviteId: r.inviteId, name: r.name, code: r.code }))");

/** The host lets in the guest's request, which carries its code. */
async function admit() {
  const asked = await waitFor(async () => (await requests()).find((r) => r.name.startsWith("ben · ")), { what: "the guest's request" });
  assert.equal(asked.code, true, "the request has the host's code");
  await host.run("nearby().respond(arguments[0], true); return null", [asked.inviteId]);
}

/** The guest plays with the host: the same film, in step within the follower's bounds. */
async function follows(what) {
  await guest.until("joined and loaded", (l) => l.phase.name === "joined" && l.id === ids.film && l.status === "ready");
  await host.run("c.videoSession().seekTo(10); c.videoSession().resume(); return null");
  await guest.until("playing with the host", (l) => l.playing && l.position > 10);
  await inStep(host, guest, FOLLOWS, what);
}

async function leave() {
  await guest.run("await nearby().stopAll(); return null");
  await guest.until("out of the session", (l) => l.mode === "none");
  await host.until("the guest gone", (l) => !l.members.some((m) => m.name.startsWith("ben")));
  await host.run("c.videoSession().pause(); return null");
}

/** The sheet from the film's page, waited on until it offers the code field (nothing is found), which is then opened. */
async function codeField() {
  await guest.run("if (c.router.canDismiss()) c.router.dismissAll(); c.router.push(c.itemHref(arguments[0])); return null", [{ Id: ids.film, Type: "Movie", Name: "Film" }]);
  await onScreen(guest.session, "Film");
  await ui.click("Watch together");
  await ui.sheetShows("Watch together", "Looking for sessions nearby…");
  await ui.sheetShows("Watch together", "NOT FINDING THE SESSION?", "Type the host’s code");
  await ui.click("Type code", { inDialog: true });
  const field = await waitFor(() => guest.session.exec(`return document.querySelector('input[aria-label="The host’s code"]')`), { what: "the code field" });
  return Object.values(field)[0];
}

const fieldText = () => guest.session.exec(`return document.querySelector('input[aria-label="The host’s code"]').value`);

/** Types `text` into the field with the keyboard, in place of what it holds. */
async function type(field, text) {
  // Control-A, then Backspace, then the text.
  await guest.session.cmd("POST", `/element/${field}/value`, { text: "\uE009a\uE000\uE003" });
  await waitFor(async () => (await fieldText()) === "", { what: "the field to empty" });
  await guest.session.cmd("POST", `/element/${field}/value`, { text });
  await waitFor(async () => (await fieldText()) === text.toUpperCase(), { what: `the field to hold ${text}` });
}

/** Whether the refusal lies within the visible part of every scrolling box around it. */
const refusedInView = () => guest.session.exec(`const e = [...document.querySelectorAll('[role="alert"]')].find((e) => e.offsetParent !== null && e.textContent === arguments[0]);
  if (!e) return false;
  const r = e.getBoundingClientRect();
  for (let box = e.parentElement; box; box = box.parentElement) {
    if (box.scrollHeight <= box.clientHeight) continue;
    const b = box.getBoundingClientRect();
    if (r.top < b.top || r.bottom > b.bottom) return false;
  }
  return r.top >= 0 && r.bottom <= innerHeight;`, [NOT_CORRECT]);

const refusedShown = () => guest.session.exec(`return [...document.querySelectorAll('[role="alert"]')].some((e) => e.offsetParent !== null && e.textContent === arguments[0])`, [NOT_CORRECT]);

/** Another symbol of the alphabet in place of the last one, the check symbol. */
const wrongCheck = (short) => short.slice(0, -1) + (short.endsWith("0") ? "1" : "0");

test("codes and links that are no good are refused in the sheet and as a link the program is opened with, and nothing is contacted", async () => {
  const field = await codeField();
  for (const [what, text] of [
    ["a wrong check symbol", wrongCheck(code.short)],
    ["a symbol too few", code.short.slice(1)],
    ["a symbol outside the alphabet", "U" + code.short.slice(1)],
  ]) {
    await type(field, text);
    assert.equal(await refusedShown(), false, `${what}: no refusal before Join`);
    await ui.click("Join", { inDialog: true });
    await waitFor(refusedShown, { what: `${what}: the refusal` });
    // Said where the user looks, not below the sheet's visible part.
    await waitFor(refusedInView, { what: `${what}: the refusal in view`, timeout: 5000 });
    const l = await guest.look();
    assert.equal(l.phase.name, "browsing", `${what}: nobody asked`);
  }
  await ui.shot("together-join-refused-code");
  await ui.closeSheet();

  const link = new URL(code.link.replace("quillmar://join?", "http://x/?"));
  const linkWith = (name, value) => {
    const p = new URLSearchParams(link.search);
    p.set(name, value);
    return `quillmar://join?${p.toString()}`;
  };
  for (const [what, text] of [
    ["an address on no local network", linkWith("a", "127.0.0.1")],
    ["a port out of range", linkWith("p", "65536")],
    ["a link of 8,192 bytes", `${code.link}&x=${"a".repeat(8192 - code.link.length - 3)}`],
  ]) {
    assert.ok(Buffer.byteLength(text) <= 8192, what);
    const before = (await guest.toasts()).length;
    await openLink(text);
    await waitFor(async () => (await guest.toasts()).slice(before).includes(NOT_CORRECT), { what: `${what}: the refusal` });
    const l = await guest.look();
    assert.ok(l.mode === "none" && l.phase.name === "idle", `${what}: nobody asked: ${JSON.stringify(l)}`);
    assert.equal(await guest.session.exec("return location.pathname"), "/", what);
  }
  assert.deepEqual(await requests(), [], "the host was asked nothing");
});

test("the guest types the host's code into the sheet, is let in and follows the host", async () => {
  const field = await codeField();
  // Typed as a person may: in lower case, with blanks in place of the dashes.
  await type(field, code.short.toLowerCase().replaceAll("-", " "));
  await ui.click("Join", { inDialog: true });
  // A code carries no name: the sheet names nobody until the host answers.
  await ui.sheetShows(null, "Waiting for the host to let you in…");
  await admit();
  await follows("following after a typed code");
  // Let in, the guest plays the host's film in its player.
  await screenshot(guest, "together-join-by-code");
  await leave();
});

test("the host's join link opened with the guest's program takes it through the join page into the session", async () => {
  await guest.run("if (c.router.canDismiss()) c.router.dismissAll(); return null");
  await openLink(code.link);
  // The join page hands the link on, goes to the start screen and opens the sheet there.
  const hostName = await host.run("return nearby().displayName()");
  await ui.sheetShows(null, `Waiting for ${hostName} to let you in…`);
  // The join page went away: no second start screen with a way back was stacked in its place.
  assert.equal(await guest.run("return c.router.canGoBack()"), false);
  await ui.shot("together-join-link-waiting");
  await admit();
  await follows("following after the join link");
  await screenshot(guest, "together-join-by-link");
  await leave();
});
