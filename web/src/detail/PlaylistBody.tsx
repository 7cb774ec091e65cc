// The playlist's part of its detail screen: its entries with play and shuffle, swipe to remove,
// and a reorder mode with drag handles and a bin on every row.
import { useState } from 'react';
import { StyleSheet, View } from 'react-native';

import type { Item } from '@/api/calls';
import type { AudioPlayRequest } from '@/audio/controller';
import { episodeLabel, formatDuration } from '@/items/labels';
import { TrackRow } from '@/items/ListRows';
import { isAudioItem, startPlayback } from '@/player/player';
import { useCacheApi } from '@/query/session';
import { useLayout } from '@/theme/layout';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { ErrorState } from '@/ui/ErrorState';
import { Icon } from '@/ui/Icon';
import { LoadingState } from '@/ui/LoadingState';
import { SwipeRow } from '@/ui/SwipeRow';
import { Touchable } from '@/ui/Touchable';
import { moveItem, openRenamePlaylist, removeItems } from '@/playlists/operations';
import { reloadPlaylist, usePlaylistEntriesQuery } from '@/playlists/queries';
import { ReorderList } from '@/playlists/ReorderList';
import { itemCount } from '@/playlists/rules';

import { DetailScaffold } from './DetailScaffold';
import { ItemActionSheet } from './ItemActionSheet';
import { Note, shuffled } from './parts';
import type { DetailBodyProps, RoundAction } from './types';

export const REORDER_ROW_HEIGHT = 64;
export const EMPTY_PLAYLIST = 'This playlist is empty. Use “Add to playlist” on any song or video.';
export const REORDER_HINT = 'Drag the handles to change the order. Tap the bin to remove an entry.';

/** Audio when every entry is; an empty playlist by its media type. */
export function isAudioPlaylist(playlist: Pick<Item, 'MediaType'>, entries: readonly Item[]): boolean {
  return entries.length > 0 ? entries.every(isAudioItem) : playlist.MediaType !== 'Video';
}

export function playlistMeta(playlist: Pick<Item, 'MediaType'>, entries: readonly Item[]): (string | null)[] {
  const ticks = entries.reduce((sum, entry) => sum + (entry.RunTimeTicks ?? 0), 0);
  return [isAudioPlaylist(playlist, entries) ? 'Playlist' : 'Video playlist', itemCount(entries.length), formatDuration(ticks)];
}

/** An episode's row names its series and place under its title. */
export function episodeNote(entry: Item): string | undefined {
  if (entry.Type !== 'Episode') return undefined;
  return [entry.SeriesName, episodeLabel(entry)].filter((p): p is string => !!p).join(' · ') || undefined;
}

/**
 * Plays the list from `index`: audio as one list with the playlist as where it came from, video as
 * the chosen entry with the ones after it queued. Both go through the player entry, which stops
 * the other kind first and hands audio to the audio session.
 */
export function playEntries(playlist: Item, list: readonly Item[], index: number, audio: boolean): void {
  const item = list[index];
  if (!item) return;
  if (audio) {
    const request: AudioPlayRequest = { item, list: [...list], index, context: playlist };
    startPlayback(request);
  } else {
    startPlayback({ item, queue: list.slice(index + 1) });
  }
}

export function PlaylistBody({ item }: DetailBodyProps) {
  const playlistId = item.Id ?? '';
  const entriesQuery = usePlaylistEntriesQuery(playlistId);
  const entries = entriesQuery.data ?? [];
  const [reordering, setReordering] = useState(false);
  // The entry whose long press opened the action sheet.
  const [chosen, setChosen] = useState<Item | null>(null);
  const { scope } = useCacheApi();
  const { gutter } = useLayout();
  const audio = isAudioPlaylist(item, entries);
  const has = entries.length > 0;
  const inReorder = reordering && has;

  const play = (list: readonly Item[], index: number) => playEntries(item, list, index, audio);
  const remove = (entry: Item) => removeItems(playlistId, [entry]);

  const extraActions: RoundAction[] = [
    inReorder
      ? { id: 'reorder', label: 'Done', icon: 'checkmark', active: true, onPress: () => setReordering(false) }
      : { id: 'reorder', label: 'Reorder', icon: 'line.3.horizontal', onPress: () => setReordering(true) },
    { id: 'rename', label: 'Rename', icon: 'pencil', onPress: () => openRenamePlaylist(item) },
  ];

  const refresh = () => reloadPlaylist(scope, playlistId);

  let beforeRows = null;
  if (entriesQuery.isPending) beforeRows = <LoadingState rows={6} />;
  else if (entriesQuery.isError && !has)
    beforeRows = (
      <View style={{ paddingHorizontal: gutter }}>
        <ErrorState compact error={entriesQuery.error} onRetry={() => void entriesQuery.refetch()} />
      </View>
    );
  else if (!has) beforeRows = <Note text={EMPTY_PLAYLIST} />;
  else if (inReorder)
    beforeRows = (
      <View>
        <Note text={REORDER_HINT} />
        {/* The list's own handles stand at the row's end, so the gutter goes around the whole list. */}
        <View style={{ paddingHorizontal: gutter }}>
          <ReorderList
            rows={entries}
            rowKey={(entry, index) => entry.PlaylistItemId ?? `${entry.Id}-${index}`}
            rowHeight={REORDER_ROW_HEIGHT}
            label={(entry) => entry.Name}
            onMove={(from, to) => void moveItem(playlistId, from, to)}
            renderRow={(entry, index) => <ReorderEntry entry={entry} index={index} onRemove={() => void remove(entry)} />}
          />
        </View>
      </View>
    );

  return (
    <DetailScaffold
      item={item}
      meta={playlistMeta(item, entries)}
      playable={has}
      onPlay={() => play(entries, 0)}
      onShuffle={has ? () => play(shuffled(entries), 0) : undefined}
      extraActions={extraActions}
      rows={inReorder ? [] : entries}
      rowKey={(entry, index) => entry.PlaylistItemId ?? `${entry.Id}-${index}`}
      renderRow={(entry, index) => (
        <SwipeRow label="Remove" onSwipe={() => remove(entry)}>
          <TrackRow
            item={entry}
            index={index}
            showArt
            note={episodeNote(entry)}
            onPress={() => play(entries, index)}
            onLongPress={() => setChosen(entry)}
            last={index === entries.length - 1}
          />
        </SwipeRow>
      )}
      beforeRows={beforeRows}
      footer={chosen ? <ItemActionSheet item={chosen} visible onClose={() => setChosen(null)} /> : null}
      onRefresh={refresh}
    />
  );
}

/** A reorder row: the song row, then its bin beside it (a button inside a button is not allowed on the web). */
function ReorderEntry({ entry, index, onRemove }: { entry: Item; index: number; onRemove(): void }) {
  const { c } = useTheme();
  return (
    <View style={styles.entry}>
      <View style={styles.grow}>
        <TrackRow item={entry} index={index} showArt note={episodeNote(entry)} last inset={0} />
      </View>
      <Touchable onPress={onRemove} accessibilityRole="button" accessibilityLabel={`Remove ${entry.Name || 'item'}`} style={styles.bin}>
        <Icon name="trash" size={18} color={c.danger} />
      </Touchable>
    </View>
  );
}

const styles = StyleSheet.create({
  entry: { flexDirection: 'row', alignItems: 'center' },
  grow: { flex: 1, minWidth: 0 },
  bin: { padding: spacing.sm },
});
