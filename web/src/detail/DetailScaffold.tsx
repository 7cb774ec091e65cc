// The shared frame of every item page.
import { FlatList, Text, View } from 'react-native';

import type { Item } from '@/api/calls';

import type { DetailScaffoldProps } from './types';

export function DetailScaffold<Row = Item>({ item, rows = [], renderRow, rowKey, beforeRows, footer }: DetailScaffoldProps<Row>) {
  return (
    <FlatList
      data={rows as Row[]}
      keyExtractor={(row, index) => rowKey?.(row, index) ?? String(index)}
      renderItem={({ item: row, index }) => renderRow?.(row, index) ?? null}
      ListHeaderComponent={
        <View>
          <Text role="heading">{item.Name}</Text>
          {beforeRows}
        </View>
      }
      ListFooterComponent={<>{footer}</>}
    />
  );
}
