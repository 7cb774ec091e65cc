// Which rows of a long list of uneven rows a view reaches, and the space the others keep.
import { spanInView } from '@/ui/WindowedRows';

const even = (n: number, h = 50) => Array.from({ length: n }, () => h);

describe('the rows in view', () => {
  it.each([
    // heights, view top, view height, overscan, span
    [even(1000), 0, 400, 0, { first: 0, last: 7, before: 0, after: 992 * 50 }],
    [even(1000), 0, 400, 100, { first: 0, last: 9, before: 0, after: 990 * 50 }],
    [even(1000), 1025, 400, 0, { first: 20, last: 28, before: 1000, after: 971 * 50 }], // a row cut at each edge
    [even(1000), 49_800, 400, 100, { first: 994, last: 999, before: 994 * 50, after: 0 }], // the end of the list
    [[50, 300, 50, 50, 50], 60, 100, 0, { first: 1, last: 1, before: 50, after: 150 }], // an open group filling the view
    [[50, 300, 50, 50, 50], 340, 100, 0, { first: 1, last: 3, before: 50, after: 50 }],
    [even(10), -900, 400, 0, { first: 0, last: -1, before: 0, after: 500 }], // the list still below the view
    [even(10), 600, 400, 50, { first: 0, last: -1, before: 0, after: 500 }], // scrolled past it
    [[], 0, 400, 100, { first: 0, last: -1, before: 0, after: 0 }],
  ])('rows %j seen from %i, %i high with %i more, give %j', (heights, top, height, overscan, span) => {
    expect(spanInView(heights, top, height, overscan)).toEqual(span);
    // Whatever is drawn, the list keeps its whole length.
    const { first, last, before, after } = span;
    const drawn = heights.slice(first, last + 1).reduce((a, b) => a + b, 0);
    expect(before + drawn + after).toBe(heights.reduce((a, b) => a + b, 0));
  });
});
