// The bodies of albums and artists: tracks with disc headers, an artist's albums and top songs.
import { useState } from 'react';
import { Text, View } from 'react-native';

import type { Item } from '@/api/calls';
import { audioSession } from '@/audio/session';
import { ItemRow } from '@/items/ItemRow';
import { TrackRow } from '@/items/ListRows';
import { useOpenItem } from '@/items/navigation';
import { useChildrenQuery, useItemQuery } from '@/media/queries/items';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';

import { DetailScaffold } from './DetailScaffold';
import { ItemActionSheet } from './ItemActionSheet';
import { countText, totalDuration, yearText } from './meta';
import { ListSection, playList, shuffled } from './parts';
import type { DetailBodyProps } from './types';
import { useItemApp } from './useItemActions';

/** Tracks and, before the first track of each disc, its number, when there is more than one disc. */
export type AlbumRow = { kind: 'disc'; disc: number } | { kind: 'track'; track: Item; index: number };

const discOf = (track: Item) => track.ParentIndexNumber ?? 1;

export function albumRows(tracks: readonly Item[]): AlbumRow[] {
  const discs = new Set(tracks.map(discOf));
  const rows: AlbumRow[] = [];
  let last: number | null = null;
  tracks.forEach((track, index) => {
    const disc = discOf(track);
    if (discs.size > 1 && disc !== last) rows.push({ kind: 'disc', disc });
    last = disc;
    rows.push({ kind: 'track', track, index });
  });
  return rows;
}

function DiscHeader({ disc }: { disc: number }) {
  const { c } = useTheme();
  const { gutter } = useLayout();
  return (
    <Text role="heading" aria-level={3} style={[font('footnote'), { color: c.text2, fontWeight: '600', paddingHorizontal: gutter, paddingTop: spacing.lg, paddingBottom: spacing.xs }]}>
      {`DISC ${disc}`}
    </Text>
  );
}

/** The track whose long press opened the action sheet. */
function useTrackSheet() {
  const [track, setTrack] = useState<Item | null>(null);
  const sheet = track ? <ItemActionSheet item={track} visible onClose={() => setTrack(null)} /> : null;
  return { open: setTrack, sheet };
}

export function AlbumBody({ item }: DetailBodyProps) {
  const { refetch } = useItemQuery(item.Id);
  const open = useOpenItem();
  const tracks = useChildrenQuery(item.Id, 'tracks');
  const list = tracks.data ?? [];
  const { open: openSheet, sheet } = useTrackSheet();
  const artist = item.AlbumArtists?.[0];
  const artistName = item.AlbumArtist || artist?.Name || null;
  return (
    <DetailScaffold<AlbumRow>
      item={item}
      meta={['Album', yearText(item), countText(tracks.data ? list.length : item.ChildCount, 'song'), totalDuration(list) ?? null]}
      eyebrow={artistName}
      onEyebrowPress={artist?.Id ? () => open({ Id: artist.Id!, Type: 'MusicArtist', Name: artist.Name ?? undefined }) : undefined}
      playable
      onPlay={() => playList(list, 0, item)}
      onShuffle={() => playList(shuffled(list), 0, item)}
      beforeRows={
        <>
          <ListSection loading={tracks.isLoading} error={tracks.error} onRetry={() => void tracks.refetch()} empty="Nothing here yet." count={list.length} />
          {sheet}
        </>
      }
      rows={albumRows(list)}
      rowKey={(row) => (row.kind === 'disc' ? `disc-${row.disc}` : (row.track.Id ?? `t${row.index}`))}
      renderRow={(row) =>
        row.kind === 'disc' ? (
          <DiscHeader disc={row.disc} />
        ) : (
          <TrackRow item={row.track} index={row.index} onPress={() => playList(list, row.index, item)} onLongPress={() => openSheet(row.track)} last={row.index === list.length - 1} />
        )
      }
      onRefresh={() => Promise.all([refetch(), tracks.refetch()])}
    />
  );
}

export function ArtistBody({ item }: DetailBodyProps) {
  const { refetch } = useItemQuery(item.Id);
  const app = useItemApp();
  const albums = useChildrenQuery(item.Id, 'artistAlbums');
  const songs = useChildrenQuery(item.Id, 'artistSongs');
  const songList = songs.data ?? [];
  const albumCount = albums.data ? albums.data.length : item.AlbumCount;
  const { open: openSheet, sheet } = useTrackSheet();
  const hideSongs = !songs.isLoading && !songs.error && songList.length === 0;
  return (
    <DetailScaffold
      item={item}
      meta={['Artist', countText(albumCount, 'album')]}
      playable
      onPlay={() => app.play(item)}
      onShuffle={() => void audioSession().play({ item, context: item, shuffle: true })}
      extraActions={[{ id: 'instantMix', label: 'Instant mix', icon: 'wand.and.stars', onPress: () => app.instantMix(item) }]}
      beforeRows={
        <>
          <ItemRow title="Albums" items={albums.data} shape="square" isLoading={albums.isLoading} error={albums.error} onRetry={() => void albums.refetch()} />
          {!hideSongs && <ListSection title="Top songs" loading={songs.isLoading} error={songs.error} onRetry={() => void songs.refetch()} count={songList.length} rows={5} />}
          {sheet}
          <View />
        </>
      }
      rows={songList}
      rowKey={(s, i) => s.Id ?? String(i)}
      renderRow={(s, i) => <TrackRow item={s} index={i} showArt onPress={() => playList(songList, i, item)} onLongPress={() => openSheet(s)} last={i === songList.length - 1} />}
      onRefresh={() => Promise.all([refetch(), albums.refetch(), songs.refetch()])}
    />
  );
}
