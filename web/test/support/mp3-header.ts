// The first frame of an MP3 file as LAME and FFmpeg write it: a frame header, the side
// information's room, a Xing or Info tag with its fields and the LAME extension carrying the
// encoder's delay and padding. Enough of a file for what reads its gapless information.
export interface Mp3HeaderOptions {
  /** 3 for MPEG 1, 2 for MPEG 2, 0 for MPEG 2.5. */
  version?: 3 | 2 | 0;
  mono?: boolean;
  /** The sample rate's index in the version's table. */
  rateIndex?: number;
  tag?: 'Xing' | 'Info' | 'None';
  frames?: number | null;
  delay?: number;
  padding?: number;
  encoder?: string;
  /** Bytes of an ID3v2 tag in front, 0 for none. */
  id3?: number;
  layer?: 1 | 2 | 3;
}

export function mp3Header(options: Mp3HeaderOptions = {}): Uint8Array {
  const { version = 3, mono = false, rateIndex = 0, tag = 'Info', frames = 78, delay = 576, padding = 1080, encoder = 'Lavc59.37', id3 = 0, layer = 3 } = options;
  const out: number[] = [];
  if (id3 > 0) {
    out.push(0x49, 0x44, 0x33, 4, 0, 0);
    out.push((id3 >> 21) & 0x7f, (id3 >> 14) & 0x7f, (id3 >> 7) & 0x7f, id3 & 0x7f);
    for (let i = 0; i < id3; i++) out.push(0);
  }
  const layerBits = { 1: 3, 2: 2, 3: 1 }[layer];
  out.push(0xff, 0xe0 | (version << 3) | (layerBits << 1) | 1, (9 << 4) | (rateIndex << 2), mono ? 0xc0 : 0x00);
  const side = version === 3 ? (mono ? 17 : 32) : mono ? 9 : 17;
  for (let i = 0; i < side; i++) out.push(0);
  if (tag !== 'None') {
    for (const c of tag) out.push(c.charCodeAt(0));
    const flags = (frames === null ? 0 : 1) | 2 | 4 | 8;
    out.push(0, 0, 0, flags);
    if (frames !== null) out.push((frames >>> 24) & 0xff, (frames >>> 16) & 0xff, (frames >>> 8) & 0xff, frames & 0xff);
    out.push(0, 1, 0, 0); // bytes
    for (let i = 0; i < 100; i++) out.push(i); // seek table
    out.push(0, 0, 0, 100); // quality
    const lame = [...encoder.padEnd(9, ' ').slice(0, 9)].map((c) => c.charCodeAt(0));
    // Revision and method, lowpass, peak, two replay gains, flags, bitrate: 12 bytes.
    lame.push(...new Array(12).fill(0));
    lame.push((delay >> 4) & 0xff, ((delay & 0x0f) << 4) | ((padding >> 8) & 0x0f), padding & 0xff);
    out.push(...lame);
  }
  while (out.length < 417) out.push(0);
  return Uint8Array.from(out);
}
