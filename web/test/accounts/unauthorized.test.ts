// The root layout's answer to a 401, over the page's real session store and toasts.
import { getSession, sessionStore } from '@/accounts';
import { onUnauthorized } from '@/accounts/unauthorized';
import { useToastStore } from '@/ui/toast';

function signIn(serverId: string, serverName: string, userId: string, token: string) {
  sessionStore()
    .getState()
    .signIn({ serverUrl: `http://${serverId}.test`, serverId, serverName, serverVersion: '10.10.7', userId, userName: userId, userImageTag: null, token });
}

const refused = (token: string) => onUnauthorized({ baseUrl: 'http://any.test', token, status: 401 });

beforeEach(() => {
  for (const s of [...sessionStore().getState().accounts.servers]) sessionStore().getState().removeServer(s.id);
  useToastStore.setState({ current: null });
  signIn('s1', 'Living room', 'anna', 'anna-token');
  signIn('s2', 'Cabin', 'ben', 'ben-token');
});

it("leaves the active session alone when the refused token is another account's", () => {
  expect(getSession()).toMatchObject({ serverId: 's2', userId: 'ben' });
  refused('anna-token');
  refused('not-a-saved-token');
  expect(getSession()).toMatchObject({ serverId: 's2', userId: 'ben', token: 'ben-token' });
  expect(useToastStore.getState().current).toBeNull();
});

it('ends the active session once and says which server ended it', () => {
  refused('ben-token');
  expect(getSession()?.token).not.toBe('ben-token');
  expect(sessionStore().getState().tokenFor({ serverId: 's2', userId: 'ben' })).toBeNull();
  const shown = useToastStore.getState().current;
  expect(shown).toMatchObject({ text: 'Your session on Cabin ended. Sign in again.' });

  // Requests that were still in flight answer 401 with the ended token too.
  refused('ben-token');
  expect(useToastStore.getState().current).toBe(shown);
});
