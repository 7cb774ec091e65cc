// What the program is heard to play: a PulseAudio daemon of the caller's own (its own runtime
// folder, a null sink as its only output), the sink's monitor recorded with parec, and the
// recording cut into the sounds and the silences between them. The program is pointed at the
// daemon through PULSE_SERVER, so WebKit's audio sinks, element and Web Audio alike, play into
// it in real time, and a silence in the recording is a silence a listener would hear.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { waitFor } from "./driver.mjs";

export const RATE = 48000;
// Below this (of 32767) a sample counts as quiet; the tones of the tests are far above it.
const QUIET = 300;
// A run of quiet samples at least this long is a silence; a sine crosses zero far quicker.
const MIN_SILENCE_MS = 2;

function exited(child) {
  return new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.once("exit", resolve)));
}

async function stopChild(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
  await exited(child);
}

/**
 * Starts the daemon. `env` is what the program needs to play into it; `record()` starts a
 * recording of its sink; `stop()` ends the daemon and everything started for it, by their ids.
 */
export async function startPulse() {
  const dir = mkdtempSync(join(tmpdir(), "quillmar-heard-"));
  const run = join(dir, "run");
  mkdirSync(run, { mode: 0o700 });
  const socket = join(run, "native");
  const script = join(dir, "daemon.pa");
  writeFileSync(
    script,
    [
      `load-module module-native-protocol-unix socket=${socket} auth-anonymous=1`,
      `load-module module-null-sink sink_name=heard rate=${RATE} channels=2`,
      "set-default-sink heard",
      "",
    ].join("\n"),
  );
  const own = { HOME: dir, XDG_RUNTIME_DIR: run, XDG_CONFIG_HOME: join(dir, "config") };
  // Its debug log, timed, says when a stream ran dry: every one, not the first few of each moment.
  const daemon = spawn(
    "pulseaudio",
    ["-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=false", "--log-target=stderr", "--log-level=debug", "--log-time=1", "-F", script],
    { env: { ...process.env, ...own, PULSE_SERVER: undefined, PULSE_LOG_NO_RATELIMIT: "1" }, stdio: ["ignore", "ignore", "pipe"] },
  );
  let log = "";
  daemon.stderr.on("data", (chunk) => (log += chunk));
  const server = { PULSE_SERVER: `unix:${socket}` };
  // The suites run in shards side by side on a busy machine: the program's streams ask for a
  // buffer that rides out a moment without the processor, as a desktop's sound server gives a
  // music player, so that few such moments reach the recording. (The recorder's own streams keep
  // their short latency.)
  const env = { ...server, PULSE_LATENCY_MSEC: "300" };
  const clientEnv = { ...process.env, ...own, ...server };
  const children = [];
  const stop = async () => {
    for (const child of children.reverse()) await stopChild(child);
    await stopChild(daemon);
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    await waitFor(
      () =>
        new Promise((resolve) => {
          const probe = spawn("pactl", ["info"], { env: clientEnv, stdio: "ignore" });
          probe.once("exit", (code) => resolve(code === 0));
        }),
      { what: "the PulseAudio daemon", timeout: 10000 },
    );
    // A stream of zeros keeps the sink running from here on, so its monitor delivers every
    // moment, silent ones too, and the recording's samples count wall time.
    const keeper = spawn("pacat", ["--playback", "--raw", "--format=s16le", `--rate=${RATE}`, "--channels=2", "--latency-msec=50", `--stream-name=${KEEPER}`, "/dev/zero"], {
      env: clientEnv,
      stdio: "ignore",
    });
    children.push(keeper);
  } catch (error) {
    await stop();
    throw new Error(`${error.message}\n${log}`);
  }

  /**
   * Records the sink's monitor in mono until `stop()`, which answers the samples, `startedAt`,
   * the wall-clock time (ms) of the first sample (the samples come in as they are played, so the
   * earliest moment any chunk could have begun bounds it closely), and `stalls`, the moments the
   * program's sound ran dry in the daemon while it recorded (`stallsIn`).
   */
  async function record() {
    const from = log.length;
    const parec = spawn("parec", ["-d", "heard.monitor", "--raw", "--format=s16le", `--rate=${RATE}`, "--channels=1", "--latency-msec=20", `--stream-name=${RECORDER}`], {
      env: clientEnv,
      stdio: ["ignore", "pipe", "ignore"],
    });
    children.push(parec);
    const chunks = [];
    let bytes = 0;
    let startedAt = Infinity;
    parec.stdout.on("data", (chunk) => {
      chunks.push(chunk);
      bytes += chunk.length;
      startedAt = Math.min(startedAt, Date.now() - (bytes / 2 / RATE) * 1000);
    });
    const all = () => {
      const joined = Buffer.concat(chunks);
      return new Int16Array(joined.buffer, joined.byteOffset, Math.floor(joined.length / 2));
    };
    try {
      await waitFor(() => log.slice(from).includes(`"${RECORDER}" on heard.monitor`), { what: "the recorder's stream", timeout: 10000 });
    } catch (error) {
      await stopChild(parec);
      throw new Error(`${error.message}\n${log.slice(from)}`);
    }
    return {
      async stop() {
        await stopChild(parec);
        const samples = all();
        return { samples, startedAt, stalls: stallsIn(log.slice(from)) };
      },
    };
  }

  return { env, record, stop };
}

