// The sheet that changes a playlist's name.
import { useState } from 'react';
import { StyleSheet, View } from 'react-native';

import type { Item } from '@/api/calls';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Sheet, TextField } from '@/ui/kit';

import { closeRenamePlaylist, rename } from './operations';

/** Mount it keyed by the playlist, so the field starts from each playlist's own name. */
export function RenamePlaylistSheet({ playlist }: { playlist: Item | null }) {
  const [text, setText] = useState(playlist?.Name ?? '');
  const [saving, setSaving] = useState(false);
  const open = playlist !== null;

  const save = async () => {
    if (!playlist || saving) return;
    setSaving(true);
    try {
      if (await rename(playlist, text)) closeRenamePlaylist();
    } finally {
      setSaving(false);
    }
  };

  return (
    <Sheet visible={open} title="Rename playlist" onClose={closeRenamePlaylist} closeLabel="Cancel">
      <View style={styles.row}>
        <View style={{ flex: 1 }}>
          <TextField
            placeholder="Playlist name"
            accessibilityLabel="Playlist name"
            value={text}
            onChangeText={setText}
            onSubmitEditing={() => void save()}
            returnKeyType="done"
            // Focused with the whole name selected, so typing replaces it.
            autoFocus
            selectTextOnFocus
          />
        </View>
        <Button title="Save" variant="small" loading={saving} onPress={() => void save()} />
      </View>
    </Sheet>
  );
}

const styles = StyleSheet.create({
  row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingVertical: spacing.lg },
});
