// The Search tab: a field that searches as the user types, the filter chips, the top result,
// the results by kind and, before a search, the recent searches.
import { Stack } from 'expo-router';
import { useRef, useState } from 'react';
import { ScrollView, StyleSheet, Text, TextInput, View } from 'react-native';

import { useImageServer } from '@/accounts/useApi';
import type { Item } from '@/api/calls';
import { isTV } from '@/desktop/features';
import { OfflineBanner } from '@/downloads/OfflineBanner';
import { ItemRow, RowHeader } from '@/items/ItemRow';
import { SHAPES, shapeFor } from '@/items/labels';
import { TrackRow } from '@/items/ListRows';
import { useOpenItem } from '@/items/navigation';
import { startPlayback } from '@/player/player';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { layout, radius, sizes, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Chip } from '@/ui/Chip';
import { ChipBar } from '@/ui/ChipBar';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { Icon } from '@/ui/Icon';
import { ItemImage } from '@/ui/ItemImage';
import { LoadingState } from '@/ui/LoadingState';
import { PageTitle } from '@/ui/PageTitle';
import { useRootScreenOptions, useStackOptions } from '@/ui/screenOptions';
import { Touchable } from '@/ui/Touchable';

import { useRecentSearches } from './recent';
import { noResultsMessage, SEARCH_FILTERS, topResultMeta, topResultPlays, type SearchFilter, type SearchSection } from './rules';
import { useSearchResults, type SearchResults } from './useSearchResults';

const SONGS_SHOWN = 8;
const STALE_OPACITY = 0.6;
const TOP_ART_THUMB = 112;
const TOP_ART = 64;
export const DOWNLOADS_NOTE = 'Showing downloads only. The server cannot be reached.';

