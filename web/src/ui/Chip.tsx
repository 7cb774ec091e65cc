// A pill-shaped choice: an optional icon and a one-line label; a selected chip swaps its text
// and background colours.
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
  accessibilityLabel?: string;
  /** A radio in a radio group, a tab in a tab list; a plain button otherwise. */
  role?: 'button' | 'radio' | 'tab';
}

export function Chip({ label, icon, selected = false, onPress, accessibilityLabel, role = 'button' }: ChipProps) {
  const { c } = useTheme();
  const fg = selected ? c.bg : c.text;
  return (
    <Touchable
      kind="button"
      radius={radius.pill}
      onPress={onPress}
      accessibilityRole={role}
      accessibilityLabel={accessibilityLabel ?? label}
      // Inside a radio group a chip is read out as checked, elsewhere as selected.
      accessibilityState={role === 'radio' ? { checked: selected } : { selected }}
      aria-checked={role === 'radio' ? selected : undefined}
      aria-selected={role === 'radio' ? undefined : selected}
      style={[styles.chip, { backgroundColor: selected ? c.text : c.surface2 }]}
    >
      {icon !== undefined && <Icon name={icon} size={15} color={fg} weight="semibold" />}
      <Text numberOfLines={1} style={[font('subheadline'), { color: fg, fontWeight: '600' }]}>
        {label}
      </Text>
    </Touchable>
  );
}

const styles = StyleSheet.create({
  chip: {
    height: sizes.chipHeight,
    borderRadius: radius.pill,
    paddingHorizontal: spacing.md,
    flexDirection: 'row',
    alignItems: 'center',
    gap: spacing.xs,
  },
});
