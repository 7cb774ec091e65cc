import { textDirection, type Direction } from './text';

/** 32-bit FNV-1a over UTF-16 code units. */
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619);
  }
  return h >>> 0;
}

function hex2(n: number): string {
  return Math.round(n * 255).toString(16).toUpperCase().padStart(2, '0');
}

function hsl(h: number, s: number, l: number): string {
  s /= 100;
  l /= 100;
  const k = (n: number) => (n + h / 30) % 12;
  const a = s * Math.min(l, 1 - l);
  const f = (n: number) => l - a * Math.max(-1, Math.min(k(n) - 3, Math.min(9 - k(n), 1)));
  return '#' + hex2(f(0)) + hex2(f(8)) + hex2(f(4));
}

const ANGLES = [135, 160, 200, 225] as const;
const round3 = (n: number) => Math.round(n * 1000) / 1000;

export interface FallbackArt {
  from: string;
  to: string;
  glow: string;
  angle: number;
  glowCenter: { x: number; y: number };
  start: { x: number; y: number };
  end: { x: number; y: number };
  /** The same artwork as a CSS background. */
  css: string;
  direction: Direction;
}

/** The artwork of an item without an image: the same name always gives the same picture. */
export function fallbackArt(name: string, fallbackKey = ''): FallbackArt {
  const normalised = name.normalize('NFKC').trim().toLowerCase();
  const h = fnv1a(normalised !== '' ? normalised : fallbackKey.trim());
  const hue1 = h % 360;
  const delta = 24 + ((h >>> 9) % 33);
  const hue2 = (hue1 + ((h >>> 17) & 1 ? delta : -delta) + 360) % 360;
  const angle = ANGLES[(h >>> 20) & 3];
  const from = hsl(hue1, 42, 31);
  const to = hsl(hue2, 38, 16);
  const glow = hsl(hue1, 60, 55);
  const x = (20 + ((h >>> 24) % 61)) / 100;
  const a = ((angle - 90) * Math.PI) / 180;
  const cos = Math.cos(a) / 2;
  const sin = Math.sin(a) / 2;
  return {
    from,
    to,
    glow,
    angle,
    glowCenter: { x, y: 0.18 },
    start: { x: round3(0.5 - cos), y: round3(0.5 - sin) },
    end: { x: round3(0.5 + cos), y: round3(0.5 + sin) },
    css:
      `radial-gradient(circle at ${Math.round(x * 100)}% 18%, ${glow}59 0%, ${glow}00 70%), ` +
      `linear-gradient(${angle}deg, ${from} 0%, ${to} 100%)`,
    direction: textDirection(name),
  };
}
