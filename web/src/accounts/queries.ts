// What the account screens ask the server: whether the signed-in user administers it.
import { useQuery } from '@tanstack/react-query';

import { getCurrentUser } from '@/api/calls';
import { kindKey, type CacheScope } from '@/query/scope';
import { useSession } from './store';
import { apiForSession } from './useApi';

const ADMIN_STALE_MS = 60_000;

export const accountKeys = {
  administrator: (s: CacheScope) => [...kindKey(s, 'invite'), 'admin'] as const,
};

/** Whether the signed-in user administers the session's server, asked at most once a minute. */
export function useIsAdministrator(serverId: string | null): boolean {
  const session = useSession();
  const onServer = session !== null && serverId !== null && session.serverId === serverId;
  const scope = session === null ? null : { serverId: session.serverId, userId: session.userId };
  const query = useQuery({
    queryKey: scope === null ? ['none'] : accountKeys.administrator(scope),
    queryFn: async () => (await getCurrentUser(apiForSession(session!).api)).Policy?.IsAdministrator === true,
    enabled: onServer,
    staleTime: ADMIN_STALE_MS,
  });
  return onServer && query.data === true;
}

