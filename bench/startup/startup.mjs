// Start-up time (exec to the page's first paint) and the memory of the shell and its web
// processes at idle, over a few launches.
import { readFileSync, readdirSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { launch, binary, waitFor } from "../../tests/e2e/driver.mjs";

const runs = Number(process.env.RUNS ?? 5);

function pss(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8").match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}
function children(pid) {
  const out = [];
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === pid) out.push(Number(d));
    } catch {}
  }
  return out;
}
function programPid() {
  for (const d of readdirSync("/proc")) {
    if (!/^\d+$/.test(d)) continue;
    try {
      if (readFileSync(`/proc/${d}/cmdline`, "utf8").split("\0")[0] === binary) return Number(d);
    } catch {}
  }
  return 0;
}

const starts = [];
const memory = [];
for (let i = 0; i < runs; i++) {
  const t0 = Date.now();
  const s = await launch();
  const paint = await waitFor(
    () => s.exec(`const p = performance.getEntriesByType("paint");
                 return p.length ? performance.timeOrigin + p[0].startTime : null`),
    { what: "the first paint" },
  );
  starts.push(paint - t0);
  await sleep(4000);
  const pid = programPid();
  const kids = children(pid);
  memory.push({ shell: pss(pid), web: kids.reduce((a, k) => a + pss(k), 0), processes: 1 + kids.length });
  await s.close();
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`start-up, exec to first paint: median ${median(starts).toFixed(0)} ms over ${runs} launches (${starts.map((x) => x.toFixed(0)).join(", ")})`);
const m = memory.at(-1);
console.log(`idle memory (PSS): shell ${(median(memory.map((x) => x.shell)) / 1024).toFixed(1)} MiB, ` +
  `web processes ${(median(memory.map((x) => x.web)) / 1024).toFixed(1)} MiB in ${m.processes - 1} processes`);
