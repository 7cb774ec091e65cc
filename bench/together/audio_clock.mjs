// Two figures of the together code in the real program, its frames carried by the nearby module
// over the loopback with 0-20 ms of jitter added to every frame each way:
// - the error of a guest's estimate of the host's clock after its first 8 pings, with the legs
//   symmetric and with the way out 10 ms longer (the host's clock set 5 s ahead, so the truth is
//   known), over ROUNDS fresh guests of one program;
// - how closely a guest's audio session (seek-only drift correction, learning its seek lead)
//   follows a host's: two programs signed in to the Jellyfin test server, each playing the same
//   song through its page's own audio session, the host's behind the host room's audio port and
//   the guest's behind a follower, both ports made by the page's `bindAudioPort`. Both record the
//   session's heard position on the module clock (one clock for both processes): after each of
//   four seeks, and in steady play. The sound goes to a PulseAudio daemon of the benchmark's own.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { ids, library } from "../../tests/jellyfin/fixtures.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { launch, waitFor } from "../../tests/e2e/driver.mjs";
import { startPulse } from "../../tests/e2e/heard.mjs";
import { findModules, signIn } from "../../tests/e2e/page_client.mjs";
import { installTogether, longTone } from "../../tests/e2e/together_page.mjs";
import { serveModules } from "../../tests/browser/modules.mjs";
import { REFERENCE, medianOf, offsets, percentile, privateBus, report } from "./figures.mjs";

const ROUNDS = Number(process.env.ROUNDS ?? 20);
const STEADY = Number(process.env.STEADY_SECONDS ?? 60);
const AHEAD = 5000;
const JITTER = 20;
const SEEKS = [40, 80, 120, 160];
const SONG = "3000000000000000000000000000aaa1";
const SECONDS = SEEKS.at(-1) + 20 + STEADY + 30;
const work = mkdtempSync(join(tmpdir(), "quillmar-together-audio-bench-"));
const tone = await longTone(join(work, "tone.mp3"), SECONDS);
const seed = library();
seed.items.push({ Id: SONG, Name: "Long tone", Type: "Audio", MediaType: "Audio", ParentId: ids.music, RunTimeTicks: SECONDS * 10_000_000 });
const jellyfin = await startServer({ host: "127.0.0.1", port: 0, seed });
jellyfin.knobs.set(`/Audio/${SONG}/universal`, { file: tone });
const modules = await serveModules();
const pulse = await startPulse();
const bus = await privateBus();
let host = null;
let guest = null;

const ok = (answer) => {
  if (!answer.ok) throw new Error(answer.value);
  return answer.value;
};

