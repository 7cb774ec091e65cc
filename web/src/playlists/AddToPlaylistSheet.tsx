// The sheet that puts items into a playlist: a new one made on the spot, the recent ones, then the
// rest by name. Only playlists that take the items' kind of media are offered.
import { useRef, useState } from 'react';
import { ActivityIndicator, StyleSheet, Text, View } from 'react-native';

import { useImageServer } from '@/accounts/useApi';
import type { Item } from '@/api/calls';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { ErrorState } from '@/ui/ErrorState';
import { ItemImage } from '@/ui/ItemImage';
import { Group, Sheet, SettingsRow } from '@/ui/kit';

import { NameField } from './NameField';
import { addItems, closeAddToPlaylist, createWith } from './operations';
import { usePlaylistsQuery } from './queries';
import { fits, itemCount, playlistMediaFor, recentIds, sheetOrder, type PlaylistMedia } from './rules';

const ART = 40;

export function addSheetTitle(items: readonly Item[]): string {
  const what = items.length === 1 ? items[0].Name || 'item' : `${items.length} items`;
  return `Add “${what}” to a playlist`;
}

const EMPTY: Record<PlaylistMedia, string> = {
  Audio: 'No music playlists yet. Make one above.',
  Video: 'No video playlists yet. Make one above.',
};

/** Which row is busy: the new playlist's, a playlist's id, or none. */
type Busy = 'new' | string | null;

export function AddToPlaylistSheet({ items }: { items: Item[] | null }) {
  const open = items !== null;
  const list = items ?? [];
  const kind = playlistMediaFor(list);
  const query = usePlaylistsQuery(kind, open);
  const [naming, setNaming] = useState(false);
  const [name, setName] = useState('');
  const [busy, setBusy] = useState<Busy>(null);
  const running = useRef(false);

  const close = () => {
    setNaming(false);
    setName('');
    closeAddToPlaylist();
  };

  // One add or create at a time: a second press while one runs does nothing.
  const run = async (which: Busy, work: () => Promise<boolean>) => {
    if (running.current) return;
    running.current = true;
    setBusy(which);
    try {
      if (await work()) close();
    } finally {
      running.current = false;
      setBusy(null);
    }
  };
  const create = () => run('new', async () => (await createWith(name, list)) !== null);
  const add = (playlist: Item) => run(playlist.Id ?? null, () => addItems(playlist, list));

  const fitting = (query.data ?? []).filter((p) => fits(p, kind));
  const { recent, all } = sheetOrder(fitting, recentIds());

  return (
    <Sheet visible={open} title={open ? addSheetTitle(list) : ''} onClose={close} closeLabel="Cancel">
      <Group>
        {naming ? (
          <NameField key="field" value={name} onChange={setName} onSubmit={() => void create()} button="Create" busy={busy === 'new'} />
        ) : (
          <SettingsRow key="new" icon="plus" label="New playlist" chevron={false} onPress={() => setNaming(true)} />
        )}
      </Group>
      {query.isPending ? (
        <View style={styles.state}>
          <ActivityIndicator accessibilityLabel="Loading playlists" />
        </View>
      ) : query.isError ? (
        <ErrorState compact error={query.error} onRetry={() => void query.refetch()} style={styles.state} />
      ) : fitting.length === 0 ? (
        <EmptyLine text={EMPTY[kind]} />
      ) : (
        <>
          {recent.length > 0 && (
            <Group title="RECENT">
              {recent.map((p) => (
                <PlaylistChoice key={p.Id} playlist={p} busy={busy === p.Id} onPress={() => void add(p)} />
              ))}
            </Group>
          )}
          {all.length > 0 && (
            <Group title={recent.length > 0 ? 'ALL PLAYLISTS' : 'PLAYLISTS'}>
              {all.map((p) => (
                <PlaylistChoice key={p.Id} playlist={p} busy={busy === p.Id} onPress={() => void add(p)} />
              ))}
            </Group>
          )}
        </>
      )}
    </Sheet>
  );
}

function PlaylistChoice({ playlist, busy, onPress }: { playlist: Item; busy: boolean; onPress(): void }) {
  const server = useImageServer();
  const { c } = useTheme();
  const name = playlist.Name ?? '';
  return (
    <SettingsRow
      label={name}
      value={itemCount(playlist.ChildCount ?? 0)}
      accessibilityLabel={`Add to ${name}`}
      chevron={false}
      onPress={onPress}
      leading={<ItemImage item={playlist} variant="square" width={ART} aspectRatio={1} server={server} rounded={6} hideArtTitle />}
      trailing={busy ? <ActivityIndicator color={c.accent} accessibilityLabel="Adding" /> : undefined}
    />
  );
}

function EmptyLine({ text }: { text: string }) {
  const { c } = useTheme();
  return <Text style={[font('body'), styles.empty, { color: c.text2 }]}>{text}</Text>;
}

const styles = StyleSheet.create({
  state: { paddingVertical: spacing.xxl, alignItems: 'center' },
  empty: { textAlign: 'center', padding: spacing.xxl },
});
