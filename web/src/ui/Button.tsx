import { ActivityIndicator, Platform, StyleSheet, Text, View, type StyleProp, type ViewStyle } from 'react-native';

import { isTV } from '@/desktop/features';
import { font, scaled } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { radius, type Colors } from '@/theme/tokens';
import { Icon } from './Icon';
import { Touchable } from './Touchable';

export type ButtonVariant = 'primary' | 'small' | 'tonal' | 'tonalAccent' | 'smallTonal' | 'text';

export interface ButtonProps {
  title: string;
  onPress?: () => void;
  variant?: ButtonVariant;
  icon?: string;
  loading?: boolean;
  disabled?: boolean;
  style?: StyleProp<ViewStyle>;
  containerStyle?: StyleProp<ViewStyle>;
  accessibilityLabel?: string;
  preferredFocus?: boolean;
}

interface VariantLook {
  height: number;
  padding: number;
  radius: number;
  background: keyof Colors | null;
  pressed: keyof Colors | null;
  label: keyof Colors;
  type: 'headline' | 'subheadline' | 'body';
  small: boolean;
}

const look = (
  height: number, padding: number, r: number, background: keyof Colors | null, pressed: keyof Colors | null,
  label: keyof Colors, type: VariantLook['type'], small = false,
): VariantLook => ({ height, padding, radius: r, background, pressed, label, type, small });

const VARIANTS: Record<ButtonVariant, VariantLook> = {
  primary: look(50, 20, radius.lg, 'accent', 'accentPressed', 'onAccent', 'headline'),
  small: look(32, 16, radius.pill, 'accent', 'accentPressed', 'onAccent', 'subheadline', true),
  tonal: look(50, 20, radius.lg, 'surface2', 'surface3', 'text', 'headline'),
  tonalAccent: look(50, 20, radius.lg, 'surface2', 'surface3', 'accent', 'headline'),
  smallTonal: look(32, 16, radius.pill, 'surface2', 'surface3', 'text', 'subheadline', true),
  text: look(44, 8, radius.lg, null, null, 'accent', 'body'),
};

export function Button({
  title,
  onPress,
  variant = 'primary',
  icon,
  loading = false,
  disabled = false,
  style,
  containerStyle,
  accessibilityLabel,
  preferredFocus,
}: ButtonProps) {
  const { c } = useTheme();
  const v = VARIANTS[variant];
  const labelColor = c[v.label];
  const inactive = disabled || loading;
  const tvFocus = isTV && preferredFocus && Platform.OS !== 'web' ? { hasTVPreferredFocus: true } : {};
  return (
    <Touchable
      {...tvFocus}
      kind={variant === 'text' ? 'plain' : 'button'}
      radius={v.radius}
      disabled={inactive}
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={accessibilityLabel ?? title}
      accessibilityState={{ disabled: inactive, busy: loading }}
      aria-busy={loading}
      containerStyle={containerStyle}
      style={({ pressed }) => [
        styles.base,
        {
          minHeight: scaled(v.height),
          paddingHorizontal: variant === 'text' ? v.padding : scaled(v.padding),
          borderRadius: v.radius,
        },
        v.background !== null && { backgroundColor: c[(pressed ? v.pressed : v.background)!] },
        style,
      ]}
    >
      <View style={styles.row}>
        {loading ? (
          <ActivityIndicator size="small" color={labelColor} />
        ) : (
          <>
            {icon !== undefined && <Icon name={icon} size={scaled(v.small ? 15 : 17)} color={labelColor} weight="semibold" />}
            <Text
              numberOfLines={1}
              style={[font(v.type), v.small && { fontWeight: '600' }, { color: labelColor }]}
            >
              {title}
            </Text>
          </>
        )}
      </View>
    </Touchable>
  );
}

const styles = StyleSheet.create({
  base: { alignItems: 'center', justifyContent: 'center' },
  row: { flexDirection: 'row', alignItems: 'center', justifyContent: 'center', gap: 8 },
});
