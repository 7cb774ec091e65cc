// Signs the page's session in to a test server, as the sign-in screens would once they succeed.
import { sessionStore } from '@/accounts/store';

import type { TestServer } from '../support/jellyfin';

export function signInTo(server: TestServer, userId: string, token: string): void {
  sessionStore().getState().signIn({
    serverUrl: server.url,
    serverId: server.serverId,
    serverName: 'Test',
    serverVersion: '10.10.7',
    userId,
    userName: 'anna',
    userImageTag: null,
    token,
  });
}
