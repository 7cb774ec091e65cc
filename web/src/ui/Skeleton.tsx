// Placeholders shown while data loads. Every block shares one sweep, so a screen full of them
// runs one animation; with reduced motion they are plain blocks.
import { useEffect, useState, type ReactNode } from 'react';
import { Animated, Easing, StyleSheet, View, type DimensionValue, type StyleProp, type ViewStyle } from 'react-native';
import Svg, { Defs, LinearGradient, Rect, Stop } from 'react-native-svg';

import { gridLayout, useLayout } from '@/theme/layout';
import { useTheme } from '@/theme/theme';
import { isTV } from '@/desktop/features';
import { layout, motion, radius as radii, sizes, spacing, type TileShape } from '@/theme/tokens';

import { useReducedMotion } from './motion';

const shimmer = new Animated.Value(0);
let running: Animated.CompositeAnimation | null = null;
let users = 0;

function joinShimmer(): () => void {
  users++;
  if (users === 1) {
    running = Animated.loop(
      Animated.timing(shimmer, { toValue: 1, duration: motion.duration.skeletonCycle, easing: Easing.linear, useNativeDriver: false }),
    );
    running.start();
  }
  return () => {
    users--;
    if (users === 0) {
      running?.stop();
      running = null;
      shimmer.setValue(0);
    }
  };
}

/** How many blocks animate now; the sweep runs while this is above 0. */
export const shimmerUsers = () => users;

export interface SkeletonBlockProps {
  width: DimensionValue;
  height: DimensionValue;
  radius?: number;
  style?: StyleProp<ViewStyle>;
}

export function SkeletonBlock({ width, height, radius = 0, style }: SkeletonBlockProps) {
  const { c } = useTheme();
  const reduced = useReducedMotion();
  const [measured, setMeasured] = useState(0);
  useEffect(() => (reduced ? undefined : joinShimmer()), [reduced]);

  const translateX = shimmer.interpolate({ inputRange: [0, 1], outputRange: [-1.5 * measured, 1.5 * measured] });
  return (
    <View
      testID="skeleton-block"
      onLayout={(event) => setMeasured(event.nativeEvent.layout.width)}
      style={[{ width, height, borderRadius: radius, backgroundColor: c.surface, overflow: 'hidden' }, style]}
    >
      {!reduced && (
        <Animated.View testID="skeleton-band" style={[StyleSheet.absoluteFill, { transform: [{ translateX }] }]}>
          <Svg width="100%" height="100%" preserveAspectRatio="none">
            <Defs>
              <LinearGradient id="skeleton-band" x1="0" y1="0" x2="1" y2="0">
                <Stop offset="0" stopColor={c.surface2} stopOpacity={0} />
                <Stop offset="0.5" stopColor={c.surface2} stopOpacity={1} />
                <Stop offset="1" stopColor={c.surface2} stopOpacity={0} />
              </LinearGradient>
            </Defs>
            <Rect width="100%" height="100%" fill="url(#skeleton-band)" />
          </Svg>
        </Animated.View>
      )}
    </View>
  );
}

export function SkeletonText({ width }: { width: number }) {
  return (
    <View style={{ gap: 6 }}>
      <SkeletonBlock width={width * 0.6} height={sizes.skeletonBar} radius={sizes.skeletonBar / 2} />
      <SkeletonBlock width={width * 0.4} height={sizes.skeletonBar} radius={sizes.skeletonBar / 2} />
    </View>
  );
}

/** Shows its children only once the skeleton delay has passed, so fast loads flash nothing. */
export function Delayed({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const timer = setTimeout(() => setShown(true), sizes.skeletonDelay);
    return () => clearTimeout(timer);
  }, []);
  return shown ? <>{children}</> : null;
}

const DETAIL_HERO_MAX = 420;

export function DetailSkeleton() {
  const { contentWidth, gutter } = useLayout();
  return (
    <View role="progressbar" aria-label="Loading" style={{ gap: spacing.md }}>
      <SkeletonBlock width={contentWidth} height={Math.min(DETAIL_HERO_MAX, contentWidth * 0.5625)} />
      <View style={{ paddingHorizontal: gutter, gap: spacing.md }}>
        <SkeletonBlock width="70%" height={28} radius={radii.sm} />
        <SkeletonBlock width="45%" height={sizes.skeletonBar} radius={sizes.skeletonBar / 2} />
        <SkeletonBlock width="100%" height={sizes.buttonHeight} radius={radii.md} />
        <SkeletonBlock width="100%" height={sizes.skeletonBar} radius={sizes.skeletonBar / 2} />
        <SkeletonBlock width="80%" height={sizes.skeletonBar} radius={sizes.skeletonBar / 2} />
      </View>
    </View>
  );
}

const GRID_ROWS = 3;

function tileRadius(shape: TileShape, width: number): number {
  if (shape === 'circle') return width / 2;
  return shape === 'square' ? 8 : 10;
}

export function GridSkeleton({ shape, width }: { shape: TileShape; width?: number }) {
  const { contentWidth, width: screenWidth } = useLayout();
  const grid = gridLayout(shape, width ?? contentWidth, isTV, screenWidth);
  const tileHeight = grid.tileWidth / layout.aspect[shape];
  return (
    <Delayed>
      <View role="progressbar" aria-label="Loading" style={{ paddingHorizontal: grid.gutter, gap: grid.gap }}>
        {Array.from({ length: GRID_ROWS }, (_, row) => (
          <View key={row} style={{ flexDirection: 'row', gap: grid.gap }}>
            {Array.from({ length: grid.columns }, (_, column) => (
              <View key={column} style={{ width: grid.tileWidth, gap: spacing.sm }}>
                <SkeletonBlock width={grid.tileWidth} height={tileHeight} radius={tileRadius(shape, grid.tileWidth)} />
                <SkeletonText width={grid.tileWidth} />
              </View>
            ))}
          </View>
        ))}
      </View>
    </Delayed>
  );
}
