// A titled, horizontally scrolling row of tiles, with its loading, failed and empty forms.
import { createContext, useContext, useEffect, useId, useRef, useState } from 'react';
import { FlatList, Platform, StyleSheet, Text, View, type NativeScrollEvent, type NativeSyntheticEvent } from 'react-native';

import type { Item } from '@/api/calls';
import { describeError } from '@/api/client';
import { isTV } from '@/desktop/features';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';
import { ErrorState } from '@/ui/ErrorState';
import { Icon } from '@/ui/Icon';
import { Delayed, SkeletonBlock, SkeletonText } from '@/ui/Skeleton';
import { Touchable } from '@/ui/Touchable';

import { Glass } from '@/ui/Glass';

import { SHAPES, type TileShape } from './labels';
import { ItemMenu } from './menu';
import { useOpenItem } from './navigation';
import { Tile } from './Tile';

export function RowHeader({ title, onSeeAll }: { title: string; onSeeAll?: () => void }) {
  const { c } = useTheme();
  const { gutter } = useLayout();
  const text = (
    <Text role="heading" aria-level={2} numberOfLines={1} style={[font('title3'), { color: c.text, flexShrink: 1 }]}>
      {title}
    </Text>
  );
  const style = [styles.header, { paddingHorizontal: gutter }];
  if (!onSeeAll) return <View style={style}>{text}</View>;
  return (
    <Touchable kind="plain" onPress={onSeeAll} accessibilityRole="button" accessibilityLabel={title} accessibilityHint="Opens the full list" style={style}>
      {text}
      <Icon name="chevron.right" size={17} color={c.text3} weight="semibold" />
    </Touchable>
  );
}

const SKELETON_TILES = 5;

/**
 * A scrolling row cuts off what is drawn outside it, so it keeps room above and below its tiles
 * for a hovered tile's growth and a focus ring (more in TV mode), and gives it back around itself.
 */
const LIFT_ROOM = isTV ? 24 : 8;

/**
 * A screen of many rows that says once that the server cannot be reached: each row that has
 * nothing to show for that reason reports it here (its key and the failure, or null once it has
 * none) and draws nothing, instead of every row saying the same.
 */
export type ConnectionFailureReport = (row: string, failure: unknown) => void;
export const ConnectionFailures = createContext<ConnectionFailureReport | null>(null);

export const isConnectionFailure = (error: unknown) => {
  const { kind } = describeError(error);
  return kind === 'offline' || kind === 'timeout';
};

export function skeletonRadius(shape: TileShape, width: number): number {
  if (shape === 'circle') return width / 2;
  return shape === 'square' ? 8 : 10;
}

const ARROW = 40;

/** Where a row stands in its scrolling: how far along, how wide its window and its tiles are. */
interface Scroll {
  offset: number;
  window: number;
  content: number;
}

/**
 * A pointer user cannot swipe and may have no sideways wheel: while the pointer is over a row that
 * runs past the window, arrows at its ends move it on or back by a window's width.
 */
function useRowArrows(title: string, gutter: number, artHeight: number) {
  const ref = useRef<FlatList<Item>>(null);
  const [hovered, setHovered] = useState(false);
  const [at, setAt] = useState<Scroll>({ offset: 0, window: 0, content: 0 });
  const offered = Platform.OS === 'web' && !isTV;
  const step = (direction: 1 | -1) => {
    const max = Math.max(0, at.content - at.window);
    const offset = Math.min(max, Math.max(0, at.offset + direction * Math.max(ARROW, at.window - 2 * gutter)));
    ref.current?.scrollToOffset({ offset, animated: true });
  };
  const listProps = {
    ref,
    onScroll: (e: NativeSyntheticEvent<NativeScrollEvent>) => {
      const offset = e.nativeEvent.contentOffset.x;
      setAt((now) => (now.offset === offset ? now : { ...now, offset }));
    },
    scrollEventThrottle: 32,
    onLayout: (e: { nativeEvent: { layout: { width: number } } }) => {
      const window = e.nativeEvent.layout.width;
      setAt((now) => (now.window === window ? now : { ...now, window }));
    },
    onContentSizeChange: (content: number) => setAt((now) => (now.content === content ? now : { ...now, content })),
  };
  const hover = offered ? { onPointerEnter: () => setHovered(true), onPointerLeave: () => setHovered(false) } : {};
  const arrow = (direction: 1 | -1) => {
    const shown = direction < 0 ? at.offset > 1 : at.offset + at.window < at.content - 1;
    if (!offered) return null;
    // A hidden arrow stays in the page: one taken out from under the pointer would keep the
    // browser from telling the row that the pointer then left it.
    const hidden = !hovered || !shown;
    return (
      <Touchable
        key={direction}
        kind="icon"
        radius={ARROW / 2}
        onPress={() => step(direction)}
        accessibilityRole="button"
        accessibilityLabel={direction < 0 ? `Previous items in ${title}` : `Next items in ${title}`}
        containerStyle={[
          styles.arrow,
          { top: artHeight / 2 - ARROW / 2 },
          direction < 0 ? { left: gutter / 2 } : { right: gutter / 2 },
          hidden && styles.hidden,
        ]}
      >
        <Glass scheme="auto" style={styles.arrowFace}>
          <ArrowGlyph direction={direction} />
        </Glass>
      </Touchable>
    );
  };
  return { listProps, hover, arrows: [arrow(-1), arrow(1)] as const };
}

