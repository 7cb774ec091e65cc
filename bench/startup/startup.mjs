// Start-up (exec to the first contentful paint, both as the started process sees them) and
// idle memory (PSS of the whole process tree, grandchildren too) of the program on its sign-in
// screen, against a blank GTK + WebKitWebView shell loading a local page, in alternating runs;
// and the raw size of the scripts that screen loads, beside the blank page's none.
import { fileURLToPath } from "node:url";
import { setTimeout as sleep } from "node:timers/promises";

import { waitFor } from "../../tests/e2e/driver.mjs";
import { binary, blankPage, blankShell, startShell, treePss } from "../shells.mjs";
import { alternate, compare } from "../stats.mjs";
import { startPathScripts } from "./start_path.mjs";

const runs = Number(process.env.RUNS ?? 7);
// The web export the program was built from; its routes of the sign-in screen.
const dist = process.env.QUILLMAR_DIST ?? fileURLToPath(new URL("../../dist", import.meta.url));
const SIGN_IN_ROUTES = ["_layout.tsx", "sign-in/_layout.tsx", "sign-in/index.tsx"];

// One launch: ms from exec to the first paint, and the tree's PSS once it has idled.
async function launchOnce(target, args) {
  const s = await startShell(target, args);
  try {
    const paint = await waitFor(
      () => s.exec(`const p = performance.getEntriesByName("first-contentful-paint")[0] ?? performance.getEntriesByType("paint")[0];
                    return p ? performance.timeOrigin + p.startTime : null`),
      { what: "the first paint", interval: 250 },
    );
    await sleep(4000);
    return { start: paint - s.execAt, ...treePss(s.pid) };
  } finally {
    await s.close();
  }
}

const page = blankPage();
try {
  const [program, shell] = await alternate(
    runs,
    () => launchOnce(binary, []),
    () => launchOnce(blankShell, page.args),
  );
  compare("start-up, exec to first paint", program.map((r) => r.start), "blank shell", shell.map((r) => r.start), "ms", 0);
  compare("idle memory, PSS of the process tree", program.map((r) => r.mib), "blank shell", shell.map((r) => r.mib), "MiB", 1);
  console.log(`  processes in the tree: program ${program.at(-1).processes}, blank shell ${shell.at(-1).processes}`);
  const scripts = startPathScripts(dist, SIGN_IN_ROUTES);
  console.log(
    `scripts of the first screen, raw: program ${scripts.bytes} bytes (${(scripts.bytes / 1e6).toFixed(2)} MB) in ${scripts.files.length} files; blank page 0 bytes`,
  );
} finally {
  page.dispose();
}
