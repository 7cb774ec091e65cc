// Watching the page's audio from inside the real program, for the audio tests and the gap
// benchmark: every audio element the page makes is recorded, and of its audio clocks the gain
// nodes that set their volume and a count of the songs they decoded.
import { execFile } from "node:child_process";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

/** In the page: wraps the Audio and AudioContext constructors (window.__audio). */
export const INSTALL_PROBE = `
  if (window.__audio) return;
  const probe = { elements: [], gains: [], decodes: 0 };
  window.__audio = probe;
  const Native = window.Audio;
  window.Audio = function Audio(src) {
    const element = new Native(src);
    probe.elements.push(element);
    return element;
  };
  window.Audio.prototype = Native.prototype;
  const NativeContext = window.AudioContext;
  window.AudioContext = class extends NativeContext {
    createGain() {
      const gain = super.createGain();
      probe.gains.push(gain);
      return gain;
    }
    decodeAudioData(...args) {
      probe.decodes++;
      return super.decodeAudioData(...args);
    }
  };
`;

/** Makes an MP3 of a sine tone of `seconds` in `dir`, or of several tones one after the other. */
export async function tone(dir, name, ...parts) {
  const target = join(dir, name);
  const inputs = parts.flatMap(([hz, seconds]) => ["-f", "lavfi", "-i", `sine=frequency=${hz}:duration=${seconds}:sample_rate=44100`]);
  const filter = parts.length > 1 ? ["-filter_complex", `${parts.map((_, i) => `[${i}:a]`).join("")}concat=n=${parts.length}:v=0:a=1`] : [];
  await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...inputs, ...filter, "-ac", "1", "-c:a", "libmp3lame", "-b:a", "96k", target]);
  return target;
}
