// A pill-shaped choice: an optional icon and a one-line label; a selected chip swaps its text and
// background colours.
import { StyleSheet, Text } from 'react-native';

import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { Icon } from './Icon';
import { Touchable } from './Touchable';

export interface ChipProps {
  label: string;
  icon?: string;
  selected?: boolean;
  onPress?: () => void;
  /** Read out instead of the label. */
  accessibilityLabel?: string;
  /** "radio" inside a radio group; a plain toggle otherwise. */
  role?: 'radio' | 'button';
  disabled?: boolean;
}

export function Chip({ label, icon, selected = false, onPress, accessibilityLabel, role = 'button', disabled }: ChipProps) {
  const { c } = useTheme();
  const fg = selected ? c.bg : c.text;
  return (
    <Touchable
      kind="button"
      radius={radius.pill}
      onPress={onPress}
      disabled={disabled}
      accessibilityRole={role}
      accessibilityLabel={accessibilityLabel ?? label}
      accessibilityState={role === 'radio' ? { checked: selected, disabled } : { selected, disabled }}
      aria-checked={role === 'radio' ? selected : undefined}
      aria-selected={role === 'radio' ? undefined : selected}
      style={[styles.chip, { backgroundColor: selected ? c.text : c.surface2 }]}
    >
      {icon !== undefined && <Icon name={icon} size={15} color={fg} weight="semibold" />}
      <Text numberOfLines={1} style={[font('subheadline'), styles.label, { color: fg }]}>
        {label}
      </Text>
    </Touchable>
  );
}

const styles = StyleSheet.create({
  chip: {
    minHeight: sizes.chipHeight,
    paddingHorizontal: spacing.md,
    borderRadius: radius.pill,
    flexDirection: 'row',
    alignItems: 'center',
    gap: spacing.xs,
    alignSelf: 'flex-start',
  },
  label: { fontWeight: '600' },
});
