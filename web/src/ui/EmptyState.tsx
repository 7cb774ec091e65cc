import { StyleSheet, Text, View, type StyleProp, type ViewStyle } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';

import { Button } from './Button';
import { Icon } from './Icon';

export interface EmptyStateProps {
  icon: string;
  title: string;
  message?: string;
  action?: { title: string; onPress: () => void };
  style?: StyleProp<ViewStyle>;
}

const MIN_HEIGHT = 260;

export function EmptyState({ icon, title, message, action, style }: EmptyStateProps) {
  const s = useStyles(makeStateStyles);
  const { c } = useTheme();
  return (
    <View style={[s.page, style]}>
      <Icon name={icon} size={sizes.stateIcon} color={c.text3} />
      <Text role="heading" style={s.title}>
        {title}
      </Text>
      {message !== undefined && <Text style={s.message}>{message}</Text>}
      {action !== undefined && <Button title={action.title} onPress={action.onPress} variant="tonal" />}
    </View>
  );
}

/** The centred page of every state view. */
export const makeStateStyles = ({ c }: Theme) =>
  StyleSheet.create({
    page: { flex: 1, minHeight: MIN_HEIGHT, alignItems: 'center', justifyContent: 'center', padding: spacing.xxl, gap: spacing.md },
    title: { ...font('headline'), color: c.text, textAlign: 'center' },
    message: { ...font('subheadline'), color: c.text2, textAlign: 'center', maxWidth: sizes.stateMessageMaxWidth },
  });
