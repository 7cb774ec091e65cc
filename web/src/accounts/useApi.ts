// The API client of the signed-in session, for screens.
import type { Api } from '@jellyfin/sdk';

import { getApi } from '@/api/client';
import type { ImageServer } from '@/api/media';

import type { AccountRef, Session } from './model';
import { useSession } from './store';

export interface SessionApi {
  api: Api;
  session: Session;
  userId: string;
  scope: AccountRef;
  server: ImageServer;
}

export function apiForSession(session: Session): SessionApi {
  return {
    api: getApi(session.serverUrl, session.token),
    session,
    userId: session.userId,
    scope: { serverId: session.serverId, userId: session.userId },
    server: { baseUrl: session.serverUrl, token: session.token, serverId: session.serverId },
  };
}

export function useApi(): SessionApi {
  const session = useSession();
  if (!session) throw new Error('useApi() needs a signed-in session');
  return apiForSession(session);
}

export function useImageServer(): ImageServer | null {
  const session = useSession();
  return session ? { baseUrl: session.serverUrl, token: session.token, serverId: session.serverId } : null;
}
