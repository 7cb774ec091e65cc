// The home tab: the registered rows in order under a header with the user's avatar, which
// opens the account switcher (a long press opens the settings).
import { router, Stack } from 'expo-router';
import { useCallback, useState } from 'react';
import { ScrollView, View } from 'react-native';

import { AccountSwitcher } from '@/accounts/AccountSwitcher';
import { useOffline } from '@/accounts/reachability';
import { useSession } from '@/accounts/store';
import { buildUserImageUrl } from '@/api/media';
import { isTV } from '@/desktop/features';
import { OfflineBanner } from '@/downloads/OfflineBanner';
import { ConnectionFailures, type ConnectionFailureReport } from '@/items/ItemRow';
import { invalidateScope } from '@/query/client';
import { useCacheApi } from '@/query/session';
import { useLayout } from '@/theme/layout';
import { layout, sizes, spacing } from '@/theme/tokens';
import { ErrorState } from '@/ui/ErrorState';
import { Avatar } from '@/ui/kit';
import { PullToRefresh } from '@/ui/PullToRefresh';
import { useRegistry } from '@/ui/registry';
import { PageTitle } from '@/ui/PageTitle';
import { useRootScreenOptions, useStackOptions } from '@/ui/screenOptions';
import { Touchable } from '@/ui/Touchable';

import { closeAccountSwitcher, openAccountSwitcher, useAccountSwitcher } from './accountSwitcher';
import { registerBuiltinHomeSections } from './builtin';
import { homeSections } from './sections';

export const SETTINGS_ROUTE = '/(tabs)/(home)/settings';

function HeaderAvatar() {
  const session = useSession();
  if (!session) return null;
  const server = { baseUrl: session.serverUrl, token: session.token, serverId: session.serverId };
  const image = session.userImageTag ? buildUserImageUrl(server, session.userId, session.userImageTag, sizes.avatarSmall * 2) : null;
  return (
    <Touchable
      kind="icon"
      radius={sizes.avatarSmall / 2}
      onPress={openAccountSwitcher}
      onLongPress={() => router.push(SETTINGS_ROUTE)}
      accessibilityRole="button"
      accessibilityLabel="Accounts and settings"
      accessibilityHint="Switch server or user"
    >
      <Avatar name={session.userName} imageUrl={image} size={sizes.avatarSmall} />
    </Touchable>
  );
}

function SwitcherSheet() {
  const open = useAccountSwitcher((s) => s.open);
  return <AccountSwitcher visible={open} onClose={closeAccountSwitcher} />;
}

/** The rows that cannot reach the server, by row, so that the screen says it once for all of them. */
function useConnectionFailures(): [unknown, ConnectionFailureReport] {
  const [failures, setFailures] = useState<ReadonlyMap<string, unknown>>(new Map());
  const report = useCallback<ConnectionFailureReport>((row, failure) => {
    setFailures((now) => {
      if (failure === null ? !now.has(row) : now.get(row) === failure) return now;
      const next = new Map(now);
      if (failure === null) next.delete(row);
      else next.set(row, failure);
      return next;
    });
  }, []);
  return [failures.size > 0 ? failures.values().next().value : null, report];
}

export function HomeScreen() {
  registerBuiltinHomeSections();
  const sections = useRegistry(homeSections);
  const { scope } = useCacheApi();
  const options = { ...useStackOptions(), ...useRootScreenOptions() };
  const { gutter } = useLayout();
  const [failure, report] = useConnectionFailures();
  // While the server is known to be away the offline banner already says so.
  const offline = useOffline();

  return (
    <>
      <Stack.Screen options={{ ...options, title: 'Home', headerRight: () => <HeaderAvatar /> }} />
      <PullToRefresh onRefresh={() => invalidateScope(scope)} enabled={!isTV}>
        {(refreshControl) => (
          <ScrollView testID="home" refreshControl={refreshControl} contentContainerStyle={{ paddingBottom: layout.miniPlayerHeight + spacing.huge }}>
            <PageTitle title="Home" />
            <OfflineBanner entries />
            {failure !== null && !offline && (
              <View style={{ paddingHorizontal: gutter, marginTop: spacing.section }}>
                <ErrorState error={failure} compact onRetry={() => void invalidateScope(scope)} />
              </View>
            )}
            <ConnectionFailures.Provider value={report}>
              {sections.map(({ id, component: Section }) => (
                <Section key={id} />
              ))}
            </ConnectionFailures.Provider>
          </ScrollView>
        )}
      </PullToRefresh>
      <SwitcherSheet />
    </>
  );
}
