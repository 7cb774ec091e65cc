// Two large downloads at once through the page's download manager in the real program, from the
// Jellyfin test server on 127.0.0.1, against two `curl -o` of the same files in the same run; with
// the web process's CPU time during the transfers and the page's storage writes per minute.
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
const mbps = (bytes, seconds) => `${(bytes / seconds / 1e6).toFixed(0)} MB/s`;

const s = await launch();
try {
  await signIn(s, jellyfin.url, "anna", "secret");
  await findModules(s, ["downloads", "useDownloadsStore"]);
  const web = webProcessOf(s.program);
  await s.exec(`window.__writes = 0;
    const set = Storage.prototype.setItem;
    Storage.prototype.setItem = function (key, value) { window.__writes++; return set.call(this, key, value); };`);

  const cpu0 = web ? cpuSeconds(web) : NaN;
  const shell0 = cpuSeconds(s.program);
  const t0 = Date.now();
  await s.execAsync(`const c = window.__client;
    await c.downloads.download({ Id: arguments[0], Name: "One", Type: "Movie" });
    await c.downloads.download({ Id: arguments[1], Name: "Two", Type: "Movie" });`, two);
  await waitFor(
    () => s.exec(`const r = window.__client.useDownloadsStore.getState().records; return arguments[0].every((id) => r[id]?.state === "completed");`, [two]),
    { timeout: 30 * 60_000, interval: 250, what: "both downloads" },
  );
  const managerSeconds = (Date.now() - t0) / 1000;
  const cpu = web ? cpuSeconds(web) - cpu0 : NaN;
  const shellCpu = cpuSeconds(s.program) - shell0;
  const writes = await s.exec("return window.__writes");
  const dir = `${s.dataHome}/com.marovex.quillmar.desktop/downloads`;
  for (const id of two) if (statSync(join(dir, id, "media.mp4")).size !== SIZE) throw new Error(`${id} is not whole`);

  const t1 = Date.now();
  await Promise.all(two.map((id, n) =>
    run("curl", ["-s", "-f", "-o", join(work, `curl-${n}.bin`), `${jellyfin.url}/Videos/${id}/stream.mp4?static=true&ApiKey=${token}`])));
  const curlSeconds = (Date.now() - t1) / 1000;

  const total = 2 * SIZE;
  console.log(`downloads, 2 x ${SIZE / 1024 / 1024} MiB at once: manager ${managerSeconds.toFixed(1)} s (${mbps(total, managerSeconds)}), ` +
    `curl -o ${curlSeconds.toFixed(1)} s (${mbps(total, curlSeconds)}), ratio ${(managerSeconds / curlSeconds).toFixed(2)}`);
  console.log(`downloads, page during the transfers: ${cpu.toFixed(2)} s CPU (${((cpu / managerSeconds) * 100).toFixed(1)} % of a core), ` +
    `${((writes / managerSeconds) * 60).toFixed(0)} storage writes per minute`);
  const gib = total / 2 ** 30;
  console.log(`downloads, CPU per GiB: web process ${(cpu / gib).toFixed(2)} s, the shell's own process ${(shellCpu / gib).toFixed(2)} s, ratio ${(cpu / shellCpu).toFixed(2)}`);
} finally {
  await s.close();
  await jellyfin.stop();
  rmSync(work, { recursive: true, force: true });
}
