// What the following benchmarks share: a second session bus for a second program, the offsets of
// a follower from its host read off two position recordings, and the lines that print a figure
// beside its goal.
import { spawn } from "node:child_process";

/**
 * A session bus of its own, so that a second program is not handed over to the first (the program
 * is one instance a bus). `stop` ends the daemon this started, by its id.
 */
export async function privateBus() {
  const daemon = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    let text = "";
    daemon.stdout.on("data", (chunk) => {
      text += chunk;
      if (text.includes("\n")) resolve(text.trim());
    });
    daemon.once("exit", () => reject(new Error("dbus-daemon ended before it gave its address")));
  });
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    stop: () => new Promise((resolve) => {
      if (daemon.exitCode !== null) return resolve();
      daemon.once("exit", resolve);
      daemon.kill("SIGTERM");
    }),
  };
}

/** Position at time `t` of a recording [[ms, seconds, playing], …], or null without a sample close by. */
export function positionAt(samples, t, near = 300) {
  let lo = 0;
  let hi = samples.length - 1;
  if (hi < 0 || t < samples[0][0] - near || t > samples[hi][0] + near) return null;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (samples[mid][0] <= t) lo = mid;
    else hi = mid;
  }
  const [ta, pa, playing] = samples[lo];
  const [tb, pb] = samples[hi];
  if (Math.min(Math.abs(t - ta), Math.abs(t - tb)) > near) return null;
  // Between two reads a playing player moves on at its pace; a paused one stays.
  if (t <= ta) return pa;
  if (t >= tb || tb === ta) return pb;
  if (!playing) return pa;
  return pa + ((pb - pa) * (t - ta)) / (tb - ta);
}

/** Follower minus host (ms) every `step` ms from `from` to `to`, where both were recorded. */
export function offsets(host, guest, from, to, step = 500) {
  const out = [];
  for (let t = from; t <= to; t += step) {
    const h = positionAt(host, t);
    const g = positionAt(guest, t);
    if (h !== null && g !== null) out.push((g - h) * 1000);
  }
  return out;
}

export const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length === 0 ? NaN : s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

export const medianOf = (xs) => percentile(xs, 50);

/** "what: median … ms, 95th percentile … ms (goal …: met)" over the absolute offsets. */
export function report(what, values, goal, { max = false } = {}) {
  const abs = values.map(Math.abs);
  if (abs.length === 0) {
    console.log(`${what}: no samples`);
    return;
  }
  const med = medianOf(abs);
  const p95 = percentile(abs, 95);
  const worst = Math.max(...abs);
  const judged = max ? worst : p95;
  const verdict = judged <= goal ? "met" : "missed";
  console.log(
    `${what}: median ${med.toFixed(1)} ms, 95th percentile ${p95.toFixed(1)} ms, max ${worst.toFixed(1)} ms over ${abs.length} samples; ` +
      `goal ${max ? "every sample" : "95th percentile"} within ${goal} ms: ${verdict} (ratio ${(judged / goal).toFixed(2)})`,
  );
}

export const REFERENCE =
  "for comparison: a widely used server-based group player seeks only at 400 ms of drift and speeds up from 60 ms; " +
  "a same-room audio echo becomes audible above roughly 10-40 ms";
