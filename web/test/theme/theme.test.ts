import { fallbackArt, fnv1a } from '@/theme/art';
import { withAlpha } from '@/theme/color';
import { breakpointFor, gridFor, gridLayout, layoutFor } from '@/theme/layout';
import { tvScale } from '@/theme/scale';
import { scriptStyle, textDirection } from '@/theme/text';

describe('grids', () => {
  it.each([
    // shape, width, columns, tile width
    ['poster', 390, 3, 111], // inner 358: floor(370 / 116) = 3, floor(334 / 3) = 111
    ['thumb', 300, 1, 268], // no thumb fits: the lower limit, never 0
    ['poster', 2000, 10, 174], // 11 would fit: the upper limit
    ['square', 600, 3, 173], // medium: gutter 24, gap 16, minimum 160
    ['circle', 900, 6, 126], // expanded: gutter 32, gap 16, minimum 120
  ] as const)('%s at %i points: %i columns of %i', (shape, width, columns, tileWidth) => {
    expect(gridFor(shape, width)).toMatchObject({ columns, tileWidth });
  });

  it('lays out a TV grid with the TV gutter, gap and tile at the screen scale', () => {
    // At 1920 the scale is 1: gutter 80, gap 36, minimum poster 236.
    expect(gridLayout('poster', 1920, true, 1920)).toMatchObject({ gutter: 80, gap: 36, columns: 6, tileWidth: 263 });
  });

  it.each([
    [599, 'compact'],
    [600, 'medium'],
    [899, 'medium'],
    [900, 'expanded'],
    [1280, 'wide'],
  ] as const)('width %i is %s', (width, bp) => expect(breakpointFor(width)).toBe(bp));

  it('takes the sidebar inset off the content width before choosing the breakpoint', () => {
    expect(layoutFor(1000, { sidebarInset: 280 })).toMatchObject({ contentWidth: 720, breakpoint: 'medium', gutter: 24 });
  });

  it('scales TV sizes to the window, never below half', () => {
    expect(tvScale(1280)).toBeCloseTo(0.667, 3);
    expect(tvScale(640)).toBe(0.5);
    expect(layoutFor(960, { tv: true })).toMatchObject({ railWidth: 150, contentWidth: 810, gutter: 40, tileGap: 18, breakpoint: 'wide' });
  });
});

describe('text direction', () => {
  it.each([
    ['123 שלום', 'rtl'],
    ['Hello שלום', 'ltr'],
    ['2024', 'ltr'],
    ['', 'ltr'],
    ['«مرحبا»', 'rtl'],
    ['Привет مرحبا', 'ltr'],
    ['\uFB1D', 'rtl'],
  ])('%j is %s', (text, direction) => expect(textDirection(text)).toBe(direction));

  it('gives Arabic taller lines and no letter spacing, and leaves Latin alone', () => {
    expect(scriptStyle('مرحبا بالعالم', { lineHeight: 22 })).toEqual({ writingDirection: 'rtl', textAlign: 'left', letterSpacing: 0, lineHeight: 26 });
    expect(scriptStyle('مرحبا', { lineHeight: 22 }, true)?.textAlign).toBe('right');
    expect(scriptStyle('שלום', { textAlign: 'center' })).toEqual({ writingDirection: 'rtl' });
    expect(scriptStyle('Hello', { lineHeight: 22 })).toBeUndefined();
  });
});

describe('colours', () => {
  it.each([
    ['#FF7A59', 0.5, 'rgba(255, 122, 89, 0.5)'],
    ['#0b0b0e', 0, 'rgba(11, 11, 14, 0)'],
    ['red', 0.5, 'red'],
    ['#FFF', 0.5, '#FFF'],
  ])('withAlpha(%s, %d) is %s', (colour, alpha, expected) => expect(withAlpha(colour, alpha)).toBe(expected));
});

describe('fallback artwork', () => {
  it('hashes with 32-bit FNV-1a', () => {
    expect(fnv1a('')).toBe(2166136261);
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(fnv1a('foobar')).toBe(0xbf9cf968);
  });

  it('is the same for the same name, whatever its case, spacing or compatibility form', () => {
    const art = fallbackArt('The Matrix');
    expect(fallbackArt('  the matrix ')).toEqual({ ...art, direction: 'ltr' });
    expect(fallbackArt('ﬁlm').css).toBe(fallbackArt('film').css);
    expect(fallbackArt('Other').css).not.toBe(art.css);
  });

  it('uses the fallback key for an empty name', () => {
    expect(fallbackArt('   ', 'item-42').css).toBe(fallbackArt('', 'item-42').css);
    expect(fallbackArt('', 'item-42').css).not.toBe(fallbackArt('', 'item-43').css);
  });

  it('draws a glow over a linear gradient from valid colours', () => {
    const art = fallbackArt('Dune');
    const h = fnv1a('dune');
    expect(art.angle).toBe([135, 160, 200, 225][(h >>> 20) & 3]);
    expect(art.glowCenter).toEqual({ x: (20 + ((h >>> 24) % 61)) / 100, y: 0.18 });
    for (const colour of [art.from, art.to, art.glow]) expect(colour).toMatch(/^#[0-9A-F]{6}$/);
    expect(art.css).toBe(
      `radial-gradient(circle at ${Math.round(art.glowCenter.x * 100)}% 18%, ${art.glow}59 0%, ${art.glow}00 70%), ` +
        `linear-gradient(${art.angle}deg, ${art.from} 0%, ${art.to} 100%)`,
    );
    // The gradient line runs through the centre, at the angle.
    expect(art.start.x + art.end.x).toBeCloseTo(1, 2);
    expect(art.start.y + art.end.y).toBeCloseTo(1, 2);
    expect(fallbackArt('سلام').direction).toBe('rtl');
  });

  it('converts HSL exactly', () => {
    // Hue 0: from = hsl(0, 42%, 31%) = #702E2E, glow = hsl(0, 60%, 55%) = #D14747.
    const zeroHue = ['', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'x', 'y', 'z']
      .flatMap((p) => Array.from({ length: 400 }, (_, i) => `${p}${i}`))
      .find((name) => fnv1a(name) % 360 === 0)!;
    const art = fallbackArt(zeroHue);
    expect([art.from, art.glow]).toEqual(['#702E2E', '#D14747']);
  });

  it.each([
    // The second hue lies 30 degrees to either side of the first: hsl(330, 38%, 16%) and
    // hsl(30, 38%, 16%).
    ['below', 0, '#381929'],
    ['above', 1, '#382919'],
  ])('ends the gradient on a second hue %s the first', (_, side, to) => {
    const name = Array.from({ length: 400000 }, (_, i) => `n${i}`).find((candidate) => {
      const h = fnv1a(candidate);
      return h % 360 === 0 && (h >>> 9) % 33 === 6 && ((h >>> 17) & 1) === side;
    })!;
    expect(name).toBeDefined();
    const art = fallbackArt(name);
    expect([art.from, art.to]).toEqual(['#702E2E', to]);
  });
});
