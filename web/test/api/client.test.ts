// The API wrapper against the Jellyfin test server (tests/jellyfin/), over the page's own HTTP
// stack (jsdom's XMLHttpRequest, with real CORS preflights).
import {
  API_TIMEOUT_MS,
  authenticateByName,
  clientIdentity,
  createPlaylist,
  describeError,
  dropApi,
  findServer,
  getApi,
  getLatest,
  getLibraryPage,
  getLyrics,
  getMediaSegments,
  getPlaybackInfo,
  getText,
  getViews,
  isQuickConnectEnabled,
  logout,
  search,
  setFavorite,
  requestFailureHooks,
  updatePlayState,
  type RequestFailureHooks,
  type UnauthorizedInfo,
} from '@/api';
import { apiForSession } from '@/accounts/useApi';
import { accountFlowDefaults, accountFlowPorts, completeSignIn, endSessionForToken, getSession, signOutUser, sessionStore } from '@/accounts';
import { provide, registerServices } from '@/services/registry';
import { quietFailedRequests, TestServers, type TestServer } from '../support/jellyfin';

const ids = {
  anna: 'a0000000000000000000000000000001',
  ben: 'a0000000000000000000000000000002',
  movies: 'f0000000000000000000000000000001',
  alpha: '10000000000000000000000000000001',
  beta: '10000000000000000000000000000002',
};

const seed = {
  users: [
    { Id: ids.anna, Name: 'anna', Password: 'secret', PrimaryImageTag: 'face' },
    { Id: ids.ben, Name: 'ben', Password: 'pw' },
  ],
  libraries: [{ Id: ids.movies, Name: 'Movies', CollectionType: 'movies' }],
  items: [
    { Id: ids.alpha, Name: 'Alpha', Type: 'Movie', ParentId: ids.movies, Genres: ['Drama'], ProductionYear: 2001 },
    { Id: ids.beta, Name: 'Beta', Type: 'Movie', ParentId: ids.movies, Genres: ['Comedy'], ProductionYear: 1999, People: [{ Id: 'p1', Name: 'Alpha Person' }] },
    { Id: 'ar1', Name: 'Alphaville', Type: 'MusicArtist' },
  ],
};

let servers: TestServers;
let server: TestServer;
let other: TestServer;

quietFailedRequests();

// The hooks a test listens with; the others hear nothing.
let withdrawHooks = () => {};
function listen(hooks: Partial<RequestFailureHooks>) {
  withdrawHooks();
  withdrawHooks = registerServices([provide(requestFailureHooks, () => ({ unauthorized: () => {}, networkError: () => {}, ...hooks }))]);
}

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef', serverName: 'Test Jellyfin' });
  other = await servers.start({ host: '127.0.0.2', serverId: 'ffffffffffffffffffffffffffffffff' });
});
afterAll(() => servers.close());

beforeEach(async () => {
  await server.seed(seed);
  await other.seed(seed);
  await server.clearKnobs();
  await server.clearRequests();
  await other.clearRequests();
  withdrawHooks();
});

const lastRequest = async (s: TestServer, path: string) => {
  const all = (await s.requests()).filter((r) => r.path.toLowerCase() === path.toLowerCase() && r.method !== 'OPTIONS');
  return all[all.length - 1];
};

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (error) {
    return error;
  }
  throw new Error('the request did not fail');
}