function SearchField({ value, onChange }: { value: string; onChange(text: string): void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const { gutter } = useLayout();
  const input = useRef<TextInput>(null);
  return (
    <View style={[s.fieldRow, { paddingHorizontal: gutter }]}>
      <View style={s.field}>
        <Icon name="magnifyingglass" size={17} color={c.text3} />
        <TextInput
          ref={input}
          value={value}
          onChangeText={onChange}
          placeholder="Movies, shows, music, people"
          placeholderTextColor={c.text3}
          autoCapitalize="none"
          autoCorrect={false}
          autoFocus={!isTV}
          accessibilityLabel="Search"
          role="searchbox"
          enterKeyHint="search"
          style={s.input}
        />
        {value !== '' && (
          <Touchable kind="icon" radius={radius.pill} accessibilityRole="button" accessibilityLabel="Clear search" onPress={() => onChange('')}>
            <Icon name="xmark" size={16} color={c.text2} weight="semibold" />
          </Touchable>
        )}
      </View>
      {value !== '' && (
        <Button
          title="Cancel"
          variant="text"
          onPress={() => {
            onChange('');
            input.current?.blur();
          }}
        />
      )}
    </View>
  );
}

function FilterChips({ filter, onChange }: { filter: SearchFilter; onChange(filter: SearchFilter): void }) {
  return (
    <ChipBar>
      <View role="radiogroup" aria-label="Filter" style={{ flexDirection: 'row', gap: spacing.sm }}>
        {SEARCH_FILTERS.map((f) => (
          <Chip key={f.value} label={f.label} role="radio" selected={f.value === filter} onPress={() => onChange(f.value)} />
        ))}
      </View>
    </ChipBar>
  );
}

function RecentSearches({ onPick }: { onPick(term: string): void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const { gutter } = useLayout();
  const terms = useRecentSearches((state) => state.terms);
  if (terms.length === 0) {
    return <EmptyState icon="magnifyingglass" title="Search your server" message="Find movies, shows, episodes, albums, songs, artists and people." />;
  }
  return (
    <View>
      <RowHeader title="Recent searches" />
      {terms.map((term) => (
        <Touchable
          key={term}
          kind="row"
          accessibilityRole="button"
          accessibilityLabel={`Search for ${term}`}
          onPress={() => onPick(term)}
          style={[s.recent, { paddingHorizontal: gutter }]}
        >
          <Icon name="clock.arrow.circlepath" size={17} color={c.text3} />
          <Text numberOfLines={1} style={s.recentText}>
            {term}
          </Text>
        </Touchable>
      ))}
      <View style={{ paddingHorizontal: gutter, alignItems: 'flex-start' }}>
        <Button title="Clear recent searches" variant="text" onPress={() => useRecentSearches.getState().clear()} />
      </View>
    </View>
  );
}

function TopResult({ item }: { item: Item }) {
  const s = useStyles(makeStyles);
  const server = useImageServer();
  const { gutter } = useLayout();
  const open = useOpenItem();
  const shape = shapeFor(item);
  const { variant, aspect } = SHAPES[shape];
  const width = shape === 'thumb' ? TOP_ART_THUMB : TOP_ART;
  const meta = topResultMeta(item);
  const position = item.UserData?.PlaybackPositionTicks ?? 0;
  return (
    <View>
      <RowHeader title="Top result" />
      <Touchable
        kind="row"
        accessibilityRole="button"
        accessibilityLabel={[item.Name, meta].filter(Boolean).join(', ')}
        onPress={() => open(item)}
        style={[s.top, { marginHorizontal: gutter }]}
        testID="top-result"
      >
        <ItemImage item={item} variant={variant} width={width} aspectRatio={aspect} server={server} rounded={shape === 'circle' ? undefined : radius.sm} circle={shape === 'circle'} hideArtTitle />
        <View style={{ flex: 1, gap: spacing.xs }}>
          <Text numberOfLines={2} style={s.topName}>
            {item.Name}
          </Text>
          {meta !== '' && <Text style={s.meta}>{meta}</Text>}
        </View>
        {topResultPlays(item) && (
          <Button
            title={position > 0 ? 'Resume' : 'Play'}
            variant="small"
            icon="play.fill"
            onPress={() => startPlayback({ item, startTicks: position > 0 ? position : undefined })}
          />
        )}
      </Touchable>
    </View>
  );
}

function Songs({ section, note }: { section: SearchSection; note: SearchResults['serverNote'] }) {
  const songs = section.items.slice(0, SONGS_SHOWN);
  return (
    <View style={{ marginTop: spacing.section }}>
      <RowHeader title={section.title} />
      {songs.map((song, index) => (
        <TrackRow key={song.Id ?? index} item={song} index={index} showArt note={note(song)} last={index === songs.length - 1} onPress={() => startPlayback({ item: song })} />
      ))}
    </View>
  );
}

function Results({ results, filter }: { results: SearchResults; filter: SearchFilter }) {
  const s = useStyles(makeStyles);
  const { gutter } = useLayout();
  if (results.loading) return <LoadingState />;
  if (results.error) return <ErrorState error={results.error} onRetry={results.retry} />;
  if (results.sections.length === 0) {
    return <EmptyState icon="magnifyingglass" title={`No results for “${results.term}”`} message={noResultsMessage(filter, results.fromDownloads)} />;
  }
  return (
    <View style={{ opacity: results.stale ? STALE_OPACITY : 1 }} testID="search-results">
      {results.top !== null && <TopResult item={results.top} />}
      {results.sections.map((section) =>
        section.key === 'songs' ? (
          <Songs key={section.key} section={section} note={results.serverNote} />
        ) : (
          <ItemRow key={section.key} title={section.title} items={section.items} shape={shapeFor(section.items[0])} tileSubtitle={results.serverNote} />
        ),
      )}
      {results.fromDownloads && <Text style={[s.note, { paddingHorizontal: gutter }]}>{DOWNLOADS_NOTE}</Text>}
    </View>
  );
}

export function SearchScreen() {
  const options = { ...useStackOptions(), ...useRootScreenOptions() };
  const [text, setText] = useState('');
  const [filter, setFilter] = useState<SearchFilter>('all');
  const results = useSearchResults(text, filter);
  const searching = text.trim().length >= 2 && results.active;

  return (
    <View style={{ flex: 1 }}>
      <Stack.Screen options={{ ...options, title: 'Search' }} />
      <PageTitle title="Search" />
      <SearchField value={text} onChange={setText} />
      <ScrollView keyboardShouldPersistTaps="handled" contentContainerStyle={{ paddingBottom: layout.miniPlayerHeight + spacing.huge }}>
        <OfflineBanner />
        {searching ? (
          <>
            <FilterChips filter={filter} onChange={setFilter} />
            <Results results={results} filter={filter} />
          </>
        ) : (
          <RecentSearches onPick={setText} />
        )}
      </ScrollView>
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    fieldRow: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm, paddingVertical: spacing.sm },
    field: {
      flex: 1,
      flexDirection: 'row',
      alignItems: 'center',
      gap: spacing.sm,
      minHeight: sizes.webSearchHeight,
      paddingHorizontal: spacing.md,
      borderRadius: radius.md,
      backgroundColor: c.surface2,
    },
    input: { ...font('body'), color: c.text, flex: 1, paddingVertical: spacing.xs, outlineStyle: 'none' } as object,
    recent: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, minHeight: sizes.rowMin },
    recentText: { ...font('body'), color: c.text, flex: 1 },
    top: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, padding: spacing.md, borderRadius: radius.lg, backgroundColor: c.surface },
    topName: { ...font('headline'), color: c.text },
    meta: { ...font('footnote'), color: c.text2 },
    note: { ...font('footnote'), color: c.text2, marginTop: spacing.section },
  });
