// Two figures of one program, its page talking to itself through the nearby module over the
// loopback with 0-20 ms of jitter added to every frame each way:
// - the error of a guest's estimate of the host's clock after its first 8 pings, with the legs
//   symmetric and with the way out 10 ms longer (the host's clock set 5 s ahead, so the truth is
//   known), over ROUNDS fresh guests;
// - how closely a guest's audio element (seek-only drift correction, learning its seek lead)
//   follows a host's audio element playing the same file: after each of four seeks, and in
//   steady play. The sound goes to a PulseAudio daemon of the benchmark's own.
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { launch } from "../../tests/e2e/driver.mjs";
import { startPulse } from "../../tests/e2e/heard.mjs";
import { installTogether, longTone } from "../../tests/e2e/together_page.mjs";
import { serveModules } from "../../tests/browser/modules.mjs";
import { REFERENCE, medianOf, offsets, percentile, report } from "./figures.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 20);
const STEADY = Number(process.env.STEADY_SECONDS ?? 60);
const AHEAD = 5000;
const JITTER = 20;
const SEEKS = [40, 80, 120, 160];
const work = mkdtempSync(join(tmpdir(), "quillmar-together-audio-bench-"));
const dataHome = join(work, "data");
// The page's audio elements load through the shell's media server, which serves the downloads folder.
const folder = join(dataHome, "com.marovex.quillmar.desktop", "downloads");
mkdirSync(folder, { recursive: true });
const tone = await longTone(join(folder, "tone.mp3"), SEEKS.at(-1) + 20 + STEADY + 30);
const modules = await serveModules();
const pulse = await startPulse();
let s = null;

const ok = (answer) => {
  if (!answer.ok) throw new Error(answer.value);
  return answer.value;
};

async function clockErrors(asymmetry) {
  const errors = [];
  for (let i = 0; i < ROUNDS; i++) {
    const error = ok(
      await s.execAsync(
        `const [sessionPort, jitter, upExtra, ahead] = arguments;
         const id = await qt.guest("clock", { port: qt.clockPort(), sessionPort, jitter: { max: jitter }, upExtra });
         const f = qt.follower("clock");
         const started = performance.now();
         while ((f.stats().clock?.samples ?? 0) < 8 && performance.now() - started < 10_000) await new Promise((r) => setTimeout(r, 20));
         const e = f.stats().clock;
         f.leave();
         qt.link.close(id);
         return e.samples >= 8 ? e.offset - ahead : null;`,
        [clockPort, JITTER, asymmetry, AHEAD],
      ),
    );
    if (error !== null) errors.push(error);
    await sleep(200);
  }
  return errors;
}

let clockPort;
try {
  s = await launch({ env: pulse.env, dataHome });
  await installTogether(s, modules.origin, null);
  clockPort = ok(await s.execAsync("return qt.host({ port: qt.clockPort(), ahead: arguments[0], jitter: { max: arguments[1] } })", [AHEAD, JITTER]));
  for (const [what, asymmetry, goal] of [["symmetric legs", 0, 5], ["the way out 10 ms longer", 10, 10]]) {
    const errors = (await clockErrors(asymmetry)).map(Math.abs);
    console.log(
      `clock estimate error after 8 pings, ${what}: median ${medianOf(errors).toFixed(2)} ms, 95th percentile ${percentile(errors, 95).toFixed(2)} ms over ${errors.length} guests; ` +
        `goal median within ${goal} ms: ${medianOf(errors) <= goal ? "met" : "missed"} (ratio ${(medianOf(errors) / goal).toFixed(2)})`,
    );
  }

  const sessionPort = ok(
    await s.execAsync(
      `const [file, jitter] = arguments;
       const url = qt.desktop.mediaUrl(qt.desktop.assetUrl(file));
       window.hostAudio = qt.audioElementPort(url);
       window.guestAudio = qt.audioElementPort(url);
       await Promise.all([hostAudio, guestAudio].map((p) => new Promise((resolve, reject) => {
         p.element.addEventListener("canplay", resolve, { once: true });
         p.element.addEventListener("error", () => reject(new Error("the tone did not load")), { once: true });
       })));
       const port = await qt.host({ port: hostAudio, jitter: { max: jitter }, kind: "audio" });
       const read = (p) => async () => [p.element.currentTime, !p.element.paused];
       window.hostRec = qt.record(read(hostAudio), { every: 100 });
       window.guestRec = qt.record(read(guestAudio), { every: 100 });
       qt.room().apply({ action: "play", position: 0 });
       return port;`,
      [tone, JITTER],
    ),
  );
  await sleep(3000);
  ok(await s.execAsync("await qt.guest('audio', { port: guestAudio, sessionPort: arguments[0], jitter: { max: arguments[1] } }); return null", [sessionPort, JITTER]));
  await sleep(15_000);
  const seekTimes = [];
  for (const position of SEEKS) {
    seekTimes.push(ok(await s.execAsync("qt.room().apply({ action: 'seek', position: arguments[0] }); return qt.link.monotonicNow()", [position])));
    await sleep(12_000);
  }
  const steadyFrom = ok(await s.execAsync("return qt.link.monotonicNow()"));
  const before = ok(await s.execAsync("return qt.follower('audio').stats().corrections"));
  await sleep(STEADY * 1000);
  const steadyTo = ok(await s.execAsync("return qt.link.monotonicNow()"));
  const after = ok(await s.execAsync("return { c: qt.follower('audio').stats().corrections, lead: qt.follower('audio').seekLead() }"));
  const host = ok(await s.execAsync("hostRec.stop(); return hostRec.kept"));
  const guest = ok(await s.execAsync("guestRec.stop(); return guestRec.kept"));

  console.log(`audio (SEEK_ONLY_DRIFT), one audio element following another through the nearby module, jitter 0-${JITTER} ms each way`);
  seekTimes.forEach((at, i) => {
    const after4 = offsets(host, guest, at + 4000, at + 8000).map(Math.abs);
    const error = medianOf(after4);
    console.log(`error 4-8 s after seek ${i + 1}: median ${error.toFixed(1)} ms over ${after4.length} samples${i === 2 ? `; goal under 50 ms by the third seek: ${error < 50 ? "met" : "missed"}` : ""}`);
  });
  report(`steady play over ${STEADY} s`, offsets(host, guest, steadyFrom, steadyTo), 120, { max: true });
  console.log(`seeks in steady play: ${after.c.seek - before.seek}; learnt seek lead: ${(after.lead * 1000).toFixed(0)} ms (starts at 430 ms)`);
  console.log(REFERENCE);
} finally {
  await s?.close();
  await pulse.stop();
  await modules.close();
  rmSync(work, { recursive: true, force: true });
}
