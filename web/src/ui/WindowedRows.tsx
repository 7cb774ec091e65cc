// A long list inside a page's scroller that keeps in the page only the rows near the view. Rows
// may differ in height and change it (a group that opens): each drawn row's height is measured
// and kept, rows never drawn count as the estimate, and the space of the rows left out is held by
// one spacer above and one below, so the scroller's length and position stay as if all were drawn.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { Platform, View, type LayoutChangeEvent } from 'react-native';

/** The rows a list shows, and the space of those before and after them. */
export interface Span {
  first: number;
  last: number;
  before: number;
  after: number;
}

/**
 * The rows of a list of rows `heights` high that reach into the stretch from `top` (below the
 * list's own top) to `top + height`, widened by `overscan` on each side.
 */
export function spanInView(heights: readonly number[], top: number, height: number, overscan: number): Span {
  const from = top - overscan;
  const to = top + height + overscan;
  let first = -1;
  let last = -1;
  let before = 0;
  let y = 0;
  let total = 0;
  for (let i = 0; i < heights.length; i++) {
    const h = heights[i];
    if (first < 0 && y < to && y + h > from) {
      first = i;
      before = y;
    }
    if (first >= 0 && last < 0 && y >= to) last = i - 1;
    y += h;
    total = y;
  }
  if (first < 0) return { first: 0, last: -1, before: 0, after: total };
  if (last < 0) last = heights.length - 1;
  let drawn = 0;
  for (let i = first; i <= last; i++) drawn += heights[i];
  return { first, last, before, after: total - before - drawn };
}

/** The nearest element above `node` that scrolls. */
export function scrollParent(node: HTMLElement): HTMLElement | null {
  for (let el = node.parentElement; el; el = el.parentElement) {
    const { overflowY } = getComputedStyle(el);
    if (overflowY === 'auto' || overflowY === 'scroll') return el;
  }
  return null;
}

/** How far beyond the view rows are kept, so a scroll of a few rows draws nothing new at first. */
const OVERSCAN_PX = 480;

export interface WindowedRowsProps<T> {
  rows: readonly T[];
  rowKey(row: T): string;
  /** A row's height until it has been drawn. */
  estimate: number;
  renderRow(row: T, index: number): ReactNode;
}

const sameSpan = (a: Span, b: Span) => a.first === b.first && a.last === b.last && a.before === b.before && a.after === b.after;

export function WindowedRows<T>({ rows, rowKey, estimate, renderRow }: WindowedRowsProps<T>) {
  const box = useRef<View>(null);
  const heights = useRef(new Map<string, number>());
  const web = Platform.OS === 'web';
  // The span depends on which rows there are, not on what they show: rows redrawn with new
  // figures (a download's progress) neither measure the page again nor rebind the scroll.
  const keys = JSON.stringify(rows.map(rowKey));
  const heightsOf = useCallback(() => (JSON.parse(keys) as string[]).map((key) => heights.current.get(key) ?? estimate), [keys, estimate]);
  // Before the list has found its place it draws what one window's height from its top holds.
  const [span, setSpan] = useState<Span>(() => spanInView(rows.map(() => estimate), 0, web ? window.innerHeight : 0, 0));

  const shown = useRef(span);
  const place = useRef<() => void>(() => {});
  useEffect(() => {
    const node = box.current as unknown as HTMLElement | null;
    if (!web || typeof node?.getBoundingClientRect !== 'function') return;
    const scroller = scrollParent(node);
    let frame: number | null = null;
    const update = () => {
      frame = null;
      const top = scroller ? scroller.getBoundingClientRect().top : 0;
      // A scroller not laid out yet has no height: the window's stands in for it.
      const height = scroller?.clientHeight || window.innerHeight;
      const below = top - node.getBoundingClientRect().top;
      const all = heightsOf();
      const inView = spanInView(all, below, height, 0);
      const drawn = shown.current;
      // After a jump past what is drawn the rows in view come first, those around them a frame later.
      const jumped = inView.first <= inView.last && (inView.first < drawn.first || inView.last > drawn.last);
      const next = jumped ? inView : spanInView(all, below, height, OVERSCAN_PX);
      if (sameSpan(drawn, next)) return;
      shown.current = next;
      setSpan(next);
      if (jumped) place.current();
    };
    // Measurements arrive row by row: the span is worked out once for the frame.
    place.current = () => {
      if (frame === null) frame = requestAnimationFrame(update);
    };
    update();
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      if (frame !== null) cancelAnimationFrame(frame);
      place.current = () => {};
      target.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, [web, heightsOf]);

  const measured = useCallback((key: string, height: number) => {
    if (heights.current.get(key) === height) return;
    heights.current.set(key, height);
    place.current();
  }, []);

  // Off the web there is no page to find a place in: every row is drawn.
  const first = web ? span.first : 0;
  const last = web ? Math.min(span.last, rows.length - 1) : rows.length - 1;
  const drawn: ReactNode[] = [];
  for (let i = first; i <= last; i++) {
    const row = rows[i];
    const key = rowKey(row);
    drawn.push(<Measured key={key} rowId={key} row={row} index={i} renderRow={renderRow} onHeight={measured} />);
  }
  return (
    <View ref={box}>
      {web && span.before > 0 && <View style={{ height: span.before }} />}
      {drawn}
      {web && span.after > 0 && <View style={{ height: span.after }} />}
    </View>
  );
}

interface MeasuredProps<T> {
  rowId: string;
  row: T;
  index: number;
  renderRow(row: T, index: number): ReactNode;
  onHeight(key: string, height: number): void;
}

// Not memoised: callers pass `renderRow` inline, closing over what the rows show (a group's
// open state), so every render of the list must reach its rows.
function Measured<T>({ rowId, row, index, renderRow, onHeight }: MeasuredProps<T>) {
  const layout = (event: LayoutChangeEvent) => onHeight(rowId, event.nativeEvent.layout.height);
  return <View onLayout={layout}>{renderRow(row, index)}</View>;
}
