// How long the page's libmpv engine takes from load() to the first frame on screen, against
// the shell's own loadfile sent straight through the bridge in the same program and run. The
// first frame is libmpv's "playback-restart", which comes once the first frame is shown; the
// video view is visible throughout. Samples alternate between the two ways.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { launch } from "../../tests/e2e/driver.mjs";
import { serveModules } from "../../tests/browser/modules.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { ids, library } from "../../tests/jellyfin/fixtures.mjs";

const rounds = Number(process.env.ROUNDS ?? 15);
const jellyfin = await startServer({});
jellyfin.seed(library());
const token = jellyfin.issueToken("anna");
const file = `${jellyfin.url}/Videos/${ids.alpha}/stream.mkv?static=true&mediaSourceId=${ids.alpha}&ApiKey=${token}`;
const modules = await serveModules();
// Without a sound card libmpv would spend each load failing to open one: ALSA's null device
// takes the sound, as a speaker would.
const work = mkdtempSync(join(tmpdir(), "quillmar-engine-bench-"));
writeFileSync(join(work, "asound.conf"), "pcm.!default { type null }\n");
const s = await launch({ env: { ALSA_CONFIG_PATH: join(work, "asound.conf") } });
try {
  const r = await s.execAsync(
    `const [origin, uri, rounds] = arguments;
     const desktop = await import(origin + "/src/desktop");
     const { MpvEngine } = await import(origin + "/src/player/mpvEngine.ts");
     desktop.installDesktop();
     const engine = new MpvEngine();
     await desktop.mpv.setVideoVisible(true);
     const next = (type) => new Promise((resolve) => {
       const stop = desktop.mpv.subscribe((e) => { if (e.type === type) { stop(); resolve(); } });
     });
     // Back to idle before each sample, so that its events are its own.
     const idle = async (stop) => {
       const ended = next("end-file");
       await stop();
       await ended;
     };
     const shellStop = () => desktop.mpv.command("stop");
     const engineStop = () => engine.unload();
     const viaEngine = async () => {
       const shown = next("playback-restart");
       const t = performance.now();
       engine.load({ uri, isHls: false, startSeconds: 0, title: "Bench" });
       await shown;
       return performance.now() - t;
     };
     const viaShell = async () => {
       const shown = next("playback-restart");
       const t = performance.now();
       await desktop.mpv.command("loadfile", uri, "replace", "-1", "start=0.000,sid=no");
       await shown;
       return performance.now() - t;
     };
     // One of each first, so the file is in the server's and libmpv's caches for both.
     await viaShell(); await idle(shellStop); await viaEngine(); await idle(engineStop);
     const shell = [], page = [];
     for (let i = 0; i < rounds; i++) {
       shell.push(await viaShell()); await idle(shellStop);
       page.push(await viaEngine()); await idle(engineStop);
     }
     const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
     return { shell: median(shell), page: median(page) };`,
    [modules.origin, file, rounds],
  );
  if (!r.ok) throw new Error(r.value);
  const { shell, page } = r.value;
  console.log(`shell loadfile to first frame (baseline), median of ${rounds}: ${shell.toFixed(1)} ms`);
  console.log(`page engine load() to first frame, median of ${rounds}: ${page.toFixed(1)} ms`);
  console.log(`ratio page / shell: ${(page / shell).toFixed(2)}`);
} finally {
  await s.close();
  await modules.close();
  await jellyfin.stop();
  rmSync(work, { recursive: true, force: true });
}