const KEEPER = "quillmar-heard-keeper";
const RECORDER = "quillmar-heard-recorder";
// A stream let go this soon after it ran dry had ended, not stalled.
const ENDED_WITHIN_MS = 1000;
const LOG_LINE = /^\(\s*(\d+)\.(\d+)\|\s*[\d.]+\)\s+\w: \[[^\]]*\]\s+\S+: (.*)$/;

/**
 * The moments a stream of the program ran dry in the daemon, from the daemon's log since a
 * recording began: {at, name}, `at` in ms since the recorder's stream was made (the daemon may
 * render ahead, so it places them only roughly). A stream that ran dry because it ended (it is
 * let go within a second, or asked to be drained) is no stall; nor is a stream of this module's own.
 */
export function stallsIn(log) {
  const lines = [];
  for (const line of log.split("\n")) {
    const m = LOG_LINE.exec(line);
    if (m) lines.push({ t: Number(m[1]) * 1000 + Number(m[2].padEnd(3, "0").slice(0, 3)), text: m[3] });
  }
  const zero = lines.find((l) => l.text.includes(`"${RECORDER}" on heard.monitor`))?.t;
  if (zero === undefined) return [];
  const out = [];
  for (const { t, text } of lines) {
    const dry = /^(?:Implicit|Actual) underrun of '(.*)'$/.exec(text);
    if (!dry || t < zero || dry[1] === KEEPER) continue;
    const name = dry[1];
    const freed = lines.some((l) => l.t >= t && l.t - t < ENDED_WITHIN_MS && l.text.startsWith("Freeing input") && l.text.includes(`"${name}"`));
    if (!freed) out.push({ at: t - zero, name });
  }
  return out;
}

/** The sine's frequency over samples [from, to), from its zero crossings. */
function frequency(samples, from, to) {
  let crossings = 0;
  for (let i = from + 1; i < to; i++) if ((samples[i - 1] < 0) !== (samples[i] < 0)) crossings++;
  return (crossings / 2) * (RATE / (to - from));
}

/** The silences of a recording: runs of quiet samples at least 2 ms long, as {at, ms} in ms. */
export function silences(samples) {
  const minRun = Math.round((MIN_SILENCE_MS / 1000) * RATE);
  const out = [];
  let from = -1;
  for (let i = 0; i <= samples.length; i++) {
    const quiet = i < samples.length && Math.abs(samples[i]) < QUIET;
    if (quiet && from < 0) from = i;
    if (!quiet && from >= 0) {
      if (i - from >= minRun) out.push({ at: (from / RATE) * 1000, ms: ((i - from) / RATE) * 1000 });
      from = -1;
    }
  }
  return out;
}

