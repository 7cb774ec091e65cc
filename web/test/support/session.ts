// A signed-in session of an account whose server nothing listens at, for tests that need an
// account but never ask its server anything.
import { sessionStore } from '@/accounts/store';

export function signInWithoutServer(): void {
  sessionStore().getState().signIn({
    serverUrl: 'http://127.0.0.1:9',
    serverId: 's1',
    serverName: 'Den',
    serverVersion: '10.10.7',
    userId: 'u1',
    userName: 'anna',
    userImageTag: null,
    token: 'token-u1',
  });
}
