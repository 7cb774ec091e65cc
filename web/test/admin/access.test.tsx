// Which saved account administers a server, against the Jellyfin test server: the active session's
// account or another saved one, each asking with only its own token; the gate's states for a
// server that is down, not saved, or that no saved account administers.
import { QueryClientProvider } from '@tanstack/react-query';
import { act, renderHook, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';

import type { AccessState } from '@/admin/access';
import { useAdminAccess, useAdminServers } from '@/admin/queries';
import { sessionStore } from '@/accounts/store';
import { clearQueryCache, queryClient } from '@/query';

import { quietFailedRequests, TestServers, type TestServer } from '../support/jellyfin';

const LOADED = { timeout: 15_000 };
const ids = { anna: 'a0000000000000000000000000000001', ben: 'a0000000000000000000000000000002' };

let servers: TestServers;
let server: TestServer;
let tokens: { anna: string; ben: string };

quietFailedRequests();

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef', serverName: 'Den' });
});
afterAll(async () => {
  // Forgotten answers would keep their collection timers running past the file.
  queryClient.clear();
  await servers.close();
});
beforeEach(async () => {
  await server.seed({ users: [{ Id: ids.anna, Name: 'anna', IsAdministrator: true }, { Id: ids.ben, Name: 'ben' }] });
  tokens = { anna: await server.issueToken('anna'), ben: await server.issueToken('ben') };
  clearQueryCache();
  localStorage.clear();
  sessionStore().getState().signOut();
  for (const account of sessionStore().getState().accounts.servers) sessionStore().getState().removeServer(account.id);
  await server.clearRequests();
});

function signIn(user: 'anna' | 'ben', url = server.url, serverId = server.serverId) {
  sessionStore().getState().signIn({
    serverUrl: url,
    serverId,
    serverName: 'Den',
    serverVersion: '10.10.7',
    userId: ids[user],
    userName: user,
    userImageTag: null,
    token: tokens[user],
  });
}

const wrapper = ({ children }: { children: ReactNode }) => <QueryClientProvider client={queryClient}>{children}</QueryClientProvider>;
const access = (serverId: string | null) => renderHook(() => useAdminAccess(serverId), { wrapper });
const settled = (state: AccessState) => state.status !== 'loading';

describe('the account that administers', () => {
  it('is a saved account that is not the active one, and each account asks with its own token', async () => {
    signIn('anna');
    signIn('ben');
    expect(sessionStore().getState().session!.userId).toBe(ids.ben);
    const { result } = access(server.serverId);
    await waitFor(() => expect(result.current.status).toBe('ready'), LOADED);
    const state = result.current;
    if (state.status !== 'ready') throw new Error('not ready');
    expect([state.target.userId, state.target.userName, state.target.serverName, state.target.serverUrl]).toEqual([ids.anna, 'anna', 'Den', server.url]);
    expect(state.target.key).toEqual(['admin', server.serverId, ids.anna]);

    await state.target.api.users();
    const asked = (await server.requests()).filter((r) => r.auth?.Token);
    // The active account was asked first, then the administrator; the list went with the administrator's token.
    expect(asked.map((r) => [r.path, r.auth!.Token])).toEqual([
      ['/Users/Me', tokens.ben],
      ['/Users/Me', tokens.anna],
      ['/Users', tokens.anna],
    ]);
  });

  it('is none when no saved account administers: "not-admin"', async () => {
    signIn('ben');
    const { result } = access(server.serverId);
    await waitFor(() => expect(settled(result.current)).toBe(true), LOADED);
    expect(result.current).toEqual({ status: 'none', reason: 'not-admin' });
  });

  it('is the error with a retry when the one account cannot reach its server, and ready once it can', async () => {
    signIn('anna', 'http://127.0.0.1:9');
    const { result } = access(server.serverId);
    await waitFor(() => expect(settled(result.current)).toBe(true), LOADED);
    expect(result.current.status).toBe('error');
    // The account signs in again where the server answers.
    act(() => sessionStore().getState().signIn({ ...sessionStore().getState().session!, serverUrl: server.url }));
    const failed = result.current;
    if (failed.status === 'error') act(() => failed.retry());
    await waitFor(() => expect(result.current.status).toBe('ready'), LOADED);
  });

  it('is "no-server" for a server that is not saved, "no-account" for one without a token', async () => {
    signIn('anna');
    expect(access('ffffffffffffffffffffffffffffffff').result.current).toEqual({ status: 'none', reason: 'no-server' });
    expect(access(null).result.current).toEqual({ status: 'none', reason: 'no-server' });
    act(() => sessionStore().getState().addServer({ serverId: 'eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee', serverName: 'Empty', addresses: [{ url: 'http://127.0.0.1:9', kind: 'internal' }] }));
    expect(access('eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee').result.current).toEqual({ status: 'none', reason: 'no-account' });
  });

  it('is listed for the settings with the administrator account, only for servers that have one', async () => {
    signIn('ben');
    const { result, rerender } = renderHook(() => useAdminServers(), { wrapper });
    await waitFor(async () => expect((await server.requests()).filter((r) => r.method === 'GET' && r.path === '/Users/Me')).toHaveLength(1), LOADED);
    expect(result.current).toEqual([]);
    act(() => signIn('anna'));
    rerender();
    await waitFor(() => expect(result.current).toEqual([{ serverId: server.serverId, serverName: 'Den', userName: 'anna' }]), LOADED);
  });
});
