import { StyleSheet, View } from 'react-native';
import { useSafeAreaInsets } from 'react-native-safe-area-context';

import { useLayout } from '@/theme/layout';
import { spacing } from '@/theme/tokens';

import { MiniPlayer, useMiniPlayerVisible } from './MiniPlayer';

/** Height the floating tab bar takes, which the mini player floats above. */
const TAB_BAR_CLEARANCE = 68;

export function MiniPlayerSlot({ aboveTabBar = true }: { aboveTabBar?: boolean }) {
  const visible = useMiniPlayerVisible();
  const insets = useSafeAreaInsets();
  const { gutter } = useLayout();
  if (!visible) return null;
  return (
    <View
      pointerEvents="box-none"
      style={[
        styles.slot,
        { bottom: (aboveTabBar ? TAB_BAR_CLEARANCE : 0) + spacing.sm + insets.bottom, left: gutter, right: gutter },
      ]}
    >
      <MiniPlayer />
    </View>
  );
}

const styles = StyleSheet.create({ slot: { position: 'absolute' } });
