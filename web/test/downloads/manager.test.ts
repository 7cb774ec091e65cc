// The download manager's runner against the Jellyfin test server (tests/jellyfin/): the plan
// comes from the server, the transfer goes to the engine with the account's header, and the
// shell's reports bring the record to its end. The shell's engine and file store cannot run
// under jest; the stand-ins here note what they are asked, answer as the shell does, and the
// test plays the shell's events.
import { authenticateByName, getApi } from '@/api';
import { buildAuthHeader, clientIdentity } from '@/api/identity';
import type { DownloadEngine, EngineListener, NativeTask, StartRequest } from '@/downloads/engine';
import { inertFiles, type FileStore } from '@/downloads/files';
import { createDownloadManager, type DownloadManager } from '@/downloads/manager';
import { DownloadRefusal, type DownloadAccount, type DownloadAccounts } from '@/downloads/ports';
import { STORE_KEY, useDownloadsStore } from '@/media/records';
import { useToastStore } from '@/ui/toast';
import { downloadRecord } from '../support/download-record';
import { TestServers, type TestServer } from '../support/jellyfin';

const ids = {
  anna: 'a0000000000000000000000000000001',
  movies: 'f0000000000000000000000000000001',
  music: 'f0000000000000000000000000000002',
  film: '10000000000000000000000000000001',
  album: '20000000000000000000000000000001',
  one: '20000000000000000000000000000002',
  two: '20000000000000000000000000000003',
};
const seed = {
  users: [{ Id: ids.anna, Name: 'anna', Password: 'secret' }],
  libraries: [
    { Id: ids.movies, Name: 'Movies', CollectionType: 'movies' },
    { Id: ids.music, Name: 'Music', CollectionType: 'music' },
  ],
  items: [
    { Id: ids.film, Name: 'Short', Type: 'Movie', ParentId: ids.movies, ImageTags: { Primary: 'p1' }, BackdropImageTags: ['b1'] },
    { Id: ids.album, Name: 'Record', Type: 'MusicAlbum', ParentId: ids.music, ImageTags: { Primary: 'al' } },
    { Id: ids.one, Name: 'One', Type: 'Audio', AlbumId: ids.album, Album: 'Record', IndexNumber: 1 },
    { Id: ids.two, Name: 'Two', Type: 'Audio', AlbumId: ids.album, Album: 'Record', IndexNumber: 2 },
  ],
};

let servers: TestServers;
let server: TestServer;
let account: DownloadAccount;
beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef' });
  await server.seed(seed);
  const { AccessToken } = await authenticateByName(getApi(server.url, null), 'anna', 'secret');
  const token = AccessToken as string;
  const identity = clientIdentity();
  account = {
    api: getApi(server.url, token),
    serverId: server.serverId,
    userId: ids.anna,
    server: { baseUrl: server.url, token, deviceId: identity.deviceId },
    authHeader: buildAuthHeader(identity, token),
  };
});
afterAll(() => {
  jest.useRealTimers();
  return servers.close();
});
beforeEach(() => {
  // The managers of earlier tests live on: their ticks every 5 s are held, so that none of them
  // starts a later test's download.
  jest.useFakeTimers({ doNotFake: ['setTimeout', 'clearTimeout', 'setImmediate', 'clearImmediate', 'nextTick', 'queueMicrotask', 'Date', 'performance'] });
  useDownloadsStore.setState({ records: {}, collections: {} });
  useToastStore.setState({ current: null });
});

const signedIn = (): DownloadAccounts => ({ current: () => account, of: () => account, held: () => [account] });

function shell(tasks: NativeTask[] = []) {
  const seen = {
    starts: [] as StartRequest[],
    controls: [] as string[],
    finished: [] as string[],
    written: new Map<string, string>(),
    fetched: [] as { url: string; path: string; headers: Record<string, string> | null | undefined }[],
    listener: null as EngineListener | null,
  };
  const engine: DownloadEngine = {
    supported: true,
    configure: (listener) => void (seen.listener = listener),
    start: async (request) => void seen.starts.push(request),
    pause: async (id) => void seen.controls.push(`pause ${id}`),
    resume: async (id) => void seen.controls.push(`resume ${id}`),
    stop: async (id) => void seen.controls.push(`stop ${id}`),
    existing: async () => tasks,
    finish: (id) => void seen.finished.push(id),
  };
  const files: FileStore = {
    ...inertFiles,
    documentsDir: () => 'file:///data',
    absolutePath: (path) => `/data/${path}`,
    writeText: (path, text) => void seen.written.set(path, text),
    // Every picture and subtitle the server has arrives with 100 bytes.
    fetchFile: async (url, path, headers) => {
      seen.fetched.push({ url, path, headers });
      return 100;
    },
    size: async (path) => (path.includes('/media.') ? 5000 : 0),
  };
  return { engine, files, seen };
}

