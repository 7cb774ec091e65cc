// The item page: a download of another saved server gets its own body; anything else is read
// from the server (its downloaded copy when the server cannot be reached) and shown by type.
import { Stack, useLocalSearchParams } from 'expo-router';
import { createElement, type ComponentType } from 'react';
import { View } from 'react-native';

import { useOtherServerDownload } from '@/downloads';
import { useItemQuery } from '@/media/queries/items';
import { useTheme } from '@/theme/theme';
import { ErrorState } from '@/ui/ErrorState';
import { DetailSkeleton } from '@/ui/Skeleton';
import { detailScreenOptions, useStackOptions } from '@/ui/screenOptions';

import { CollectionBody, EpisodeBody, MovieBody, PersonBody, SeasonBody, SeriesBody } from './bodies';
import { AlbumBody, ArtistBody } from './musicBodies';
import { OtherServerBody } from './OtherServerBody';
import { PlaylistBody } from './PlaylistBody';
import type { DetailBodyProps } from './types';

const BODIES: Readonly<Record<string, ComponentType<DetailBodyProps>>> = {
  Series: SeriesBody,
  Season: SeasonBody,
  Episode: EpisodeBody,
  MusicAlbum: AlbumBody,
  MusicArtist: ArtistBody,
  Playlist: PlaylistBody,
  Person: PersonBody,
  BoxSet: CollectionBody,
  Folder: CollectionBody,
  CollectionFolder: CollectionBody,
};

export const bodyFor = (type: string | null | undefined): ComponentType<DetailBodyProps> => BODIES[type ?? ''] ?? MovieBody;

function Body({ item }: DetailBodyProps) {
  const Chosen = BODIES[item.Type ?? ''] ?? MovieBody;
  return createElement(Chosen, { item });
}

const param = (value: string | string[] | undefined) => (Array.isArray(value) ? value[0] : value) ?? '';

export function DetailScreen() {
  const params = useLocalSearchParams<{ id: string; type?: string; name?: string }>();
  const id = param(params.id);
  const other = useOtherServerDownload(id);
  const { c } = useTheme();
  const options = { ...useStackOptions(), ...detailScreenOptions };
  const query = useItemQuery(other ? null : id);
  const item = other?.item ?? query.data;
  const title = item?.Name || param(params.name);
  const screen = <Stack.Screen options={{ ...options, title }} />;

  if (other) {
    return (
      <View style={{ flex: 1, backgroundColor: c.bg }}>
        {screen}
        <OtherServerBody item={other.item} serverId={other.serverId} />
      </View>
    );
  }
  if (!item) {
    return (
      <View style={{ flex: 1, backgroundColor: c.bg }}>
        {screen}
        {query.error ? <ErrorState error={query.error} onRetry={() => void query.refetch()} /> : <DetailSkeleton />}
      </View>
    );
  }
  return (
    <View style={{ flex: 1, backgroundColor: c.bg }}>
      {screen}
      <Body item={item} />
    </View>
  );
}
