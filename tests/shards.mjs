// Runs a suite's test files in shards side by side: `node shards.mjs <weights.json> <file>...
// -- <command>...` starts the command once for each shard with that shard's files after it.
// Each file runs in exactly one shard; the files are dealt out by their rough running times
// from the weights table (seconds by file name), the slowest first, each to the shard with the
// least so far. A shard's output is printed whole when it ends, so that shards do not interleave.
//
// QM_TEST_SHARDS sets the number of shards; by default there is one for each core this process
// may run on. The suites spend much of their time waiting, so on two cores three shards finish
// sooner still, but then tests that allow the page a few seconds for a step fail now and then.
// Every shard runs a browser or the program with its web view, and the together files two or
// three programs at once: on eight cores six shards starved the sound server and left streaming
// guests behind their hosts now and then, hence the cap of four.
import { spawn } from "node:child_process";
import { appendFileSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { basename, join } from "node:path";

const MAX_DEFAULT_SHARDS = 4;
// No test is silent this long: a shard that is has hung, and is ended with all it started so
// that the others' results still come and the run ends.
const SILENT_LIMIT_MS = 15 * 60 * 1000;
// What a shard's runner left behind when it ended (a driver still holding the output, say) gets
// this long to go by itself.
const LINGER_MS = 10 * 1000;

const argv = process.argv.slice(2);
const split = argv.indexOf("--");
if (split < 2 || split === argv.length - 1) {
  console.error("usage: shards.mjs <weights.json> <file>... -- <command>...");
  process.exit(2);
}
const [weightsFile, ...files] = argv.slice(0, split);
const command = argv.slice(split + 1);

function shardCount() {
  const asked = process.env.QM_TEST_SHARDS;
  if (asked !== undefined && asked !== "") {
    const n = Number(asked);
    if (!Number.isInteger(n) || n < 1) {
      console.error(`shards.mjs: QM_TEST_SHARDS must be a whole number from 1 up, not ${JSON.stringify(asked)}`);
      process.exit(2);
    }
    return n;
  }
  return Math.min(availableParallelism(), MAX_DEFAULT_SHARDS);
}

/**
 * Deals the files out. The table's "crowded" list names files that start several programs at
 * once: those share at most `crowdedShards` shards, so that on a small machine they run one after
 * another rather than side by side, each pair of programs starving the other's.
 */
function deal(names, table, count, crowdedShards) {
  const { crowded = [], ...weights } = table;
  const known = Object.values(weights);
  // A file the table does not know yet still runs, counted as an average one.
  const fallback = known.length ? known.reduce((a, b) => a + b, 0) / known.length : 1;
  const weight = (f) => weights[basename(f)] ?? fallback;
  const shards = Array.from({ length: Math.max(1, Math.min(count, names.length)) }, () => ({ files: [], load: 0 }));
  const order = [...new Set(names)].sort((a, b) => weight(b) - weight(a) || a.localeCompare(b));
  for (const f of order) {
    const open = crowded.includes(basename(f)) ? shards.slice(0, Math.max(1, crowdedShards)) : shards;
    const least = open.reduce((a, b) => (b.load < a.load ? b : a));
    least.files.push(f);
    least.load += weight(f);
  }
  // Within a shard the files keep their given order, as one unsharded run would have them.
  for (const s of shards) s.files.sort((a, b) => names.indexOf(a) - names.indexOf(b));
  return shards;
}

// The totals of node's TAP summary at the end of a shard's output.
function summary(text) {
  const last = (key) => {
    const all = [...text.matchAll(new RegExp(`^# ${key} (\\d+)$`, "gm"))];
    return all.length ? Number(all.at(-1)[1]) : null;
  };
  return { pass: last("pass"), fail: last("fail"), cancelled: last("cancelled"), skipped: last("skipped") };
}

function run(shard, index, total) {
  return new Promise((resolve) => {
    const chunks = [];
    let done = false;
    const started = Date.now();
    // A process group of its own, so that an interrupted run can end the shard with all it started.
    const child = spawn(command[0], [...command.slice(1), ...shard.files], {
      stdio: ["ignore", "pipe", "pipe"],
      detached: true,
    });
    running.add(child);
    // Also kept in a file as it comes, where a shard that hangs can be read before it ends.
    const log = join(logs, `shard-${index + 1}.log`);
    const names = shard.files.map((f) => basename(f)).join(" ");
    process.stdout.write(`===== shard ${index + 1}/${total} starts (output so far in ${log}): ${names}\n`);
    const endGroup = (signal) => {
      try {
        process.kill(-child.pid, signal);
      } catch {
        // Gone already.
      }
    };
    let silence = null;
    const watch = () => {
      clearTimeout(silence);
      silence = setTimeout(() => {
        chunks.push(Buffer.from(`\nshards.mjs: no output for ${SILENT_LIMIT_MS / 60000} min: the shard is ended\n`));
        endGroup("SIGTERM");
        setTimeout(() => endGroup("SIGKILL"), LINGER_MS).unref();
      }, SILENT_LIMIT_MS);
    };
    watch();
    const keep = (d) => {
      watch();
      chunks.push(d);
      try {
        appendFileSync(log, d);
      } catch {
        // Only a copy for reading while the shard runs: its output is printed whole at its end.
      }
    };
    child.stdout.on("data", keep);
    child.stderr.on("data", keep);
    const finish = (code, signal) => {
      if (done) return;
      done = true;
      clearTimeout(silence);
      running.delete(child);
      const output = Buffer.concat(chunks).toString();
      const seconds = ((Date.now() - started) / 1000).toFixed(1);
      const status = signal ? `ended by ${signal}` : `exit code ${code}`;
      process.stdout.write(`\n===== shard ${index + 1}/${total}: ${names}\n${output}`);
      process.stdout.write(`${output.endsWith("\n") || !output ? "" : "\n"}===== shard ${index + 1}/${total} done in ${seconds} s, ${status}\n`);
      const counts = summary(output);
      // A shard that ends well without the runner's totals ran no test, which is no pass.
      if (code === 0 && counts.pass === null) process.stdout.write(`===== shard ${index + 1}/${total} reported no tests\n`);
      resolve({ ok: code === 0 && counts.pass !== null, ...counts });
    };
    child.on("error", (error) => {
      chunks.push(Buffer.from(`shards.mjs: cannot start ${command[0]}: ${error.message}\n`));
      finish(127, null);
    });
    child.on("close", finish);
    // The output closes when the last process holding it ends: whatever outlives the runner
    // is ended after a while, and the runner's own status is the shard's.
    child.on("exit", (code, signal) => {
      setTimeout(() => {
        if (done) return;
        chunks.push(Buffer.from(`\nshards.mjs: processes the shard started outlived it by ${LINGER_MS / 1000} s and were ended\n`));
        endGroup("SIGKILL");
        finish(code, signal);
      }, LINGER_MS).unref();
    });
  });
}

const running = new Set();
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
  process.on(signal, () => {
    for (const child of running) {
      try {
        process.kill(-child.pid, "SIGTERM");
      } catch {
        // Gone already.
      }
    }
    process.exit(1);
  });
}

const logs = mkdtempSync(join(tmpdir(), "quillmar-shards-"));
// A crowded file runs two or three programs, each with its web view and libmpv: about four cores' worth.
const shards = deal(files, JSON.parse(readFileSync(weightsFile, "utf8")), shardCount(), Math.floor(availableParallelism() / 4));
const results = await Promise.all(shards.map((s, i) => run(s, i, shards.length)));
const passed = results.reduce((n, r) => n + (r.pass ?? 0), 0);
const failed = results.reduce((n, r) => n + (r.fail ?? 0) + (r.cancelled ?? 0), 0);
const skipped = results.reduce((n, r) => n + (r.skipped ?? 0), 0);
const bad = results.map((r, i) => (r.ok ? null : i + 1)).filter((i) => i !== null);
if (bad.length) console.log(`failed shards: ${bad.join(", ")} (their output stays in ${logs})`);
else rmSync(logs, { recursive: true, force: true });
console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
process.exit(bad.length ? 1 : 0);
