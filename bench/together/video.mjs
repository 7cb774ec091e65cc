// How closely a together guest's libmpv follows the host's libmpv: two programs, each with its
// video session over libmpv, the host's behind the host room's video port and the guest's behind
// a follower, joined through their nearby modules over the loopback with 0-20 ms of jitter added
// to every frame each way. Both record libmpv's own position on the module clock (one clock for
// both processes), and the offsets are read off the two recordings every 500 ms: 10-15 s after
// the guest joins a playing host, 10-15 s after a seek, and over a steady run (5 minutes unless
// STEADY_SECONDS says otherwise).
import { linkSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { launch } from "../../tests/e2e/driver.mjs";
import { installTogether, longVideo } from "../../tests/e2e/together_page.mjs";
import { serveModules } from "../../tests/browser/modules.mjs";
import { REFERENCE, offsets, privateBus, report } from "./figures.mjs";

const STEADY = Number(process.env.STEADY_SECONDS ?? 300);
const JITTER = 20;
const SEEK_TO = 30;
const work = mkdtempSync(join(tmpdir(), "quillmar-together-bench-"));
const file = await longVideo(join(work, "long.mkv"), SEEK_TO + 40 + STEADY);
// libmpv opens files only inside each program's own downloads folder.
const folders = ["host", "guest"].map((who) => {
  const dataHome = join(work, who);
  const downloads = join(dataHome, "com.marovex.quillmar.desktop", "downloads");
  mkdirSync(downloads, { recursive: true });
  linkSync(file, join(downloads, "long.mkv"));
  return { dataHome, downloads, file: join(downloads, "long.mkv") };
});
const alsa = join(work, "asound.conf");
writeFileSync(alsa, "pcm.!default { type null }\n");
const modules = await serveModules();
const bus = await privateBus();
let host = null;
let guest = null;

const ok = (answer) => {
  if (!answer.ok) throw new Error(answer.value);
  return answer.value;
};
const PLAY = `const [file, seconds] = arguments;
  const video = await qt.videoSession();
  await video.playSource(qt.desktop.assetUrl(file), { Id: "long", Type: "Movie", Name: "Long", RunTimeTicks: seconds * 10_000_000 }, 0, false);
  window.recording = qt.record(qt.mpvPosition);`;

try {
  host = await launch({ env: { ALSA_CONFIG_PATH: alsa }, dataHome: folders[0].dataHome });
  guest = await launch({ env: { ALSA_CONFIG_PATH: alsa, ...bus.env }, dataHome: folders[1].dataHome });
  await installTogether(host, modules.origin, folders[0].downloads);
  await installTogether(guest, modules.origin, folders[1].downloads);
  const seconds = SEEK_TO + 40 + STEADY;
  const sessionPort = ok(
    await host.execAsync(
      `${PLAY}
       const port = qt.ports.bindVideoPort((a) => qt.room().apply(a), { direct: video.direct, endPauses: true });
       const sessionPort = await qt.host({ port, jitter: { max: arguments[2] } });
       qt.room().apply({ action: "play", position: 0 });
       return sessionPort;`,
      [folders[0].file, seconds, JITTER],
    ),
  );
  await sleep(3000);
  const joinedAt = ok(
    await guest.execAsync(
      `${PLAY}
       const port = qt.ports.bindVideoPort(() => {}, { direct: video.direct });
       const at = qt.link.monotonicNow();
       await qt.guest("guest", { port, sessionPort: arguments[2], jitter: { max: arguments[3] } });
       return at;`,
      [folders[1].file, seconds, sessionPort, JITTER],
    ),
  );
  await sleep(16_000);
  const seekAt = ok(await host.execAsync(`qt.room().apply({ action: "seek", position: arguments[0] }); return qt.link.monotonicNow();`, [SEEK_TO]));
  await sleep(16_000);
  const corrections = () => guest.execAsync("return qt.follower('guest').stats().corrections").then(ok);
  const before = await corrections();
  const steadyFrom = ok(await guest.execAsync("return qt.link.monotonicNow()"));
  await sleep(STEADY * 1000);
  const after = await corrections();
  const steadyTo = ok(await guest.execAsync("return qt.link.monotonicNow()"));
  const hostSamples = ok(await host.execAsync("recording.stop(); return recording.kept"));
  const guestSamples = ok(await guest.execAsync("recording.stop(); return recording.kept"));
  const clock = ok(await guest.execAsync("return qt.follower('guest').stats().clock"));

  console.log(`video (DEFAULT_DRIFT), libmpv following libmpv over the nearby module, jitter 0-${JITTER} ms each way`);
  console.log(`guest's clock estimate: offset ${clock.offset.toFixed(2)} ms from the host's (the same clock: 0 is exact), rtt ${clock.rtt.toFixed(2)} ms`);
  report("10-15 s after joining a playing host", offsets(hostSamples, guestSamples, joinedAt + 10_000, joinedAt + 15_000), 100);
  report("10-15 s after a seek", offsets(hostSamples, guestSamples, seekAt + 10_000, seekAt + 15_000), 50);
  report(`steady play over ${STEADY} s`, offsets(hostSamples, guestSamples, steadyFrom, steadyTo), 150, { max: true });
  const seeks = after.seek - before.seek;
  console.log(`seeks in steady play: ${seeks} (goal at most 1: ${seeks <= 1 ? "met" : "missed"}); speed nudges: ${after.rate - before.rate}`);
  console.log(REFERENCE);
} finally {
  await guest?.close();
  await host?.close();
  await bus.stop();
  await modules.close();
  rmSync(work, { recursive: true, force: true });
}
