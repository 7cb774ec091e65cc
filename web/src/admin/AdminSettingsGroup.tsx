// The entries into administration: the settings group of the servers that one of their saved
// accounts administers, and the shield beside a server's name.
import { findServer, type SavedServer } from '@/accounts/model';
import { useAccounts } from '@/accounts/store';
import { isTV } from '@/desktop/features';
import { useTheme } from '@/theme/theme';
import { radius, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { Group, SettingsRow } from '@/ui/kit';
import { Touchable } from '@/ui/Touchable';

import { openAdmin } from './navigation';
import { useAdminAccess, useAdminServers } from './queries';

export { adminRoute } from './navigation';

/** The saved servers that one of their accounts on this device administers. */
export function useAdministeredServers(): SavedServer[] {
  const accounts = useAccounts();
  return useAdminServers().flatMap((s) => findServer(accounts, s.serverId) ?? []);
}

export function AdminSettingsGroup() {
  const servers = useAdminServers();
  if (isTV || servers.length === 0) return null;
  return (
    <Group title="Admin" footer="Sessions, users, libraries, scheduled tasks, logs and the server itself. Only for administrators.">
      {servers.length === 1 ? (
        <SettingsRow icon="checkmark.shield" label="Admin" value={servers[0].serverName} onPress={() => openAdmin(servers[0].serverId)} />
      ) : (
        servers.map((server) => <SettingsRow key={server.serverId} icon="checkmark.shield" label={server.serverName} onPress={() => openAdmin(server.serverId)} />)
      )}
    </Group>
  );
}

/** A shield that opens administration of `serverId`; nothing for a server no saved account administers. */
export function AdminShieldButton({ serverId, onPress }: { serverId: string; onPress?: () => void }) {
  const { c } = useTheme();
  const access = useAdminAccess(serverId);
  if (access.status !== 'ready') return null;
  return (
    <Touchable
      kind="icon"
      radius={radius.pill}
      hitSlop={spacing.sm}
      accessibilityRole="button"
      accessibilityLabel="Administration"
      onPress={onPress ?? (() => openAdmin(serverId))}
    >
      <Icon name="checkmark.shield" size={17} color={c.accent} />
    </Touchable>
  );
}