async function until<T>(read: () => T | null | undefined | false, what: string): Promise<T> {
  for (let i = 0; i < 500; i++) {
    const value = read();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  throw new Error(`timed out waiting for ${what}`);
}

const record = (id: string) => useDownloadsStore.getState().records[id];

describe('the manager with its server', () => {
  let manager: DownloadManager;

  it('plans a film with the server, hands it to the engine with the account, and completes it with its artwork', async () => {
    const { engine, files, seen } = shell();
    manager = createDownloadManager({ engine, files, accounts: signedIn() });
    await manager.download({ Id: ids.film, Name: 'Short', Type: 'Movie' });
    expect(useToastStore.getState().current?.text).toBe('Downloading Short');

    const [request] = await until(() => seen.starts.length > 0 && seen.starts, 'the transfer to start');
    const planned = record(ids.film);
    expect(request).toEqual({
      id: ids.film,
      url: expect.stringMatching(new RegExp(`^${server.url}/Videos/${ids.film}/stream\\.`)),
      destination: `/data/downloads/${ids.film}/${planned.mediaFile}`,
      headers: { Authorization: account.authHeader },
    });
    expect(planned).toMatchObject({ state: 'downloading', serverId: server.serverId, userId: ids.anna });
    expect(JSON.parse(seen.written.get(`downloads/${ids.film}/item.json`) ?? '{}')).toMatchObject({ Id: ids.film, Name: 'Short' });

    const shellSays = seen.listener as EngineListener;
    shellSays.onBegin(ids.film, 5000);
    shellSays.onProgress(ids.film, 2500, 5000);
    expect(record(ids.film)).toMatchObject({ state: 'downloading', bytesDone: 2500, bytesTotal: 5000 });
    shellSays.onDone(ids.film, 5000);

    const done = await until(() => record(ids.film).state === 'completed' && record(ids.film), 'the download to complete');
    expect(done).toMatchObject({ bytesDone: 5000, images: { primary: 'primary.jpg', backdrop: 'backdrop.jpg' } });
    expect(seen.fetched.map((f) => f.path)).toEqual([`downloads/${ids.film}/primary.jpg`, `downloads/${ids.film}/backdrop.jpg`]);
    expect(seen.fetched.every((f) => f.url.startsWith(server.url) && f.headers?.Authorization === account.authHeader)).toBe(true);
    expect(seen.finished).toEqual([ids.film]);
  });

  it("lets a transfer's progress through at most once a second, the newest, and before what ends the transfer", async () => {
    const { engine, files, seen } = shell();
    manager = createDownloadManager({ engine, files, accounts: signedIn() });
    await manager.download({ Id: ids.film, Name: 'Short', Type: 'Movie' });
    await until(() => seen.starts.length > 0, 'the transfer to start');
    const shellSays = seen.listener as EngineListener;
    shellSays.onBegin(ids.film, 5000);
    for (const done of [1000, 2000, 3000]) shellSays.onProgress(ids.film, done, 5000);
    expect(record(ids.film).bytesDone).toBe(1000);
    await until(() => record(ids.film).bytesDone === 3000, 'the newest progress');
    shellSays.onProgress(ids.film, 4000, 5000);
    expect(record(ids.film).bytesDone).toBe(3000);
    shellSays.onError(ids.film, 'Connection reset', 0);
    expect(record(ids.film)).toMatchObject({ state: 'failed', bytesDone: 4000 });
  });

  it("passes the progress of every transfer on together, once a second, so two transfers cost one redraw", async () => {
    const { engine, files, seen } = shell();
    manager = createDownloadManager({ engine, files, accounts: signedIn() });
    await manager.download({ Id: ids.album, Name: 'Record', Type: 'MusicAlbum' });
    await until(() => seen.starts.length === 2, 'both songs to start');
    const shellSays = seen.listener as EngineListener;
    shellSays.onProgress(ids.one, 100, 1000);
    shellSays.onProgress(ids.two, 100, 1000);
    shellSays.onProgress(ids.one, 200, 1000);
    // The first report after a quiet spell goes on at once; the other transfer's waits for the pass.
    expect([record(ids.one).bytesDone, record(ids.two).bytesDone]).toEqual([100, 0]);
    await until(() => record(ids.two).bytesDone === 100, "the second transfer's progress");
    expect(record(ids.one).bytesDone).toBe(200);
  });

  it('writes a finished download at once, though its last progress was held back and a progress write waits', async () => {
    const { engine, files, seen } = shell();
    manager = createDownloadManager({ engine, files, accounts: signedIn() });
    await manager.download({ Id: ids.film, Name: 'Short', Type: 'Movie' });
    await until(() => seen.starts.length > 0, 'the transfer to start');
    const shellSays = seen.listener as EngineListener;
    const written = () => JSON.parse(localStorage.getItem(`quillmar:${STORE_KEY}`) ?? '{}').records?.[ids.film];
    shellSays.onProgress(ids.film, 1000, 5000);
    shellSays.onProgress(ids.film, 4000, 5000);
    expect(written()).toMatchObject({ state: 'downloading', bytesDone: 0 });
    shellSays.onDone(ids.film, 5000);
    await until(() => record(ids.film).state === 'completed', 'the download to complete');
    expect(written()).toMatchObject({ state: 'completed', bytesDone: 5000, bytesTotal: 5000 });
  });

  it("answers a container's request once its collection and its artwork are kept", async () => {
    const { engine, files, seen } = shell();
    manager = createDownloadManager({ engine, files, accounts: signedIn() });
    await manager.download({ Id: ids.album, Name: 'Record', Type: 'MusicAlbum', ImageTags: { Primary: 'al' } });
    const { collections, records } = useDownloadsStore.getState();
    expect(collections[ids.album]).toMatchObject({ itemIds: [ids.one, ids.two], images: { primary: 'primary.jpg' } });
    expect([records[ids.one]?.group.id, records[ids.two]?.group.id]).toEqual([ids.album, ids.album]);
    expect(useToastStore.getState().current?.text).toBe('Downloading 2 songs');
    await until(() => seen.starts.length === 2, 'both songs to start');
  });

  it('refuses a request with the text of why, and queues nothing', async () => {
    const { engine, files } = shell();
    const nobody: DownloadAccounts = {
      current: () => {
        throw new DownloadRefusal('Sign in to download.');
      },
      of: () => account,
      held: () => [],
    };
    manager = createDownloadManager({ engine, files, accounts: nobody });
    await manager.download({ Id: ids.film, Name: 'Short', Type: 'Movie' });
    expect(useToastStore.getState().current?.text).toBe('Sign in to download.');
    expect(useDownloadsStore.getState().records).toEqual({});
  });
});

it('starts nothing until the shell has stopped a task of no download', async () => {
  const { engine, files, seen } = shell([{ id: 'gone', state: 'downloading', bytesDone: 10, bytesTotal: 20 }]);
  let letStop = () => {};
  engine.stop = (id) =>
    new Promise<void>((resolve) => {
      seen.controls.push(`stop ${id}`);
      letStop = resolve;
    });
  useDownloadsStore.setState({ records: { [ids.film]: downloadRecord(ids.film, { serverId: server.serverId, userId: ids.anna }) } });
  const manager = createDownloadManager({ engine, files, accounts: signedIn(), loaded: { whole: true, keptAside: null } });
  let ready = false;
  const init = manager.init().then(() => (ready = true));
  await until(() => seen.controls.length > 0, 'the stop');
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect([ready, record(ids.film).state, seen.controls]).toEqual([false, 'queued', ['stop gone']]);
  letStop();
  await init;
  expect(record(ids.film).state).toBe('downloading');
  await until(() => seen.starts.length === 1, 'the download to start');
});
