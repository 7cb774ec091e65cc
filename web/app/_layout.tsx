import { useEffect, useMemo, useRef } from 'react';
import { router, Stack } from 'expo-router';
import { StyleSheet, View } from 'react-native';
import { GestureHandlerRootView } from 'react-native-gesture-handler';

import { installDesktop, setMenuNavigator, type MenuNavigator } from '@/desktop';
import {
  apiForSession,
  onUnauthorized,
  setAccountFlowPorts,
  useSession,
  type AccountFlowPorts,
  type Session,
} from '@/accounts';
import { setUnauthorizedHandler } from '@/api/unauthorized';
import { audioSession, installAudioSession } from '@/audio/session';
import { downloads, removeServerDownloads } from '@/downloads';
import { useDownloadsStore } from '@/media/records';
import { ExtensionsHost } from '@/extensions/ExtensionsHost';
import { installInviteExtensions, listInviteExtensions } from '@/extensions/runtime';
import { linkInvitesWithExtensions, useInviteLinks } from '@/invites/links';
import { downloadsSupported, installOfflineSources, startOfflineServices } from '@/composition/offlineServices';
import { useNoAccountStore } from '@/offline/noAccount';
import { activePlayback } from '@/player/player';
import { playerState } from '@/playback/playerStore';
import { AddToPlaylistHost } from '@/playlists/AddToPlaylistHost';
import { QueryCacheProvider } from '@/query';
import { nearbyService } from '@/together/nearby';
import { AppThemeProvider, useTheme } from '@/theme';
import { ToastHost } from '@/ui';
import { startUpdateChecks } from '@/updates/checks';
import { UpdateCardHost } from '@/updates/UpdateCardHost';

const menuNavigator: MenuNavigator = {
  navigate: (path) => router.navigate(path),
  canGoBack: () => router.canGoBack(),
  back: () => router.back(),
};

// Signing out or removing a server ends whatever plays with the account's token.
const accountFlowPorts: Partial<AccountFlowPorts> = {
  navigate: (path, params) => router.navigate(params ? { pathname: path, params } : path),
  isPlaying: () => playerState().now !== null,
  stopPlayback: () => activePlayback.stop(),
  downloadCount: (serverId) => Object.values(useDownloadsStore.getState().records).filter((r) => r.serverId === serverId).length,
  deleteDownloads: async (serverId) => removeServerDownloads(serverId),
};

const ignore = () => {};

// Before the first render, so the page is laid out for the desktop window from its first frame
// and the shell's events find the page object.
installDesktop();

linkInvitesWithExtensions({ listOffered: listInviteExtensions, installAccepted: installInviteExtensions });

const BLACK = '#000000';

/** Everything inside the query cache; it is rebuilt, and runs its start-up again, per scope. */
function ScopedShell({ session }: { session: Session | null }) {
  const { c } = useTheme();
  const signedIn = session !== null;
  const sheetOpen = useNoAccountStore((s) => s.open);
  useInviteLinks();

  useEffect(() => {
    installAudioSession();
    if (downloadsSupported()) downloads.init().catch(ignore);
    startUpdateChecks();
    nearbyService.loadSaved().catch(ignore);
  }, []);

  const wasSignedIn = useRef(false);
  useEffect(() => {
    if (signedIn && !wasSignedIn.current) {
      useNoAccountStore.getState().setNoAccountOpen(false);
      startOfflineServices();
      audioSession.restore().catch(ignore);
    }
    wasSignedIn.current = signedIn;
  }, [signedIn]);

  return (
    <View style={styles.fill}>
      <Stack screenOptions={{ headerShown: false, contentStyle: { backgroundColor: c.bg } }}>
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

  // Menu commands can only move the router once its navigation exists.
  useEffect(() => setMenuNavigator(menuNavigator), []);
  // Likewise the account screens' flows, which move to sign-in or home when they finish.
  useEffect(() => setAccountFlowPorts(accountFlowPorts), []);
  // Outside the query cache, so a change of account does not install it twice.
  useEffect(() => {
    setUnauthorizedHandler(onUnauthorized);
    return () => setUnauthorizedHandler(null);
  }, []);

  useEffect(() => installOfflineSources(), []);
  const cacheApi = useMemo(() => (session ? apiForSession(session) : null), [session]);

  return (
    <GestureHandlerRootView style={styles.fill}>
      <QueryCacheProvider api={cacheApi}>
        <AppThemeProvider>
          <ScopedShell session={session} />
        </AppThemeProvider>
      </QueryCacheProvider>
    </GestureHandlerRootView>
  );
}

const styles = StyleSheet.create({ fill: { flex: 1 } });
