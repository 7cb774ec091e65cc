// The sheet of every saved user of every server, opened from the Home screen's avatar.
import { Fragment } from 'react';
import { ScrollView, StyleSheet, View } from 'react-native';
import { router } from 'expo-router';

import { useStyles, type Theme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { Avatar, Group, Sheet, SettingsRow } from '@/ui/kit';
import { ConnectionStatus } from './ConnectionStatus';
import { openAddServer, openAddUser, switchAccount } from './flows';
import { userImageUrl, SETTINGS_ROUTE } from './ServerScreen';
import { useAccounts, useSession } from './store';

/** Lets the sheet close before the next screen or account takes over. */
export const SWITCHER_ACTION_DELAY_MS = 180;
const MAX_CONTENT_HEIGHT = 560;
const AVATAR = 30;

export function AccountSwitcher({ visible, onClose }: { visible: boolean; onClose(): void }) {
  const s = useStyles(makeStyles);
  const accounts = useAccounts();
  const session = useSession();
  const then = (action: () => void) => () => {
    onClose();
    setTimeout(action, SWITCHER_ACTION_DELAY_MS);
  };
  return (
    <Sheet visible={visible} title="Accounts" onClose={onClose}>
      <ScrollView style={{ maxHeight: MAX_CONTENT_HEIGHT }}>
        {session !== null && (
          <View style={s.status}>
            <ConnectionStatus serverId={session.serverId} inset />
          </View>
        )}
        {accounts.servers.map((server) => (
          <Fragment key={server.id}>
            <Group title={server.name.toUpperCase()}>
              {server.users.map((user) => {
                const active = session !== null && session.serverId === server.id && session.userId === user.userId;
                return (
                  <SettingsRow
                    key={user.userId}
                    label={user.userName}
                    leading={<Avatar name={user.userName} imageUrl={userImageUrl(server, user, AVATAR * 2)} size={AVATAR} />}
                    role="radio"
                    checked={active}
                    accessibilityLabel={`${user.userName} on ${server.name}`}
                    onPress={then(() => void switchAccount({ serverId: server.id, userId: user.userId }))}
                  />
                );
              })}
              <SettingsRow
                icon="person.badge.plus"
                label="Add user"
                accessibilityLabel={`Add user on ${server.name}`}
                chevron={false}
                onPress={then(() => openAddUser(server.id))}
              />
            </Group>
          </Fragment>
        ))}
        <Group>
          <SettingsRow icon="plus" label="Add server" chevron={false} onPress={then(openAddServer)} />
          <SettingsRow icon="gearshape" label="Settings" onPress={then(() => router.navigate(SETTINGS_ROUTE))} />
        </Group>
      </ScrollView>
    </Sheet>
  );
}

const makeStyles = (_theme: Theme) =>
  StyleSheet.create({
    status: { marginTop: spacing.sm },
  });
