// Pointer input over the picture turned into the player's gestures: taps and double taps, the
// drag down that minimises, the pinch that fills, and a pointer passing over.
import {
  DOUBLE_TAP_MS,
  POINTER_MOVE_EVERY_MS,
  SINGLE_TAP_MAX_MS,
  dragState,
  thirdOf,
  type DragState,
  type Third,
} from '../screenRules';

export interface GestureCallbacks {
  tap(): void;
  doubleTap(third: Third): void;
  drag(dy: number): void;
  dragEnd(dy: number, speed: number): void;
  pinch(scale: number): void;
  hover(): void;
}

export interface PointerInput {
  pointerId: number;
  clientX: number;
  clientY: number;
  currentTarget: unknown;
}

const TAP_SLOP = 10;
const ignore = () => {};

export class VideoGestures {
  private callbacks: GestureCallbacks = { tap: ignore, doubleTap: ignore, drag: ignore, dragEnd: ignore, pinch: ignore, hover: ignore };
  private width = 0;
  private press: { x: number; y: number; t: number; drag: DragState } | null = null;
  private pointers = new Map<number, { x: number; y: number }>();
  private pinchFrom: number | null = null;
  private lastTap: { t: number; timer: ReturnType<typeof setTimeout> } | null = null;
  private lastHover = 0;
  private samples: { y: number; t: number }[] = [];
  private wheelScale = 1;
  private wheelReset: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly clock: () => number = () => performance.now()) {}

  /** The screen's current handlers, given after every render. */
  listen(callbacks: GestureCallbacks): void {
    this.callbacks = callbacks;
  }

  resize(width: number): void {
    this.width = width;
  }

  private spread(): number {
    const [a, b] = [...this.pointers.values()];
    return a && b ? Math.hypot(a.x - b.x, a.y - b.y) : 0;
  }

  down = (e: PointerInput): void => {
    this.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (this.pointers.size === 2) {
      this.press = null;
      this.pinchFrom = this.spread();
      return;
    }
    (e.currentTarget as HTMLElement | null)?.setPointerCapture?.(e.pointerId);
    const t = this.clock();
    this.press = { x: e.clientX, y: e.clientY, t, drag: 'pending' };
    this.samples = [{ y: e.clientY, t }];
  };

  move = (e: PointerInput): void => {
    if (this.pointers.has(e.pointerId)) this.pointers.set(e.pointerId, { x: e.clientX, y: e.clientY });
    if (this.pinchFrom !== null && this.pointers.size === 2) {
      this.callbacks.pinch(this.spread() / (this.pinchFrom || 1));
      return;
    }
    const p = this.press;
    const t = this.clock();
    if (p === null) {
      if (t - this.lastHover >= POINTER_MOVE_EVERY_MS) {
        this.lastHover = t;
        this.callbacks.hover();
      }
      return;
    }
    const dy = e.clientY - p.y;
    if (p.drag === 'pending') p.drag = dragState(e.clientX - p.x, dy);
    if (p.drag !== 'active') return;
    this.samples = [...this.samples.slice(-4), { y: e.clientY, t }];
    this.callbacks.drag(Math.max(0, dy));
  };

  up = (e: PointerInput): void => {
    this.pointers.delete(e.pointerId);
    if (this.pinchFrom !== null) {
      if (this.pointers.size === 0) this.pinchFrom = null;
      return;
    }
    const p = this.press;
    this.press = null;
    if (p === null) return;
    const t = this.clock();
    if (p.drag === 'active') {
      const first = this.samples[0];
      const speed = first && t > first.t ? ((e.clientY - first.y) / (t - first.t)) * 1000 : 0;
      this.callbacks.dragEnd(e.clientY - p.y, speed);
      return;
    }
    if (Math.hypot(e.clientX - p.x, e.clientY - p.y) <= TAP_SLOP && t - p.t <= SINGLE_TAP_MAX_MS) this.tap(e.clientX, t);
  };

  cancel = (e: PointerInput): void => {
    this.pointers.delete(e.pointerId);
    const dragging = this.press?.drag === 'active';
    this.pinchFrom = null;
    this.press = null;
    if (dragging) this.callbacks.dragEnd(0, 0);
  };

  /** A touchpad's pinch, which reaches the page as wheel turns with Control held. */
  wheel = (event: WheelEvent): void => {
    if (!event.ctrlKey) return;
    event.preventDefault();
    this.wheelScale *= Math.exp(-event.deltaY / 100);
    this.callbacks.pinch(this.wheelScale);
    if (this.wheelReset) clearTimeout(this.wheelReset);
    this.wheelReset = setTimeout(() => (this.wheelScale = 1), 300);
  };

  private tap(x: number, t: number): void {
    const previous = this.lastTap;
    if (previous !== null && t - previous.t <= DOUBLE_TAP_MS) {
      clearTimeout(previous.timer);
      this.lastTap = null;
      this.callbacks.doubleTap(thirdOf(x, this.width));
      return;
    }
    // A single tap waits to see whether a second one follows.
    const timer = setTimeout(() => {
      this.lastTap = null;
      this.callbacks.tap();
    }, DOUBLE_TAP_MS);
    this.lastTap = { t, timer };
  }

  dispose(): void {
    if (this.lastTap) clearTimeout(this.lastTap.timer);
    if (this.wheelReset) clearTimeout(this.wheelReset);
    this.lastTap = null;
  }
}
