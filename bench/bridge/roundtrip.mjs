// Page-to-native round trips of a synchronous command in the real program against the floor of
// WebKitGTK itself: the blank shell's message handler that answers at once. Both pages post the
// same message: the bridge's calls carry the launch's secret, so the raw handler is sent a
// secret of the same length. The two sides take turns in slices of a round, so that a change
// in the machine's load weighs on both alike; a sample is one side's mean over a whole round,
// long enough that the page's clock (coarsened to a millisecond) is a small part of it. One at a
// time, and in batches of 100 sent at once.
import { waitFor } from "../../tests/e2e/driver.mjs";
import { binary, blankPage, blankShell, startShell } from "../shells.mjs";
import { compare } from "../stats.mjs";

const calls = Number(process.env.CALLS ?? 2000);
const rounds = Number(process.env.ROUNDS ?? 9);
// Each round's calls go in this many slices a side, one at a time and then in batches.
const slices = 5;
const perSlice = Math.max(100, Math.round(calls / slices / 100) * 100);
const settleMs = 3000;

// Runs in the page: the ms that `n` round trips of `call` take, one at a time or in batches.
const slice = (call) => `const [n, inFlight] = arguments;
  const call = ${call};
  const t = performance.now();
  if (inFlight) for (let done = 0; done < n; done += 100) await Promise.all(Array.from({ length: 100 }, () => call()));
  else for (let i = 0; i < n; i++) await call();
  return performance.now() - t;`;

// As long as the bridge's secret (32 random bytes in hex).
const secret = "5e".repeat(32);

const page = blankPage();
const program = await startShell(binary, []);
const shell = await startShell(blankShell, page.args);
try {
  await waitFor(() => program.exec("return !!window.__quillmarShell && document.readyState === 'complete'"), {
    what: "the program's page",
  });
  await waitFor(() => shell.exec("return document.readyState === 'complete'"), { what: "the blank page" });
  // The web client goes on starting for a moment after its document is complete (its first
  // renders, its scripts compiled); the round trips are measured once it is quiet.
  await new Promise((resolve) => setTimeout(resolve, settleMs));
  const sides = [
    { s: program, call: `() => window.__quillmarShell.invoke("desktop_is_fullscreen", {})` },
    {
      s: shell,
      call: `() => window.webkit.messageHandlers.raw.postMessage({ secret: "${secret}", name: "desktop_is_fullscreen", args: {} })`,
    },
  ];
  const run = async (side, n, inFlight) => {
    const r = await side.s.execAsync(slice(side.call), [n, inFlight]);
    if (!r.ok) throw new Error(r.value);
    return r.value;
  };
  for (const side of sides) await run(side, 200, false);
  const samples = sides.map(() => ({ seq: [], par: [] }));
  for (let i = 0; i < rounds; i++) {
    const spent = sides.map(() => ({ seq: 0, par: 0 }));
    for (let j = 0; j < slices; j++) {
      // Each slice swaps which side goes first.
      const order = (i * slices + j) % 2 === 0 ? [0, 1] : [1, 0];
      for (const [mode, inFlight] of [["seq", false], ["par", true]])
        for (const k of order) spent[k][mode] += await run(sides[k], perSlice, inFlight);
    }
    spent.forEach((t, k) => {
      samples[k].seq.push((t.seq * 1000) / (slices * perSlice));
      samples[k].par.push((t.par * 1000) / (slices * perSlice));
    });
  }
  const [ours, raw] = samples;
  const n = slices * perSlice;
  compare(`bridge round trip, sequential (${n} calls a round)`, ours.seq, "raw WebKitGTK reply handler", raw.seq, "µs");
  compare(`bridge round trip, 100 in flight (per call, ${n} calls a round)`, ours.par,
    "raw WebKitGTK reply handler", raw.par, "µs");
} finally {
  await program.close();
  await shell.close();
  page.dispose();
}
