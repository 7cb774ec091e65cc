// Joining a nearby session between two devices and staying in step: two copies of the program on
// machines of their own (tests/e2e/two_programs.mjs: namespaces joined by a link, an Avahi daemon
// and buses each), signed in to the Jellyfin test server. The host hosts its downloaded film and
// plays; the guest, with no download, browses, asks, is let in and streams through its relay.
// Printed: the join time from the browse press to the first moment in step, with its parts
// (browse, handshake, loading through the relay, first frame in step), against the same join of a
// guest that plays its own download as the baseline (no relay); then the offset between the two programs' libmpv
// positions every 500 ms over a steady run (2 minutes unless STEADY_SECONDS says otherwise)
// against the follower benchmark's goal.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { waitFor } from "../../tests/e2e/driver.mjs";
import { IN_STEP, downloaded, filmServer, gap, hostFilm, ids, startMember } from "../../tests/e2e/nearby_members.mjs";
import { startMachines } from "../../tests/e2e/two_programs.mjs";
import { REFERENCE, report } from "./figures.mjs";

const STEADY = Number(process.env.STEADY_SECONDS ?? 120);
const GOAL_MS = 50;
const work = mkdtempSync(join(tmpdir(), "quillmar-nearby-bench-"));
const net = await startMachines(2);
const jellyfin = await filmServer(net.serverAddress, ["anna", "ben"], work);
const [host, guest] = await Promise.all([startMember(net.machines[0], jellyfin, "anna", work), startMember(net.machines[1], jellyfin, "ben", work)]);

/** One join from the browse press to in step; answers its parts in ms. */
async function joinOnce(sessionId) {
  const t0 = Date.now();
  await guest.run("nearby().browse(); return null");
  const found = await guest.until("found", (l) => l.hosts.some((h) => h.sessionId === sessionId), 60000);
  const t1 = Date.now();
  await guest.run("nearby().join(arguments[0]); return null", [found.hosts.find((h) => h.sessionId === sessionId).peerId]);
  const asked = await host.until("asked", (l) => l.requests.length > 0);
  await host.run("nearby().respond(arguments[0], true); return null", [asked.requests[0].inviteId]);
  await guest.until("joined", (l) => l.phase.name === "joined");
  const t2 = Date.now();
  await guest.until("loaded", (l) => l.id === ids.film && l.status === "ready", 60000);
  const t3 = Date.now();
  await waitFor(async () => (await guest.look()).playing && (await gap(host, guest)) <= IN_STEP, { what: "in step", timeout: 60000, interval: 50 });
  const t4 = Date.now();
  return { browse: t1 - t0, handshake: t2 - t1, relay: t3 - t2, firstFrame: t4 - t3, total: t4 - t0 };
}

const line = (what, p) =>
  console.log(`${what}: ${p.total} ms (browse ${p.browse} ms, handshake ${p.handshake} ms, loading through the relay ${p.relay} ms, first frame in step ${p.firstFrame} ms)`);

try {
  if ((await downloaded(host)) !== "completed") throw new Error("the host's download did not complete");
  const sessionId = await hostFilm(host, jellyfin.serverId);
  await host.run("c.videoSession().resume(); return null");
  const joins = [];
  for (let i = 0; i < 3; i++) {
    joins.push(await joinOnce(sessionId));
    await guest.run("await nearby().stopAll(); return null");
    await guest.until("left", (l) => l.mode === "none");
    await sleep(1000);
  }
  const median = (list) => [...list].sort((a, b) => a.total - b.total)[1];
  const streamed = median(joins);
  line("join streaming through the relay (median of 3)", streamed);

  await guest.run("await nearby().stopAll(); return null");
  await guest.until("left", (l) => l.mode === "none");
  if ((await downloaded(guest)) !== "completed") throw new Error("the guest's download did not complete");
  const local = [];
  for (let i = 0; i < 3; i++) {
    await sleep(1000);
    local.push(await joinOnce(sessionId));
    await guest.run("await nearby().stopAll(); return null");
    await guest.until("left", (l) => l.mode === "none");
  }
  const baseline = median(local);
  line("baseline: join playing its own download (median of 3)", baseline);
  console.log(`join through the relay against the baseline: ratio ${(streamed.total / baseline.total).toFixed(2)}`);
  // The steady run: a guest that joined and then stays.
  await sleep(1000);
  await joinOnce(sessionId);

  const samples = [];
  const until = Date.now() + STEADY * 1000;
  while (Date.now() < until) {
    samples.push((await gap(host, guest)) * 1000);
    await sleep(500);
  }
  report(`steady offset between the two programs over ${STEADY} s`, samples, GOAL_MS);
  console.log(REFERENCE);
} finally {
  await net.stop();
  await jellyfin.stop();
  rmSync(work, { recursive: true, force: true });
}
