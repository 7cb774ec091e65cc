// The home tab: the registered rows in order under a header with the user's avatar, which
// opens the account switcher (a long press opens the settings).
import { useQueryClient } from '@tanstack/react-query';
import { router, Stack } from 'expo-router';
import { ScrollView } from 'react-native';

import { AccountSwitcher } from '@/accounts/AccountSwitcher';
import { useSession } from '@/accounts/store';
import { buildUserImageUrl } from '@/api/media';
import { isTV } from '@/desktop/features';
import { OfflineBanner } from '@/downloads/OfflineBanner';
import { queryKeys } from '@/query/keys';
import { useCacheApi } from '@/query/session';
import { layout, sizes, spacing } from '@/theme/tokens';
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

export function HomeScreen() {
  registerBuiltinHomeSections();
  const sections = useRegistry(homeSections);
  const client = useQueryClient();
  const { scope } = useCacheApi();
  const options = { ...useStackOptions(), ...useRootScreenOptions() };

  return (
    <>
      <Stack.Screen options={{ ...options, title: 'Home', headerRight: () => <HeaderAvatar /> }} />
      <PullToRefresh onRefresh={() => client.invalidateQueries({ queryKey: queryKeys.all(scope) })} enabled={!isTV}>
        {(refreshControl) => (
          <ScrollView testID="home" refreshControl={refreshControl} contentContainerStyle={{ paddingBottom: layout.miniPlayerHeight + spacing.huge }}>
            <PageTitle title="Home" />
            <OfflineBanner entries />
            {sections.map(({ id, component: Section }) => (
              <Section key={id} />
            ))}
          </ScrollView>
        )}
      </PullToRefresh>
      <SwitcherSheet />
    </>
  );
}