async function clockErrors(asymmetry) {
  const errors = [];
  for (let i = 0; i < ROUNDS; i++) {
    const error = ok(
      await host.execAsync(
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

// Signs the program in and finds its page's audio session and port maker.
async function prepare(s) {
  await signIn(s, jellyfin.url, "anna", "secret");
  await findModules(s, ["audioSession", "bindAudioPort", "playerState"]);
  await installTogether(s, modules.origin, null);
}

// Plays the song through the page's audio session; `window.audioPort` is then the page's own audio
// port over it, recorded every 100 ms.
async function playing(s, onLocal) {
  ok(await s.execAsync(
    `const [id, seconds] = arguments;
     const c = window.__client;
     const song = { Id: id, Name: "Long tone", Type: "Audio", MediaType: "Audio", RunTimeTicks: seconds * 10_000_000 };
     c.audioSession().play({ item: song, list: [song], index: 0, context: null });
     return null;`,
    [SONG, SECONDS],
  ));
  await waitFor(
    () => s.exec(`const st = window.__client.playerState(); return st.now?.item.Id === arguments[0] && st.playing && st.position > 0.2;`, [SONG]),
    { what: "the song to play in the page's audio session", timeout: 60_000 },
  );
  ok(await s.execAsync(
    `window.audioPort = window.__client.bindAudioPort(${onLocal});
     window.recording = qt.record(async () => [audioPort.position(), audioPort.isPlaying()], { every: 100 });
     return null;`,
  ));
}

let clockPort;
try {
  host = await launch({ env: pulse.env });
  guest = await launch({ env: { ...pulse.env, ...bus.env } });
  await prepare(host);
  await prepare(guest);
  clockPort = ok(await host.execAsync("return qt.host({ port: qt.clockPort(), ahead: arguments[0], jitter: { max: arguments[1] } })", [AHEAD, JITTER]));
  for (const [what, asymmetry, goal] of [["symmetric legs", 0, 5], ["the way out 10 ms longer", 10, 10]]) {
    const errors = (await clockErrors(asymmetry)).map(Math.abs);
    console.log(
      `clock estimate error after 8 pings, ${what}: median ${medianOf(errors).toFixed(2)} ms, 95th percentile ${percentile(errors, 95).toFixed(2)} ms over ${errors.length} guests; ` +
        `goal median within ${goal} ms: ${medianOf(errors) <= goal ? "met" : "missed"} (ratio ${(medianOf(errors) / goal).toFixed(2)})`,
    );
  }

  await playing(host, "(action) => qt.room().apply(action)");
  const sessionPort = ok(
    await host.execAsync(
      `const port = await qt.host({ port: audioPort, jitter: { max: arguments[0] }, kind: "audio" });
       qt.room().apply({ action: "play", position: 0 });
       return port;`,
      [JITTER],
    ),
  );
  await playing(guest, "() => {}");
  ok(await guest.execAsync("await qt.guest('audio', { port: audioPort, sessionPort: arguments[0], jitter: { max: arguments[1] } }); return null", [sessionPort, JITTER]));
  await sleep(15_000);
  const seekTimes = [];
  for (const position of SEEKS) {
    seekTimes.push(ok(await host.execAsync("qt.room().apply({ action: 'seek', position: arguments[0] }); return qt.link.monotonicNow()", [position])));
    await sleep(12_000);
  }
  const steadyFrom = ok(await guest.execAsync("return qt.link.monotonicNow()"));
  const before = ok(await guest.execAsync("return qt.follower('audio').stats().corrections"));
  await sleep(STEADY * 1000);
  const steadyTo = ok(await guest.execAsync("return qt.link.monotonicNow()"));
  const after = ok(await guest.execAsync("return { c: qt.follower('audio').stats().corrections, lead: qt.follower('audio').seekLead() }"));
  const hostSamples = ok(await host.execAsync("recording.stop(); return recording.kept"));
  const guestSamples = ok(await guest.execAsync("recording.stop(); return recording.kept"));

  console.log(`audio (SEEK_ONLY_DRIFT), one program's audio session following another's through their nearby modules, jitter 0-${JITTER} ms each way`);
  seekTimes.forEach((at, i) => {
    const after4 = offsets(hostSamples, guestSamples, at + 4000, at + 8000).map(Math.abs);
    const error = medianOf(after4);
    console.log(`error 4-8 s after seek ${i + 1}: median ${error.toFixed(1)} ms over ${after4.length} samples${i === 2 ? `; goal under 50 ms by the third seek: ${error < 50 ? "met" : "missed"} (ratio ${(error / 50).toFixed(2)})` : ""}`);
  });
  report(`steady play over ${STEADY} s`, offsets(hostSamples, guestSamples, steadyFrom, steadyTo), 120, { max: true });
  console.log(`seeks in steady play: ${after.c.seek - before.seek}; learnt seek lead: ${(after.lead * 1000).toFixed(0)} ms (starts at 430 ms)`);
  console.log(REFERENCE);
} finally {
  await guest?.close();
  await host?.close();
  await bus.stop();
  await pulse.stop();
  await modules.close();
  await jellyfin.stop();
  rmSync(work, { recursive: true, force: true });
}
