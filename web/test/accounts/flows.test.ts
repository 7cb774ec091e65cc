// Switching accounts and removing a server, over the page's real session store and toasts and
// against the Jellyfin test server (tests/jellyfin/), which also sees the sign-outs.
import { authenticateByName, getApi } from '@/api';
import { completeSignIn, sessionStore } from '@/accounts';
import { accountFlowDefaults, accountFlowPorts, removeServerFlow, switchAccount } from '@/accounts/flows';
import { provide, registerServices } from '@/services/registry';
import { ICONS } from '@/ui/icons';
import { useToastStore } from '@/ui/toast';
import { TestServers, type TestServer } from '../support/jellyfin';

let servers: TestServers;
let server: TestServer;
beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverName: 'Den', seed: { users: [{ Name: 'anna', Password: 'a' }, { Name: 'ben', Password: 'b' }] } });
});
afterAll(() => servers.close());

async function signIn(name: string, password: string) {
  const result = await authenticateByName(getApi(server.url), name, password);
  completeSignIn({ url: server.url, serverId: server.serverId, serverName: 'Den', version: '10.10.7' }, result);
  return { serverId: server.serverId, userId: result.User!.Id! };
}

/** The toast shown now; its icon must be one the icon table draws, not the fallback circle. */
function shownToast() {
  const shown = useToastStore.getState().current;
  expect(shown).not.toBeNull();
  expect(Object.keys(ICONS)).toContain(shown!.icon);
  return shown!;
}

it('toasts a switched account and a removed server with icons the icon table has', async () => {
  const navigated: string[] = [];
  registerServices([provide(accountFlowPorts, () => ({ ...accountFlowDefaults, navigate: (path) => void navigated.push(path), confirm: async () => true }))]);
  const anna = await signIn('anna', 'a');
  await signIn('ben', 'b');

  await switchAccount(anna);
  expect(sessionStore().getState().session).toMatchObject({ userId: anna.userId });
  expect(navigated).toEqual(['/(tabs)/(home)']);
  expect(shownToast()).toMatchObject({ text: 'anna on Den', icon: 'checkmark' });

  expect(await removeServerFlow(server.serverId)).toBe(true);
  expect(sessionStore().getState().accounts.servers).toEqual([]);
  expect(shownToast()).toMatchObject({ text: 'Den was removed', icon: 'checkmark' });
  const logouts = (await server.requests()).filter((r) => r.method === 'POST' && r.path === '/Sessions/Logout');
  expect(logouts).toHaveLength(2);
});
