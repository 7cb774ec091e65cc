// The Music tab (one chosen audio library, with a picker when there are several), a music
// library opened from elsewhere, and the screen of one genre with its albums.
import { Stack, useLocalSearchParams } from 'expo-router';
import { useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import type { Item } from '@/api/calls';
import { audioSession } from '@/audio/session';
import { isTV } from '@/desktop/features';
import { ItemGrid } from '@/items/ItemGrid';
import { useViewsQuery } from '@/media/queries/views';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { Icon } from '@/ui/Icon';
import { OptionSheet } from '@/ui/kit';
import { PageTitle } from '@/ui/PageTitle';
import { useRootScreenOptions, useStackOptions } from '@/ui/screenOptions';
import { GridSkeleton } from '@/ui/Skeleton';
import { Touchable } from '@/ui/Touchable';

import { MusicBrowser } from './MusicBrowser';
import { useGenreItemsQuery } from './queries';
import { audioLibraryKind, chooseLibrary, isAudioView, storedLibrary, storeLibrary } from './tabs';

const LARGE_TEXT = 1.5;
const param = (value: string | string[] | undefined) => (Array.isArray(value) ? value[0] : value) ?? '';

function LibraryButton({ onPress }: { onPress(): void }) {
  const { c } = useTheme();
  return (
    <Touchable kind="plain" onPress={onPress} accessibilityRole="button" accessibilityLabel="Choose music library" style={styles.picker}>
      <Text style={[font('body'), { color: c.accent }]}>Library</Text>
      <Icon name="chevron.down" size={15} color={c.accent} weight="semibold" />
    </Touchable>
  );
}

export function MusicScreen() {
  const options = { ...useStackOptions(), ...useRootScreenOptions() };
  const { gutter } = useLayout();
  const views = useViewsQuery();
  const [stored, setStored] = useState(storedLibrary);
  const [picking, setPicking] = useState(false);
  const libraries = (views.data ?? []).filter(isAudioView);
  const shown = chooseLibrary(libraries, stored);
  const several = libraries.length > 1;
  const title = several ? shown?.Name || 'Music' : 'Music';

  let body;
  if (views.data === undefined && views.isPending) body = <GridSkeleton shape="square" />;
  else if (views.data === undefined && views.isError) body = <ErrorState error={views.error} onRetry={() => views.refetch()} />;
  else if (shown?.Id) body = <MusicBrowser key={shown.Id} libraryId={shown.Id} kind={audioLibraryKind(shown)} />;
  else body = <EmptyState icon="music.note" title="No music library" message="Add a music library on the server to see it here." />;

  return (
    <View style={{ flex: 1 }}>
      <Stack.Screen options={{ ...options, title, headerRight: several ? () => <LibraryButton onPress={() => setPicking(true)} /> : undefined }} />
      <PageTitle title={title} />
      {/* TV mode has no header; the picker stands under the title instead. */}
      {isTV && several && (
        <View style={{ paddingHorizontal: gutter, alignItems: 'flex-start' }}>
          <LibraryButton onPress={() => setPicking(true)} />
        </View>
      )}
      {body}
      <OptionSheet
        visible={picking}
        title="Music library"
        options={libraries.map((l) => ({ value: l.Id ?? '', label: l.Name || 'Music' }))}
        selected={shown?.Id ? [shown.Id] : []}
        onSelect={(id) => {
          storeLibrary(id);
          setStored(id);
          setPicking(false);
        }}
        onClose={() => setPicking(false)}
      />
    </View>
  );
}

export function MusicLibraryScreen() {
  const options = useStackOptions();
  const params = useLocalSearchParams<{ id: string; name?: string; kind?: string }>();
  const id = param(params.id);
  const title = param(params.name) || 'Music';
  return (
    <View style={{ flex: 1 }}>
      <Stack.Screen options={{ ...options, title }} />
      <PageTitle title={title} />
      <MusicBrowser key={id} libraryId={id} kind={param(params.kind) === 'books' ? 'books' : 'music'} />
    </View>
  );
}

function GenreActions({ genre, libraryId }: { genre: Item; libraryId: string }) {
  const { fontScale } = useLayout();
  const stacked = fontScale >= LARGE_TEXT;
  const play = (shuffle: boolean) => void audioSession().play({ item: genre, parentId: libraryId || null, shuffle });
  const button = { flex: stacked ? undefined : 1 };
  return (
    <View style={[styles.actions, { flexDirection: stacked ? 'column' : 'row' }]}>
      <Button title="Play" icon="play.fill" variant="tonalAccent" containerStyle={button} onPress={() => play(false)} />
      <Button title="Shuffle" icon="shuffle" variant="tonalAccent" containerStyle={button} onPress={() => play(true)} />
      <Button title="Mix" icon="wand.and.stars" variant="tonalAccent" accessibilityLabel="Instant mix" containerStyle={button} onPress={() => void audioSession().instantMix(genre)} />
    </View>
  );
}

export function GenreScreen() {
  const options = { ...useStackOptions(), ...useRootScreenOptions() };
  const params = useLocalSearchParams<{ id: string; name?: string; libraryId?: string }>();
  const id = param(params.id);
  const name = param(params.name);
  const libraryId = param(params.libraryId);
  const title = name || 'Genre';
  const albums = useGenreItemsQuery(libraryId, id);
  const genre: Item = { Id: id, Name: name, Type: 'MusicGenre' };

  let body;
  if (albums.data === undefined && albums.isPending) body = <GridSkeleton shape="square" />;
  else if (albums.data === undefined && albums.isError) body = <ErrorState error={albums.error} onRetry={() => albums.refetch()} />;
  else {
    const list = albums.data ?? [];
    body = (
      <ItemGrid
        items={list}
        shape="square"
        onRefresh={() => albums.refetch()}
        ListHeaderComponent={list.length > 0 ? <GenreActions genre={genre} libraryId={libraryId} /> : null}
        ListEmptyComponent={<EmptyState icon="music.note" title="No albums in this genre" />}
      />
    );
  }
  return (
    <View style={{ flex: 1 }}>
      <Stack.Screen options={{ ...options, title }} />
      <PageTitle title={title} />
      {body}
    </View>
  );
}

const styles = StyleSheet.create({
  picker: { flexDirection: 'row', alignItems: 'center', gap: spacing.xs, paddingVertical: spacing.xs },
  actions: { gap: spacing.sm, paddingVertical: spacing.md },
});
