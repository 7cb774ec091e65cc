import { Text } from 'react-native';

import { Touchable } from '@/ui';

export function SkipPill({ label, onPress }: { label: string; onPress(): void }) {
  return (
    <Touchable
      kind="button"
      radius={999}
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={label}
      style={{ backgroundColor: 'rgba(255,255,255,0.9)', borderRadius: 999, paddingHorizontal: 20, paddingVertical: 12 }}
    >
      <Text style={{ color: '#111114', fontSize: 16, fontWeight: '600' }}>{label}</Text>
    </Touchable>
  );
}
