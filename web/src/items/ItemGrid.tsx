// Items as a grid of tiles that asks for more as its end comes near, with pull to refresh.
import { useState, type ComponentType, type ReactElement } from 'react';
import { ActivityIndicator, FlatList, View } from 'react-native';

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
  // Rows are the list's cells; a screen's worth are rendered per batch. The list keeps its first
  // rows mounted for good, pictures and all. Until it is first scrolled those are its default
  // ten: without set row heights its end is as far as it has measured, and a grid scrolled
  // straight to its end must reach the first page's end. From then on, only a screen of them.
  const rowsPerScreen = Math.max(1, Math.ceil(screenHeight / (grid.tileWidth / SHAPES[shape].aspect + TEXT_UNDER_TILE + grid.gap)) + 1);
  // By columns: a list of other columns is a new list, not yet scrolled.
  const [scrolledAt, setScrolledAt] = useState<number | null>(null);
  const scrolled = scrolledAt === grid.columns;

  return (
    <PullToRefresh onRefresh={onRefresh} enabled={!isTV}>
      {(refreshControl) => (
      <FlatList
      key={`grid-${grid.columns}`}
      testID="item-grid"
      data={items as Item[]}
      numColumns={grid.columns}
      windowSize={WINDOW_SCREENS}
      initialNumToRender={scrolled ? rowsPerScreen : undefined}
      onScroll={scrolled ? undefined : () => setScrolledAt(grid.columns)}
      maxToRenderPerBatch={rowsPerScreen}
      keyExtractor={(item, index) => item.Id ?? String(index)}
      onLayout={(event) => setMeasured(event.nativeEvent.layout.width)}
      columnWrapperStyle={grid.columns > 1 ? { gap: grid.gap } : undefined}
      contentContainerStyle={{ paddingHorizontal: grid.gutter, gap: grid.gap, paddingBottom: autoInset ? layout.miniPlayerHeight + spacing.xxl : 0 }}
      renderItem={({ item }) => <Tile item={item} width={grid.tileWidth} shape={shape} onPress={() => press(item)} />}
      onEndReached={onEndReached}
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
