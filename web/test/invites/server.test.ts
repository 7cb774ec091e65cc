// Making and accepting invites against the Jellyfin test server: the hidden user with its policy,
// the refusals an administrator gets, a failed policy that leaves no user behind, the join that
// reaches only the invite's own server, and the one-time password that stops working once the
// person has set their own.
import { authenticateByName, getApi } from '@/api';
import { joinWith, reachInvite, setOwnPassword, usedInviteText, wrongServerText } from '@/invites/accept';
import type { Invite } from '@/invites/codec';
import {
  addRecord,
  buildInvitePolicy,
  DEFAULT_OPTIONS,
  pendingInvites,
  pruneRecords,
  removeRecord,
  RESET_PROVIDER,
  type SentInvite,
} from '@/invites/making';
import { createInvitedUser, getLibraries, getUsers, sendFailureText, setPasswordAsAdmin } from '@/invites/server';

import { quietFailedRequests, TestServers, type TestServer } from '../support/jellyfin';

const ids = { anna: 'a0000000000000000000000000000001', ben: 'a0000000000000000000000000000002' };
const OTP = 'AbcdEfghJkmnPqrsTuvwXyz2';

let servers: TestServers;
let server: TestServer;
let other: TestServer;
let admin: ReturnType<typeof getApi>;

quietFailedRequests();

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef', serverName: 'Den', version: '10.10.7' });
  other = await servers.start({ serverId: 'fedcba9876543210fedcba9876543210', serverName: 'Elsewhere' });
});
afterAll(() => servers.close());
beforeEach(async () => {
  const seed = {
    users: [
      { Id: ids.anna, Name: 'anna', Password: 'secret', IsAdministrator: true },
      { Id: ids.ben, Name: 'ben', Password: 'pw' },
    ],
    libraries: [{ Name: 'Movies', CollectionType: 'movies' }, { Name: 'Music', CollectionType: 'music' }],
  };
  await server.seed(seed);
  await other.seed(seed);
  await server.clearKnobs();
  await server.clearRequests();
  admin = getApi(server.url, await server.issueToken('anna'));
});

const userNamed = async (name: string) => {
  const list = (await admin.axiosInstance.get<{ Name: string; Id: string; Policy: Record<string, unknown> }[]>(`${server.url}/Users`)).data;
  return list.find((u) => u.Name === name) ?? null;
};

describe('making the invited user', () => {
  test('is hidden, no administrator, with the chosen libraries, downloads and remote access', async () => {
    const [movies] = await getLibraries(admin);
    const made = await createInvitedUser(admin, 'Dora Guest', OTP, { libraryIds: [movies.id, movies.id], allowDownloads: false, allowRemote: true });
    const policy = (await userNamed('Dora Guest'))!.Policy;
    expect(made.Id).toBe((await userNamed('Dora Guest'))!.Id);
    expect(policy).toMatchObject({
      IsHidden: true,
      IsAdministrator: false,
      IsDisabled: false,
      EnableAllFolders: false,
      EnabledFolders: [movies.id],
      EnableContentDownloading: false,
      EnableRemoteAccess: true,
      EnableSharedDeviceControl: false,
      EnableContentDeletion: false,
      PasswordResetProviderId: RESET_PROVIDER,
    });
    // The rest of the server's own policy for a new user is kept, not reset by the update.
    expect(policy.EnableMediaPlayback).toBe(true);
    expect((await authenticateByName(getApi(server.url), 'Dora Guest', OTP)).User?.Id).toBe(made.Id);
  });

  test('with the default options has every library, also later ones', () => {
    expect(buildInvitePolicy({ AuthenticationProviderId: 'own', PasswordResetProviderId: '', EnabledFolders: ['x'] }, DEFAULT_OPTIONS)).toMatchObject({
      AuthenticationProviderId: 'own',
      PasswordResetProviderId: RESET_PROVIDER,
      EnableAllFolders: true,
      EnabledFolders: [],
      EnableContentDownloading: true,
      EnableRemoteAccess: true,
    });
  });

  test.each<[string, string, 'anna' | 'ben', string]>([
    ['a taken name', 'BEN', 'anna', 'The server did not accept the name "BEN". A user with this name can exist already. Use another name.'],
    ['a "+" on Jellyfin 10.10', 'ben+tv', 'anna', 'The server did not accept the name "ben+tv". A user with this name can exist already. Use another name.'],
    ['a user who administers nothing', 'eve', 'ben', 'Your account cannot add users on this server. Only an administrator can.'],
  ])('the screen explains %s', async (_, name, as, text) => {
    const api = as === 'anna' ? admin : getApi(server.url, await server.issueToken('ben'));
    const failure = await createInvitedUser(api, name, OTP, DEFAULT_OPTIONS).then(() => null, (error: unknown) => error);
    expect(sendFailureText(failure, name)).toBe(text);
  });

  test('a policy the server refuses leaves no user behind', async () => {
    await server.knob({ regex: '^/Users/[0-9a-f]+/Policy$' }, { method: 'POST', status: 500 });
    await expect(createInvitedUser(admin, 'Dora Guest', OTP, DEFAULT_OPTIONS)).rejects.toMatchObject({ response: { status: 500 } });
    expect(await userNamed('Dora Guest')).toBeNull();
  });
});

