// The together pieces other screens place: the pill of a running session, the item's together
// entry and the sheet host, handed to those screens through the together-screens slot.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { lazy, Suspense } from 'react';
import { StyleSheet, Text } from 'react-native';

import { useSession } from '@/accounts/store';
import { features } from '@/desktop/features';
import { playerState } from '@/playback/playerStore';
import type { TogetherEntry, TogetherPlace, TogetherScreens } from '@/playback/together';
import { openFullPlayer } from '@/player/player';
import { syncPlaySupported } from '@/syncplay';
import { font, radius, spacing } from '@/theme';
import { Icon } from '@/ui';
import { Glass } from '@/ui/Glass';
import { Touchable } from '@/ui/Touchable';

import { nearby } from '@/together/nearby';
import { entryKind, pillText, togetherLabel } from '@/together/sheetRules';
import { openTogetherSheet, togetherState, useTogetherStore } from '@/together/state';
import { nearbyOn, useTogetherView } from './view';

const PILL_SHEET_MS = 350;

/** Whether together features are offered: the feature is on and nearby or (signed in) SyncPlay works. */
function useOffered(): boolean {
  const session = useSession();
  return features.watchTogether && (nearbyOn() || (syncPlaySupported() && session !== null));
}

export function useTogetherEntry(item: BaseItemDto | null | undefined): TogetherEntry | null {
  const offered = useOffered();
  const kind = entryKind(item);
  if (!offered || kind === null || !item) return null;
  return { open: () => openTogetherSheet('item', item), label: kind === 'video' ? 'Watch together' : 'Listen together' };
}

export function TogetherPill({ where }: { where: 'player' | 'music' }) {
  const view = useTogetherView();
  const label = togetherLabel(view);
  if (label === null) return null;
  const press = () => {
    if (playerState().presentation !== 'full') openFullPlayer();
    setTimeout(() => openTogetherSheet(where), PILL_SHEET_MS);
  };
  return (
    <Touchable onPress={press} accessibilityRole="button" accessibilityLabel={`${label}. Open the session.`} style={styles.wrap} testID="together-pill">
      <Glass style={styles.pill}>
        <Icon name="person.2.fill" size={15} color="#FFFFFF" />
        <Text style={styles.text}>{pillText(label)}</Text>
      </Glass>
    </Touchable>
  );
}

// The sheet loads when it first opens: the opening is in the store, so the sheet shows it (and
// starts looking for sessions) as soon as it is here.
const LoadedSheetHost = lazy(() => import('./TogetherSheet').then((m) => ({ default: m.TogetherSheetHost })));

function TogetherSheetHost({ where }: { where: TogetherPlace }) {
  const open = useTogetherStore((s) => s.sheet.open && s.sheet.where === where);
  if (!open) return null;
  return (
    <Suspense fallback={null}>
      <LoadedSheetHost where={where} />
    </Suspense>
  );
}

export const togetherScreensImpl: TogetherScreens = {
  SheetHost: TogetherSheetHost,
  Pill: TogetherPill,
  useEntry: useTogetherEntry,
  useSheetOpen: (where: TogetherPlace) => useTogetherStore((s) => s.sheet.open && s.sheet.where === where),
  useCanJoin: () => features.watchTogether && nearbyOn(),
  open: (where: TogetherPlace, item?: BaseItemDto | null) => openTogetherSheet(where, item ?? null),
  async leaveAsGuest() {
    const s = togetherState();
    if (s.mode === 'nearby' && s.role === 'guest') await nearby().stopAll();
  },
};

const styles = StyleSheet.create({
  wrap: { alignSelf: 'center', marginTop: spacing.sm },
  pill: { flexDirection: 'row', alignItems: 'center', gap: spacing.xs, paddingHorizontal: spacing.md, paddingVertical: spacing.xs, borderRadius: radius.pill },
  text: { ...font('footnote'), color: '#FFFFFF', fontWeight: '600' },
});
