// The servers found on the local network, as the sign-in screen lists them.
import { Fragment } from 'react';
import { ActivityIndicator, StyleSheet, Text, View } from 'react-native';

import { font } from '@/theme/scale';
import { useStyles, useTheme, type Theme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { Touchable } from '@/ui/Touchable';
import { LanAccessHelp } from './LanAccessHelp';
import { LanPrimerCard } from './LanPrimerCard';
import { isSaved, sortForList, type FoundServer } from './servers';
import type { DiscoveryPhase, ServerDiscovery } from './useServerDiscovery';

const EMPTY_TEXT: Partial<Record<DiscoveryPhase, string>> = {
  prompt: 'Answer the system prompt to find servers.',
  searching: 'Searching…',
  paused: 'Tap the search button to find servers on this network.',
};
const NOTHING_FOUND = 'No servers found. Make sure you are on the same network as the server.';

/** The row's second line: the version when known, and the address. */
export const serverDetail = (server: FoundServer) =>
  [server.version !== null ? `Jellyfin ${server.version}` : null, server.address].filter((part) => part !== null).join(' · ');

interface Props {
  discovery: ServerDiscovery;
  savedIds: readonly string[];
  onChoose: (server: FoundServer) => void;
}

export function NearbyServers({ discovery, savedIds, onChoose }: Props) {
  const s = useStyles(makeStyles);
  const { c } = useTheme();
  const { phase, servers, lan } = discovery;
  if (phase === 'off') return null;
  if (phase === 'primer') return <LanPrimerCard onContinue={discovery.allow} onSkip={discovery.skip} />;

  const busy = phase === 'searching' || phase === 'prompt';
  const denied = lan === 'denied' && servers.length === 0;
  const list = sortForList(servers, savedIds);
  return (
    <View style={s.section}>
      <View style={s.header}>
        <Text role="heading" aria-level={2} style={s.title}>
          Servers on this network
        </Text>
        {busy ? (
          <ActivityIndicator size="small" color={c.text2} aria-label="Searching" />
        ) : (
          <Touchable kind="icon" radius={radius.pill} accessibilityRole="button" aria-label="Search again" onPress={discovery.refresh} style={s.iconButton}>
            <Icon name="arrow.clockwise" size={17} color={c.accent} weight="semibold" />
          </Touchable>
        )}
      </View>
      {denied && <LanAccessHelp kind="lan-access" onOpenSettings={discovery.openSettings} />}
      {list.length > 0 && (
        <View style={s.card}>
          {list.map((server, i) => {
            const saved = isSaved(server, savedIds);
            const detail = serverDetail(server);
            return (
              <Fragment key={server.id}>
                {i > 0 && <View style={s.separator} />}
                <Touchable
                  kind="row"
                  accessibilityRole="button"
                  accessibilityLabel={`${server.name}${saved ? ', saved' : ''}. ${detail}`}
                  accessibilityHint="Uses this server"
                  onPress={() => onChoose(server)}
                  style={({ pressed }) => [s.row, pressed && { backgroundColor: c.surface2 }]}
                >
                  <Icon name="server.rack" size={20} color={c.accent} />
                  <View style={s.text}>
                    <View style={s.nameLine}>
                      <Text style={s.name} numberOfLines={1}>
                        {server.name}
                      </Text>
                      {saved && (
                        <View style={s.badge}>
                          <Text style={s.badgeText}>Saved</Text>
                        </View>
                      )}
                    </View>
                    <Text style={s.detail} numberOfLines={1}>
                      {detail}
                    </Text>
                  </View>
                  <Icon name="chevron.right" size={15} color={c.text3} weight="semibold" />
                </Touchable>
              </Fragment>
            );
          })}
        </View>
      )}
      {list.length === 0 && !denied && <Text style={s.empty}>{EMPTY_TEXT[phase] ?? NOTHING_FOUND}</Text>}
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    section: { gap: spacing.sm },
    header: { flexDirection: 'row', alignItems: 'center', justifyContent: 'space-between', minHeight: 32 },
    title: { ...font('footnote'), color: c.text2, textTransform: 'uppercase' },
    iconButton: { width: 32, height: 32, alignItems: 'center', justifyContent: 'center' },
    card: { backgroundColor: c.surface, borderRadius: radius.lg, overflow: 'hidden' },
    separator: { height: sizes.hairline, backgroundColor: c.separator, marginLeft: spacing.lg + 20 + spacing.md },
    row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.lg, paddingVertical: spacing.md },
    text: { flex: 1, minWidth: 0 },
    nameLine: { flexDirection: 'row', alignItems: 'center', gap: spacing.sm },
    name: { ...font('body'), color: c.text, flexShrink: 1 },
    badge: { backgroundColor: c.accentSoft, borderRadius: radius.pill, paddingHorizontal: spacing.sm, paddingVertical: 1 },
    badgeText: { ...font('caption2'), color: c.accent, fontWeight: '600' },
    detail: { ...font('footnote'), color: c.text2 },
    empty: { ...font('footnote'), color: c.text2 },
  });