describe('joining', () => {
  const inviteFor = (overrides: Partial<Invite> = {}): Invite => ({
    serverId: server.serverId,
    serverName: 'Den',
    addresses: [{ url: server.url, label: 'home' }],
    userName: 'Dora Guest',
    password: OTP,
    inviter: 'anna',
    ...overrides,
  });
  const signInRequests = async () => (await server.requests()).filter((r) => r.path === '/Users/AuthenticateByName');

  test('signs in at the invite’s server; once the person set a password the link works no more', async () => {
    await createInvitedUser(admin, 'Dora Guest', OTP, DEFAULT_OPTIONS);
    const joined = await joinWith(inviteFor());
    if (joined.step !== 'password') throw new Error(`joined: ${JSON.stringify(joined)}`);
    expect([joined.joined.url, joined.joined.version, joined.joined.result.User?.Name]).toEqual([server.url, '10.10.7', 'Dora Guest']);

    await setOwnPassword(joined.joined, OTP, 'my own password');
    expect(await joinWith(inviteFor())).toEqual({ step: 'failed', text: usedInviteText('anna') });
    expect(await joinWith(inviteFor({ inviter: ' ' }))).toEqual({
      step: 'failed',
      text: 'This invite does not work any more. It was used or cancelled. Ask the person who invited you for a new invite.',
    });
    expect((await authenticateByName(getApi(server.url), 'Dora Guest', 'my own password')).User?.Name).toBe('Dora Guest');
  });

  test('a resent invite ends the old link', async () => {
    const made = await createInvitedUser(admin, 'Dora Guest', OTP, DEFAULT_OPTIONS);
    await setPasswordAsAdmin(admin, made.Id!, 'NewOneTimePassword2345');
    expect(await joinWith(inviteFor())).toMatchObject({ step: 'failed' });
    expect(await joinWith(inviteFor({ password: 'NewOneTimePassword2345' }))).toMatchObject({ step: 'password' });
  });

  test('an address where another server answers gets no password', async () => {
    await createInvitedUser(admin, 'Dora Guest', OTP, DEFAULT_OPTIONS);
    await other.clearRequests();
    const invite = inviteFor({ addresses: [{ url: other.url, label: 'internet' }] });
    expect(await reachInvite(invite)).toEqual({ state: 'wrong-server' });
    expect(await joinWith(invite)).toEqual({ step: 'failed', text: wrongServerText('Den') });
    expect((await other.requests()).filter((r) => r.path === '/Users/AuthenticateByName')).toEqual([]);
  });

  test.each<[string, () => Invite['addresses'], string]>([
    ['the first address that answers as the server wins', () => [{ url: 'http://127.0.0.1:9', label: 'home' }, { url: server.url, label: 'internet' }], 'ok'],
    ['an address of another server before the right one does not stop it', () => [{ url: other.url, label: 'home' }, { url: server.url, label: 'internet' }], 'ok'],
    ['nothing answering', () => [{ url: 'http://127.0.0.1:9', label: 'tailscale' }], 'unreachable'],
  ])('%s', async (_, addresses, state) => {
    expect((await reachInvite(inviteFor({ addresses: addresses() }))).state).toBe(state);
    if (state === 'unreachable') expect(await joinWith(inviteFor({ addresses: addresses() }))).toEqual({ step: 'unreachable' });
    expect(await signInRequests()).toEqual([]);
  });
});

describe('sent invites', () => {
  const record = (userId: string, createdAt: string, serverId = 's1'): SentInvite => ({ serverId, userId, userName: userId, createdAt });
  const users = [
    { Id: 'u1', LastLoginDate: null, LastActivityDate: null },
    { Id: 'u2', LastLoginDate: '2024-01-02T00:00:00Z', LastActivityDate: null },
    { Id: 'u3', LastLoginDate: null, LastActivityDate: '2024-01-02T00:00:00Z' },
    { Id: 'U4', LastLoginDate: null, LastActivityDate: null },
  ];
  const records = [
    record('u1', '2024-01-01T00:00:00Z'),
    record('u2', '2024-01-02T00:00:00Z'),
    record('u3', '2024-01-03T00:00:00Z'),
    record('u4', '2024-01-04T00:00:00Z'),
    record('gone', '2024-01-05T00:00:00Z'),
    record('u1', '2024-01-06T00:00:00Z', 's2'),
  ];

  test('pending are the users that exist and never signed in, newest first', () => {
    expect(pendingInvites(records, 's1', users).map((r) => r.userId)).toEqual(['u4', 'u1']);
  });

  test('pruning drops this server’s used and removed invites and keeps other servers’', () => {
    expect(pruneRecords(records, 's1', users).map((r) => `${r.serverId}/${r.userId}`)).toEqual(['s1/u1', 's1/u4', 's2/u1']);
  });

  test('a record replaces the one of the same server and user, and goes by both', () => {
    const added = addRecord(records, record('U1', '2024-02-01T00:00:00Z'));
    expect(added.filter((r) => r.serverId === 's1' && r.userId.toLowerCase() === 'u1').map((r) => r.createdAt)).toEqual(['2024-02-01T00:00:00Z']);
    expect(removeRecord(added, { serverId: 's2', userId: 'u1' }).some((r) => r.serverId === 's2')).toBe(false);
  });

  test('the server’s user list reads what pending invites need', async () => {
    expect((await getUsers(admin)).map((u) => u.Id)).toEqual([ids.anna, ids.ben]);
  });
});
