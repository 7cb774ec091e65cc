// Start in step: two members of a SyncPlay group (two Chromium profiles with the client's video
// session on the page's video element) on the Jellyfin test server, whose clock runs ahead of the
// machine's, as a server's often does. Each round pauses the group and starts it again; for each
// start it prints when each member's player really began against the command's `When`, on the
// member's own estimate of the server clock and on the true one, and how far apart the two
// players are 10 s later. Last, one user seek and the number of Seek commands the server sent
// for it: one a member, none sent again.
import { setTimeout as sleep } from "node:timers/promises";

import { serveModules } from "../../tests/browser/modules.mjs";
import { gap, ids, seedFilmNight, syncPlayClient } from "../../tests/browser/syncplay_clients.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { median } from "../stats.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 5);
const CLOCK_AHEAD_MS = Number(process.env.CLOCK_AHEAD_MS ?? 2500);
const SETTLE_MS = 10_000;
const SEEK_TO = 25;
// Every round plays the film on for a while; it must not reach its end before the last look.
const FILM_SECONDS = SEEK_TO + 30 + Math.ceil((ROUNDS * (SETTLE_MS + 3000)) / 1000);
const GOAL_START_MS = 50;
const GOAL_APART_MS = 100;

const figure = (xs, unit, digits = 0) =>
  `median ${median(xs).toFixed(digits)} ${unit} (min ${Math.min(...xs).toFixed(digits)}, max ${Math.max(...xs).toFixed(digits)}) over ${xs.length}`;

const jellyfin = await startServer({});
await seedFilmNight(jellyfin, FILM_SECONDS);
jellyfin.syncPlay.clockOffset = CLOCK_AHEAD_MS;
const modules = await serveModules();
const members = [];
try {
  const anna = await syncPlayClient({ jellyfin, modules, user: "anna", userId: ids.anna });
  const ben = await syncPlayClient({ jellyfin, modules, user: "ben", userId: ids.ben });
  members.push(anna, ben);
  await anna.page.evaluate((id) => window.sp.create({ Id: id, Type: "Movie", Name: "Film" }), ids.film);
  await anna.until(() => window.at().playing, null, "anna to play");
  const groupId = await anna.page.evaluate(() => window.together().syncplay.group.id);
  await ben.page.evaluate((id) => window.sp.join(id), groupId);
  for (const m of members) await m.until(() => window.at().playing && window.together().sync !== null, null, "both to play");

  const commands = (name) => jellyfin.syncPlay.messages().filter((m) => m.MessageType === "SyncPlayCommand" && m.Data.Command === name);
  const onEstimate = [];
  const onTruth = [];
  const apart = [];
  for (let round = 0; round < ROUNDS; round++) {
    await anna.page.evaluate(() => window.video.pause());
    for (const m of members) await m.until(() => !window.at().playing, null, "the pause");
    await sleep(500);
    const before = await Promise.all(members.map((m) => m.page.evaluate(() => window.starts.length)));
    const unpauses = commands("Unpause").length;
    await members[round % 2].page.evaluate(() => window.video.resume());
    for (const [i, m] of members.entries()) await m.until((n) => window.starts.length > n, before[i], "the start");
    const when = Date.parse(commands("Unpause")[unpauses].Data.When);
    for (const m of members) {
      const { start, offset } = await m.page.evaluate(() => ({ start: window.starts.at(-1), offset: window.together().sync.offset }));
      onEstimate.push(Math.abs(start - (when - offset)));
      onTruth.push(Math.abs(start - (when - CLOCK_AHEAD_MS)));
    }
    await sleep(SETTLE_MS);
    // Two players stopped at the film's end would be "in step" too.
    const playing = await Promise.all(members.map((m) => m.page.evaluate(() => window.at().playing && window.state().status === "ready")));
    if (!playing.every(Boolean)) throw new Error(`round ${round + 1}: a player no longer plays ${SETTLE_MS / 1000} s after the start`);
    apart.push((await gap(anna, ben)) * 1000);
  }
  const verdict = (xs, goal) => `goal: within ${goal} ms, ${Math.max(...xs) <= goal ? "met by every one" : median(xs) <= goal ? "met by the median, missed by some" : "missed"}`;
  console.log(`player start against When, on the member's estimate of the server clock: ${figure(onEstimate, "ms")} starts (${verdict(onEstimate, GOAL_START_MS)})`);
  console.log(`  baseline, the same starts against When on the server's true clock (${CLOCK_AHEAD_MS} ms ahead): ${figure(onTruth, "ms")} starts; ratio of the medians ${(median(onEstimate) / Math.max(1, median(onTruth))).toFixed(2)}`);
  console.log(`the two players apart ${SETTLE_MS / 1000} s after the start: ${figure(apart, "ms")} rounds (${verdict(apart, GOAL_APART_MS)})`);

  const seeks = commands("Seek").length;
  await anna.page.evaluate((to) => window.video.seekTo(to), SEEK_TO);
  for (const m of members) await m.until((to) => Math.abs(window.at().position - to) < 0.3 && window.state().status === "ready", SEEK_TO, "the seek");
  await sleep(3000);
  const sent = commands("Seek").slice(seeks);
  const perMember = new Set(sent.map((m) => m.sessionId)).size;
  const again = sent.length - perMember;
  console.log(`server Seeks after one user seek: ${sent.length} for ${members.length} members, ${again} sent again (goal: none again, ${again === 0 ? "met" : "missed"})`);
} finally {
  await Promise.all(members.map((m) => m.browser.close()));
  await modules.close();
  await jellyfin.stop();
}
