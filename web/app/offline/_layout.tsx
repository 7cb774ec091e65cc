import { Stack } from 'expo-router';
import { StyleSheet, View } from 'react-native';

import { MiniPlayerSlot } from '@/player/MiniPlayerSlot';
import { useStackOptions } from '@/navigation/TabStack';
import { screenWithBoundary } from '@/ui/ScreenErrorBoundary';

// Offline there is no tab bar, so the mini player floats at the bottom edge.
export default function OfflineLayout() {
  return (
    <View style={styles.fill}>
      <Stack screenOptions={useStackOptions()} screenLayout={screenWithBoundary} />
      <MiniPlayerSlot aboveTabBar={false} />
    </View>
  );
}

const styles = StyleSheet.create({ fill: { flex: 1 } });
