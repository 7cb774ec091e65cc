// The administration sections against the Jellyfin test server, through the gate and the page's
// cache and toasts: a policy saved whole, account actions, sessions controlled, libraries scanned
// and refreshed, tasks run and stopped, a log read in chunks, the home's two layouts and the
// server group.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { QueryClientProvider } from '@tanstack/react-query';
import type { ReactNode } from 'react';
import { SafeAreaProvider } from 'react-native-safe-area-context';

import type { AdminTarget } from '@/admin/access';
import { AdminGate } from '@/admin/AdminGate';
import { AdminHome } from '@/admin/AdminHome';
import { DevicesSection } from '@/admin/DevicesSection';
import { LibrariesSection } from '@/admin/LibrariesSection';
import { LogViewer } from '@/admin/LogsSection';
import { ServerGroup } from '@/admin/ServerGroups';
import { SessionsSection } from '@/admin/SessionsSection';
import { TasksSection } from '@/admin/TasksSection';
import { UserEditor } from '@/admin/UserEditor';
import { sessionStore } from '@/accounts/store';
import { getApi } from '@/api/client';
import { clientIdentity } from '@/api/identity';
import { clearQueryCache, queryClient } from '@/query';
import { AppThemeProvider } from '@/theme';
import { useToastStore } from '@/ui/toast';

import { quietFailedRequests, TestServers, type TestServer } from '../support/jellyfin';

// The screens set their stack's header and ask whether they are focused, which needs a navigator;
// neither is under test here, so the header draws nothing and every screen is focused.
jest.mock('expo-router', () => ({
  ...jest.requireActual('expo-router'),
  Stack: Object.assign(() => null, { Screen: () => null }),
  useIsFocused: () => true,
  router: { push: jest.fn(), back: jest.fn(), canGoBack: () => false, replace: jest.fn() },
}));

const LOADED = { timeout: 15_000 };
const ids = { anna: 'a0000000000000000000000000000001', ben: 'a0000000000000000000000000000002', movies: 'f0000000000000000000000000000001', shows: 'f0000000000000000000000000000002' };

let servers: TestServers;
let server: TestServer;
const annaToken = 'anna-on-this-computer';

quietFailedRequests();

/** Seeds the server afresh; the administrator keeps this computer's session. */
async function seed(extra: Record<string, unknown> = {}) {
  await server.seed({
    users: [
      { Id: ids.anna, Name: 'anna', Password: 'pw', IsAdministrator: true },
      { Id: ids.ben, Name: 'ben', Password: 'old' },
    ],
    libraries: [
      { Id: ids.movies, Name: 'Movies', CollectionType: 'movies' },
      { Id: ids.shows, Name: 'Shows', CollectionType: 'tvshows' },
    ],
    tokens: [{ User: 'ben', Token: 'ben-phone', Client: 'Jellyfin Android', Device: 'Pixel', DeviceId: 'phone-1', Version: '2.6.1' }],
    ...extra,
  });
  // The server names a token's device by what its requests last said, as Jellyfin does.
  await server.issueToken('anna', { Token: annaToken, DeviceId: clientIdentity().deviceId, Device: clientIdentity().device, Client: 'Quillmar' });
}

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef', serverName: 'Den' });
});
afterAll(() => servers.close());
beforeEach(async () => {
  await server.clearKnobs();
  await seed();
  clearQueryCache();
  localStorage.clear();
  useToastStore.setState({ current: null });
  window.confirm = jest.fn(() => true);
  sessionStore().getState().signIn({
    serverUrl: server.url,
    serverId: server.serverId,
    serverName: 'Den',
    serverVersion: '10.10.7',
    userId: ids.anna,
    userName: 'anna',
    userImageTag: null,
    token: annaToken,
  });
  await server.clearRequests();
});

const wrapper = ({ children }: { children: ReactNode }) => (
  <SafeAreaProvider initialMetrics={{ frame: { x: 0, y: 0, width: 1024, height: 768 }, insets: { top: 0, left: 0, right: 0, bottom: 0 } }}>
    <QueryClientProvider client={queryClient}>
      <AppThemeProvider>{children}</AppThemeProvider>
    </QueryClientProvider>
  </SafeAreaProvider>
);
const show = (content: (target: AdminTarget) => ReactNode) =>
  render(
    <AdminGate serverId={server.serverId} title="Test">
      {content}
    </AdminGate>,
    { wrapper },
  );
