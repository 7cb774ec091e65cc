// Page-to-native round trips of a synchronous command, measured inside the page. The page's
// clock is coarsened to a millisecond, so each sample is the mean of a batch of 20 calls.
import { launch } from "../../tests/e2e/driver.mjs";

const calls = Number(process.env.CALLS ?? 10000);
const s = await launch();
try {
  const r = await s.execAsync(
    `const n = arguments[0];
     const shell = window.__quillmarShell;
     const stats = (xs) => { xs.sort((a, b) => a - b); return { median: xs[Math.floor(xs.length / 2)], p99: xs[Math.floor(xs.length * 0.99)] }; };
     for (let i = 0; i < 200; i++) await shell.invoke("desktop_is_fullscreen", {});
     const batch = 20;
     const seq = [];
     for (let i = 0; i < n; i += batch) {
       const t = performance.now();
       for (let j = 0; j < batch; j++) await shell.invoke("desktop_is_fullscreen", {});
       seq.push((performance.now() - t) / batch);
     }
     // 100 calls in flight at once: a sample is the time until a batch of 100 has all
     // its answers, per call.
     const par = [];
     const t0 = performance.now();
     for (let done = 0; done < n; done += 100) {
       const t = performance.now();
       await Promise.all(Array.from({ length: 100 }, () => shell.invoke("desktop_is_fullscreen", {})));
       par.push((performance.now() - t) / 100);
     }
     const total = performance.now() - t0;
     return { seq: stats(seq), par: stats(par), perSecond: Math.round(n / (total / 1000)) };`,
    [calls],
  );
  if (!r.ok) throw new Error(r.value);
  const { seq, par, perSecond } = r.value;
  const ms = (x) => `${(x * 1000).toFixed(0)} µs`;
  console.log(`bridge round trip, ${calls} sequential calls (means of 20): median ${ms(seq.median)}, p99 ${ms(seq.p99)}`);
  console.log(`bridge round trip, ${calls} calls 100 in flight (per call): median ${ms(par.median)}, p99 ${ms(par.p99)}, ${perSecond} calls/s`);
} finally {
  await s.close();
}
