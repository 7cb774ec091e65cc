// WebVTT subtitle files turned into timed lines, and the lines that show at a moment.

export interface Cue {
  /** Seconds. */
  start: number;
  end: number;
  text: string;
}

// Overlapping cues are rare and short; this many earlier cues are enough to find those still
// showing.
const LOOK_BACK = 8;

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', nbsp: '\u00a0', lrm: '\u200e', rlm: '\u200f' };

/** A cue's text without its tags and with the common entities decoded. */
export function cleanCueText(text: string): string {
  return text
    .replace(/<[^>]*>/g, '')
    .replace(/&(amp|lt|gt|nbsp|lrm|rlm);/g, (_, name: string) => ENTITIES[name])
    .trim();
}

/** "01:02:03.5", "02:03,250" and the like in seconds; null when it is not a cue time. */
export function parseCueTime(text: string): number | null {
  const m = /^(?:(\d+):)?(\d{1,2}):(\d{2})[.,](\d{1,3})$/.exec(text);
  if (m === null) return null;
  const [, hours, minutes, seconds, fraction] = m;
  return Number(hours ?? 0) * 3600 + Number(minutes) * 60 + Number(seconds) + Number(fraction.padEnd(3, '0')) / 1000;
}

export function parseVtt(source: string): Cue[] {
  const lines = source.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n').split('\n');
  const cues: Cue[] = [];
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const arrow = line.indexOf('-->');
    if (arrow < 0) continue;
    const start = parseCueTime(line.slice(0, arrow).trim().split(/\s+/).pop() ?? '');
    const end = parseCueTime(line.slice(arrow + 3).trim().split(/\s+/)[0] ?? '');
    const text: string[] = [];
    while (i + 1 < lines.length && lines[i + 1].trim() !== '') text.push(lines[++i]);
    const cleaned = cleanCueText(text.join('\n'));
    if (start !== null && end !== null && end > start && cleaned !== '') cues.push({ start, end, text: cleaned });
  }
  return cues.sort((a, b) => a.start - b.start);
}

/** The texts of the cues showing at `t`, in order; `cues` sorted by start. */
export function cuesAt(cues: readonly Cue[], t: number): string[] {
  let low = 0;
  let high = cues.length - 1;
  let last = -1;
  while (low <= high) {
    const mid = (low + high) >> 1;
    if (cues[mid].start <= t) {
      last = mid;
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  const out: string[] = [];
  for (let i = Math.max(0, last - LOOK_BACK + 1); i <= last; i++) if (cues[i].end > t) out.push(cues[i].text);
  return out;
}
