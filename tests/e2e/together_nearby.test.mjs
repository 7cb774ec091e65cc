// Two copies of the real program watching together as two devices on one network: each on a
// machine of its own (two_programs.mjs: its own network namespace, Avahi daemon, system and
// session bus, display and data folder), both signed in to the Jellyfin test server. The host
// downloads a film and hosts it through the page's own nearby service; the guest finds the
// session over Bonjour, asks to join, streams the film through its media relay or plays its own
// download, and its libmpv follows the host's. No screen drives the session yet, so the tests
// call the page's nearby service, found in the page's module table.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { waitFor } from "./driver.mjs";
import { FILM, IN_STEP, PAUSED_IN_STEP, downloaded, filmServer, ids, inStep as together, joinAndAdmit as admit, hostFilm as hostIt, startMember } from "./nearby_members.mjs";
import { rawPeer } from "./together_page.mjs";
import { startMachines } from "./two_programs.mjs";

let jellyfin;
let net;
let host;
let guest;
const work = mkdtempSync(join(tmpdir(), "quillmar-nearby-e2e-"));

before(async () => {
  net = await startMachines(2);
  jellyfin = await filmServer(net.serverAddress, ["anna", "ben"], work);
  [host, guest] = await Promise.all([startMember(net.machines[0], jellyfin, "anna", work), startMember(net.machines[1], jellyfin, "ben", work)]);
});

