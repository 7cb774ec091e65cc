// One audio library as tabs that page sideways: albums, artists, playlists, songs and genres, or
// audiobooks and authors. Each tab remembers its sort, order and favourites choice.
import { router } from 'expo-router';
import { useMemo, useState } from 'react';
import { FlatList, View } from 'react-native';

import type { Item, MusicOptions } from '@/api/calls';
import { audioSession } from '@/audio/session';
import { ItemActionSheet } from '@/detail/ItemActionSheet';
import { isTV } from '@/desktop/features';
import { ItemGrid } from '@/items/ItemGrid';
import { ItemRow } from '@/items/ItemRow';
import { ArtistRow, TrackRow } from '@/items/ListRows';
import { useOpenItem, useTabGroup } from '@/items/navigation';
import { useMusicTabQuery } from '@/media/queries/music';
import { layout, spacing } from '@/theme/tokens';
import { Chip } from '@/ui/Chip';
import { ChipBar } from '@/ui/ChipBar';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { OptionSheet } from '@/ui/kit';
import { LoadingState } from '@/ui/LoadingState';
import { PullToRefresh } from '@/ui/PullToRefresh';
import { GridSkeleton } from '@/ui/Skeleton';

import {
  EMPTY_TITLES,
  initialTab,
  MUSIC_TABS,
  showsPlayedRows,
  SORT_OPTIONS,
  sortLabel,
  storedOptions,
  storedTab,
  storeOptions,
  storeTab,
  withSort,
  type AudioKind,
  type MusicTabKey,
} from './tabs';
import { usePlayedSongsQuery } from './queries';
import { TabPager } from './TabPager';

const END_THRESHOLD = 0.8;
const LIST_TABS = new Set<MusicTabKey>(['songs', 'artists', 'authors']);

const playList = (list: readonly Item[], index: number) => void audioSession().play({ item: list[index], list: [...list], index });

/** The first artist of a song, else its album. */
const playedSubtitle = (item: Item) => item.Artists?.[0] || item.AlbumArtist || item.Album || '';

function PlayedRows({ libraryId }: { libraryId: string }) {
  const recent = usePlayedSongsQuery(libraryId, 'recent');
  const most = usePlayedSongsQuery(libraryId, 'most');
  const row = (title: string, items: Item[] | undefined) => (
    <ItemRow
      title={title}
      items={items}
      shape="square"
      hideWhenEmpty
      tileSubtitle={playedSubtitle}
      onPress={(item) => items && playList(items, Math.max(0, items.indexOf(item)))}
    />
  );
  return (
    <View style={{ marginBottom: spacing.lg }}>
      {row('Recently played', recent.data)}
      {row('Most played', most.data)}
    </View>
  );
}

function OptionBar({ tab, options, onChange }: { tab: MusicTabKey; options: MusicOptions; onChange(options: MusicOptions): void }) {
  const [sorting, setSorting] = useState(false);
  const sorts = SORT_OPTIONS[tab];
  const label = sortLabel(tab, options.sortBy);
  return (
    <>
      <ChipBar testID="music-options">
        {sorts.length > 1 && <Chip label={label} icon="arrow.up.arrow.down" accessibilityLabel={`Sort by ${label}`} onPress={() => setSorting(true)} />}
        {options.sortBy !== 'Random' && (
          <Chip label={options.sortOrder} onPress={() => onChange({ ...options, sortOrder: options.sortOrder === 'Ascending' ? 'Descending' : 'Ascending' })} />
        )}
        {tab !== 'genres' && <Chip label="Favourites" selected={options.favorites} onPress={() => onChange({ ...options, favorites: !options.favorites })} />}
      </ChipBar>
      <OptionSheet
        visible={sorting}
        title="Sort by"
        options={sorts}
        selected={[options.sortBy]}
        onSelect={(value) => {
          onChange(withSort(options, value));
          setSorting(false);
        }}
        onClose={() => setSorting(false)}
      />
    </>
  );
}

function MusicTabPage({ libraryId, tab }: { libraryId: string; tab: MusicTabKey }) {
  const [options, setOptions] = useState(() => storedOptions(libraryId, tab));
  const query = useMusicTabQuery(libraryId, tab, options);
  const open = useOpenItem();
  const group = useTabGroup();
  const items = useMemo(() => query.data?.pages.flatMap((p) => p.items) ?? [], [query.data]);
  // The song whose long press opened its actions.
  const [chosen, setChosen] = useState<Item | null>(null);

  const change = (next: MusicOptions) => {
    storeOptions(libraryId, tab, next);
    setOptions(next);
  };
  const more = () => {
    if (query.hasNextPage && !query.isFetchingNextPage) query.fetchNextPage().catch(() => {});
  };
  const empty = (
    <EmptyState icon="music.note" title={EMPTY_TITLES[tab]} message={options.favorites ? 'No favourites here yet.' : undefined} />
  );
  const openGenre = (genre: Item) =>
    router.push({ pathname: `/(tabs)/${group}/genre/[id]`, params: { id: genre.Id ?? '', name: genre.Name ?? '', libraryId } } as never);

  let body;
  if (query.data === undefined && query.isPending) {
    body = LIST_TABS.has(tab) ? <LoadingState /> : <GridSkeleton shape="square" />;
  } else if (query.data === undefined && query.isError) {
    body = <ErrorState error={query.error} onRetry={() => query.refetch()} />;
  } else if (LIST_TABS.has(tab)) {
    body = (
      <PullToRefresh onRefresh={() => query.refetch()} enabled={!isTV}>
        {(refreshControl) => (
          <FlatList
            data={items}
            testID="music-list"
            keyExtractor={(item, index) => item.Id ?? String(index)}
            renderItem={({ item, index }) =>
              tab === 'songs' ? (
                <TrackRow item={item} index={index} showArt last={index === items.length - 1} onPress={() => playList(items, index)} onLongPress={() => setChosen(item)} />
              ) : (
                <ArtistRow item={item} last={index === items.length - 1} onPress={() => open(item)} />
              )
            }
            onEndReached={more}
            onEndReachedThreshold={END_THRESHOLD}
            ListEmptyComponent={empty}
            contentContainerStyle={{ paddingBottom: layout.miniPlayerHeight + spacing.xxl }}
            refreshControl={refreshControl}
          />
        )}
      </PullToRefresh>
    );
  } else {
    body = (
      <ItemGrid
        items={items}
        shape="square"
        isFetchingMore={query.isFetchingNextPage}
        onEndReached={more}
        onRefresh={() => query.refetch()}
        onPress={tab === 'genres' ? openGenre : undefined}
        ListHeaderComponent={showsPlayedRows(tab, options) ? <PlayedRows libraryId={libraryId} /> : null}
        ListEmptyComponent={empty}
      />
    );
  }
  return (
    <View style={{ flex: 1 }}>
      <OptionBar tab={tab} options={options} onChange={change} />
      <View style={{ flex: 1 }}>{body}</View>
      {chosen ? <ItemActionSheet item={chosen} visible onClose={() => setChosen(null)} /> : null}
    </View>
  );
}

export function MusicBrowser({ libraryId, kind }: { libraryId: string; kind: AudioKind }) {
  const tabs = MUSIC_TABS[kind];
  const [start] = useState(() => initialTab(kind, storedTab(libraryId)));
  return (
    <TabPager
      tabs={tabs}
      initialIndex={start}
      onIndexChange={(index) => storeTab(libraryId, tabs[index].key)}
      renderPage={(tab) => <MusicTabPage libraryId={libraryId} tab={tab.key as MusicTabKey} />}
    />
  );
}
