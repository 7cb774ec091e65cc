// Pages side by side, one per tab, that the user swipes or scrolls between, under a strip of
// tab titles whose indicator and colours follow the scroll position as it moves.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Animated, ScrollView, StyleSheet, View, type LayoutChangeEvent, type NativeScrollEvent, type NativeSyntheticEvent } from 'react-native';

import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Touchable } from '@/ui/Touchable';

export interface PagerTab {
  key: string;
  title: string;
}

const INDICATOR_HEIGHT = 2;
/** Longer than the scroll a pressed tab starts; a scroll after that counts as the user's. */
const PRESS_SCROLL_MS = 1000;

/** The page nearest to a scroll offset, within the pages that exist. */
export function nearestPage(offset: number, width: number, count: number): number {
  if (width <= 0 || count <= 0) return 0;
  return Math.min(count - 1, Math.max(0, Math.round(offset / width)));
}

interface Measured {
  x: number;
  width: number;
}

export function TabStrip({
  tabs,
  index,
  position,
  onPress,
}: {
  tabs: readonly PagerTab[];
  index: number;
  /** The scroll position in pages (1.5 is halfway between the second and third). */
  position: Animated.Value;
  onPress(index: number): void;
}) {
  const { c } = useTheme();
  const { gutter } = useLayout();
  const strip = useRef<ScrollView>(null);
  const [measured, setMeasured] = useState<(Measured | undefined)[]>([]);
  const all = tabs.length > 0 && tabs.every((_, i) => measured[i] !== undefined);

  useEffect(() => {
    const tab = measured[index];
    if (tab) strip.current?.scrollTo({ x: Math.max(0, tab.x - 2 * gutter), animated: true });
  }, [index, measured, gutter]);

  const onTabLayout = (i: number) => (event: LayoutChangeEvent) => {
    const { x, width } = event.nativeEvent.layout;
    setMeasured((list) => {
      if (list[i]?.x === x && list[i]?.width === width) return list;
      const next = [...list];
      next[i] = { x, width };
      return next;
    });
  };

  // The indicator runs between the tabs' places; the input needs two points at the least.
  const inputs = tabs.length > 1 ? tabs.map((_, i) => i) : [0, 1];
  const places = all ? (measured as Measured[]) : [];
  const pick = (f: (m: Measured) => number) => (tabs.length > 1 ? places.map(f) : [f(places[0]), f(places[0])]);

  return (
    <ScrollView
      ref={strip}
      horizontal
      showsHorizontalScrollIndicator={false}
      style={{ flexGrow: 0, flexShrink: 0 }}
      contentContainerStyle={{ paddingHorizontal: gutter }}
    >
      <View role="tablist" aria-label="Sections" style={styles.tabs}>
        {tabs.map((tab, i) => {
          const color = position.interpolate({ inputRange: [i - 1, i, i + 1], outputRange: [c.text2, c.text, c.text2], extrapolate: 'clamp' });
          return (
            <View key={tab.key} onLayout={onTabLayout(i)}>
              <Touchable
                kind="plain"
                onPress={() => onPress(i)}
                accessibilityRole="tab"
                accessibilityLabel={tab.title}
                accessibilityState={{ selected: i === index }}
                aria-selected={i === index}
                style={styles.tab}
              >
                <Animated.Text numberOfLines={1} style={[font('headline'), { color }]}>
                  {tab.title}
                </Animated.Text>
              </Touchable>
            </View>
          );
        })}
        {all && tabs.length > 1 && (
          <Animated.View
            pointerEvents="none"
            testID="tab-indicator"
            style={[
              styles.indicator,
              {
                backgroundColor: c.accent,
                width: position.interpolate({ inputRange: inputs, outputRange: pick((m) => m.width), extrapolate: 'clamp' }),
                transform: [{ translateX: position.interpolate({ inputRange: inputs, outputRange: pick((m) => m.x), extrapolate: 'clamp' }) }],
              },
            ]}
          />
        )}
      </View>
    </ScrollView>
  );
}

export function TabPager({
  tabs,
  renderPage,
  initialIndex = 0,
  onIndexChange,
}: {
  tabs: readonly PagerTab[];
  renderPage(tab: PagerTab, index: number): ReactNode;
  initialIndex?: number;
  onIndexChange?(index: number): void;
}) {
  const start = Math.min(Math.max(0, initialIndex), Math.max(0, tabs.length - 1));
  const [size, setSize] = useState({ width: 0, height: 0 });
  const [index, setIndex] = useState(start);
  const [mounted, setMounted] = useState<ReadonlySet<number>>(() => new Set([start]));
  const [position] = useState(() => new Animated.Value(start));
  const pager = useRef<ScrollView>(null);
  const current = useRef(start);
  const placed = useRef(false);

  const show = (i: number) => {
    setMounted((set) => (set.has(i) ? set : new Set([...set, i])));
    if (current.current === i) return;
    current.current = i;
    setIndex(i);
    onIndexChange?.(i);
  };

  // The first measured width puts the pager on its starting page without animation; a later
  // change of width keeps the page that is shown.
  useEffect(() => {
    if (size.width <= 0) return;
    pager.current?.scrollTo({ x: current.current * size.width, animated: placed.current });
    placed.current = true;
  }, [size.width]);

  // A pressed tab scrolls past the pages between; they are not shown and stay unmounted.
  const target = useRef<{ index: number; until: number } | null>(null);
  const onScroll = (event: NativeSyntheticEvent<NativeScrollEvent>) => {
    if (size.width <= 0) return;
    const x = event.nativeEvent.contentOffset.x;
    position.setValue(x / size.width);
    const nearest = nearestPage(x, size.width, tabs.length);
    const pressed = target.current;
    if (pressed !== null) {
      if (nearest !== pressed.index && Date.now() < pressed.until) return;
      target.current = null;
    }
    show(nearest);
  };

  const press = (i: number) => {
    target.current = { index: i, until: Date.now() + PRESS_SCROLL_MS };
    show(i);
    pager.current?.scrollTo({ x: i * size.width, animated: true });
  };

  return (
    <View style={{ flex: 1 }}>
      <TabStrip tabs={tabs} index={index} position={position} onPress={press} />
      <View
        style={{ flex: 1 }}
        onLayout={(event) => {
          const { width, height } = event.nativeEvent.layout;
          setSize((s) => (s.width === width && s.height === height ? s : { width, height }));
        }}
      >
        <ScrollView
          ref={pager}
          horizontal
          pagingEnabled
          showsHorizontalScrollIndicator={false}
          scrollEventThrottle={16}
          onScroll={onScroll}
          style={StyleSheet.absoluteFill}
        >
          {tabs.map((tab, i) => (
            <View key={tab.key} style={{ width: size.width, height: size.height }} testID={`page-${tab.key}`} aria-hidden={i !== index}>
              {size.width > 0 && mounted.has(i) ? renderPage(tab, i) : null}
            </View>
          ))}
        </ScrollView>
      </View>
    </View>
  );
}

const styles = StyleSheet.create({
  tabs: { flexDirection: 'row', gap: spacing.xl, paddingBottom: INDICATOR_HEIGHT + spacing.xs },
  tab: { paddingVertical: spacing.sm },
  indicator: { position: 'absolute', left: 0, bottom: 0, height: INDICATOR_HEIGHT, borderRadius: INDICATOR_HEIGHT / 2 },
});
