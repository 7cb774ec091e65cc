// A titled, horizontally scrolling row of tiles, with its loading, failed and empty forms.
import { FlatList, StyleSheet, Text, View } from 'react-native';

import type { Item } from '@/api/calls';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';
import { ErrorState } from '@/ui/ErrorState';
import { Icon } from '@/ui/Icon';
import { Delayed, SkeletonBlock, SkeletonText } from '@/ui/Skeleton';
import { Touchable } from '@/ui/Touchable';

import { SHAPES, type TileShape } from './labels';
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

export function skeletonRadius(shape: TileShape, width: number): number {
  if (shape === 'circle') return width / 2;
  return shape === 'square' ? 8 : 10;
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
}: ItemRowProps) {
  const { gutter, tileGap, rowTile } = useLayout();
  const open = useOpenItem();
  const press = onPress ?? open;
  const width = rowTile[shape];
  const list = items ?? [];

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

  return (
    <View style={styles.section} testID="item-row">
      <RowHeader title={title} onSeeAll={onSeeAll} />
      <FlatList
        horizontal
        data={list as Item[]}
        keyExtractor={(item, index) => item.Id ?? String(index)}
        showsHorizontalScrollIndicator={false}
        decelerationRate="fast"
        contentContainerStyle={{ paddingHorizontal: gutter, gap: tileGap }}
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
    </View>
  );
}

const styles = StyleSheet.create({
  section: { marginTop: spacing.section },
  header: { flexDirection: 'row', alignItems: 'center', gap: spacing.xs, marginBottom: sizes.sectionHeaderGap, alignSelf: 'flex-start' },
});
