import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';
import { Icon } from './Icon';

export function EmptyState({ icon, title, message }: { icon: string; title: string; message?: string }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  return (
    <View style={s.page}>
      <Icon name={icon} size={sizes.stateIcon} color={c.text3} />
      <Text role="heading" style={s.title}>
        {title}
      </Text>
      {message !== undefined && <Text style={s.message}>{message}</Text>}
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    page: { flex: 1, alignItems: 'center', justifyContent: 'center', backgroundColor: c.bg, padding: spacing.xxl, gap: spacing.md },
    title: { ...font('title3'), color: c.text, textAlign: 'center' },
    message: { ...font('subheadline'), color: c.text2, textAlign: 'center', maxWidth: sizes.stateMessageMaxWidth },
  });
