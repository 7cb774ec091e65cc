// The line of chips above a library's grid: sort and order, played state, favourites, genres,
// years and, while any filter is on, Clear.
import { useState } from 'react';

import { Chip } from '@/ui/Chip';
import { ChipBar } from '@/ui/ChipBar';
import { OptionSheet } from '@/ui/kit';

import { hasActiveFilters, PLAYED_OPTIONS, SORT_OPTIONS, sortLabel, toggle, useFiltersFor, useLibraryFilters } from './filters';
import { useFiltersQuery } from './queries';

type Sheet = 'sort' | 'played' | 'genres' | 'years' | null;

const PLAYED_LABEL = { all: 'All', played: 'Played', unplayed: 'Unplayed' } as const;

export function FilterBar({ libraryId, itemTypes }: { libraryId: string; itemTypes: string[] }) {
  const filters = useFiltersFor(libraryId);
  const update = (patch: Parameters<ReturnType<typeof useLibraryFilters.getState>['update']>[1]) =>
    useLibraryFilters.getState().update(libraryId, patch);
  const [sheet, setSheet] = useState<Sheet>(null);
  const facets = useFiltersQuery(libraryId, itemTypes);
  const genres = (facets.data?.Genres ?? []).map((g) => ({ value: g, label: g }));
  const facetSource = (what: string) => ({
    loading: facets.isPending,
    failure: facets.isError && facets.data === undefined ? { text: `The ${what} could not be loaded.`, onRetry: () => void facets.refetch() } : null,
  });
  const years = [...(facets.data?.Years ?? [])].sort((a, b) => b - a).map((y) => ({ value: y, label: String(y) }));
  const label = sortLabel(filters.sortBy);
  const order = filters.sortOrder === 'Descending' ? 'descending' : 'ascending';
  const close = () => setSheet(null);

  return (
    <>
      <ChipBar testID="filter-bar">
        <Chip label={label} icon="arrow.up.arrow.down" accessibilityLabel={`Sort by ${label}, ${order}`} onPress={() => setSheet('sort')} />
        <Chip
          label={filters.sortOrder}
          onPress={() => update({ sortOrder: filters.sortOrder === 'Ascending' ? 'Descending' : 'Ascending' })}
        />
        <Chip label={PLAYED_LABEL[filters.played]} selected={filters.played !== 'all'} onPress={() => setSheet('played')} />
        <Chip label="Favourites" selected={filters.favorites} onPress={() => update({ favorites: !filters.favorites })} />
        <Chip
          label={filters.genres.length ? `Genres · ${filters.genres.length}` : 'Genre'}
          selected={filters.genres.length > 0}
          onPress={() => setSheet('genres')}
        />
        <Chip
          label={filters.years.length ? `Years · ${filters.years.length}` : 'Year'}
          selected={filters.years.length > 0}
          onPress={() => setSheet('years')}
        />
        {hasActiveFilters(filters) && (
          <Chip label="Clear" icon="xmark" accessibilityLabel="Clear filters" onPress={() => useLibraryFilters.getState().clear(libraryId)} />
        )}
      </ChipBar>
      <OptionSheet
        visible={sheet === 'sort'}
        title="Sort by"
        options={SORT_OPTIONS}
        selected={[filters.sortBy]}
        onSelect={(value) => {
          update({ sortBy: value });
          close();
        }}
        onClose={close}
      />
      <OptionSheet
        visible={sheet === 'played'}
        title="Show"
        options={PLAYED_OPTIONS}
        selected={[filters.played]}
        onSelect={(value) => {
          update({ played: value });
          close();
        }}
        onClose={close}
      />
      <OptionSheet
        visible={sheet === 'genres'}
        title="Genres"
        multiple
        options={genres}
        selected={filters.genres}
        onSelect={(value) => update({ genres: toggle(filters.genres, value) })}
        onClose={close}
        source={facetSource('genres')}
      />
      <OptionSheet
        visible={sheet === 'years'}
        title="Years"
        multiple
        options={years}
        selected={filters.years}
        onSelect={(value) => update({ years: toggle(filters.years, value) })}
        onClose={close}
        source={facetSource('years')}
      />
    </>
  );
}
