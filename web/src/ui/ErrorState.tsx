// A failed request, described in the words every screen uses, with a way to try again.
import { StyleSheet, Text, View, type StyleProp, type ViewStyle } from 'react-native';

import { describeError, type ErrorInfo, type ErrorKind } from '@/api/client';
import { isTV } from '@/desktop/features';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';

import { Button } from './Button';
import { makeStateStyles } from './EmptyState';
import { Icon } from './Icon';

/** Connection trouble shows the Wi-Fi warning; anything else the triangle. */
export function errorStateIcon(kind: ErrorKind | 'network'): string {
  return kind === 'network' || kind === 'timeout' || kind === 'offline' ? 'wifi.exclamationmark' : 'exclamationmark.triangle';
}

export interface ErrorStateProps {
  error: unknown;
  /** What to say, when it is not the error's own description. */
  info?: ErrorInfo;
  onRetry?: () => void;
  compact?: boolean;
  style?: StyleProp<ViewStyle>;
}

const COMPACT_ICON = 18;

export function ErrorState({ error, info: given, onRetry, compact = false, style }: ErrorStateProps) {
  const s = useStyles(makeStyles);
  const page = useStyles(makeStateStyles);
  const { c } = useTheme();
  const info = given ?? describeError(error);
  const icon = errorStateIcon(info.kind);

  if (compact) {
    return (
      <View role="alert" style={[s.row, style]}>
        <Icon name={icon} size={COMPACT_ICON} color={c.danger} />
        <Text style={s.rowText} numberOfLines={2}>
          <Text style={s.rowTitle}>{info.title}</Text>
          {'. '}
          {info.message}
        </Text>
        {onRetry && <Button title="Retry" onPress={onRetry} variant="text" />}
      </View>
    );
  }
  return (
    <View role="alert" style={[page.page, style]}>
      <Icon name={icon} size={sizes.stateIcon} color={c.text3} />
      <Text role="heading" style={page.title}>
        {info.title}
      </Text>
      <Text style={page.message}>{info.message}</Text>
      {onRetry && <Button title="Retry" icon="arrow.clockwise" onPress={onRetry} variant="tonal" preferredFocus={isTV} />}
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    row: {
      flexDirection: 'row',
      alignItems: 'center',
      gap: spacing.sm,
      padding: spacing.md,
      borderRadius: radius.md,
      backgroundColor: c.surface,
    },
    rowText: { ...font('footnote'), color: c.text2, flex: 1 },
    rowTitle: { color: c.text, fontWeight: '600' },
  });
