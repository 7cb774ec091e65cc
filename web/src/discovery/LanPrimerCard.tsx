// Shown before the first search where the system asks whether the program may reach the local
// network: it says why, so that the system's question that follows makes sense.
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Icon } from '@/ui/Icon';

export function LanPrimerCard({ onContinue, onSkip }: { onContinue: () => void; onSkip: () => void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  return (
    <View style={s.card}>
      <View style={s.head}>
        <Icon name="wifi" size={20} color={c.accent} />
        <Text style={s.title}>Find servers on your network</Text>
      </View>
      <Text style={s.body}>Quillmar needs local network access to reach a server at home.</Text>
      <View style={s.buttons}>
        <Button variant="smallTonal" title="Not now" accessibilityLabel="Not now. I use an internet address." onPress={onSkip} />
        <Button variant="small" title="Continue" onPress={onContinue} />
      </View>
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    card: { backgroundColor: c.surface, borderRadius: radius.lg, padding: spacing.lg, gap: spacing.sm },
    head: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm },
    title: { ...font('headline'), color: c.text, flexShrink: 1 },
    body: { ...font('subheadline'), color: c.text2 },
    buttons: { flexDirection: 'row', justifyContent: 'flex-end', gap: spacing.sm, marginTop: spacing.xs },
  });
