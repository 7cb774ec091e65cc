// Two large downloads at once through the page's download manager in the real program, from the
// Jellyfin test server on 127.0.0.1, against two `curl -o` of the same files in the same run; with
// the web process's CPU time during the transfers beside the shell's own, the page's storage
// writes per minute, and what reached the page: the shell's events, store updates, DOM mutations.
import { execFile } from "node:child_process";
import { closeSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, statSync, ftruncateSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

import { ids, library } from "../../tests/jellyfin/fixtures.mjs";
import { startServer } from "../../tests/jellyfin/server.mjs";
import { launch, waitFor } from "../../tests/e2e/driver.mjs";
import { findModules, signIn } from "../../tests/e2e/page_client.mjs";

const run = promisify(execFile);
const SIZE = Number(process.env.SIZE_MB ?? 1024) * 1024 * 1024;
const work = mkdtempSync(join(tmpdir(), "quillmar-bench-downloads-"));
const source = join(work, "big.bin");
// A sparse file: the loopback transfer and the writes are measured, not the reads of the source.
const fd = openSync(source, "w");
ftruncateSync(fd, SIZE);
closeSync(fd);

const jellyfin = await startServer({ host: "127.0.0.1", port: 0, seed: library() });
const two = [ids.alpha, ids.beta];
for (const id of two) jellyfin.knobs.set(`/Videos/${id}/*`, { file: source });
const token = jellyfin.issueToken("anna");

// The web process of the program: the page runs there, so its CPU time is the page's.
function webProcessOf(program) {
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      if (!stat.includes("(WebKitWebProces")) continue;
      let pid = Number(name);
      while (pid > 1) {
        const text = readFileSync(`/proc/${pid}/stat`, "utf8");
        pid = Number(text.slice(text.lastIndexOf(")") + 2).split(" ")[1]);
        if (pid === program) return Number(name);
      }
    } catch {
      // Gone meanwhile.
    }
  }
  return null;
}
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return (Number(fields[11]) + Number(fields[12])) / 100;
};
// Resolves once the process has used under 3 % of a core for two seconds running (or after 30 s):
// finding the client's modules leaves the page megabytes of script text to collect, which its
// collector does a moment later on every core for a few seconds.
async function settled(pid) {
  const until = Date.now() + 30_000;
  let quiet = 0;
  while (quiet < 4 && Date.now() < until) {
    const c0 = cpuSeconds(pid);
    await new Promise((resolve) => setTimeout(resolve, 500));
    quiet = cpuSeconds(pid) - c0 < 0.015 ? quiet + 1 : 0;
  }
}
// The transfers' steady part: from when the notices of their start have shown and gone (a toast
// stays 3.2 s) to the first completion, whose notice and redraws begin the end. Only progress
// reports reach the page in between, so its CPU share there is what each report costs it.
const STEADY_AFTER_MS = 4000;
function steadyShare(samples, from, to) {
  const inside = samples.filter(([t]) => t >= from && (to === null || t <= to));
  if (inside.length < 2) return null;
  const [[ta, ca], [tb, cb]] = [inside[0], inside[inside.length - 1]];
  return { share: (cb - ca) / ((tb - ta) / 1000), seconds: (tb - ta) / 1000 };
}
const mbps = (bytes, seconds) => `${(bytes / seconds / 1e6).toFixed(0)} MB/s`;

// The page's cost is measured twice: on the home screen the bench lands on, and with the downloads
// screen open, as a user who watches the transfers has it. Each run starts the program afresh.
const SCREENS = (process.env.SCREENS ?? "home,downloads").split(",");
const IDLE_MS = 3000;

// Counted inside the page: the shell's download events by type, the records store's updates,
// storage writes by key and DOM mutations (what the shown screen redraws).
const COUNT = `window.__count = { events: {}, store: 0, writes: {}, mutations: 0, firstDone: null };
  const n = window.__count;
  window.__client.onDownloadEvent((e) => {
    n.events[e.type] = (n.events[e.type] ?? 0) + 1;
    if (e.type === "done" && n.firstDone === null) n.firstDone = Date.now();
  });
  window.__client.useDownloadsStore.subscribe(() => { n.store++; });
  const set = Storage.prototype.setItem;
  Storage.prototype.setItem = function (key, value) { n.writes[key] = (n.writes[key] ?? 0) + 1; return set.call(this, key, value); };
  new MutationObserver((list) => { n.mutations += list.length; }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });`;

