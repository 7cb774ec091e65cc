import { View, type StyleProp, type ViewStyle } from 'react-native';

import { radius, sizes, spacing } from '@/theme/tokens';

import { SkeletonBlock } from './Skeleton';

const ROW_ART = 56;
const BAR = sizes.skeletonBar;

export function LoadingState({ rows = 6, style }: { rows?: number; style?: StyleProp<ViewStyle> }) {
  return (
    <View role="progressbar" aria-label="Loading" style={[{ padding: spacing.lg, gap: spacing.md }, style]}>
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
