// The accounts of the page's download manager, read from the session store: the signed-in one
// for new downloads, and for a download made earlier the account it was made with, as long as
// this device keeps that sign-in.
import { findServer, startUrl } from '@/accounts/model';
import { getSession, sessionStore } from '@/accounts/store';
import { getApi } from '@/api/client';
import { buildAuthHeader, clientIdentity } from '@/api/identity';
import { sameServerId } from '@/api/serverId';

import type { Owner } from './machine';
import { DownloadRefusal, type DownloadAccount, type DownloadAccounts } from './ports';

export const SIGN_IN_TO_DOWNLOAD = 'Sign in to download.';
export const SIGN_IN_AGAIN = 'Sign in to this server again to download.';

function accountFor(owner: Owner | null): DownloadAccount {
  const session = getSession();
  const identity = clientIdentity();
  const own = !owner || (session !== null && sameServerId(owner.serverId, session.serverId) && owner.userId === session.userId);
  if (own) {
    if (!session) throw new DownloadRefusal(SIGN_IN_TO_DOWNLOAD);
    return {
      api: getApi(session.serverUrl, session.token),
      userId: session.userId,
      serverId: session.serverId,
      server: { baseUrl: session.serverUrl, token: session.token, deviceId: identity.deviceId },
      authHeader: buildAuthHeader(identity, session.token),
    };
  }
  const state = sessionStore().getState();
  const server = findServer(state.accounts, owner.serverId);
  const baseUrl = server ? startUrl(server) : null;
  const token = server ? state.tokenFor({ serverId: server.id, userId: owner.userId }) : null;
  if (!server || !baseUrl || !token) throw new DownloadRefusal(SIGN_IN_AGAIN);
  return {
    api: getApi(baseUrl, token),
    userId: owner.userId,
    serverId: server.id,
    server: { baseUrl, token, deviceId: identity.deviceId },
    authHeader: buildAuthHeader(identity, token),
  };
}

export const sessionAccounts: DownloadAccounts = {
  current: () => accountFor(null),
  of: (owner) => accountFor(owner),
  held() {
    const session = getSession();
    const kept = sessionStore()
      .getState()
      .accounts.servers.flatMap((server) => server.users.map((user) => ({ serverId: server.id, userId: user.userId })));
    return session ? [{ serverId: session.serverId, userId: session.userId }, ...kept] : kept;
  },
};
