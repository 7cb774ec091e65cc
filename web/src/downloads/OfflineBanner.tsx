// The row that says the server cannot be reached, on the downloads screen and the screens that
// show cached answers. Closing it hides it until the server is lost the next time.
import { router } from 'expo-router';
import { useState } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import { useOfflineEntries } from '@/offline/noAccount';
import { useOnlineStore } from '@/accounts/reachability';
import { togetherScreens } from '@/playback/together';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { Touchable } from '@/ui/Touchable';

export const OFFLINE_TEXT = 'Offline. Showing downloaded and cached items.';

export function OfflineBanner({ flush = false, entries = false }: { flush?: boolean; entries?: boolean }) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const offline = useOnlineStore((state) => state.reachable === false);
  const spell = useOnlineStore((state) => state.offlineCount);
  const [hiddenIn, setHiddenIn] = useState<number | null>(null);
  const offered = useOfflineEntries();
  // In line with the screen's titles and rows.
  const { gutter } = useLayout();
  const together = togetherScreens();
  // The sheet's host for joining stays whether or not the banner shows.
  const host = entries && (offered.joinNearby || together.useCanJoin()) ? <together.SheetHost where="join" /> : null;
  if (!offline || hiddenIn === spell) return host;
  return (
    <View style={[s.banner, !flush && [s.inset, { marginHorizontal: gutter }]]}>
      <View style={s.row}>
        <Icon name="wifi.exclamationmark" size={18} color={c.warning} />
        <Text role="alert" style={s.text}>
          {OFFLINE_TEXT}
        </Text>
        <Touchable kind="icon" radius={radius.pill} accessibilityRole="button" aria-label="Hide this message" onPress={() => setHiddenIn(spell)} style={s.close}>
          <Icon name="xmark" size={16} color={c.text2} />
        </Touchable>
      </View>
      {entries && offered.downloads && (
        <Touchable kind="row" accessibilityRole="link" onPress={() => router.navigate('/downloads')} style={s.link}>
          <Text style={s.linkText}>{`Downloads · ${offered.count}`}</Text>
        </Touchable>
      )}
      {entries && offered.joinNearby && (
        <Touchable kind="row" accessibilityRole="link" onPress={() => together.open('join')} style={s.link}>
          <Text style={s.linkText}>Join a nearby session</Text>
        </Touchable>
      )}
      {host}
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    banner: { backgroundColor: c.surface2, paddingVertical: spacing.sm, paddingHorizontal: spacing.lg, gap: spacing.xs },
    inset: { borderRadius: radius.md },
    row: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm },
    text: { ...font('footnote'), color: c.text, flex: 1 },
    close: { padding: spacing.xs },
    link: { paddingVertical: spacing.xs, paddingLeft: 26 },
    linkText: { ...font('footnote'), color: c.accent },
  });
