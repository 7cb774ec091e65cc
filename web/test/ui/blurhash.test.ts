// A BlurHash read into the colours a box paints while its picture loads.
import { placeholderOf } from '@/ui/blurhash';

const channels = (css: string) => css.match(/\d+/g)!.map(Number);
const stops = (image: string) => image.replace(/^linear-gradient\(to bottom, /, '').replace(/\)$/, '').split(/, (?=rgb)/);

describe('placeholderOf', () => {
  it('paints a hash of one colour as that colour all the way down', () => {
    // One factor: pure red.
    const found = placeholderOf('00TI:j')!;
    expect(found.color).toBe('rgb(255, 0, 0)');
    expect(stops(found.image)).toEqual(Array(4).fill('rgb(255, 0, 0)'));
  });

  it('follows the picture from top to bottom', () => {
    // Grey, with the strongest red that fades from the top towards the bottom.
    const found = placeholderOf('9~Eyb[|c')!;
    expect(found.color).toBe('rgb(128, 128, 128)');
    const reds = stops(found.image).map((stop) => channels(stop)[0]);
    expect(reds[0]).toBeGreaterThan(reds[1]);
    expect(reds[1]).toBeGreaterThan(reds[2]);
    expect(reds[2]).toBeGreaterThan(reds[3]);
    for (const stop of stops(found.image)) expect(channels(stop).slice(1)).toEqual([128, 128]);
  });

  it('reads the hash Jellyfin sends for a photograph', () => {
    const found = placeholderOf('T~JuZI,$n~j]WnayW;WCW;baf6W;')!;
    expect(stops(found.image)).toHaveLength(4);
    for (const stop of [found.color, ...stops(found.image)]) {
      for (const value of channels(stop)) expect(value).toBeLessThanOrEqual(255);
    }
  });

  it.each([
    ['empty', ''],
    ['too short for its size', '9~Eyb['],
    ['too long for its size', '00TI:jAA'],
    ['a character outside the alphabet', '00TI:"'],
  ])('answers null for a hash %s', (_name, hash) => {
    expect(placeholderOf(hash)).toBeNull();
  });

  it('works a hash out once', () => {
    expect(placeholderOf('9~Eyb[|c')).toBe(placeholderOf('9~Eyb[|c'));
  });
});
