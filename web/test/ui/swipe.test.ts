import { afterSwipe, dragOffset, swipeRelease } from '@/ui/swipe';

// Where the row comes to rest after a release and, when it acted, after onSwipe answered.
function restingPlace(translationX: number, velocityX: number, answer?: boolean): number {
  const release = swipeRelease(translationX, velocityX);
  return release.act ? afterSwipe(answer) : release.to;
}

describe('swipe release', () => {
  it.each([
    ['100 units, slow: springs back', -100, -200, undefined, 0],
    ['100 units, fast: acts', -100, -901, undefined, -600],
    ['exactly 110 units, slow: springs back', -110, 0, undefined, 0],
    ['111 units, slow: acts', -111, 0, undefined, -600],
    ['exactly 900 per second: springs back', -50, -900, undefined, 0],
    ['a fling to the right: springs back', 40, 2000, undefined, 0],
    ['acts, confirmation declined: springs back', -200, 0, false, 0],
    ['acts, confirmation accepted: stays out', -200, 0, true, -600],
  ])('%s', (_name, dx, vx, answer, expected) => {
    expect(restingPlace(dx, vx, answer)).toBe(expected);
  });

  it('springs back with the release speed', () => {
    expect(swipeRelease(-60, -300)).toEqual({ act: false, to: 0, velocity: -300 });
  });

  it('follows the finger to the left only', () => {
    expect([dragOffset(-30), dragOffset(25)]).toEqual([-30, 0]);
  });
});