after(async () => {
  await net?.stop();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const inStep = (limit, what) => together(host, guest, limit, what);
const hostFilm = () => hostIt(host, jellyfin.serverId);
const joinAndAdmit = (sessionId) => admit(host, guest, sessionId);
/** The host plays the film from near its start (a host resumes where it stopped, which may be near the end). */
async function fromTheStart() {
  await host.run("c.videoSession().seekTo(5); return null");
  await guest.until("at the start with the host", (l) => Math.abs(l.position - 5) < 1);
  await host.run("c.videoSession().resume(); return null");
}
/** Both programs out of any session and with nothing loaded, whatever an earlier test left (a film that played to its end stays loaded). */
async function bothOut() {
  for (const m of [guest, host]) {
    await m.run("await nearby().stopAll(); await c.videoSession().stop(); return null");
    await m.until("out of the session", (l) => l.mode === "none" && l.id === null);
  }
}

test("the host downloads and hosts a film; the guest finds it, is let in, streams it through its relay and follows play, pause and seek", async () => {
  assert.equal(await downloaded(host), "completed");
  const sessionId = await hostFilm();
  const joined = await joinAndAdmit(sessionId);
  assert.equal(joined.source, "stream");
  assert.equal(joined.phase.sessionId, sessionId);
  assert.equal(await guest.run("return nearby().canHostNearby(arguments[0])", [FILM]), false, "the guest has no download of its own");

  await host.run("c.videoSession().resume(); return null");
  for (const m of [host, guest]) await m.until("playing", (l) => l.playing && l.position > 1);
  await inStep(IN_STEP, "playing together");

  await host.run("c.videoSession().pause(); return null");
  await guest.until("paused with the host", (l) => !l.playing);
  await inStep(PAUSED_IN_STEP, "paused together");

  await host.run("c.videoSession().seekTo(60); return null");
  await guest.until("the seek", (l) => Math.abs(l.position - 60) < 0.5);
  await host.run("c.videoSession().resume(); return null");
  await guest.until("playing on after the seek", (l) => l.playing && l.position > 60.5);
  await inStep(IN_STEP, "playing together after the seek");

  // The guest's own press reaches the group: the host pauses too.
  await guest.run("c.videoSession().pause(); return null");
  await host.until("paused by the guest", (l) => !l.playing);
  await inStep(PAUSED_IN_STEP, "paused by the guest");
  await guest.run("c.videoSession().resume(); return null");
  await host.until("playing again by the guest", (l) => l.playing);

  // The guest leaves: the host sees it go and plays on; the guest streamed, so its player stops.
  await host.until("the guest listed", (l) => l.members.some((m) => m.name.startsWith("ben")));
  await guest.run("await nearby().stopAll(); return null");
  const left = await guest.until("left", (l) => l.mode === "none" && l.phase.name === "idle");
  assert.equal(left.role, null);
  await host.until("the guest gone", (l) => !l.members.some((m) => m.name.startsWith("ben")) && l.playing && l.phase.name === "hosting");
  await guest.until("the stream stopped", (l) => l.id === null || !l.playing);
});

// A guest that streams: one with a download of its own could be elected host while it waits.
test("the guest's link goes down for 5 s: it plays on, says so, reconnects and is in step again", async () => {
  await bothOut();
  const sessionId = await hostFilm();
  assert.equal((await joinAndAdmit(sessionId)).source, "stream");
  await fromTheStart();
  await guest.until("playing", (l) => l.playing && l.position > 1);
  await inStep(IN_STEP, "playing together before the loss");

  await net.machines[1].linkDown();
  const lost = await guest.until("reconnecting", (l) => l.phase.name === "reconnecting", 60000);
  assert.equal(lost.phase.sessionId, sessionId);
  const hostName = await host.run("return nearby().displayName()");
  assert.ok((await guest.toasts()).includes(`Lost the link to ${hostName}. Playing on and reconnecting…`), JSON.stringify(await guest.toasts()));
  const during = await guest.look();
  await sleep(5000);
  const later = await guest.look();
  assert.ok(later.playing && later.position > during.position + 4, `played on: ${during.position} then ${later.position}`);
  await net.machines[1].linkUp();

  await guest.until("back in the session", (l) => l.phase.name === "joined", 60000);
  assert.ok((await guest.toasts()).includes("Back in the session."), JSON.stringify(await guest.toasts()));
  await inStep(IN_STEP, "in step after the link came back");
  await host.until("one guest listed", (l) => l.members.filter((m) => m.name.startsWith("ben") && !m.away).length === 1);
  await guest.run("await nearby().stopAll(); return null");
  await guest.until("left", (l) => l.mode === "none");
});

/** The host's session port, as the guest's machine finds it over Bonjour. */
async function sessionPort() {
  const m = net.machines[1];
  const { stdout } = await m.exec(["env", `DBUS_SYSTEM_BUS_ADDRESS=${m.busAddress}`, "avahi-browse", "-rtp", "_qlm-together._tcp"]);
  const line = stdout.split("\n").find((l) => l.startsWith("=") && l.includes(`;${net.machines[0].linkAddress};`));
  assert.ok(line, stdout);
  return Number(line.split(";")[8]);
}
const joinFrame = (name, fields = {}) => JSON.stringify({ v: 1, l: "join", name, have: false, memberId: `m-${name}`, ...fields });

test("someone else's device: a wrong key asks like anyone, a second join on one socket is one request, a flood is bounded, and the host plays on", async () => {
  assert.equal((await host.look()).phase.name, "hosting");
  await host.run("c.videoSession().resume(); return null");
  await host.until("playing", (l) => l.playing);
  const port = await sessionPort();
  const intruder = rawPeer(port, net.machines[0].address);
  intruder.send(joinFrame("intruder", { key: "00000000000000000000" }));
  const asked = await host.until("the intruder's request", (l) => l.requests.some((r) => r.name === "intruder"));
  assert.equal(asked.requests.length, 1);
  intruder.send(joinFrame("intruder again"));
  await sleep(500);
  assert.deepEqual((await host.look()).requests.map((r) => r.name), ["intruder"]);
  assert.deepEqual(intruder.texts, [], "not let in by a wrong key");

  const flood = Array.from({ length: 24 }, (_, i) => rawPeer(port, net.machines[0].address));
  flood.forEach((p, i) => p.send(joinFrame(`flood ${i}`)));
  // Sixteen wait for the host; the others are turned away.
  await waitFor(() => flood.filter((p) => p.texts.some((t) => JSON.parse(t).l === "decline")).length === 24 + 1 - 16, { what: "the extra joins turned away" });
  const l = await host.until("sixteen requests", (x) => x.requests.length === 16);
  assert.equal(l.phase.name, "hosting");
  assert.equal(l.playing, true, "the host's film played on");

  for (const r of l.requests) await host.run("nearby().respond(arguments[0], false); return null", [r.inviteId]);
  await host.until("no requests", (x) => x.requests.length === 0);
  await Promise.all([intruder, ...flood].map((p) => p.closed));
  assert.equal((await host.look()).phase.name, "hosting");
});

/** The saved session in the guest's storage, under its key (the store's prefix before it), or null. */
const savedSession = () => guest.run(`
  const key = Object.keys(localStorage).find((k) => k.endsWith(":together.session.v1"));
  return key === undefined ? null : { key, value: JSON.parse(localStorage.getItem(key)) };`);

const reloadGuest = () => guest.reload();

test("a reloaded guest is offered the rejoin and is let back in without asking; a saved session older than ten minutes is not offered", async () => {
  const sessionId = (await host.look()).phase.sessionId;
  assert.equal((await host.look()).phase.name, "hosting");
  await joinAndAdmit(sessionId);
  const saved = await savedSession();
  assert.equal(saved?.value.sessionId, sessionId);
  assert.equal(saved.value.role, "guest");

  await reloadGuest();
  const offered = await guest.until("the rejoin offer", (l) => l.rejoin?.sessionId === sessionId);
  assert.equal(offered.rejoin.title, "Film");
  await guest.run("nearby().rejoin(); return null");
  // It carries the session's key: the host lets it in without a request.
  await guest.until("back in the session", (l) => l.phase.name === "joined" && l.phase.sessionId === sessionId && l.status === "ready");
  assert.deepEqual((await host.look()).requests, []);
  await guest.run("await nearby().stopAll(); return null");
  await guest.until("left", (l) => l.mode === "none");

  // The same entry, saved eleven minutes ago.
  await guest.run("localStorage.setItem(arguments[0], JSON.stringify(arguments[1])); return null", [saved.key, { ...saved.value, at: Date.now() - 11 * 60_000 }]);
  await reloadGuest();
  await waitFor(async () => (await savedSession()) === null, { what: "the stale saved session to go" });
  assert.equal((await guest.look()).rejoin, null);
});

test("with only the host controlling, a guest with its own download plays it, its presses are undone, and the host's end closes its session", async () => {
  assert.equal(await downloaded(guest), "completed");
  await bothOut();
  await host.run("nearby().setOnlyHostControls(true); return null");
  const sessionId = await hostFilm();
  const joined = await joinAndAdmit(sessionId);
  assert.equal(joined.source, "local");
  assert.equal(joined.onlyHostControls, true);
  await fromTheStart();
  await guest.until("playing its own download", (l) => l.playing && l.position > 1);
  await inStep(IN_STEP, "playing together from two downloads");

  // A pause of the guest's own is refused and undone; the host plays on.
  await guest.run("c.videoSession().pause(); return null");
  await guest.until("playing again after the refused pause", (l) => l.playing);
  assert.equal((await host.look()).playing, true);
  await sleep(1000);
  assert.equal((await host.look()).playing, true, "the guest's pause never reached the group");
  await inStep(IN_STEP, "in step after the refused pause");

  const hostName = await host.run("return nearby().displayName()");
  await host.run("await nearby().stopAll(); return null");
  await host.until("ended", (l) => l.mode === "none");
  const closed = await guest.until("the session closed", (l) => l.mode === "none" && l.phase.name === "idle");
  assert.equal(closed.role, null);
  assert.ok((await guest.toasts()).includes(`${hostName} ended the session.`), JSON.stringify(await guest.toasts()));
  // It played its own download and is signed in: that playback stays, paused.
  const after = await guest.look();
  assert.equal(after.id, ids.film);
  assert.equal(after.playing, false);
});
