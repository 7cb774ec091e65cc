// A sheet of choices over a player: sections of radio rows, with "Done" and "Close".
import { Text, View } from 'react-native';

import { Button } from '@/ui';
import { Group, Sheet, SettingsRow } from '@/ui/kit';
import { useTheme } from '@/theme';
import { spacing } from '@/theme/tokens';

import type { SheetSection } from '../screenRules';

export function PlayerSheet({ visible, title, sections, onClose }: { visible: boolean; title: string; sections: readonly SheetSection[]; onClose(): void }) {
  const { c } = useTheme();
  return (
    <Sheet visible={visible} title={title} onClose={onClose}>
      {sections.map((section) => (
        <Group key={section.title} title={section.title}>
          {section.rows.length === 0 ? (
            <Text style={{ color: c.text2, padding: spacing.md }}>{section.empty ?? 'None'}</Text>
          ) : (
            section.rows.map((row) => (
              <SettingsRow key={row.key} label={row.label} value={row.detail} role="radio" checked={row.selected} onPress={row.choose} />
            ))
          )}
        </Group>
      ))}
      <View style={{ alignItems: 'center', paddingVertical: spacing.lg }}>
        <Button variant="text" title="Close" onPress={onClose} />
      </View>
    </Sheet>
  );
}
