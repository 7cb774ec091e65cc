// The stack inside one tab. Its anchor screen stays at the bottom, so a deep link into the tab
// (say /settings) still has the tab's own screen to go back to.
import { Stack } from 'expo-router';

import { SidebarInsetProvider, useSidebarInset } from '@/theme/layout';
import { useTheme } from '@/theme/theme';
import { screenWithBoundary } from '@/ui/ScreenErrorBoundary';

export function useStackOptions() {
  const { c } = useTheme();
  const inset = useSidebarInset();
  return {
    headerShown: false,
    contentStyle: { backgroundColor: c.bg, ...(inset > 0 ? { paddingLeft: inset } : null) },
  };
}

function InnerStack() {
  return <Stack screenOptions={useStackOptions()} screenLayout={screenWithBoundary} />;
}

export function TabStack() {
  return (
    <SidebarInsetProvider>
      <InnerStack />
    </SidebarInsetProvider>
  );
}
