// Page-to-native round trips of a synchronous command in the real program against the floor of
// WebKitGTK itself: the blank shell's message handler that answers at once, in alternating
// rounds. The page's clock is coarsened to a millisecond, so a sample is the mean of a batch
// of 20 calls; in flight, of a batch of 100 sent at once.
import { waitFor } from "../../tests/e2e/driver.mjs";
import { binary, blankPage, blankShell, startShell } from "../shells.mjs";
import { compare } from "../stats.mjs";

const calls = Number(process.env.CALLS ?? 2000);
const rounds = Number(process.env.ROUNDS ?? 7);

// Runs in the page: `call` makes one round trip; per-call µs of the sequential and the
// in-flight batches.
const measure = (call) => `const n = arguments[0];
  const call = ${call};
  for (let i = 0; i < 200; i++) await call();
  const seq = [];
  for (let i = 0; i < n; i += 20) {
    const t = performance.now();
    for (let j = 0; j < 20; j++) await call();
    seq.push((performance.now() - t) / 20);
  }
  const par = [];
  for (let done = 0; done < n; done += 100) {
    const t = performance.now();
    await Promise.all(Array.from({ length: 100 }, () => call()));
    par.push((performance.now() - t) / 100);
  }
  const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return { seq: median(seq) * 1000, par: median(par) * 1000 };`;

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
  for (let i = 0; i < rounds; i++) {
    ours.push(await run(program, `() => window.__quillmarShell.invoke("desktop_is_fullscreen", {})`));
    raw.push(await run(shell, `() => window.webkit.messageHandlers.raw.postMessage({ name: "desktop_is_fullscreen", args: {} })`));
  }
  compare(`bridge round trip, sequential (means of 20, ${calls} calls a round)`, ours.map((r) => r.seq),
    "raw WebKitGTK reply handler", raw.map((r) => r.seq), "µs", 0);
  compare(`bridge round trip, 100 in flight (per call, ${calls} calls a round)`, ours.map((r) => r.par),
    "raw WebKitGTK reply handler", raw.map((r) => r.par), "µs", 0);
} finally {
  await program.close();
  await shell.close();
  page.dispose();
}