const toastText = () => useToastStore.getState().current?.text;
const posted = async (path: string) => (await server.requests()).filter((r) => r.method === 'POST' && r.path === path);
// jsdom has no fetch; the page's own client reads the server's record.
const userRecord = async (id: string) =>
  (await getApi(server.url, annaToken).axiosInstance.get<{ Policy: Record<string, unknown>; HasPassword: boolean }>(`${server.url}/Users/${id}`)).data;

describe('the user editor', () => {
  it('collects changes in a draft and sends the whole policy with only them', async () => {
    const before = (await userRecord(ids.ben)).Policy;
    show((target) => <UserEditor target={target} userId={ids.ben} embedded />);
    const downloads = await screen.findByRole('switch', { name: 'Downloads' }, LOADED);
    fireEvent.click(downloads);
    fireEvent.click(await screen.findByRole('switch', { name: 'Shows' }, LOADED));
    expect(screen.getByText('Not saved: library access and downloads')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(toastText()).toBe('Saved library access and downloads for ben'), LOADED);
    // Checked while the screen settles, so that its last updates are awaited too.
    await waitFor(async () => {
      const [sent] = await posted(`/Users/${ids.ben}/Policy`);
      expect(JSON.parse(sent.body)).toEqual({ ...before, EnableContentDownloading: false, EnableAllFolders: false, EnabledFolders: [ids.movies] });
      expect((await userRecord(ids.ben)).Policy.IsHidden).toBe(before.IsHidden);
      expect(screen.queryByText(/^Not saved/)).toBeNull();
    }, LOADED);
  });

  it('discards the draft back to the saved policy', async () => {
    show((target) => <UserEditor target={target} userId={ids.ben} embedded />);
    fireEvent.click(await screen.findByRole('switch', { name: 'Remote access' }, LOADED));
    fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
    expect(screen.queryByText(/^Not saved/)).toBeNull();
    expect(await posted(`/Users/${ids.ben}/Policy`)).toHaveLength(0);
  });

  it('disables an account after asking, sets a password that must be typed twice, and deletes only with the name typed', async () => {
    show((target) => <UserEditor target={target} userId={ids.ben} embedded />);
    fireEvent.click(await screen.findByRole('switch', { name: 'Account enabled' }, LOADED));
    await waitFor(() => expect(toastText()).toBe('ben is disabled'), LOADED);
    expect(window.confirm).toHaveBeenCalledWith('Disable ben?\n\nben cannot sign in or play anything until you enable the account again. Open sessions end.');
    await waitFor(async () => expect((await userRecord(ids.ben)).Policy.IsDisabled).toBe(true), LOADED);

    fireEvent.click(screen.getByRole('button', { name: 'Set a new password' }));
    const sheet = await screen.findByRole('dialog', { name: 'New password for ben' });
    fireEvent.change(within(sheet).getByLabelText('New password'), { target: { value: 'fresh' } });
    fireEvent.change(within(sheet).getByLabelText('New password again'), { target: { value: 'frsh' } });
    expect(within(sheet).getByText('The two passwords are not the same.')).toBeTruthy();
    expect(within(sheet).getByRole('button', { name: 'Set password' }).getAttribute('aria-disabled')).toBe('true');
    fireEvent.change(within(sheet).getByLabelText('New password again'), { target: { value: 'fresh' } });
    fireEvent.click(within(sheet).getByRole('button', { name: 'Set password' }));
    await waitFor(() => expect(toastText()).toBe('New password set for ben'), LOADED);
    await waitFor(async () => {
      const [password] = await posted('/Users/Password');
      expect([password.query.userId?.[0] ?? password.query.userid?.[0], JSON.parse(password.body)]).toEqual([ids.ben, { CurrentPw: '', NewPw: 'fresh', ResetPassword: false }]);
    }, LOADED);

    fireEvent.click(screen.getByRole('button', { name: 'Delete ben' }));
    const confirm = await screen.findByRole('dialog', { name: 'Delete ben?' });
    const action = within(confirm).getByRole('button', { name: 'Delete user' });
    expect(action.getAttribute('aria-disabled')).toBe('true');
    fireEvent.change(within(confirm).getByLabelText('Type “ben” to confirm'), { target: { value: 'Ben' } });
    expect(action.getAttribute('aria-disabled')).toBe('true');
    fireEvent.change(within(confirm).getByLabelText('Type “ben” to confirm'), { target: { value: ' ben ' } });
    fireEvent.click(within(confirm).getByRole('button', { name: 'Delete user' }));
    await waitFor(() => expect(toastText()).toBe('ben is deleted'), LOADED);
    await screen.findByText('This user does not exist any more', {}, LOADED);
  });

  it('holds the account switch and the save button while a policy update runs', async () => {
    await server.knob(`/Users/${ids.ben}/Policy`, { method: 'POST', delay: 1500 });
    show((target) => <UserEditor target={target} userId={ids.ben} embedded />);
    const enabled = await screen.findByRole('switch', { name: 'Account enabled' }, LOADED);
    fireEvent.click(screen.getByRole('switch', { name: 'Downloads' }));
    fireEvent.click(screen.getByRole('button', { name: 'Save changes' }));
    await waitFor(() => expect(enabled.hasAttribute('disabled')).toBe(true));
    expect(screen.getByRole('button', { name: 'Save changes' }).getAttribute('aria-disabled')).toBe('true');
    // A click on the held switch asks nothing and sends nothing.
    fireEvent.click(enabled);
    expect(window.confirm).not.toHaveBeenCalled();
    await waitFor(() => expect(toastText()).toBe('Saved downloads for ben'), LOADED);
    await waitFor(() => expect(screen.getByRole('switch', { name: 'Account enabled' }).hasAttribute('disabled')).toBe(false), LOADED);
    expect(await posted(`/Users/${ids.ben}/Policy`)).toHaveLength(1);
  });

  it('offers the account in use no way to disable, delete or change its password', async () => {
    show((target) => <UserEditor target={target} userId={ids.anna} embedded />);
    await screen.findByText('You cannot disable or delete the account that you use now.', {}, LOADED);
    expect(screen.queryByRole('switch', { name: 'Account enabled' })).toBeNull();
    expect(screen.queryByRole('button', { name: /^Delete / })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Set a new password' })).toBeNull();
  });
});

describe('now playing and devices', () => {
  beforeEach(async () => {
    await seed({
      items: [{ Id: '10000000000000000000000000000001', Name: 'Alpha', Type: 'Movie', ParentId: ids.movies, RunTimeTicks: 600_000_000 }],
      sessions: [{ Token: 'ben-phone', NowPlayingItemId: '10000000000000000000000000000001', PositionTicks: 150_000_000, PlayMethod: 'Transcode', SupportsMediaControl: true, SupportsRemoteControl: true,
        TranscodingInfo: { IsVideoDirect: false, IsAudioDirect: true, VideoCodec: 'h264', AudioCodec: 'aac', Bitrate: 8_000_000, TranscodeReasons: ['VideoCodecNotSupported'] } }],
    });
  });

  it('shows what plays and how, and shows a pause at once after it succeeded', async () => {
    show((target) => <SessionsSection target={target} />);
    await screen.findByText('Playing · 1', {}, LOADED);
    expect(screen.getByText('Why: Video codec not supported')).toBeTruthy();
    expect(screen.getByText('Video → H264 · Audio AAC (direct)')).toBeTruthy();
    expect(screen.getByText('8 Mbps')).toBeTruthy();
    expect(screen.getByRole('progressbar', { name: 'Playback position' }).getAttribute('aria-valuenow')).toBe('25');
    fireEvent.click(screen.getByRole('button', { name: 'Pause' }));
    await waitFor(() => expect(toastText()).toBe('Paused ben on Pixel'), LOADED);
    await screen.findByRole('button', { name: 'Resume' }, { timeout: 3000 });
    fireEvent.click(screen.getByRole('button', { name: 'Stop transcode' }));
    await waitFor(() => expect(toastText()).toBe('Stopped playback and its transcode for ben on Pixel'), LOADED);
    await screen.findByText('Nothing plays now', {}, { timeout: 3000 });
  });

  it('refuses a message above 500 characters and sends a shorter one trimmed', async () => {
    show((target) => <SessionsSection target={target} />);
    const ben = (await screen.findAllByRole('button', { name: 'Message' }, LOADED))[0];
    fireEvent.click(ben);
    const sheet = await screen.findByRole('dialog', { name: 'Message to ben' });
    fireEvent.change(within(sheet).getByLabelText('Message'), { target: { value: 'x'.repeat(501) } });
    expect(within(sheet).getByText('Use 500 characters or less.')).toBeTruthy();
    expect(within(sheet).getByRole('button', { name: 'Send' }).getAttribute('aria-disabled')).toBe('true');
    fireEvent.change(within(sheet).getByLabelText('Message'), { target: { value: '  Dinner!  ' } });
    fireEvent.click(within(sheet).getByRole('button', { name: 'Send' }));
    await waitFor(() => expect(toastText()).toBe('Message sent to ben on Pixel'), LOADED);
    const sent = (await server.requests()).find((r) => r.method === 'POST' && /^\/Sessions\/[0-9a-f]{32}\/Message$/.test(r.path))!;
    expect(JSON.parse(sent.body)).toEqual({ Header: 'Message from the server', Text: 'Dinner!', TimeoutMs: 15000 });
  });

  it('removes another device after asking, never this one', async () => {
    show((target) => <DevicesSection target={target} />);
    await screen.findByText(/^Devices · /, {}, LOADED);
    expect(screen.getByText(clientIdentity().device)).toBeTruthy();
    expect(screen.queryByRole('button', { name: `Remove ${clientIdentity().device}` })).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Remove Pixel' }));
    await waitFor(() => expect(toastText()).toBe('Pixel is removed and signed out'), LOADED);
    expect(window.confirm).toHaveBeenCalledWith('Remove Pixel?\n\nPixel is signed out (ben). To use the server again, it must sign in again.');
    await waitFor(async () => {
      expect(screen.queryByText('Pixel')).toBeNull();
      await expect(getApi(server.url, 'ben-phone').axiosInstance.get(`${server.url}/Users/Me`)).rejects.toMatchObject({ response: { status: 401 } });
    }, LOADED);
  });
});

describe('scheduled tasks', () => {
  it('run with their progress shown until they end', async () => {
    await seed({ tasks: [{ Key: 'Slow', Name: 'Slow Task', Category: 'Maintenance', DurationMs: 5000 }] });
    show((target) => <TasksSection target={target} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Run Slow Task now' }, LOADED));
    await waitFor(() => expect(toastText()).toBe('Slow Task started'), LOADED);
    const bar = await screen.findByRole('progressbar', { name: 'Slow Task progress' }, LOADED);
    const first = Number(bar.getAttribute('aria-valuenow'));
    await waitFor(() => expect(Number(screen.getByRole('progressbar', { name: 'Slow Task progress' }).getAttribute('aria-valuenow'))).toBeGreaterThan(first), LOADED);
    expect(screen.getByText('Last run: never')).toBeTruthy();
    await screen.findByText('Completed', {}, LOADED);
    expect(screen.queryByRole('progressbar', { name: 'Slow Task progress' })).toBeNull();
  });
});

describe('scheduled tasks stopped', () => {
  it('asks first, then stops a running task, which ends as cancelled', async () => {
    await seed({ tasks: [{ Key: 'Long', Name: 'Long Task', Category: 'Maintenance', DurationMs: 120_000 }] });
    show((target) => <TasksSection target={target} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Run Long Task now' }, LOADED));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop Long Task' }, LOADED));
    await waitFor(() => expect(toastText()).toBe('Long Task is stopping'), LOADED);
    expect(window.confirm).toHaveBeenCalledWith('Stop Long Task?\n\nThe task stops now. It runs again at its next scheduled time.');
    const stops = (await server.requests()).filter((r) => r.method === 'DELETE' && /^\/ScheduledTasks\/Running\/[0-9a-f]{32}$/.test(r.path));
    expect(stops).toHaveLength(1);
    await screen.findByText('Cancelled', {}, LOADED);
    expect(screen.getByRole('button', { name: 'Run Long Task now' })).toBeTruthy();
    expect(screen.queryByRole('progressbar', { name: 'Long Task progress' })).toBeNull();
  });

  it('leaves a task running when the question is turned down', async () => {
    await seed({ tasks: [{ Key: 'Long', Name: 'Long Task', Category: 'Maintenance', DurationMs: 120_000 }] });
    window.confirm = jest.fn(() => false);
    show((target) => <TasksSection target={target} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Run Long Task now' }, LOADED));
    fireEvent.click(await screen.findByRole('button', { name: 'Stop Long Task' }, LOADED));
    await waitFor(() => expect(window.confirm).toHaveBeenCalled());
    expect((await server.requests()).filter((r) => r.method === 'DELETE')).toHaveLength(0);
    expect(screen.getByRole('progressbar', { name: 'Long Task progress' })).toBeTruthy();
  });
});

describe('libraries', () => {
  const refreshes = async (id: string) =>
    (await server.requests())
      .filter((r) => r.method === 'POST' && r.path === `/Items/${id}/Refresh`)
      .map((r) => Object.fromEntries(Object.entries(r.query as Record<string, string[]>).map(([k, v]) => [k.toLowerCase(), v[0]])));

  it('scans all of them through the server\'s scan task, with its progress until it ends', async () => {
    await seed({ tasks: [{ Key: 'RefreshLibrary', Name: 'Scan Media Library', Category: 'Library', DurationMs: 4000 }] });
    show((target) => <LibrariesSection target={target} />);
    await screen.findByText('Finds new, changed and removed files in every library.', {}, LOADED);
    expect(screen.getByText('Movies · 1 folder')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Scan all libraries' }));
    await waitFor(() => expect(toastText()).toBe('The scan of all libraries started'), LOADED);
    expect((await server.requests()).filter((r) => r.method === 'POST' && r.path.startsWith('/ScheduledTasks/Running/'))).toHaveLength(1);
    await screen.findByText(/^Scanning · \d+ %$/, {}, LOADED);
    expect(screen.getByRole('progressbar', { name: 'Library scan progress' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Scanning' }).getAttribute('aria-disabled')).toBe('true');
    // Every library shows the scan while it runs, read again as it goes on.
    await screen.findByRole('progressbar', { name: 'Shows refresh progress' }, LOADED);
    await screen.findByText('Finds new, changed and removed files in every library.', {}, LOADED);
    await waitFor(() => expect(screen.queryByRole('progressbar', { name: 'Movies refresh progress' })).toBeNull(), LOADED);
  });

  it('scans one library at once and refreshes another\'s metadata by the mode chosen', async () => {
    show((target) => <LibrariesSection target={target} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Scan Movies' }, LOADED));
    await waitFor(() => expect(toastText()).toBe('Scan of Movies started'), LOADED);
    expect(await refreshes(ids.movies)).toEqual([{ metadatarefreshmode: 'Default', imagerefreshmode: 'Default', replaceallmetadata: 'false', replaceallimages: 'false' }]);
    await screen.findByRole('progressbar', { name: 'Movies refresh progress' }, LOADED);
    expect(screen.getByText(/^Refreshing · \d+ %$/)).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Refresh metadata of Shows' }));
    const sheet = await screen.findByRole('dialog', { name: 'Refresh Shows' });
    expect(within(sheet).getAllByRole('radio').map((r) => r.textContent)).toEqual([
      'Scan for new and changed files',
      'Find missing metadata and images',
      'Replace all metadata and images',
    ]);
    fireEvent.click(within(sheet).getByRole('radio', { name: 'Replace all metadata and images' }));
    await waitFor(() => expect(toastText()).toBe('Full metadata refresh of Shows started'), LOADED);
    expect(await refreshes(ids.shows)).toEqual([{ metadatarefreshmode: 'FullRefresh', imagerefreshmode: 'FullRefresh', replaceallmetadata: 'true', replaceallimages: 'true' }]);
    // Read again every two seconds while one refreshes, until the server says it is done.
    await waitFor(() => expect(screen.queryByText(/^Refreshing · /)).toBeNull(), LOADED);
  });
});

describe('the log viewer', () => {
  const line = (n: number) => `[2024-01-01 00:00:00.000 +00:00] [${n % 50 === 0 ? 'ERR' : 'INF'}] line ${String(n).padStart(5, '0')} ${'x'.repeat(40)}`;
  const text = Array.from({ length: 8000 }, (_, n) => line(n)).join('\n') + '\n';

  it('reads a large log in ranged chunks when the server honours ranges, and all of it on asking', async () => {
    await seed({ logs: [{ Name: 'big.log', Text: text }], admin: { logRanges: true } });
    // A browser reads the range of an answer from another origin only when the server exposes it.
    await act(async () => servers.send('exposeHeaders', server.name, ['Content-Range']));
    show((target) => <LogViewer target={target} name="big.log" />);
    await screen.findByText(/ of .* loaded$/, {}, LOADED);
    fireEvent.click(screen.getByRole('button', { name: 'Load the whole file' }));
    await screen.findByText(`8000 lines · ${(text.length / 1000).toFixed(0)} KB of ${(text.length / 1000).toFixed(0)} KB`, {}, LOADED);
    const ranges = (await server.requests()).filter((r) => r.path === '/System/Logs/Log' && r.method === 'GET').map((r) => r.headers.range);
    await act(async () => servers.send('exposeHeaders', server.name, [null]));
    expect(ranges).toEqual(['bytes=0-262143', 'bytes=262144-524287', `bytes=524288-${text.length - 1}`]);
  });

  it('takes the whole log in one answer from a server that ignores the range, as Jellyfin does', async () => {
    await seed({ logs: [{ Name: 'big.log', Text: text }] });
    show((target) => <LogViewer target={target} name="big.log" />);
    await screen.findByText(/^8000 lines · /, {}, LOADED);
    expect(screen.queryByRole('button', { name: 'Load the whole file' })).toBeNull();
    fireEvent.change(screen.getByLabelText('Search in the log'), { target: { value: ' LINE 0001 ' } });
    await screen.findByText('10 lines found', {}, LOADED);
  });
});

describe('the home and the server group', () => {
  // The page measures its window by the document's size, which jsdom leaves at 0.
  const widths = (width: number) => {
    Object.defineProperty(document.documentElement, 'clientWidth', { configurable: true, value: width });
    Object.defineProperty(document.documentElement, 'clientHeight', { configurable: true, value: 800 });
    act(() => void window.dispatchEvent(new Event('resize')));
  };
  afterEach(() => widths(0));

  it.each([
    [899, false],
    [900, true],
  ])('at %p wide the home is in two panes: %p', async (width, panes) => {
    widths(width);
    render(<AdminHome serverId={server.serverId} />, { wrapper });
    await screen.findByText('Version', {}, LOADED);
    expect(screen.queryByRole('tablist', { name: 'Sections' }) !== null).toBe(panes);
    expect(screen.queryByText('Manage') !== null).toBe(!panes);
  });

  it('restarts only after the name is typed, and offers no restart to a server that cannot', async () => {
    show((target) => <ServerGroup target={target} />);
    fireEvent.click(await screen.findByRole('button', { name: 'Restart server' }, LOADED));
    const sheet = await screen.findByRole('dialog', { name: 'Restart the server?' });
    const restart = within(sheet).getByRole('button', { name: 'Restart' });
    expect(restart.getAttribute('aria-disabled')).toBe('true');
    fireEvent.change(within(sheet).getByLabelText('Type “Den” to confirm'), { target: { value: 'Den' } });
    fireEvent.click(within(sheet).getByRole('button', { name: 'Restart' }));
    await waitFor(() => expect(toastText()).toBe('Den restarts. This can take a minute.'), LOADED);
    await waitFor(async () => expect(await posted('/System/Restart')).toHaveLength(1), LOADED);
  });

  it('has no restart row for a server that says it cannot restart itself', async () => {
    await seed({ system: { CanSelfRestart: false } });
    show((target) => <ServerGroup target={target} />);
    await screen.findByText('This server cannot restart itself. Restart it where it runs.', {}, LOADED);
    expect(screen.queryByRole('button', { name: 'Restart server' })).toBeNull();
  });

  it('tells a user who administers nothing that there is no admin access', async () => {
    sessionStore().getState().signIn({ ...sessionStore().getState().session!, userId: ids.ben, userName: 'ben', token: 'ben-phone' });
    sessionStore().getState().removeUser({ serverId: server.serverId, userId: ids.anna });
    show(() => null);
    await screen.findByText('No admin access', {}, LOADED);
    expect(screen.getByText('The Admin panel is only for administrators of this server. Sign in with an administrator account.')).toBeTruthy();
  });
});
