// A nearby session outlives its host: three copies of the real program on three machines of
// their own (two_programs.mjs), the host and two guests, one of which has the film downloaded.
// The host's program is killed; once the election's grace is over the guest with the download
// hosts the same session (same id and key, the next epoch), and the other guest finds it and
// follows it, let in by the session's key.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { waitFor } from "./driver.mjs";
import { IN_STEP, downloaded, filmServer, hostFilm, inStep, joinAndAdmit, startMember } from "./nearby_members.mjs";
import { startMachines } from "./two_programs.mjs";

let jellyfin;
let net;
let host;
let heir;
let other;
const work = mkdtempSync(join(tmpdir(), "quillmar-takeover-e2e-"));

before(async () => {
  net = await startMachines(3);
  jellyfin = await filmServer(net.serverAddress, ["anna", "ben", "cara"], work);
  [host, heir, other] = await Promise.all(["anna", "ben", "cara"].map((name, n) => startMember(net.machines[n], jellyfin, name, work)));
});

after(async () => {
  await net?.stop();
  await jellyfin?.stop();
  rmSync(work, { recursive: true, force: true });
});

const savedOf = (m) => m.run(`
  const key = Object.keys(localStorage).find((k) => k.endsWith(":together.session.v1"));
  return key === undefined ? null : JSON.parse(localStorage.getItem(key));`);

test("the host's program is killed: the guest with the download hosts the same session at the next epoch, and the other guest follows it", async () => {
  assert.deepEqual(await Promise.all([downloaded(host), downloaded(heir)]), ["completed", "completed"]);
  const sessionId = await hostFilm(host, jellyfin.serverId);
  assert.equal((await joinAndAdmit(host, heir, sessionId)).source, "local");
  assert.equal((await joinAndAdmit(host, other, sessionId)).source, "stream");
  await host.run("c.videoSession().resume(); return null");
  for (const m of [heir, other]) await m.until("playing", (l) => l.playing && l.position > 1);
  await inStep(host, heir, IN_STEP, "the heir with the host");
  await inStep(host, other, IN_STEP, "the other guest with the host");
  const before = await savedOf(heir);
  assert.equal(before.sessionId, sessionId);

  const lostAt = Date.now();
  process.kill(host.session.program, "SIGKILL");
  await heir.until("reconnecting", (l) => l.phase.name === "reconnecting", 30000);
  const promoted = await heir.until("hosting the session", (l) => l.phase.name === "hosting", 60000);
  // Not before the election's grace of six seconds.
  assert.ok(Date.now() - lostAt >= 6000, `promoted after ${Date.now() - lostAt} ms`);
  assert.equal(promoted.phase.sessionId, sessionId);
  // The toast may follow the phase by a moment.
  await waitFor(async () => (await heir.toasts()).includes("You are the host now."), { what: "the heir's toast" });
  const after = await savedOf(heir);
  assert.deepEqual({ id: after.sessionId, key: after.key, epoch: after.epoch, role: after.role }, { id: sessionId, key: before.key, epoch: before.epoch + 1, role: "host" });

  // The other guest finds the session at its new epoch and is let in by its key, without a request.
  const followed = await other.until("following the new host", (l) => l.phase.name === "joined" && l.phase.sessionId === sessionId, 60000);
  assert.match(followed.phase.hostName, /^ben · /);
  assert.deepEqual((await heir.look()).requests, []);
  await heir.until("the other guest listed", (l) => l.members.some((m) => m.name.startsWith("cara") && !m.away));
  await inStep(heir, other, IN_STEP, "the other guest with the new host");
  assert.ok((await heir.look()).playing && (await other.look()).playing, "the film plays on");
});
