// One library's items as a paged grid under the filter bar, 60 to a page.
import { Stack, useLocalSearchParams } from 'expo-router';
import { View } from 'react-native';

import type { LibraryQuery } from '@/api/calls';
import { ItemGrid } from '@/items/ItemGrid';
import { shapeForList } from '@/items/labels';
import { useViewsQuery } from '@/media/queries/views';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { PageTitle } from '@/ui/PageTitle';
import { useRootScreenOptions, useStackOptions } from '@/ui/screenOptions';
import { GridSkeleton } from '@/ui/Skeleton';

import { hasActiveFilters, useFiltersFor, type LibraryFilters } from './filters';
import { FilterBar } from './FilterBar';
import { gridItemTypes, libraryKind } from './kinds';
import { useLibraryQuery } from './queries';

const SHAPE_SAMPLE = 30;

export function libraryQuery(libraryId: string, itemTypes: string[], filters: LibraryFilters): LibraryQuery {
  return {
    parentId: libraryId,
    includeItemTypes: itemTypes,
    sortBy: filters.sortBy,
    sortOrder: filters.sortOrder,
    played: filters.played === 'all' ? null : filters.played,
    favorites: filters.favorites,
    genres: filters.genres,
    years: filters.years,
  };
}

const param = (value: string | string[] | undefined) => (Array.isArray(value) ? value[0] : value) ?? '';

export function LibraryBrowser() {
  const params = useLocalSearchParams<{ id: string; name?: string }>();
  const id = param(params.id);
  const views = useViewsQuery();
  const view = views.data?.find((v) => v.Id === id);
  const kind = libraryKind(view);
  const itemTypes = gridItemTypes(kind);
  const filters = useFiltersFor(id);
  const library = useLibraryQuery(libraryQuery(id, itemTypes, filters));
  const options = { ...useStackOptions(), ...useRootScreenOptions() };
  const title = view?.Name || param(params.name) || 'Library';
  const music = kind === 'music';
  const items = library.data?.pages.flatMap((p) => p.items) ?? [];
  const shape = music ? 'square' : shapeForList(items.slice(0, SHAPE_SAMPLE), 'poster');

  let body;
  if (library.data === undefined && library.isPending) {
    body = <GridSkeleton shape={music ? 'square' : 'poster'} />;
  } else if (library.data === undefined && library.isError) {
    body = <ErrorState error={library.error} onRetry={() => library.refetch()} />;
  } else {
    body = (
      <ItemGrid
        items={items}
        shape={shape}
        isFetchingMore={library.isFetchingNextPage}
        onEndReached={() => {
          if (library.hasNextPage && !library.isFetchingNextPage) library.fetchNextPage().catch(() => {});
        }}
        onRefresh={() => library.refetch()}
        ListEmptyComponent={
          hasActiveFilters(filters) ? (
            <EmptyState icon="line.3.horizontal.decrease" title="Nothing matches these filters" message="Clear a filter to see more." />
          ) : (
            <EmptyState icon="line.3.horizontal.decrease" title="This library is empty" />
          )
        }
      />
    );
  }
  return (
    <View style={{ flex: 1 }}>
      <Stack.Screen options={{ ...options, title }} />
      <PageTitle title={title} />
      <FilterBar libraryId={id} itemTypes={itemTypes} />
      <View style={{ flex: 1 }}>{body}</View>
    </View>
  );
}
