// An image's BlurHash as a few colours a box can paint with CSS while the picture loads. Drawing
// the hash on a canvas and encoding it for every tile that mounts costs a scrolling grid its
// frames; a gradient through the hash's colours down the picture costs nothing to paint.
const DIGITS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~';
/** Colours sampled down the picture, top to bottom. */
const BANDS = 4;

export interface Placeholder {
  /** The picture's average colour. */
  color: string;
  /** A CSS gradient from the top of the picture to its bottom. */
  image: string;
}

function base83(text: string): number | null {
  let value = 0;
  for (const ch of text) {
    const digit = DIGITS.indexOf(ch);
    if (digit < 0) return null;
    value = value * 83 + digit;
  }
  return value;
}

const toLinear = (channel: number) => {
  const v = channel / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};
const toSrgb = (linear: number) => {
  const v = Math.min(1, Math.max(0, linear));
  return Math.round((v <= 0.0031308 ? v * 12.92 : 1.055 * v ** (1 / 2.4) - 0.055) * 255);
};
const signedSquare = (v: number) => Math.sign(v) * v * v;
const css = ([r, g, b]: readonly number[]) => `rgb(${toSrgb(r)}, ${toSrgb(g)}, ${toSrgb(b)})`;

function decode(hash: string): Placeholder | null {
  const size = base83(hash.slice(0, 1));
  if (size === null) return null;
  const columns = (size % 9) + 1;
  const rows = Math.floor(size / 9) + 1;
  if (hash.length !== 4 + 2 * columns * rows) return null;
  const quantised = base83(hash.slice(1, 2));
  const dc = base83(hash.slice(2, 6));
  if (quantised === null || dc === null) return null;
  const maximum = (quantised + 1) / 166;
  // The factors in linear light, row by row. Averaged across the picture's width, every factor
  // but the first of each row cancels out, so the bands down the picture use those.
  const factors: number[][] = [[toLinear(dc >> 16), toLinear((dc >> 8) & 255), toLinear(dc & 255)]];
  for (let k = 1; k < columns * rows; k++) {
    const ac = base83(hash.slice(4 + 2 * k, 6 + 2 * k));
    if (ac === null) return null;
    const part = (q: number) => signedSquare((q - 9) / 9) * maximum;
    factors.push([part(Math.floor(ac / 361)), part(Math.floor(ac / 19) % 19), part(ac % 19)]);
  }
  const stops: string[] = [];
  for (let band = 0; band < BANDS; band++) {
    const y = (band + 0.5) / BANDS;
    const colour = [0, 0, 0];
    for (let j = 0; j < rows; j++) {
      const weight = Math.cos(Math.PI * y * j);
      const factor = factors[j * columns];
      for (let c = 0; c < 3; c++) colour[c] += factor[c] * weight;
    }
    stops.push(css(colour));
  }
  return { color: css(factors[0]), image: `linear-gradient(to bottom, ${stops.join(', ')})` };
}

const decoded = new Map<string, Placeholder | null>();
const KEPT = 500;

/** The placeholder of a hash, worked out once; null for a hash that does not read. */
export function placeholderOf(hash: string): Placeholder | null {
  let found = decoded.get(hash);
  if (found === undefined && !decoded.has(hash)) {
    found = decode(hash);
    if (decoded.size >= KEPT) decoded.delete(decoded.keys().next().value as string);
    decoded.set(hash, found);
  }
  return found ?? null;
}
