// Watching together inside the real program: a host room and two guests, each guest on a socket of
// its own to the host's session port of the nearby module, all through the page's nearby bridge.
// One guest drives libmpv through the video port over the video session; the other, like the
// host, is a clock-only player, since one program has one libmpv. The host's clock is set 5 s
// ahead, so the guests have to learn it from their pings.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch, waitFor } from "./driver.mjs";
import { installTogether, longVideo, rawPeer } from "./together_page.mjs";
import { serveModules } from "../browser/modules.mjs";

const HOST_AHEAD = 5000;
let s;
let modules;
let sessionPort;
const work = mkdtempSync(join(tmpdir(), "quillmar-together-e2e-"));
// libmpv opens files only inside the program's downloads folder.
const dataHome = join(work, "data");
const downloads = join(dataHome, "com.marovex.quillmar.desktop", "downloads");

before(async () => {
  mkdirSync(downloads, { recursive: true });
  const file = await longVideo(join(downloads, "long.mkv"), 90);
  modules = await serveModules();
  // No sound card here: ALSA's null device takes libmpv's sound, as a speaker would.
  const alsa = join(work, "asound.conf");
  writeFileSync(alsa, "pcm.!default { type null }\n");
  s = await launch({ env: { ALSA_CONFIG_PATH: alsa }, dataHome });
  await installTogether(s, modules.origin, downloads);
  const r = await s.execAsync(
    `const [file, ahead] = arguments;
     const video = await qt.videoSession();
     await video.playSource(qt.desktop.assetUrl(file), { Id: "long", Type: "Movie", Name: "Long", RunTimeTicks: 900_000_000 }, 0, false);
     window.mpvPort = qt.ports.bindVideoPort(() => {}, { direct: video.direct });
     window.hostPort = qt.clockPort();
     window.otherPort = qt.clockPort();
     const sessionPort = await qt.host({ port: hostPort, ahead });
     await qt.guest("mpv", { port: mpvPort, sessionPort });
     await qt.guest("clock", { port: otherPort, sessionPort });
     return sessionPort;`,
    [file, HOST_AHEAD],
  );
  assert.ok(r.ok, r.value);
  sessionPort = r.value;
});

after(async () => {
  await s?.close();
  await modules?.close();
  rmSync(work, { recursive: true, force: true });
});

/**
 * libmpv's own position and the host's at the same moment, and whether each plays. The bridge's
 * answer takes a varying time, so the quickest of a few reads is the one compared.
 */
const look = async () => {
  const r = await s.execAsync(`
    let best = null;
    for (let i = 0; i < 8; i++) {
      const t0 = performance.now();
      const pos = await qt.desktop.mpv.get("time-pos");
      const t1 = performance.now();
      const host = hostPort.position() - (hostPort.isPlaying() ? (t1 - t0) / 2000 : 0);
      if (best === null || t1 - t0 < best.took) best = { took: t1 - t0, mpv: Number(pos), host };
    }
    const pause = await qt.desktop.mpv.get("pause");
    return { ...best, mpvPlaying: pause === "no", hostPlaying: hostPort.isPlaying(), other: otherPort.position() - hostPort.position(),
             offsets: ["mpv", "clock"].map((n) => qt.follower(n).offset()), members: qt.room().memberList() };`);
  assert.ok(r.ok, r.value);
  return r.value;
};
const control = (c) => s.execAsync("qt.room().apply(arguments[0]); return null", [c]);
const settle = (ms) => new Promise((r) => setTimeout(r, ms));
/**
 * Waits up to `within` ms for libmpv to play that close to a host that has played on past `past`
 * seconds; answers that look.
 */
const following = (what, close, past, within = 20000) =>
  waitFor(async () => {
    const l = await look();
    return l.mpvPlaying && l.host > past && Math.abs(l.mpv - l.host) < close ? l : null;
  }, { what, timeout: within, interval: 250 });

test("both guests learn the host's clock and are admitted", async () => {
  const seen = await waitFor(async () => {
    const l = await look();
    return l.offsets.every((o) => o !== null && Math.abs(o - HOST_AHEAD) < 5) && l.members.every((m) => !m.buffering) && l.members.length === 2 ? l : null;
  }, { what: "the clock estimates and the members ready" });
  console.log(`clock estimates over the nearby module: ${seen.offsets.map((o) => (o - HOST_AHEAD).toFixed(2)).join(", ")} ms off`);
  assert.deepEqual(seen.members.map((m) => m.name), ["mpv", "clock"]);
});

test("libmpv follows a host that plays, seeks and pauses", async () => {
  await control({ action: "play", position: 2 });
  let l = await following("libmpv playing with the host", 0.1, 3);
  assert.ok(l.hostPlaying && l.mpv > 2.9, JSON.stringify(l));
  assert.ok(Math.abs(l.other) < 0.05, `the clock guest is ${l.other} s off`);

  const seekAt = Date.now();
  await control({ action: "seek", position: 40 });
  l = await following("libmpv after the seek", 0.1, 41);
  // Played on from 40 s for as long as it took to follow, and not from where it was.
  assert.ok(l.mpv > 40.9 && l.mpv < 42 + (Date.now() - seekAt) / 1000, JSON.stringify(l));

  await control({ action: "pause" });
  await settle(1500);
  l = await look();
  assert.ok(!l.hostPlaying && !l.mpvPlaying, JSON.stringify(l));
  assert.ok(Math.abs(l.mpv - l.host) <= 0.3, `paused: libmpv ${l.mpv}, host ${l.host}`);

  await control({ action: "play" });
  const paused = l.host;
  await following("libmpv playing again", 0.1, paused + 1);
});

test("a peer that sends rubbish and floods pings is bounded, and the others go on following", async () => {
  const before = (await s.exec("return qt.errors.length")) ?? 0;
  const peer = rawPeer(sessionPort);
  peer.send("not json", "[1]", '{"v":"1","t":"ping","id":1,"t0":1}', '{"v":1,"t":"stop"}', '{"v":1,"t":"control","action":"rate","rate":9}');
  // A control from a peer that never said hello is ignored.
  peer.send(JSON.stringify({ v: 1, t: "control", action: "pause" }));
  const start = Date.now();
  peer.send(...Array.from({ length: 1000 }, (_, i) => JSON.stringify({ v: 1, t: "ping", id: i, t0: 0 })));
  await waitFor(() => peer.texts.length >= 16, { what: "the first pongs" });
  await settle(1000);
  const took = Date.now() - start;
  const pongs = peer.texts.filter((t) => JSON.parse(t).t === "pong").length;
  // Answered only as fast as a guest pings: a burst of 16, then 8 a second.
  assert.ok(pongs >= 16 && pongs <= 16 + Math.ceil((8 * took) / 1000) + 1, `${pongs} pongs in ${took} ms`);
  const page = await s.exec("return { dropped: qt.errors.slice(arguments[0]), members: qt.room().memberList().length, playing: hostPort.isPlaying() }", [before]);
  assert.deepEqual(page, {
    dropped: ["not JSON", "not a JSON object", "another protocol version", 'unknown message type "stop"', "a control message that breaks its rules"],
    members: 2,
    playing: true,
  });
  // A frame longer than the module takes ends that peer's connection, and nobody else's.
  const head = Buffer.alloc(4);
  head.writeUInt32BE(2 * 1024 * 1024);
  peer.raw(head);
  await peer.closed;
  await control({ action: "seek", position: 60 });
  const l = await following("libmpv after the flood", 0.1, 61);
  assert.ok(l.mpv > 60, JSON.stringify(l));
  assert.equal((await look()).members.filter((m) => !m.away).length, 2);
});
