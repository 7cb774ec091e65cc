// The gate every administration screen passes: the screen's header, then by the access state the
// content for the target, a loading placeholder, the error with a retry, or why there is no access.
import { Stack } from 'expo-router';
import type { ReactNode } from 'react';
import { View } from 'react-native';

import { useTheme } from '@/theme/theme';
import { EmptyState } from '@/ui/EmptyState';
import { ErrorState } from '@/ui/ErrorState';
import { LoadingState } from '@/ui/LoadingState';
import { PageTitle } from '@/ui/PageTitle';
import { useStackOptions } from '@/ui/screenOptions';

import type { AdminTarget, NoAccessReason } from './access';
import { useAdminAccess } from './queries';

const NO_ACCESS: Record<NoAccessReason, { title: string; message: string }> = {
  'not-admin': { title: 'No admin access', message: 'The Admin panel is only for administrators of this server. Sign in with an administrator account.' },
  'no-server': { title: 'This server is not saved', message: 'It was removed from this device.' },
  'no-account': { title: 'Sign in to this server', message: 'No account of this server is signed in on this device.' },
};

export function AdminGate({ serverId, title, children }: { serverId: string; title: string; children: (target: AdminTarget) => ReactNode }) {
  const { c } = useTheme();
  const access = useAdminAccess(serverId);
  const options = { ...useStackOptions(), title, contentStyle: { backgroundColor: c.bgGrouped } };
  let body: ReactNode;
  if (access.status === 'ready') body = children(access.target);
  else if (access.status === 'loading') body = <LoadingState rows={5} />;
  else if (access.status === 'error') body = <ErrorState error={access.error} onRetry={access.retry} />;
  else body = <EmptyState icon="checkmark.shield" title={NO_ACCESS[access.reason].title} message={NO_ACCESS[access.reason].message} />;
  return (
    <View style={{ flex: 1, backgroundColor: c.bgGrouped }}>
      <Stack.Screen options={options} />
      <PageTitle title={title} />
      {body}
    </View>
  );
}
