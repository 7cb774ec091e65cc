// The Library tab: the user's libraries as a grid of wide tiles.
import { Stack } from 'expo-router';
import { View } from 'react-native';

import { ItemGrid } from '@/items/ItemGrid';
import { useViewsQuery } from '@/media/queries/views';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { PageTitle } from '@/ui/PageTitle';
import { useRootScreenOptions, useStackOptions } from '@/ui/screenOptions';
import { GridSkeleton } from '@/ui/Skeleton';

import { isSupportedView } from './kinds';

export function LibrariesScreen() {
  const views = useViewsQuery();
  const options = { ...useStackOptions(), ...useRootScreenOptions() };
  const libraries = (views.data ?? []).filter(isSupportedView);
  let body;
  if (views.data === undefined && views.isPending) body = <GridSkeleton shape="thumb" />;
  else if (views.data === undefined && views.isError) body = <ErrorState error={views.error} onRetry={() => views.refetch()} />;
  else {
    body = (
      <ItemGrid
        items={libraries}
        shape="thumb"
        onRefresh={() => views.refetch()}
        ListEmptyComponent={<EmptyState icon="square.stack" title="No libraries" message="This account has no libraries yet." />}
      />
    );
  }
  return (
    <View style={{ flex: 1 }}>
      <Stack.Screen options={{ ...options, title: 'Library' }} />
      <PageTitle title="Library" />
      {body}
    </View>
  );
}
