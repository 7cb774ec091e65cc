// Page-to-native round trips of a synchronous command in the real program against the floor of
// WebKitGTK itself: the blank shell's message handler that answers at once, in alternating
// rounds. Both pages post the same message: the bridge's calls carry the launch's secret, so
// the raw handler is sent a secret of the same length. The page's clock is coarsened to a
// millisecond, so a sample is the mean over a whole round of calls, long enough that the
// clock's step is a small part of it: one at a time, and in batches of 100 sent at once.
import { waitFor } from "../../tests/e2e/driver.mjs";
import { binary, blankPage, blankShell, startShell } from "../shells.mjs";
import { compare } from "../stats.mjs";

const calls = Number(process.env.CALLS ?? 2000);
const rounds = Number(process.env.ROUNDS ?? 9);

// Runs in the page: `call` makes one round trip; per-call µs of the sequential and the
// in-flight round.
const measure = (call) => `const n = arguments[0];
  const call = ${call};
  for (let i = 0; i < 200; i++) await call();
  let t = performance.now();
  for (let i = 0; i < n; i++) await call();
  const seq = (performance.now() - t) / n;
  t = performance.now();
  for (let done = 0; done < n; done += 100) await Promise.all(Array.from({ length: 100 }, () => call()));
  const par = (performance.now() - t) / n;
  return { seq: seq * 1000, par: par * 1000 };`;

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
  const run = async (s, call) => {
    const r = await s.execAsync(measure(call), [calls]);
    if (!r.ok) throw new Error(r.value);
    return r.value;
  };
  const ours = [];
  const raw = [];
  const programRound = async () =>
    ours.push(await run(program, `() => window.__quillmarShell.invoke("desktop_is_fullscreen", {})`));
  const rawRound = async () =>
    raw.push(await run(shell, `() => window.webkit.messageHandlers.raw.postMessage({ secret: "${secret}", name: "desktop_is_fullscreen", args: {} })`));
  // Each pair of rounds swaps which side goes first, so that a drift of the machine's load
  // weighs on both alike.
  for (let i = 0; i < rounds; i++) {
    if (i % 2 === 0) {
      await programRound();
      await rawRound();
    } else {
      await rawRound();
      await programRound();
    }
  }
  compare(`bridge round trip, sequential (${calls} calls a round)`, ours.map((r) => r.seq),
    "raw WebKitGTK reply handler", raw.map((r) => r.seq), "µs");
  compare(`bridge round trip, 100 in flight (per call, ${calls} calls a round)`, ours.map((r) => r.par),
    "raw WebKitGTK reply handler", raw.map((r) => r.par), "µs");
} finally {
  await program.close();
  await shell.close();
  page.dispose();
}
