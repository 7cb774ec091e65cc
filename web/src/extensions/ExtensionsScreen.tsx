// The Extensions screen of Settings: the pages of the enabled extensions and "Send a link", the
// installed extensions, and adding one by the address of its server.
import { router } from 'expo-router';
import { useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Group, SettingsPage, SettingsRow, TextField } from '@/ui/kit';

import { requestInstall } from './install';
import { EXAMPLE_ADDRESS, safeHost } from './manifest';
import { iconOf } from './registrations';
import { takesLinks } from './share';
import { useExtensions } from './store';

export const ADD_FOOTER =
  "Enter the address of the extension's server, or the link to its quillmar-extension.json file. Extensions add buttons, Home rows and pages from your own servers. They run no code in the app.";

export const openPanel = (ext: string, panel: string) => router.push({ pathname: '/extension-panel', params: { ext, panel } });

export function ExtensionsScreen() {
  const { c } = useTheme();
  const list = useExtensions((s) => s.list);
  const [address, setAddress] = useState('');
  const enabled = list.filter((r) => r.enabled);
  const pages = enabled.flatMap((record) => (record.manifest.contributes.panels ?? []).map((panel) => ({ record, panel })));
  const links = takesLinks(list);
  const add = () => {
    const trimmed = address.trim();
    if (trimmed === '') return;
    setAddress('');
    void requestInstall([trimmed]);
  };
  return (
    <SettingsPage title="Extensions">
      {(links || pages.length > 0) && (
        <Group>
          {links && <SettingsRow icon="arrow.up.right.square" label="Send a link" onPress={() => router.push('/share')} />}
          {pages.map(({ record, panel }) => (
            <SettingsRow
              key={`${record.manifest.id}.${panel.id}`}
              icon={iconOf(panel.icon ?? record.manifest.icon)}
              label={panel.title}
              value={panel.title !== record.manifest.name ? record.manifest.name : undefined}
              onPress={() => openPanel(record.manifest.id, panel.id)}
            />
          ))}
        </Group>
      )}
      {list.length > 0 && (
        <Group title="Installed">
          {list.map((record) => (
            <SettingsRow
              key={record.manifest.id}
              icon={iconOf(record.manifest.icon)}
              label={record.manifest.name}
              value={record.enabled ? safeHost(record.manifest.baseUrl) : 'Off'}
              onPress={() => router.push(`/extensions/${encodeURIComponent(record.manifest.id)}`)}
            />
          ))}
        </Group>
      )}
      <Group title="Add an extension" footer={ADD_FOOTER}>
        <View style={styles.add}>
          <TextField
            label="Address"
            value={address}
            onChangeText={setAddress}
            placeholder={EXAMPLE_ADDRESS}
            keyboardType="url"
            inputMode="url"
            autoCapitalize="none"
            autoCorrect={false}
            onSubmitEditing={add}
          />
          <Button title="Add" variant="small" disabled={address.trim() === ''} onPress={add} />
        </View>
      </Group>
      {list.length === 0 && <Text style={[font('body'), styles.empty, { color: c.text2 }]}>No extensions yet.</Text>}
    </SettingsPage>
  );
}

const styles = StyleSheet.create({
  add: { padding: spacing.lg, gap: spacing.md, alignItems: 'stretch' },
  empty: { textAlign: 'center', marginTop: spacing.xxl },
});
