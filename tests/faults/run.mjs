// Runs every table of faults in this folder (each <name>.faults.mjs, in the order of their names)
// and ends with their figures. A table exports `path` (what its faults are tried on), `cases`
// (each a `name` and an async `run()` that answers { lost, wrong, note } for the files lost and
// the wrong files it found; a throw is a fault not survived) and, where it needs them, async
// `before()` and `after()`. The cases of a table run in their order, so a case may go on from
// the state the one before it left. A fault is survived when its case neither throws nor finds
// a file lost or wrong. The run fails unless every fault is survived.
import { readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import { removeScratch } from "./support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const only = process.argv.slice(2);
const files = readdirSync(here)
  .filter((f) => f.endsWith(".faults.mjs"))
  .filter((f) => !only.length || only.some((o) => f.startsWith(o)))
  .sort();

const tables = [];
for (const file of files) {
  const table = await import(join(here, file));
  const rows = [];
  tables.push({ path: table.path, rows });
  console.log(`# ${table.path}`);
  let ready = true;
  try {
    await table.before?.();
  } catch (error) {
    ready = false;
    console.log(`  could not be set up: ${error.stack ?? error}`);
  }
  for (const c of table.cases) {
    const row = { name: c.name, survived: false, lost: 0, wrong: 0, note: "" };
    const started = Date.now();
    try {
      if (!ready) throw new Error("the table could not be set up");
      const found = (await c.run()) ?? {};
      row.lost = found.lost ?? 0;
      row.wrong = found.wrong ?? 0;
      row.note = found.note ?? "";
      row.survived = row.lost === 0 && row.wrong === 0;
    } catch (error) {
      row.note = error.message;
      if (process.env.QM_FAULTS_VERBOSE) console.log(error.stack);
    }
    rows.push(row);
    const seconds = ((Date.now() - started) / 1000).toFixed(1);
    console.log(`  ${row.survived ? "ok  " : "FAIL"} ${c.name} (${seconds} s)${row.note ? `: ${row.note}` : ""}`);
  }
  try {
    await table.after?.();
  } catch (error) {
    console.log(`  could not be cleaned up: ${error.message}`);
  }
  removeScratch();
}

function print(header, lines) {
  const widths = header.map((h, i) => Math.max(h.length, ...lines.map((l) => String(l[i]).length)));
  const line = (cells) => cells.map((c, i) => (i === 0 ? String(c).padEnd(widths[i]) : String(c).padStart(widths[i]))).join("  ");
  console.log(line(header));
  for (const l of lines) console.log(line(l));
}

console.log("");
for (const { path, rows } of tables) {
  console.log(`## ${path}`);
  print(["fault", "survived", "files lost", "wrong files"], rows.map((r) => [r.name, r.survived ? "yes" : "NO", r.lost, r.wrong]));
  console.log("");
}
const sum = (rows, key) => rows.reduce((n, r) => n + (key === "survived" ? Number(r.survived) : r[key]), 0);
const totals = tables.map(({ path, rows }) => [path, rows.length, sum(rows, "survived"), sum(rows, "lost"), sum(rows, "wrong")]);
const all = tables.flatMap((t) => t.rows);
totals.push(["all", all.length, sum(all, "survived"), sum(all, "lost"), sum(all, "wrong")]);
print(["path", "faults tried", "survived", "files lost", "wrong files"], totals);
process.exit(all.length > 0 && all.every((r) => r.survived) ? 0 : 1);