async function managerRun(screen) {
  const s = await launch();
  try {
    await signIn(s, jellyfin.url, "anna", "secret");
    await findModules(s, ["downloads", "useDownloadsStore", "onDownloadEvent", "router"]);
    const web = webProcessOf(s.program);
    if (screen === "downloads") {
      await s.exec(`window.__client.router.push("/downloads")`);
      await waitFor(() => s.exec(`return location.pathname === "/downloads" && !!document.querySelector('[aria-label="Browse library"]')`),
        { what: "the downloads screen" });
    }
    // What the page costs on that screen with nothing to do, once what it drew on the way and the
    // collection after the module search have settled; a fixed wait ended inside that collection,
    // which was then counted against the downloads.
    if (web) await settled(web);
    else await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
    const idle0 = web ? cpuSeconds(web) : NaN;
    const i0 = Date.now();
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
    const idle = web ? (cpuSeconds(web) - idle0) / ((Date.now() - i0) / 1000) : NaN;
    await s.exec(COUNT);

    // Waited for inside the page, on the store: polling from here would cost the page CPU of its own.
    await s.cmd("POST", "/timeouts", { script: 30 * 60_000 });
    const cpu0 = web ? cpuSeconds(web) : NaN;
    const shell0 = cpuSeconds(s.program);
    const t0 = Date.now();
    // The page's CPU time, sampled from here through the transfers: the steady part is read from it.
    const samples = [];
    const sampler = web ? setInterval(() => samples.push([Date.now(), cpuSeconds(web)]), 250) : null;
    const waited = await s.execAsync(`const c = window.__client;
      const done = () => arguments[0].every((id) => c.useDownloadsStore.getState().records[id]?.state === "completed");
      const finished = new Promise((resolve) => {
        const stop = c.useDownloadsStore.subscribe(() => { if (done()) { stop(); resolve(); } });
      });
      await c.downloads.download({ Id: arguments[0][0], Name: "One", Type: "Movie" });
      await c.downloads.download({ Id: arguments[0][1], Name: "Two", Type: "Movie" });
      if (!done()) await finished;`, [two]);
    if (sampler) clearInterval(sampler);
    if (!waited.ok) throw new Error(`the downloads: ${waited.value}`);
    const seconds = (Date.now() - t0) / 1000;
    const cpu = web ? cpuSeconds(web) - cpu0 : NaN;
    const shellCpu = cpuSeconds(s.program) - shell0;
    const counted = await s.exec("return window.__count");
    const steady = steadyShare(samples, t0 + STEADY_AFTER_MS, counted.firstDone);
    const dir = `${s.dataHome}/com.marovex.quillmar.desktop/downloads`;
    for (const id of two) if (statSync(join(dir, id, "media.mp4")).size !== SIZE) throw new Error(`${id} is not whole`);
    return { seconds, cpu, shellCpu, idle, counted, steady };
  } finally {
    await s.close();
  }
}

try {
  for (const screen of SCREENS) {
    const { seconds: managerSeconds, cpu, shellCpu, idle, counted, steady } = await managerRun(screen);
    const t1 = Date.now();
    await Promise.all(two.map((id, n) =>
      run("curl", ["-s", "-f", "-o", join(work, `curl-${n}.bin`), `${jellyfin.url}/Videos/${id}/stream.mp4?static=true&ApiKey=${token}`])));
    const curlSeconds = (Date.now() - t1) / 1000;

    const total = 2 * SIZE;
    const perMinute = (count) => ((count / managerSeconds) * 60).toFixed(0);
    const writes = Object.values(counted.writes).reduce((sum, w) => sum + w, 0);
    const recordWrites = Object.entries(counted.writes).reduce((sum, [key, w]) => sum + (key.endsWith("downloads.records") ? w : 0), 0);
    console.log(`downloads (${screen} screen), 2 x ${SIZE / 1024 / 1024} MiB at once: manager ${managerSeconds.toFixed(1)} s (${mbps(total, managerSeconds)}), ` +
      `curl -o ${curlSeconds.toFixed(1)} s (${mbps(total, curlSeconds)}), ratio ${(managerSeconds / curlSeconds).toFixed(2)}`);
    console.log(`downloads (${screen} screen), page during the transfers: ${cpu.toFixed(2)} s CPU (${((cpu / managerSeconds) * 100).toFixed(1)} % of a core; ` +
      `idle on that screen ${(idle * 100).toFixed(1)} %; the shell's own process ${((shellCpu / managerSeconds) * 100).toFixed(1)} %), ` +
      `${perMinute(writes)} storage writes per minute ` +
      `(${perMinute(recordWrites)} of the records)`);
    console.log(steady === null
      ? `downloads (${screen} screen), page while only progress reports came: the transfers had no steady part to measure (under ${STEADY_AFTER_MS / 1000} s to the first completion)`
      : `downloads (${screen} screen), page while only progress reports came: ${(steady.share * 100).toFixed(1)} % of a core over ${steady.seconds.toFixed(1)} s ` +
        `(idle on that screen ${(idle * 100).toFixed(1)} %)`);
    const events = Object.entries(counted.events).map(([type, count]) => `${count} ${type}`).join(", ");
    console.log(`downloads (${screen} screen), reaching the page: ${events || "no"} events, ${counted.store} store updates, ${counted.mutations} DOM mutations ` +
      `(${(counted.mutations / managerSeconds).toFixed(0)} a second)`);
    const gib = total / 2 ** 30;
    console.log(`downloads (${screen} screen), CPU per GiB: web process ${(cpu / gib).toFixed(2)} s, the shell's own process ${(shellCpu / gib).toFixed(2)} s, ratio ${(cpu / shellCpu).toFixed(2)}`);
  }
} finally {
  await jellyfin.stop();
  rmSync(work, { recursive: true, force: true });
}
