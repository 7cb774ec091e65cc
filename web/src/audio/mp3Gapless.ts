// An MP3 encoder adds silence: its own delay before the first sample and padding up to a whole
// frame after the last, and the decoder's synthesis delays everything by another 529 samples.
// Played one after the other, two songs then have tens of milliseconds of silence between them
// that neither has in its source. LAME (and FFmpeg writing in its format) records the delay and
// the padding in the Xing or Info frame at the start of the file; this reads them, and says
// which part of a decoded song is the song itself. Nothing here touches audio: it reads bytes
// and does sums, so each rule is checked on made-up headers.

/** The decoder's own delay (MDCT overlap and the polyphase filter bank), in samples. */
export const DECODER_DELAY = 529;

export interface Mp3Padding {
  /** Samples the encoder added before the song. */
  delay: number;
  /** Samples it added after the song, to fill the last frame. */
  padding: number;
  /** Audio frames in the file, the Xing or Info frame itself not counted. */
  frames: number;
  samplesPerFrame: number;
  sampleRate: number;
}

/** The part of a decoded buffer to play, in seconds. */
export interface PlayedSpan {
  offset: number;
  duration: number;
}

const SAMPLE_RATES: Record<number, readonly number[]> = {
  3: [44100, 48000, 32000], // MPEG 1
  2: [22050, 24000, 16000], // MPEG 2
  0: [11025, 12000, 8000], // MPEG 2.5
};

// Where the Xing or Info tag starts after the 4-byte frame header: past the side information,
// whose size depends on the version and on mono or not.
function sideInfoSize(version: number, mono: boolean): number {
  if (version === 3) return mono ? 17 : 32;
  return mono ? 9 : 17;
}

/** Past an ID3v2 tag at the start, if there is one. */
function audioStart(bytes: Uint8Array): number {
  if (bytes.length < 10 || bytes[0] !== 0x49 || bytes[1] !== 0x44 || bytes[2] !== 0x33) return 0;
  // Four 7-bit bytes; a footer (flag 0x10) adds another ten.
  const size = ((bytes[6] & 0x7f) << 21) | ((bytes[7] & 0x7f) << 14) | ((bytes[8] & 0x7f) << 7) | (bytes[9] & 0x7f);
  return 10 + size + (bytes[5] & 0x10 ? 10 : 0);
}

const text = (bytes: Uint8Array, at: number, length: number) => String.fromCharCode(...bytes.subarray(at, at + length));
const u32 = (bytes: Uint8Array, at: number) => ((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]) >>> 0;

/**
 * The encoder's delay and padding of an MP3 file (its first bytes are enough), or null when it
 * is no Layer III file or its first frame carries no Xing or Info tag with a frame count and a
 * LAME extension.
 */
export function mp3Padding(bytes: Uint8Array): Mp3Padding | null {
  const at = audioStart(bytes);
  if (at + 4 > bytes.length) return null;
  const b1 = bytes[at + 1];
  const b2 = bytes[at + 2];
  // Frame sync, then Layer III (bits 01).
  if (bytes[at] !== 0xff || (b1 & 0xe0) !== 0xe0 || ((b1 >> 1) & 3) !== 1) return null;
  const version = (b1 >> 3) & 3;
  const sampleRate = SAMPLE_RATES[version]?.[(b2 >> 2) & 3];
  if (sampleRate === undefined) return null;
  const mono = ((bytes[at + 3] >> 6) & 3) === 3;
  const tag = at + 4 + sideInfoSize(version, mono);
  if (tag + 8 > bytes.length) return null;
  const name = text(bytes, tag, 4);
  if (name !== 'Xing' && name !== 'Info') return null;
  const flags = u32(bytes, tag + 4);
  // Without the frame count the decoded length cannot be told from the padded one.
  if (!(flags & 1)) return null;
  let p = tag + 8;
  const frames = u32(bytes, p);
  p += 4;
  if (flags & 2) p += 4; // bytes
  if (flags & 4) p += 100; // seek table
  if (flags & 8) p += 4; // quality
  // The LAME extension: a 9-character encoder name, then its fields; delay and padding are two
  // 12-bit numbers 21 bytes in.
  if (p + 24 > bytes.length) return null;
  const encoder = text(bytes, p, 4);
  if (encoder !== 'LAME' && encoder !== 'Lavc' && encoder !== 'Lavf' && encoder !== 'GOGO') return null;
  const delay = (bytes[p + 21] << 4) | (bytes[p + 22] >> 4);
  const padding = ((bytes[p + 22] & 0x0f) << 8) | bytes[p + 23];
  return { delay, padding, frames, samplesPerFrame: version === 3 ? 1152 : 576, sampleRate };
}

/**
 * What to play of a decoded MP3 of `length` samples at `rate` Hz. A decoder that already cut the
 * encoder's delay and padding away leaves the song's own length, and the whole buffer plays; one
 * that did not leaves every frame whole, and the delay (with the decoder's) is skipped and the
 * padding (less the decoder's delay, which moved it) left off. A length that is neither, as a
 * file cut short gives, is played whole too: cutting by numbers that do not fit would cut the song.
 */
export function playedSpan(length: number, rate: number, mp3: Mp3Padding | null): PlayedSpan {
  const whole = { offset: 0, duration: length / rate };
  if (mp3 === null || rate <= 0) return whole;
  const padded = mp3.frames * mp3.samplesPerFrame;
  const song = padded - mp3.delay - mp3.padding;
  // Decoding to the output's rate resamples, which may round a sample or two either way.
  const scale = rate / mp3.sampleRate;
  if (song <= 0 || Math.abs(length - padded * scale) > Math.max(2, 2 * scale)) return whole;
  const skip = mp3.delay + DECODER_DELAY;
  return { offset: skip / mp3.sampleRate, duration: Math.min(song, padded - skip) / mp3.sampleRate };
}
