import { View, type StyleProp, type ViewStyle } from 'react-native';

import { useLayout } from '@/theme/layout';
import { radius, sizes, spacing } from '@/theme/tokens';

import { SkeletonBlock } from './Skeleton';

const ROW_ART = 56;
const BAR = sizes.skeletonBar;

export function LoadingState({ rows = 6, style }: { rows?: number; style?: StyleProp<ViewStyle> }) {
  // In line with the list rows that come in their place.
  const { gutter } = useLayout();
  return (
    <View role="progressbar" aria-label="Loading" style={[{ paddingHorizontal: gutter, paddingVertical: spacing.lg, gap: spacing.md }, style]}>
      {Array.from({ length: rows }, (_, row) => (
        <View key={row} style={{ flexDirection: 'row', alignItems: 'center', gap: spacing.md }}>
          <SkeletonBlock width={ROW_ART} height={ROW_ART} radius={radius.sm} />
          <View style={{ flex: 1, gap: 6 }}>
            <SkeletonBlock width="60%" height={BAR} radius={BAR / 2} />
            <SkeletonBlock width="40%" height={BAR} radius={BAR / 2} />
          </View>
        </View>
      ))}
    </View>
  );
}
