// The one-line connection summary of a saved server, with a way to check it again.
import { ActivityIndicator, StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { Touchable } from '@/ui/Touchable';
import { connectionLine, useConnection, type ConnectionTone } from './connection';
import { checkAgain } from './reachability';

const DOT = 10;

export interface ConnectionStatusProps {
  serverId: string;
  /** Drawn as a card of a grouped list rather than a bare row. */
  inset?: boolean;
}

export function ConnectionStatus({ serverId, inset = false }: ConnectionStatusProps) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const state = useConnection(serverId);
  const line = connectionLine(state);
  const tone: Record<ConnectionTone, string> = { ok: c.success, warning: c.warning, muted: c.text3 };
  return (
    <View style={[s.row, inset && s.inset]}>
      <View style={[s.dot, { backgroundColor: tone[line.tone] }]} />
      <View
        style={s.texts}
        accessible
        accessibilityRole="text"
        accessibilityLabel={line.detail === null ? line.text : `${line.text}. ${line.detail}`}
      >
        <Text numberOfLines={2} style={s.text}>
          {line.text}
        </Text>
        {line.detail !== null && <Text style={s.detail}>{line.detail}</Text>}
      </View>
      {state.checking ? (
        <ActivityIndicator size="small" color={c.text3} accessibilityLabel="Checking" aria-label="Checking" />
      ) : (
        <Touchable
          accessibilityRole="link"
          accessibilityLabel="Check again"
          radius={radius.sm}
          hitSlop={spacing.sm}
          onPress={() => void checkAgain(serverId)}
        >
          <Text style={s.link}>Check again</Text>
        </Touchable>
      )}
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, minHeight: sizes.settingsRow, paddingVertical: spacing.sm },
    inset: {
      backgroundColor: c.surface,
      borderRadius: radius.lg,
      paddingHorizontal: spacing.lg,
      width: '100%',
      maxWidth: sizes.settingsMaxWidth,
      alignSelf: 'center',
    },
    dot: { width: DOT, height: DOT, borderRadius: DOT / 2 },
    texts: { flex: 1, gap: spacing.xxs },
    text: { ...font('body'), color: c.text },
    detail: { ...font('footnote'), color: c.text2 },
    link: { ...font('subheadline'), color: c.accent, paddingVertical: spacing.xs },
  });
