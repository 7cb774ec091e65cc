// "Send link": a web address handed to one of the extensions that take links of its site.
import { router } from 'expo-router';
import { useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { EmptyState } from '@/ui/EmptyState';
import { Group, SettingsPage, SettingsRow, TextField } from '@/ui/kit';

import { runShareTarget } from './actions';
import { iconOf } from './registrations';
import { shareTargetsFor, takesLinks } from './share';
import { useExtensions } from './store';

export function ShareScreen({ initial }: { initial: string }) {
  const { c } = useTheme();
  const list = useExtensions((s) => s.list);
  const [text, setText] = useState(initial);
  const [sending, setSending] = useState<string | null>(null);
  if (!takesLinks(list)) {
    return (
      <SettingsPage title="Send link">
        <EmptyState icon="arrow.up.right.square" title="No extension takes links" message="Add an extension that takes links in Settings, Extensions." />
      </SettingsPage>
    );
  }
  const { link, targets } = shareTargetsFor(text, list);
  const note = (words: string) => <Text style={[font('footnote'), styles.note, { color: c.text2 }]}>{words}</Text>;
  const done = () => {
    if (router.canGoBack()) router.back();
    else router.replace('/');
  };
  return (
    <SettingsPage title="Send link">
      <View style={styles.field}>
        <TextField label="Link" value={text} onChangeText={setText} placeholder="https://" keyboardType="url" inputMode="url" autoCapitalize="none" autoCorrect={false} />
      </View>
      {text.trim() !== '' && link === null && note('This is not a link. A link starts with http:// or https://.')}
      {link !== null && targets.length === 0 && note('No extension takes links from this site.')}
      {link !== null && targets.length > 0 && (
        <Group title="Send to">
          {targets.map(({ record, target }) => {
            const key = `${record.manifest.id}.${target.id}`;
            return (
              <SettingsRow
                key={key}
                icon={iconOf(record.manifest.icon)}
                label={target.title}
                value={sending === key ? 'Sending' : record.manifest.name}
                disabled={sending !== null}
                onPress={async () => {
                  setSending(key);
                  try {
                    await runShareTarget(record, target, link);
                  } finally {
                    setSending(null);
                  }
                }}
              />
            );
          })}
        </Group>
      )}
      <Button title="Done" variant="tonal" onPress={done} containerStyle={styles.done} />
    </SettingsPage>
  );
}

const styles = StyleSheet.create({
  field: { marginTop: spacing.xxl },
  note: { marginTop: spacing.md, marginHorizontal: spacing.lg },
  done: { marginTop: spacing.xxl },
});
