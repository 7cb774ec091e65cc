// The stacks of the sign-in screens: a see-through header with only a back arrow.
import { router, Stack } from 'expo-router';

import { useTheme } from '@/theme/theme';
import { Button } from '@/ui/Button';
import { screenWithBoundary } from '@/ui/ScreenErrorBoundary';

import { HOME_ROUTE } from './routes';

function useAuthOptions() {
  const { c } = useTheme();
  return {
    headerTransparent: true,
    headerShadowVisible: false,
    title: '',
    headerTitle: () => null,
    headerTintColor: c.accent,
    headerBackButtonDisplayMode: 'minimal' as const,
    contentStyle: { backgroundColor: c.bg },
  };
}

export function SignInStack() {
  return <Stack screenOptions={useAuthOptions()} screenLayout={screenWithBoundary} />;
}

export function AddAccountStack() {
  const options = useAuthOptions();
  return (
    <Stack
      screenLayout={screenWithBoundary}
      screenOptions={{
        ...options,
        headerRight: () => <Button variant="text" title="Cancel" onPress={() => router.navigate(HOME_ROUTE)} />,
      }}
    />
  );
}
