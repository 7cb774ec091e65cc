// A round icon button of the player screens, on glass over the picture.
import { Text, View } from 'react-native';

import { Icon, Touchable } from '@/ui';

export interface RoundButtonProps {
  icon: string;
  label: string;
  size?: number;
  glyphSize?: number;
  onPress(): void;
  glass?: boolean;
  /** A number drawn in the icon's middle (the skip buttons' seconds). */
  badge?: string;
  testID?: string;
}

export function RoundButton({ icon, label, size = 44, glyphSize, onPress, glass = true, badge, testID }: RoundButtonProps) {
  const glyph = glyphSize ?? Math.round(size * 0.48);
  return (
    <Touchable
      kind="icon"
      radius={size / 2}
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={label}
      testID={testID}
      style={{
        width: size,
        height: size,
        borderRadius: size / 2,
        alignItems: 'center',
        justifyContent: 'center',
        backgroundColor: glass ? 'rgba(28,28,33,0.55)' : 'transparent',
      }}
    >
      <Icon name={icon} size={glyph} color="#FFFFFF" weight="semibold" />
      {badge !== undefined && (
        <View pointerEvents="none" style={{ position: 'absolute', inset: 0, alignItems: 'center', justifyContent: 'center' }}>
          <Text style={{ color: '#FFFFFF', fontSize: Math.round(glyph * 0.34), fontWeight: '700', marginTop: 2 }}>{badge}</Text>
        </View>
      )}
    </Touchable>
  );
}
