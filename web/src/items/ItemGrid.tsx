// Items as a grid of tiles that asks for more as its end comes near, with pull to refresh.
import { useLayoutEffect, useRef, useState, type ComponentType, type ReactElement } from 'react';
import { ActivityIndicator, FlatList, View, type ViewToken } from 'react-native';

import type { Item } from '@/api/calls';
import { isTV } from '@/desktop/features';
import { gridLayout, useLayout } from '@/theme/layout';
import { useTheme } from '@/theme/theme';
import { layout, spacing } from '@/theme/tokens';
import { PullToRefresh } from '@/ui/PullToRefresh';

import { SHAPES, type TileShape } from './labels';
import { useOpenItem } from './navigation';
import { Tile } from './Tile';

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
 * Screens of tiles kept mounted: the one in view and one either side. The list's default of 21
 * keeps hundreds of tiles for a long library, and every one costs the scroll its layout.
 */
const WINDOW_SCREENS = 3;
/** Height of a tile's title and subtitle under the art, for the rows a screen holds. */
const TEXT_UNDER_TILE = 40;

export function ItemGrid({ items, shape, onEndReached, isFetchingMore = false, ListHeaderComponent, ListEmptyComponent, onRefresh, onPress, autoInset = true }: ItemGridProps) {
  const { c } = useTheme();
  const { contentWidth, width: screenWidth, height: screenHeight } = useLayout();
  const [measured, setMeasured] = useState<number | null>(null);
  const open = useOpenItem();
  const press = onPress ?? open;
  // A hidden tab measures 0 wide; it keeps the window's width until it is shown.
  const grid = gridLayout(shape, measured || contentWidth, isTV, screenWidth);
  // Rows are the list's cells; a screen's worth are rendered first and per batch.
  const rowsPerScreen = Math.max(1, Math.ceil(screenHeight / (grid.tileWidth / SHAPES[shape].aspect + TEXT_UNDER_TILE + grid.gap)) + 1);

  // The list looks for its end on a scroll or a change of its content's size, and only once its
  // last rows are rendered. With few rows kept, a jump straight to the end renders them after
  // the scroll, with no change of size when they are as tall as guessed: the last tile coming
  // into view asks for more too, once per length of the items. Asks made before the screen has
  // drawn again go as one, since the caller's own guard has not seen the first yet.
  const render = {};
  const asked = useRef<{ length: number; render: object } | null>(null);
  const endReached = () => {
    if (!onEndReached || asked.current?.render === render) return;
    asked.current = { length: items.length, render };
    onEndReached();
  };
  const latest = useRef({ endReached, length: items.length });
  useLayoutEffect(() => {
    latest.current = { endReached, length: items.length };
  });
  const [onViewableItemsChanged] = useState(() => ({ viewableItems }: { viewableItems: ViewToken[] }) => {
    const { length, endReached: ask } = latest.current;
    if (length === 0 || asked.current?.length === length) return;
    if (viewableItems.some((token) => token.index === length - 1)) ask();
  });

  return (
    <PullToRefresh onRefresh={onRefresh} enabled={!isTV}>
      {(refreshControl) => (
      <FlatList
      key={`grid-${grid.columns}`}
      testID="item-grid"
      data={items as Item[]}
      numColumns={grid.columns}
      windowSize={WINDOW_SCREENS}
      initialNumToRender={rowsPerScreen}
      maxToRenderPerBatch={rowsPerScreen}
      keyExtractor={(item, index) => item.Id ?? String(index)}
      onLayout={(event) => setMeasured(event.nativeEvent.layout.width)}
      columnWrapperStyle={grid.columns > 1 ? { gap: grid.gap } : undefined}
      contentContainerStyle={{ paddingHorizontal: grid.gutter, gap: grid.gap, paddingBottom: autoInset ? layout.miniPlayerHeight + spacing.xxl : 0 }}
      renderItem={({ item }) => <Tile item={item} width={grid.tileWidth} shape={shape} onPress={() => press(item)} />}
      onEndReached={endReached}
      onViewableItemsChanged={onViewableItemsChanged}
      onEndReachedThreshold={END_THRESHOLD}
      ListHeaderComponent={ListHeaderComponent}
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
