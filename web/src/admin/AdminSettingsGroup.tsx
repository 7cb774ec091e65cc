// The entries into administration for the servers the signed-in user administers. Only the
// session's own server can be asked, so that is the one server this can list.
import { router } from 'expo-router';

import { useIsAdministrator } from '@/accounts/queries';
import { findServer, type SavedServer } from '@/accounts/model';
import { useAccounts, useSession } from '@/accounts/store';
import { isTV } from '@/desktop/features';
import { useTheme } from '@/theme/theme';
import { radius, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { Group, SettingsRow } from '@/ui/kit';
import { Touchable } from '@/ui/Touchable';

export const adminRoute = (serverId: string) => `/admin/${serverId}`;

/** The saved servers the signed-in user administers. */
export function useAdministeredServers(): SavedServer[] {
  const session = useSession();
  const accounts = useAccounts();
  const admin = useIsAdministrator(session?.serverId ?? null);
  if (!admin || session === null) return [];
  const server = findServer(accounts, session.serverId);
  return server === null ? [] : [server];
}

export function AdminSettingsGroup() {
  const servers = useAdministeredServers();
  if (isTV || servers.length === 0) return null;
  return (
    <Group title="Admin" footer="Sessions, users, libraries, scheduled tasks, logs and the server itself. Only for administrators.">
      {servers.length === 1 ? (
        <SettingsRow icon="checkmark.shield" label="Admin" value={servers[0].name} onPress={() => router.push(adminRoute(servers[0].id))} />
      ) : (
        servers.map((server) => <SettingsRow key={server.id} icon="checkmark.shield" label={server.name} onPress={() => router.push(adminRoute(server.id))} />)
      )}
    </Group>
  );
}

/** A shield that opens administration of `serverId`; nothing for a server the user does not administer. */
export function AdminShieldButton({ serverId, onPress }: { serverId: string; onPress?: () => void }) {
  const { c } = useTheme();
  const admin = useIsAdministrator(serverId);
  if (!admin) return null;
  return (
    <Touchable
      kind="icon"
      radius={radius.pill}
      hitSlop={spacing.sm}
      accessibilityRole="button"
      accessibilityLabel="Administration"
      onPress={onPress ?? (() => router.push(adminRoute(serverId)))}
    >
      <Icon name="checkmark.shield" size={17} color={c.accent} />
    </Touchable>
  );
}
