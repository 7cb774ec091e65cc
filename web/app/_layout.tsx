import { useEffect, useMemo, useRef } from 'react';
import { Stack } from 'expo-router';
import { StyleSheet, View } from 'react-native';

import { apiForSession, useSession, type Session } from '@/accounts';
import { composeApp } from '@/composition';
import { installDesktop } from '@/desktop';
import { ExtensionsHost } from '@/extensions/ExtensionsHost';
import { useInviteLinks } from '@/invites/links';
import { useNoAccountStore } from '@/offline/noAccount';
import { AddToPlaylistHost } from '@/playlists/AddToPlaylistHost';
import { QueryCacheProvider } from '@/query';
import { AppThemeProvider, useTheme } from '@/theme';
import { ToastHost } from '@/ui';
import { screenWithBoundary } from '@/ui/ScreenErrorBoundary';
import { UpdateCardHost } from '@/updates/UpdateCardHost';

// Before the first render, so the page is laid out for the desktop window from its first frame
// and the shell's events find the page object.
installDesktop();

// Likewise the services, so that the first screens already find the downloaded copies, the
// request hooks and the player.
const app = composeApp();

const BLACK = '#000000';

/** Everything inside the query cache; it is rebuilt, and runs its start-up again, per scope. */
function ScopedShell({ session }: { session: Session | null }) {
  const { c } = useTheme();
  const signedIn = session !== null;
  const sheetOpen = useNoAccountStore((s) => s.open);
  useInviteLinks();

  useEffect(() => app.start(), []);

  const wasSignedIn = useRef(false);
  useEffect(() => {
    if (signedIn && !wasSignedIn.current) {
      useNoAccountStore.getState().setNoAccountOpen(false);
      app.sessionBegan();
    }
    wasSignedIn.current = signedIn;
  }, [signedIn]);

  return (
    <View style={styles.fill}>
      <Stack screenOptions={{ headerShown: false, contentStyle: { backgroundColor: c.bg } }} screenLayout={screenWithBoundary}>
        <Stack.Protected guard={signedIn}>
          <Stack.Screen name="(tabs)" />
          <Stack.Screen name="add-account" options={{ presentation: 'modal' }} />
          <Stack.Screen name="extension-install" options={{ presentation: 'modal' }} />
          <Stack.Screen name="extension-panel" options={{ presentation: 'modal' }} />
          <Stack.Screen name="share" />
        </Stack.Protected>
        <Stack.Protected guard={!signedIn}>
          <Stack.Screen name="sign-in" />
        </Stack.Protected>
        <Stack.Protected guard={signedIn || sheetOpen}>
          <Stack.Screen
            name="player"
            options={{
              presentation: 'transparentModal',
              animation: 'fade',
              animationDuration: 240,
              contentStyle: { backgroundColor: BLACK },
              gestureEnabled: false,
            }}
          />
          <Stack.Screen
            name="now-playing"
            options={{
              presentation: 'transparentModal',
              animation: 'slide_from_bottom',
              animationDuration: 300,
              contentStyle: { backgroundColor: BLACK },
              gestureEnabled: false,
            }}
          />
          <Stack.Screen name="offline" />
        </Stack.Protected>
      </Stack>
      {signedIn && <AddToPlaylistHost />}
      {signedIn && <ExtensionsHost />}
      <UpdateCardHost />
      <ToastHost />
    </View>
  );
}

export default function RootLayout() {
  const session = useSession();
  const cacheApi = useMemo(() => (session ? apiForSession(session) : null), [session]);

  return (
    // No gesture root: on the web the gesture library needs none (its root is a plain view there),
    // and naming it would load the whole library before the first screen, which uses no gesture.
    <View style={styles.fill}>
      <QueryCacheProvider api={cacheApi}>
        <AppThemeProvider>
          <ScopedShell session={session} />
        </AppThemeProvider>
      </QueryCacheProvider>
    </View>
  );
}

const styles = StyleSheet.create({ fill: { flex: 1 } });