const WINDOW_MS = 10;
// A tone heard for less than this is taken for the blend of two at a join, not for a song.
const MIN_SONG_MS = 60;

/**
 * Runs `attempt` up to `times` times and answers the faults heard. Each attempt answers
 * {faults, stalls}; a fault is {kind, what, song, at?} (`at` in ms into the song for a silence
 * inside it), `stalls` the moments the program's own sound ran dry in the sound server
 * (`stallsIn`): the program did not hand it its samples in time, as happens when the machine is
 * too busy to give it its turn (the suites run side by side), and a listener hears a silence the
 * page did not make. A run in which that never happened is heard as it is: its faults are the
 * answer, whatever they are. A run with stalls tells nothing for sure, so the next one is heard;
 * when every run had them, a fault counts only when it came back at the same place in each, as
 * one the page makes does. `t` is told each run's faults and stalls as diagnostics.
 */
export async function recurringFaults(t, times, attempt) {
  const same = (a, b) => a.kind === b.kind && a.song === b.song && (a.at === undefined || Math.abs(a.at - b.at) < 300);
  let common = null;
  for (let run = 1; run <= times; run++) {
    const { faults, stalls } = await attempt();
    for (const f of faults) t.diagnostic(`run ${run}: ${f.what}`);
    if (stalls.length === 0) return faults;
    t.diagnostic(`run ${run}: the program's sound ran dry ${stalls.length} times (${stalls.map((x) => `${x.name} about ${Math.round(x.at)} ms`).join(", ")})`);
    common = common === null ? faults : common.filter((c) => faults.some((f) => same(c, f)));
    if (common.length === 0) return [];
  }
  return common;
}

/**
 * The songs heard, each a stretch of one of `tones` (Hz; the nearest is taken): its tone, its
 * start and length in ms, the silence before it (ms, summed over the join; null for the first)
 * and the silences inside it ({at, ms}, `at` from the song's start). The tone is read over 10 ms windows with no silence in them, so a
 * join without a gap is found by the tone changing, and one with a gap by the silence in it.
 */
export function songsHeard(samples, tones) {
  const w = Math.round((WINDOW_MS / 1000) * RATE);
  const quiet = silences(samples);
  const nearest = (hz) => tones.reduce((best, t) => (Math.abs(t - hz) < Math.abs(best - hz) ? t : best), tones[0]);
  const runs = [];
  let q = 0;
  for (let from = 0; from + w <= samples.length; from += w) {
    const at = (from / RATE) * 1000;
    while (q < quiet.length && quiet[q].at + quiet[q].ms <= at) q++;
    const silent = q < quiet.length && quiet[q].at < at + WINDOW_MS;
    let loud = false;
    for (let i = from; i < from + w && !loud; i++) loud = Math.abs(samples[i]) >= QUIET;
    if (silent || !loud) continue;
    const tone = nearest(frequency(samples, from, from + w));
    const last = runs.at(-1);
    if (last && last.tone === tone) last.end = at + WINDOW_MS;
    else runs.push({ tone, start: at, end: at + WINDOW_MS });
  }
  const songs = [];
  for (const run of runs.filter((r) => r.end - r.start >= MIN_SONG_MS)) {
    const last = songs.at(-1);
    if (last && last.tone === run.tone) last.end = run.end;
    else songs.push({ ...run });
  }
  const within = (from, to) => quiet.filter((s) => s.at + s.ms > from && s.at < to);
  return songs.map((song, n) => {
    const before = n === 0 ? null : within(songs[n - 1].end - WINDOW_MS, song.start + WINDOW_MS).reduce((sum, s) => sum + s.ms, 0);
    const inside = within(song.start + WINDOW_MS, song.end - WINDOW_MS).map((s) => ({ at: s.at - song.start, ms: s.ms }));
    return { tone: song.tone, at: song.start, ms: song.end - song.start, before, inside };
  });
}
