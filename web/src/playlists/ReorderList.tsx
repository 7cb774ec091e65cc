// A list whose rows are dragged into a new order: at once by a row's handle, or after a long
// press anywhere on the row. The rows between the start and the target slide out of the way;
// screen readers get "Move … up" and "Move … down" on every row instead.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { Animated, Platform, StyleSheet, View } from 'react-native';
import { Gesture, GestureDetector } from 'react-native-gesture-handler';

import { useTheme } from '@/theme/theme';
import { motion, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { useReducedMotion } from '@/ui/motion';
import { scrollParent } from '@/ui/WindowedRows';

export const LONG_PRESS_MS = 350;
const LIFT = { scale: 1.02, opacity: 0.96 };

/** Where a row dragged `distance` points from `start` would land. */
export function dragTarget(start: number, distance: number, rowHeight: number, count: number): number {
  if (count <= 0) return 0;
  const moved = rowHeight > 0 ? Math.round(distance / rowHeight) : 0;
  return Math.min(Math.max(start + moved, 0), count - 1);
}

/** How far a row that is not being dragged steps aside while the dragged one is over its place. */
export function rowShift(index: number, start: number, target: number, rowHeight: number): number {
  if (start < target && index > start && index <= target) return -rowHeight;
  if (target < start && index >= target && index < start) return rowHeight;
  return 0;
}

/** The first and last row a view of the list shows: `top` is the view's top below the list's. */
export function rowsInView(top: number, height: number, rowHeight: number, count: number, overscan: number): [number, number] {
  if (count <= 0 || rowHeight <= 0) return [0, -1];
  const first = Math.max(0, Math.floor(top / rowHeight) - overscan);
  const last = Math.min(count - 1, Math.floor((top + height) / rowHeight) + overscan);
  return first > last ? [0, -1] : [first, last];
}

/**
 * Rows drawn beyond the view on each side. A long playlist keeps only these and the ones in view
 * in the page: thousands of rows, each with its two drag detectors, take seconds to draw.
 */
const OVERSCAN_ROWS = 12;
/** Rows drawn before the list has found its place on the page. */
const FIRST_ROWS = 40;

/** The rows of the list in view of its scroller, kept up to date as it scrolls. */
function useRowsInView(box: { current: unknown }, rowHeight: number, count: number): [number, number] {
  const [range, setRange] = useState<[number, number]>(() => rowsInView(0, FIRST_ROWS * rowHeight, rowHeight, count, 0));
  useEffect(() => {
    const node = box.current as HTMLElement | null;
    if (Platform.OS !== 'web' || typeof node?.getBoundingClientRect !== 'function') return;
    const scroller = scrollParent(node);
    const update = () => {
      const top = scroller ? scroller.getBoundingClientRect().top : 0;
      const height = scroller ? scroller.clientHeight : window.innerHeight;
      const next = rowsInView(top - node.getBoundingClientRect().top, height, rowHeight, count, OVERSCAN_ROWS);
      setRange((r) => (r[0] === next[0] && r[1] === next[1] ? r : next));
    };
    update();
    const target: HTMLElement | Window = scroller ?? window;
    target.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      target.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, [box, rowHeight, count]);
  // Off the web the rows have no page to find their place in: all of them are drawn.
  return Platform.OS === 'web' ? range : [0, count - 1];
}

export interface ReorderListProps<T> {
  rows: readonly T[];
  rowKey(row: T, index: number): string;
  rowHeight: number;
  /** The row's content; the list draws the drag handle after it. */
  renderRow(row: T, index: number): ReactNode;
  onMove(from: number, to: number): void;
  /** The row's name for the move actions; "item <position>" without one. */
  label?(row: T, index: number): string | null | undefined;
}

interface Drag {
  from: number;
  to: number;
}

export function ReorderList<T>({ rows, rowKey, rowHeight, renderRow, onMove, label }: ReorderListProps<T>) {
  const reduced = useReducedMotion();
  const [drag, setDrag] = useState<Drag | null>(null);
  const [offset] = useState(() => new Animated.Value(0));
  const dragRef = useRef<Drag | null>(null);
  const box = useRef<View>(null);
  const count = rows.length;
  const [first, last] = useRowsInView(box, rowHeight, count);

  const set = (next: Drag | null) => {
    dragRef.current = next;
    setDrag(next);
  };
  const start = (index: number) => {
    offset.setValue(0);
    set({ from: index, to: index });
  };
  const update = (distance: number) => {
    const current = dragRef.current;
    if (!current) return;
    offset.setValue(distance);
    const to = dragTarget(current.from, distance, rowHeight, count);
    if (to !== current.to) set({ from: current.from, to });
  };
  const finish = () => {
    offset.setValue(0);
    set(null);
  };
  const release = (distance: number) => {
    const current = dragRef.current;
    if (!current) return;
    const to = dragTarget(current.from, distance, rowHeight, count);
    const settle = () => {
      if (to !== current.from) onMove(current.from, to);
      finish();
    };
    if (reduced) settle();
    else Animated.spring(offset, { toValue: (to - current.from) * rowHeight, useNativeDriver: false, speed: 24, bounciness: 4 }).start(settle);
  };
  const cancel = () => {
    if (dragRef.current) finish();
  };

  const moveBy = (index: number, step: number) => {
    const to = index + step;
    if (to >= 0 && to < count) onMove(index, to);
  };

  return (
    <View ref={box} style={{ height: rowHeight * count }}>
      {rows.map((row, index) => {
        // The dragged row stays drawn wherever the view has gone.
        if ((index < first || index > last) && drag?.from !== index) return null;
        const name = label?.(row, index) || `item ${index + 1}`;
        return (
          <ReorderRow
            key={rowKey(row, index)}
            index={index}
            rowHeight={rowHeight}
            drag={drag}
            offset={offset}
            lifted={!reduced}
            name={name}
            onStart={start}
            onUpdate={update}
            onRelease={release}
            onCancel={cancel}
            onMoveBy={moveBy}
          >
            {renderRow(row, index)}
          </ReorderRow>
        );
      })}
    </View>
  );
}

interface ReorderRowProps {
  index: number;
  rowHeight: number;
  drag: Drag | null;
  offset: Animated.Value;
  lifted: boolean;
  name: string;
  children: ReactNode;
  onStart(index: number): void;
  onUpdate(distance: number): void;
  onRelease(distance: number): void;
  onCancel(): void;
  onMoveBy(index: number, step: number): void;
}

function ReorderRow({ index, rowHeight, drag, offset, lifted, name, children, onStart, onUpdate, onRelease, onCancel, onMoveBy }: ReorderRowProps) {
  const { c } = useTheme();
  const [shift] = useState(() => new Animated.Value(0));
  const dragged = drag?.from === index;
  const target = drag && !dragged ? rowShift(index, drag.from, drag.to, rowHeight) : 0;

  useEffect(() => {
    // Once the drop is done the list is in its new order, so the rows jump back without a slide.
    if (!drag || !lifted) shift.setValue(target);
    else Animated.timing(shift, { toValue: target, duration: motion.duration.fast, useNativeDriver: false }).start();
  }, [drag, lifted, shift, target]);

  // The gestures are made once: a gesture made anew by the render its own start causes would be
  // dropped in the middle of the drag. They reach the row's current place and callbacks through a ref.
  const latest = useRef({ index, onStart, onUpdate, onRelease, onCancel });
  useLayoutEffect(() => {
    latest.current = { index, onStart, onUpdate, onRelease, onCancel };
  });
  const { handle, row } = useMemo(() => {
    const pan = (gesture: ReturnType<typeof Gesture.Pan>) =>
      gesture
        .runOnJS(true)
        .onStart(() => latest.current.onStart(latest.current.index))
        .onUpdate((event) => latest.current.onUpdate(event.translationY))
        .onEnd((event) => latest.current.onRelease(event.translationY))
        .onFinalize((_event, success) => {
          if (!success) latest.current.onCancel();
        });
    // The ref is read only in the gesture callbacks, which run outside rendering.
    // eslint-disable-next-line react-hooks/refs
    return { handle: pan(Gesture.Pan().minDistance(0)), row: pan(Gesture.Pan().activateAfterLongPress(LONG_PRESS_MS)) };
  }, []);

  const transform = dragged
    ? [{ translateY: offset }, ...(lifted ? [{ scale: LIFT.scale }] : [])]
    : [{ translateY: shift }];

  // The two detectors sit side by side: a handle inside the row's own detector never starts on the web.
  return (
    <Animated.View
      accessible
      accessibilityLabel={name}
      accessibilityActions={[
        { name: 'moveUp', label: `Move ${name} up` },
        { name: 'moveDown', label: `Move ${name} down` },
      ]}
      onAccessibilityAction={(event) => onMoveBy(index, event.nativeEvent.actionName === 'moveUp' ? -1 : 1)}
      style={[
        styles.row,
        { top: index * rowHeight, height: rowHeight, backgroundColor: c.bg, transform },
        dragged && { zIndex: 1, opacity: lifted ? LIFT.opacity : 1 },
      ]}
    >
      <GestureDetector gesture={row}>
        <View style={styles.content}>{children}</View>
      </GestureDetector>
      <GestureDetector gesture={handle}>
        <View style={styles.handle} role="button" aria-label={`Drag ${name}`}>
          <Icon name="line.3.horizontal" size={20} color={c.text3} />
        </View>
      </GestureDetector>
    </Animated.View>
  );
}

const styles = StyleSheet.create({
  row: { position: 'absolute', left: 0, right: 0, flexDirection: 'row', alignItems: 'center' },
  content: { flex: 1, minWidth: 0 },
  handle: { paddingHorizontal: spacing.md, alignSelf: 'stretch', justifyContent: 'center', cursor: 'grab' } as object,
});
