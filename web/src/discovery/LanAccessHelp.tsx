// The warning card shown when an address on the home network cannot be reached and the cause
// is likely the system's local-network access or a VPN.
import { StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Icon } from '@/ui/Icon';
import type { LanHelpKind } from './lanHelp';

const TEXTS: Record<LanHelpKind, { title: string; body: string; settings: boolean }> = {
  'lan-access': {
    title: 'Local network access is off',
    body: 'Quillmar cannot reach servers on this network. Turn on Local Network for Quillmar in Settings. An internet address still works.',
    settings: true,
  },
  'lan-access-vpn': {
    title: 'Local network access is off',
    body: 'Quillmar cannot reach this server. Turn on Local Network for Quillmar in Settings. If you use a VPN such as WireGuard, check that it is connected.',
    settings: true,
  },
  vpn: {
    title: 'Cannot reach the server',
    body: 'If you use a VPN such as WireGuard, check that it is connected. Or make sure you are on the same network as the server.',
    settings: false,
  },
  tailscale: {
    title: 'Cannot reach the server over Tailscale',
    body: 'This address is on a Tailscale network. Check that Tailscale is connected on this device, then try again.',
    settings: false,
  },
};

export function LanAccessHelp({ kind = 'lan-access', onOpenSettings }: { kind?: LanHelpKind; onOpenSettings?: () => void }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const text = TEXTS[kind];
  return (
    <View style={s.card} role="alert">
      <View style={s.head}>
        <Icon name="wifi.exclamationmark" size={20} color={c.warning} />
        <Text style={s.title}>{text.title}</Text>
      </View>
      <Text style={s.body}>{text.body}</Text>
      {text.settings && onOpenSettings && <Button variant="smallTonal" title="Open Settings" onPress={onOpenSettings} style={s.button} />}
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    card: { backgroundColor: c.surface, borderRadius: radius.lg, borderWidth: 1, borderColor: c.warning, padding: spacing.lg, gap: spacing.sm },
    head: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm },
    title: { ...font('headline'), color: c.text, flexShrink: 1 },
    body: { ...font('subheadline'), color: c.text2 },
    button: { alignSelf: 'flex-start', marginTop: spacing.xs },
  });
