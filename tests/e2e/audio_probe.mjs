// Watching the page's audio elements from inside the real program, for the audio tests and the
// gap benchmark: every element the page makes is recorded, and a sampler notes each playing
// element's media time against the page's clock, so the silence between the end of one song and
// the start of the next can be measured as wall time that no media time accounts for.
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

/** In the page: wraps the Audio constructor and starts the sampler (window.__audio). */
export const INSTALL_PROBE = `
  if (window.__audio) return;
  const probe = { elements: [], samples: [], events: [] };
  window.__audio = probe;
  const Native = window.Audio;
  const watch = (element) => {
    const n = probe.elements.push(element) - 1;
    for (const type of ["playing", "pause", "ended", "error", "volumechange"]) {
      element.addEventListener(type, () => probe.events.push({ n, type, t: element.currentTime, at: performance.now() }));
    }
    return element;
  };
  window.Audio = function Audio(src) { return watch(new Native(src)); };
  window.Audio.prototype = Native.prototype;
  probe.watch = watch;
  setInterval(() => {
    const at = performance.now();
    probe.elements.forEach((e, n) => {
      if (!e.paused && !e.ended && e.currentTime > 0) probe.samples.push({ n, t: e.currentTime, at, d: e.duration });
    });
  }, 4);
`;

/**
 * In the page: the gaps (ms) at each change of playing element, in order: the wall time between
 * the last sample of one element and the first of the next, less the media time left in the
 * first and already played in the second.
 */
export const ELEMENT_GAPS = `
  const { samples } = window.__audio;
  const order = [];
  for (const s of samples) if (!order.includes(s.n)) order.push(s.n);
  const gaps = [];
  for (let i = 1; i < order.length; i++) {
    const last = samples.filter((s) => s.n === order[i - 1]).at(-1);
    const first = samples.find((s) => s.n === order[i]);
    gaps.push(first.at - last.at - ((last.d - last.t) + first.t) * 1000);
  }
  return { order, gaps };
`;

/** In the page: the gap (ms) at media time \`arguments[0]\` inside one element, measured the same way. */
export const JUNCTION_GAP = `
  const [junction, n] = arguments;
  const mine = window.__audio.samples.filter((s) => s.n === n);
  const before = mine.filter((s) => s.t < junction).at(-1);
  const after = mine.find((s) => s.t >= junction);
  return after.at - before.at - (after.t - before.t) * 1000;
`;

/** Makes an MP3 of a sine tone of `seconds` in `dir`, or of several tones one after the other. */
export async function tone(dir, name, ...parts) {
  const target = join(dir, name);
  const inputs = parts.flatMap(([hz, seconds]) => ["-f", "lavfi", "-i", `sine=frequency=${hz}:duration=${seconds}:sample_rate=44100`]);
  const filter = parts.length > 1 ? ["-filter_complex", `${parts.map((_, i) => `[${i}:a]`).join("")}concat=n=${parts.length}:v=0:a=1`] : [];
  await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...inputs, ...filter, "-ac", "1", "-c:a", "libmp3lame", "-b:a", "96k", target]);
  return target;
}

/**
 * The environment that keeps the page's sound in the program: every real audio sink of GStreamer
 * is ranked out, so WebKit's automatic sink takes its fake one, which still plays in real time
 * (as it does by itself on a machine without a sound card). ALSA's null device would not do:
 * it takes samples as fast as they come, so songs end in a fraction of their length.
 */
export const SILENT_AUDIO_ENV = {
  GST_PLUGIN_FEATURE_RANK: ["pulsesink", "pipewiresink", "alsasink", "jackaudiosink", "osssink", "oss4sink", "openalsink"]
    .map((sink) => `${sink}:NONE`)
    .join(","),
};