function ArrowGlyph({ direction }: { direction: 1 | -1 }) {
  const { c } = useTheme();
  return <Icon name={direction < 0 ? 'chevron.left' : 'chevron.right'} size={20} color={c.text} weight="semibold" />;
}

export interface ItemRowProps {
  title: string;
  items: readonly Item[] | undefined;
  shape: TileShape;
  isLoading?: boolean;
  error?: unknown;
  onRetry?: () => void;
  onSeeAll?: () => void;
  hideWhenEmpty?: boolean;
  tileTitle?: (item: Item) => string | undefined;
  tileSubtitle?: (item: Item) => string | undefined;
  titleOnArt?: boolean;
  preferredFocus?: boolean;
  onPress?: (item: Item) => void;
  /** Whether the tiles open the actions of their item (off for items this server may not hold). */
  menu?: boolean;
}

export function ItemRow({
  title,
  items,
  shape,
  isLoading = false,
  error,
  onRetry,
  onSeeAll,
  hideWhenEmpty = true,
  tileTitle,
  tileSubtitle,
  titleOnArt = false,
  preferredFocus = false,
  onPress,
  menu = true,
}: ItemRowProps) {
  const { gutter, tileGap, rowTile } = useLayout();
  const open = useOpenItem();
  const press = onPress ?? open;
  const width = rowTile[shape];
  const list = items ?? [];
  const arrows = useRowArrows(title, gutter, width / SHAPES[shape].aspect);
  const report = useContext(ConnectionFailures);
  const key = useId();
  const leftToScreen = report !== null && !!error && list.length === 0 && !isLoading && isConnectionFailure(error);
  useEffect(() => {
    if (report === null) return;
    report(key, leftToScreen ? error : null);
    return () => report(key, null);
  }, [report, key, leftToScreen, error]);

  if (leftToScreen) return null;
  if (error && list.length === 0 && !isLoading) {
    return (
      <View style={styles.section} testID="item-row">
        <RowHeader title={title} onSeeAll={onSeeAll} />
        <View style={{ paddingHorizontal: gutter }}>
          <ErrorState error={error} onRetry={onRetry} compact />
        </View>
      </View>
    );
  }
  if (!isLoading && list.length === 0 && hideWhenEmpty) return null;

  if (isLoading && list.length === 0) {
    const height = width / SHAPES[shape].aspect;
    return (
      <View style={styles.section} testID="item-row">
        <RowHeader title={title} onSeeAll={onSeeAll} />
        <Delayed>
          <View role="progressbar" aria-label="Loading" style={{ flexDirection: 'row', gap: tileGap, paddingHorizontal: gutter, overflow: 'hidden' }}>
            {Array.from({ length: SKELETON_TILES }, (_, i) => (
              <View key={i} style={{ width, gap: spacing.sm }}>
                <SkeletonBlock width={width} height={height} radius={skeletonRadius(shape, width)} />
                {!titleOnArt && <SkeletonText width={width} />}
              </View>
            ))}
          </View>
        </Delayed>
      </View>
    );
  }

  const tiles = (
    <FlatList
      {...arrows.listProps}
      horizontal
      data={list as Item[]}
      keyExtractor={(item, index) => item.Id ?? String(index)}
      showsHorizontalScrollIndicator={false}
      decelerationRate="fast"
      style={{ marginVertical: -LIFT_ROOM }}
      contentContainerStyle={{ paddingHorizontal: gutter, paddingVertical: LIFT_ROOM, gap: tileGap }}
      renderItem={({ item, index }) => (
        <Tile
          item={item}
          width={width}
          shape={shape}
          title={tileTitle?.(item)}
          subtitle={tileSubtitle?.(item)}
          titleOnArt={titleOnArt}
          preferredFocus={preferredFocus && index === 0}
          onPress={() => press(item)}
        />
      )}
    />
  );
  return (
    <View style={styles.section} testID="item-row" {...arrows.hover}>
      <RowHeader title={title} onSeeAll={onSeeAll} />
      <View>
        {menu ? (
          tiles
        ) : (
          // The tiles of this row find no menu around them.
          <ItemMenu.Provider value={null}>{tiles}</ItemMenu.Provider>
        )}
        {arrows.arrows}
      </View>
    </View>
  );
}

const styles = StyleSheet.create({
  section: { marginTop: spacing.section },
  arrow: { position: 'absolute', zIndex: 1 },
  hidden: { display: 'none' },
  arrowFace: { width: ARROW, height: ARROW, borderRadius: ARROW / 2, alignItems: 'center', justifyContent: 'center' },
  header: { flexDirection: 'row', alignItems: 'center', gap: spacing.xs, marginBottom: sizes.sectionHeaderGap, alignSelf: 'flex-start' },
});