describe('identity and the authorization header', () => {
  test('every request carries the exact MediaBrowser header, with the token only when there is one', async () => {
    const id = clientIdentity();
    expect(id).toMatchObject({ client: 'Quillmar', device: 'Web Browser', version: '0.1.0' });
    expect(id.deviceId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

    const answer = await authenticateByName(getApi(server.url, null), 'anna', 'secret');
    const signIn = await lastRequest(server, '/Users/AuthenticateByName');
    expect(signIn.headers.authorization).toBe(`MediaBrowser Client="Quillmar", Device="Web%20Browser", DeviceId="${id.deviceId}", Version="0.1.0"`);
    expect(JSON.parse(signIn.body)).toEqual({ Username: 'anna', Pw: 'secret' });

    const token = answer.AccessToken!;
    await getViews(getApi(server.url, token), ids.anna);
    const views = await lastRequest(server, '/UserViews');
    expect(views.headers.authorization).toBe(
      `MediaBrowser Client="Quillmar", Device="Web%20Browser", DeviceId="${id.deviceId}", Version="0.1.0", Token="${encodeURIComponent(token)}"`,
    );
    expect(views.auth).toEqual({ Client: 'Quillmar', Device: 'Web Browser', DeviceId: id.deviceId, Version: '0.1.0', Token: token });
  });

  test('the token never leaves the server the client was made for', async () => {
    const token = await server.issueToken('anna');
    const api = getApi(`${server.url}/jf`, token);
    const table: [TestServer, string, boolean][] = [
      [server, `${server.url}/jf/System/Info/Public`, true],
      [server, `${server.url}/jf?x=1`, true],
      [server, `${server.url}/jf`, true],
      [server, `${server.url}/jfx/System/Info/Public`, false],
      [other, `${other.url}/System/Info/Public`, false],
    ];
    for (const [target, url, carries] of table) {
      await getText(api, url).catch(() => undefined);
      const seen = (await target.requests()).filter((r) => r.method !== 'OPTIONS').pop()!;
      expect([url, seen.headers.authorization !== undefined]).toEqual([url, carries]);
    }
    dropApi(`${server.url}/jf`, token);
  });

  test('one client per token follows the address its session uses', async () => {
    const token = await server.issueToken('anna');
    const first = getApi(server.url, token);
    const moved = getApi(`${other.url}/`, token);
    expect(moved).toBe(first);
    expect(moved.basePath).toBe(other.url);
    await getViews(moved, ids.anna).catch(() => undefined);
    expect((await lastRequest(other, '/UserViews')).headers.authorization).toContain('Token=');
    expect(getApi(server.url, null)).not.toBe(first);
    dropApi(server.url, token);
    expect(getApi(server.url, token)).not.toBe(first);
  });
});

describe('failures', () => {
  test('describeError names each kind of failure the server gives', async () => {
    const token = await server.issueToken('anna');
    const api = getApi(server.url, token);
    const table: [number | 'drop', string, string][] = [
      [401, 'auth', 'The server did not accept the credentials. Sign in again.'],
      [403, 'forbidden', 'This account does not have access to this item.'],
      [404, 'notFound', 'The server does not have this item any more.'],
      [500, 'server', 'The server had a problem (HTTP 500). Try again in a moment.'],
      [504, 'server', 'The server had a problem (HTTP 504). Try again in a moment.'],
      [418, 'unknown', 'The server answered with HTTP 418.'],
      ['drop', 'offline', 'Check that this computer is online and the server is running.'],
    ];
    for (const [answer, kind, message] of table) {
      await server.knob('/UserViews', answer === 'drop' ? { drop: true, times: 1 } : { status: answer, times: 1 });
      const info = describeError(await failureOf(getViews(api, ids.anna)));
      expect([answer, info.kind, info.message]).toEqual([answer, kind, message]);
      if (answer !== 'drop') expect(info.status).toBe(answer);
    }
  });

  test('a request that outlasts the time limit is a time-out', async () => {
    const token = await server.issueToken('anna');
    const api = getApi(server.url, token);
    expect(api.axiosInstance.defaults.timeout).toBe(API_TIMEOUT_MS);
    // The limit itself is 20 s; the same client with a short one shows what a time-out gives.
    api.axiosInstance.defaults.timeout = 200;
    const networkHook = jest.fn();
    listen({ networkError: networkHook });
    await server.knob('/UserViews', { delay: 1500, times: 1 });
    try {
      const info = describeError(await failureOf(getViews(api, ids.anna)));
      expect(info).toEqual({
        kind: 'timeout',
        title: 'The server is slow to answer',
        message: 'The request took too long. Check the connection and try again.',
      });
      expect(networkHook).toHaveBeenCalledWith({ baseUrl: server.url, code: 'ECONNABORTED' });
    } finally {
      api.axiosInstance.defaults.timeout = API_TIMEOUT_MS;
    }
  });

  test.each([
    [{ code: 'ECONNABORTED', response: { status: 500 } }, 'timeout', 'The server is slow to answer'],
    [{ message: 'timeout of 20000ms exceeded' }, 'timeout', 'The server is slow to answer'],
    [{ status: 404 }, 'notFound', 'Not found'],
    [{ message: 'Network Error' }, 'offline', 'Cannot reach the server'],
    [{ code: 'ECONNREFUSED' }, 'offline', 'Cannot reach the server'],
    [new Error('boom'), 'unknown', 'Request failed'],
  ])('describeError(%j) is %s', (error, kind, title) => {
    expect(describeError(error)).toMatchObject({ kind, title });
  });

  test('an error without a message asks to try again', () => {
    expect(describeError({})).toEqual({ kind: 'unknown', title: 'Request failed', message: 'Try again in a moment.' });
  });

  test('a 401 of a request with a token calls the hook with that token; one without a token does not', async () => {
    const calls: UnauthorizedInfo[] = [];
    listen({ unauthorized: (info) => void calls.push(info) });
    const wrong = await failureOf(authenticateByName(getApi(server.url, null), 'anna', 'wrong'));
    expect(describeError(wrong).kind).toBe('auth');
    expect(calls).toEqual([]);
    await failureOf(getViews(getApi(server.url, 'revoked-token'), ids.anna));
    expect(calls).toEqual([{ baseUrl: server.url, token: 'revoked-token', status: 401 }]);
  });
});

describe('accounts against the server', () => {
  const target = () => ({ url: server.url, serverId: server.serverId, serverName: 'Test Jellyfin', version: '10.10.7' });

  async function signInAs(name: string, password: string) {
    const answer = await authenticateByName(getApi(server.url, null), name, password);
    completeSignIn(target(), answer);
    return answer.AccessToken!;
  }

  beforeEach(() => {
    registerServices([provide(accountFlowPorts, () => ({ ...accountFlowDefaults, confirm: async () => true }))]);
    for (const s of [...sessionStore().getState().accounts.servers]) sessionStore().getState().removeServer(s.id);
    // The root layout's handler: only a refusal of the active session's token ends it.
    listen({ unauthorized: (info) => void endSessionForToken(info.token) });
  });

  test('a programmatic sign-in gives a session whose requests carry its token', async () => {
    const found = await findServer(server.url.replace('http://', ''));
    expect(found.url).toBe(server.url);
    const token = await signInAs('anna', 'secret');
    const session = getSession()!;
    expect(session).toMatchObject({ serverUrl: server.url, serverId: server.serverId, userId: ids.anna, userName: 'anna', userImageTag: 'face', token });
    const { api, userId } = apiForSession(session);
    expect((await getViews(api, userId)).map((v) => v.Name)).toEqual(['Movies']);
    expect((await lastRequest(server, '/UserViews')).auth?.Token).toBe(token);
  });

  test('an answer without a token or user fails the sign-in', () => {
    expect(() => completeSignIn(target(), { User: { Id: 'x' } })).toThrow('The server did not return a session.');
    expect(() => completeSignIn(target(), { AccessToken: 't', User: {} })).toThrow('The server did not return a session.');
  });

  test('a 401 for the active token signs out', async () => {
    const token = await signInAs('anna', 'secret');
    await server.revokeToken(token);
    await failureOf(getViews(getApi(server.url, token), ids.anna));
    expect(getSession()).toBeNull();
  });

  test('signing out another account whose token was revoked leaves the active session alone', async () => {
    const annaToken = await signInAs('anna', 'secret');
    const benToken = await signInAs('ben', 'pw');
    expect(sessionStore().getState().switchTo({ serverId: server.serverId, userId: ids.anna })).toBe(true);
    await server.revokeToken(benToken);

    await signOutUser({ serverId: server.serverId, userId: ids.ben });

    const ended = await lastRequest(server, '/Sessions/Logout');
    expect(ended.auth?.Token).toBe(benToken);
    expect(getSession()).toMatchObject({ userId: ids.anna, token: annaToken });
    expect(sessionStore().getState().accounts.servers[0].users.map((u) => u.userName)).toEqual(['anna']);
  });

  test('signing out the active account ends its server session and the next account takes over', async () => {
    const annaToken = await signInAs('anna', 'secret');
    const benToken = await signInAs('ben', 'pw');
    await signOutUser({ serverId: server.serverId, userId: ids.ben });
    expect((await lastRequest(server, '/Sessions/Logout')).auth?.Token).toBe(benToken);
    await expect(getViews(getApi(server.url, benToken), ids.ben)).rejects.toMatchObject({ response: { status: 401 } });
    expect(getSession()).toMatchObject({ userId: ids.anna, token: annaToken });
  });
});

describe('server calls', () => {
  let token: string;
  beforeEach(async () => {
    token = await server.issueToken('anna');
  });
  const api = () => getApi(server.url, token);

  test('findServer skips a candidate that is not Jellyfin and reports the last failure', async () => {
    await server.knob('/System/Info/Public', { body: '<html>router</html>', contentType: 'text/html', times: 1 });
    await expect(findServer(server.url)).rejects.toThrow('This address does not look like a Jellyfin server.');
    await expect(findServer('')).rejects.toThrow(/^Enter a server address, for example https:\/\//);
    const found = await findServer(server.url);
    expect(found.info.Id).toBe(server.serverId);
    const probe = await lastRequest(server, '/System/Info/Public');
    expect(probe.headers.authorization).toBeUndefined();
  });

  test('list values go as repeated keys with the list defaults', async () => {
    const page = await getLibraryPage(api(), ids.anna, { parentId: ids.movies, includeItemTypes: ['Movie'], sortBy: 'ProductionYear', sortOrder: 'Descending', played: 'unplayed', genres: [] }, 0, 1);
    expect(page).toMatchObject({ total: 2, startIndex: 0 });
    expect(page.items.map((i) => i.Name)).toEqual(['Alpha']);
    const { query } = await lastRequest(server, '/Items');
    expect(query).toMatchObject({
      userid: [ids.anna],
      sortby: ['ProductionYear', 'SortName'],
      sortorder: ['Descending'],
      filters: ['IsUnplayed'],
      fields: ['PrimaryImageAspectRatio', 'ChildCount', 'Trickplay'],
      enableimagetypes: ['Primary', 'Thumb', 'Backdrop'],
      imagetypelimit: ['1'],
      enableuserdata: ['true'],
      enabletotalrecordcount: ['true'],
      recursive: ['true'],
    });
    expect(query.genres).toBeUndefined();
    expect(Array.isArray(await getLatest(api(), ids.anna, ids.movies))).toBe(true);
  });

  test('search lists artists, then items, then people', async () => {
    const found = await search(api(), ids.anna, 'alpha');
    expect(found.map((i) => i.Name)).toEqual(['Alphaville', 'Alpha', 'Alpha Person']);
  });

  test('favourites and play state reach the server', async () => {
    await setFavorite(api(), ids.anna, ids.beta, true);
    expect(await server.userData('anna', ids.beta)).toMatchObject({ IsFavorite: true });
    await setFavorite(api(), ids.anna, ids.beta, false);
    expect(await server.userData('anna', ids.beta)).toMatchObject({ IsFavorite: false });
    await updatePlayState(api(), ids.anna, ids.alpha, { played: true, positionTicks: 99, at: Date.UTC(2024, 4, 1) });
    const sent = await lastRequest(server, `/UserItems/${ids.alpha}/UserData`);
    expect(JSON.parse(sent.body)).toEqual({ PlaybackPositionTicks: 0, Played: true, LastPlayedDate: '2024-05-01T00:00:00.000Z' });
  });

  test('answers that the call rows turn into values or texts', async () => {
    await server.knob('/Playlists', { method: 'POST', status: 200, body: {}, times: 1 });
    await expect(createPlaylist(api(), ids.anna, 'Mix', [ids.alpha], 'Audio')).rejects.toThrow('The server did not make the playlist.');
    await server.knob({ regex: '^/Items/[^/]+/PlaybackInfo$' }, { status: 200, body: { ErrorCode: 'NotAllowed' }, times: 1 });
    await expect(getPlaybackInfo(api(), ids.alpha, { UserId: ids.anna })).rejects.toThrow('Your account is not allowed to play this item.');
    await server.knob({ regex: '^/Audio/[^/]+/Lyrics$' }, { status: 404, times: 1 });
    expect(await getLyrics(api(), ids.alpha)).toBeNull();
    await server.knob({ regex: '^/MediaSegments/' }, { status: 500, times: 1 });
    expect(await getMediaSegments(api(), ids.alpha)).toEqual([]);
    await server.knob('/QuickConnect/Enabled', { status: 500, times: 1 });
    expect(await isQuickConnectEnabled(api())).toBe(false);
    expect(await isQuickConnectEnabled(api())).toBe(true);
    await logout(api());
    await expect(getViews(api(), ids.anna)).rejects.toMatchObject({ response: { status: 401 } });
  });
});
