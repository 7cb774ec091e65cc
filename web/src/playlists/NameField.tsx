// The playlist name field with its small button, shared by the new-playlist row and the rename sheet.
import { StyleSheet, View } from 'react-native';

import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { TextField } from '@/ui/kit';

export interface NameFieldProps {
  value: string;
  onChange(text: string): void;
  onSubmit(): void;
  button: string;
  busy: boolean;
  /** Selects the whole text when focused, so typing replaces a name already there. */
  selectAll?: boolean;
}

export function NameField({ value, onChange, onSubmit, button, busy, selectAll = false }: NameFieldProps) {
  return (
    <View style={styles.row}>
      <View style={styles.grow}>
        <TextField
          placeholder="Playlist name"
          accessibilityLabel="Playlist name"
          value={value}
          onChangeText={onChange}
          onSubmitEditing={onSubmit}
          returnKeyType="done"
          autoFocus
          selectTextOnFocus={selectAll}
        />
      </View>
      <Button title={button} variant="small" loading={busy} onPress={onSubmit} />
    </View>
  );
}

const styles = StyleSheet.create({
  row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, padding: spacing.md },
  grow: { flex: 1 },
});
