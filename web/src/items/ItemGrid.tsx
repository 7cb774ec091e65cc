// Items as a grid of tiles that asks for more as its end comes near, with pull to refresh.
import { isValidElement, useMemo, useRef, useState, type ComponentType, type ReactElement } from 'react';
import { ActivityIndicator, FlatList, View } from 'react-native';

import type { Item } from '@/api/calls';
import { isTV } from '@/desktop/features';
import { gridLayout, useLayout } from '@/theme/layout';
import { useTheme } from '@/theme/theme';
import { layout, spacing } from '@/theme/tokens';
import { PullToRefresh } from '@/ui/PullToRefresh';

import { SHAPES, type TileShape } from './labels';
import { useOpenItem } from './navigation';
import { Tile, tileHeight } from './Tile';

export interface ItemGridProps {
  items: readonly Item[];
  shape: TileShape;
  onEndReached?: () => void;
  isFetchingMore?: boolean;
  ListHeaderComponent?: ComponentType | ReactElement | null;
  ListEmptyComponent?: ComponentType | ReactElement | null;
  onRefresh?: () => Promise<unknown> | void;
  onPress?: (item: Item) => void;
  autoInset?: boolean;
}

const END_THRESHOLD = 0.8;
/**
 * Screens of tiles kept mounted: the one in view and half of one either side. The list's default
 * of 21 keeps hundreds of tiles for a long library, and every one costs the scroll its layout.
 */
const WINDOW_SCREENS = 2;

/** Where each row of a grid starts and how tall it is, its tallest tile; null where unknown. */
export function gridRows(items: readonly Item[], columns: number, tileWidth: number, shape: TileShape, gap: number, fontScale: number) {
  const count = Math.ceil(items.length / columns);
  const offsets = new Array<number>(count);
  const lengths = new Array<number>(count);
  let y = 0;
  for (let row = 0; row < count; row++) {
    let tallest = 0;
    for (let i = row * columns; i < Math.min(items.length, (row + 1) * columns); i++) {
      const height = tileHeight(items[i], tileWidth, shape, fontScale);
      if (height === null) return null;
      tallest = Math.max(tallest, height);
    }
    offsets[row] = y;
    lengths[row] = tallest;
    y += tallest + gap;
  }
  return { offsets, lengths };
}

export function ItemGrid({ items, shape, onEndReached, isFetchingMore = false, ListHeaderComponent, ListEmptyComponent, onRefresh, onPress, autoInset = true }: ItemGridProps) {
  const { c } = useTheme();
  const { contentWidth, width: screenWidth, height: screenHeight, fontScale } = useLayout();
  const [measured, setMeasured] = useState<number | null>(null);
  const [headerHeight, setHeaderHeight] = useState(0);
  const open = useOpenItem();
  const press = onPress ?? open;
  // A hidden tab measures 0 wide; it keeps the window's width until it is shown.
  const grid = gridLayout(shape, measured || contentWidth, isTV, screenWidth);
  // Rows are the list's cells. Their heights follow from the tiles, so the list places every row
  // without drawing it: its end is known before it has been reached, and the first rows, which
  // the list keeps drawn for a jump back to the top, need be no more than a screen.
  const rows = useMemo(
    () => gridRows(items, grid.columns, grid.tileWidth, shape, grid.gap, fontScale),
    [items, grid.columns, grid.tileWidth, shape, grid.gap, fontScale],
  );
  const rowPitch = (rows?.lengths[0] ?? grid.tileWidth / SHAPES[shape].aspect) + grid.gap;
  const rowsPerScreen = Math.max(1, Math.ceil(screenHeight / rowPitch));
  const rowsBefore = ListHeaderComponent ? headerHeight + grid.gap : 0;
  // With every row placed beforehand, drawing rows no longer changes the content's length, and
  // the list looks for its end only on such a change or a scroll while its last row is drawn:
  // a jump straight to the end would never ask for more. The grid looks for the end itself.
  const metrics = useRef({ offset: 0, visible: 0, content: 0, sentFor: -1 });
  const nearEnd = (seen: Partial<{ offset: number; visible: number; content: number }>) => {
    const m = Object.assign(metrics.current, seen);
    if (!onEndReached || m.visible === 0 || m.content === m.sentFor) return;
    if (m.content - m.visible - m.offset <= END_THRESHOLD * m.visible) {
      m.sentFor = m.content;
      onEndReached();
    }
  };
  const header = ListHeaderComponent ? (
    <View onLayout={(event) => setHeaderHeight(event.nativeEvent.layout.height)}>
      {isValidElement(ListHeaderComponent) ? ListHeaderComponent : <ListHeaderComponent />}
    </View>
  ) : null;

  return (
    <PullToRefresh onRefresh={onRefresh} enabled={!isTV}>
      {(refreshControl) => (
      <FlatList
      key={`grid-${grid.columns}`}
      testID="item-grid"
      data={items as Item[]}
      numColumns={grid.columns}
      windowSize={WINDOW_SCREENS}
      maxToRenderPerBatch={rowsPerScreen}
      initialNumToRender={rows ? rowsPerScreen : undefined}
      getItemLayout={rows ? (_data, row) => ({ length: rows.lengths[row], offset: rowsBefore + rows.offsets[row], index: row }) : undefined}
      keyExtractor={(item, index) => item.Id ?? String(index)}
      onLayout={(event) => {
        setMeasured(event.nativeEvent.layout.width);
        if (rows) nearEnd({ visible: event.nativeEvent.layout.height });
      }}
      onScroll={rows ? (event) => nearEnd({ offset: event.nativeEvent.contentOffset.y, visible: event.nativeEvent.layoutMeasurement.height, content: event.nativeEvent.contentSize.height }) : undefined}
      onContentSizeChange={rows ? (_width, height) => nearEnd({ content: height }) : undefined}
      columnWrapperStyle={grid.columns > 1 ? { gap: grid.gap } : undefined}
      contentContainerStyle={{ paddingHorizontal: grid.gutter, gap: grid.gap, paddingBottom: autoInset ? layout.miniPlayerHeight + spacing.xxl : 0 }}
      renderItem={({ item }) => <Tile item={item} width={grid.tileWidth} shape={shape} onPress={() => press(item)} />}
      onEndReached={rows ? undefined : onEndReached}
      onEndReachedThreshold={END_THRESHOLD}
      ListHeaderComponent={header}
      ListEmptyComponent={ListEmptyComponent}
      ListFooterComponent={
        isFetchingMore ? (
          <View style={{ paddingVertical: spacing.xl }}>
            <ActivityIndicator color={c.accent} />
          </View>
        ) : null
      }
      refreshControl={refreshControl}
      />
      )}
    </PullToRefresh>
  );
}
