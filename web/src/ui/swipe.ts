// What a released swipe does, apart from the gesture machinery so it can be reasoned about alone.

/** Leftward travel after which a drag is a swipe, and leftward speed that makes any drag one. */
export const SWIPE_DISTANCE = 110;
export const SWIPE_SPEED = 900;
/** How far the row slides out when it acts; also the width of the panel behind it. */
export const SWIPE_OUT = 600;
/** The drag starts after this much leftward travel and fails on this much vertical travel first. */
export const SWIPE_START = 16;
export const SWIPE_FAIL_VERTICAL = 12;

export type SwipeRelease = { act: true; to: number } | { act: false; to: 0; velocity: number };

/** Leftward movement is negative, as the gesture reports it. */
export function swipeRelease(translationX: number, velocityX: number): SwipeRelease {
  if (translationX < -SWIPE_DISTANCE || velocityX < -SWIPE_SPEED) return { act: true, to: -SWIPE_OUT };
  return { act: false, to: 0, velocity: velocityX };
}

/** The row's resting place once `onSwipe` has answered: false means the user declined. */
export function afterSwipe(answer: boolean | void): number {
  return answer === false ? 0 : -SWIPE_OUT;
}

/** The row follows the finger to the left only. */
export const dragOffset = (translationX: number) => Math.min(0, translationX);
