// The administration screens' pure rules: which saved account administers a server, how a session plays, the policy draft and what saving
// it sends, task status and next runs, the activity filters and paging, the log chunks, the live
// refresh and the texts of failed actions.
import type { ActivityEntry, PlayingItem, Policy, Session, Task } from '@/admin/client';
import { accessAddress, accessCandidates, accessState, findAdministrator, type AdminTarget, type Candidate } from '@/admin/access';
import type { SavedServer, Session as SignedIn } from '@/accounts/model';
import { ACTIVITY_FILTERS, filterActivity, nextActivityStart } from '@/admin/activity';
import { playingLines, reasonText, sessionPlayInfo, sessionWho, sortSessions } from '@/admin/playing';
import {
  bitrateLimitLabel,
  buildPolicyUpdate,
  describeChanges,
  draftFrom,
  hasLibrary,
  parentalRatingOptions,
  policyDiff,
  syncPlayLabel,
  toggleLibrary,
} from '@/admin/policy';
import { appendLogChunk, EMPTY_LOG, logLineLevel, nextLogRange, readLogAnswer, searchLines, type LogState } from '@/admin/logs';
import { failureText, refreshDelay, REFUSED_TEXT } from '@/admin/queries';
import { groupTasks, nextRun, taskStatus } from '@/admin/tasks';
import { formatUntil } from '@/admin/format';
import { diskTone } from '@/admin/DashboardSection';

describe('the administrator account', () => {
  const server: SavedServer = {
    id: '0123456789abcdef0123456789abcdef',
    name: 'Den',
    version: '10.10.7',
    addresses: [
      { url: 'http://127.0.0.1:8096', kind: 'internal' },
      { url: 'http://127.0.0.1:8920', kind: 'external' },
    ],
    mode: 'auto',
    wifi: { enabled: false, ssids: [] },
    lastUrl: null,
    users: ['anna', 'ben', 'carl'].map((userName) => ({ userId: `id-${userName}`, userName, userImageTag: null })),
  };
  const session = (userName: string, serverId = server.id): SignedIn => ({
    serverUrl: 'http://127.0.0.1:9000',
    serverId,
    serverName: 'Den',
    serverVersion: '10.10.7',
    userId: `id-${userName}`,
    userName,
    userImageTag: null,
    token: `token-${userName}`,
  });
  // ben has signed out on this device: no token.
  const tokenFor = (userId: string) => (userId === 'id-ben' ? null : `token-${userId.slice(3)}`);
  const order = (candidates: Candidate[]) => candidates.map((c) => `${c.userName}${c.active ? '*' : ''}`);

  it.each([
    ['no session', null, ['anna', 'carl']],
    ['the session on this server, first', session('carl'), ['carl*', 'anna']],
    ['the session named by the id in another form', session('carl', '01234567-89AB-CDEF-0123-456789ABCDEF'), ['carl*', 'anna']],
    ['a session on another server, none active', session('carl', 'ffffffffffffffffffffffffffffffff'), ['anna', 'carl']],
    ['a session of an account without a token here', session('ben'), ['anna', 'carl']],
  ])('candidates with %s: %p', (_, signedIn, expected) => {
    expect(order(accessCandidates(server, signedIn, tokenFor))).toEqual(expected);
  });

  it.each([
    ['the session on this server', session('anna'), null, { ...server, lastUrl: 'http://127.0.0.1:8920' }, 'http://127.0.0.1:9000'],
    ['the reachability check', session('anna', 'ffffffffffffffffffffffffffffffff'), 'http://127.0.0.1:8920', server, 'http://127.0.0.1:8920'],
    ['the last address used', null, null, { ...server, lastUrl: 'http://127.0.0.1:8920' }, 'http://127.0.0.1:8920'],
    ['the first address, the last one being no longer saved', null, null, { ...server, lastUrl: 'http://127.0.0.1:1' }, 'http://127.0.0.1:8096'],
    ['none at all', null, null, { ...server, addresses: [] }, null],
  ])('the address is %s', (_, signedIn, found, saved, expected) => {
    expect(accessAddress(saved as SavedServer, signedIn, found)).toBe(expected);
  });

  // Each candidate answers: an administrator, not one, or a failure of its request.
  type Answer = 'admin' | 'user' | 'fails';
  const ask = async (answers: Answer[]) => {
    const candidates = answers.map((_, i) => ({ userId: `id-${i}`, userName: `user ${i}`, token: `t${i}`, active: i === 0 }));
    const asked: string[] = [];
    const found = findAdministrator(candidates, async (c) => {
      asked.push(c.userId);
      const answer = answers[Number(c.userId.slice(3))];
      if (answer === 'fails') throw new Error(`${c.userId} is unreachable`);
      return { admin: answer === 'admin', name: answer === 'admin' ? `${c.userName} (server)` : null };
    });
    return { result: await found.then((admin) => admin?.userId ?? null, (error: Error) => `throws: ${error.message}`), asked };
  };

  it.each<[string, Answer[], string | null, number]>([
    ['the active account administers', ['admin', 'user'], 'id-0', 1],
    ['only the other account administers', ['user', 'admin'], 'id-1', 2],
    ['the active one fails, the other administers', ['fails', 'admin'], 'id-1', 2],
    ['both administer: the active one, the other not asked', ['admin', 'admin'], 'id-0', 1],
    ['neither administers', ['user', 'user'], null, 2],
    ['one fails, the other does not administer', ['fails', 'user'], null, 2],
    ['two accounts both fail: none, not an error', ['fails', 'fails'], null, 2],
    ['the one account fails: its error', ['fails'], 'throws: id-0 is unreachable', 1],
    ['the one account does not administer', ['user'], null, 1],
  ])('%s', async (_, answers, expected, asked) => {
    const found = await ask(answers);
    expect([found.result, found.asked.length]).toEqual([expected, asked]);
  });

  it('names the administrator as the server does, else as it was saved', async () => {
    const candidate = { userId: 'id-anna', userName: 'anna', token: 't', active: false };
    await expect(findAdministrator([candidate], async () => ({ admin: true, name: 'Anna B.' }))).resolves.toEqual({ userId: 'id-anna', userName: 'Anna B.' });
    await expect(findAdministrator([candidate], async () => ({ admin: true, name: '' }))).resolves.toEqual({ userId: 'id-anna', userName: 'anna' });
  });

  const idle = { pending: false, failed: false, error: null, answer: undefined, retry: () => {} };
  const target = (admin: { userId: string }) => ({ userId: admin.userId }) as AdminTarget;
  const anna = [{ userId: 'id-anna', userName: 'anna', token: 't', active: true }];
  it.each([
    ['no saved server', null, anna, 'http://a', idle, { status: 'none', reason: 'no-server' }],
    ['no account with a token', server, [], 'http://a', idle, { status: 'none', reason: 'no-account' }],
    ['no address', server, anna, null, { ...idle, pending: true }, { status: 'none', reason: 'no-account' }],
    ['the question under way', server, anna, 'http://a', { ...idle, pending: true }, { status: 'loading' }],
    ['a failed question', server, anna, 'http://a', { ...idle, failed: true, error: 'down' }, { status: 'error', error: 'down' }],
    ['no administrator', server, anna, 'http://a', { ...idle, answer: null }, { status: 'none', reason: 'not-admin' }],
    ['an administrator', server, anna, 'http://a', { ...idle, answer: { userId: 'id-anna', userName: 'anna' } }, { status: 'ready', target: { userId: 'id-anna' } }],
  ])('the gate with %s', (_, saved, candidates, address, query, expected) => {
    expect(accessState(saved as SavedServer | null, candidates, address, query, target)).toMatchObject(expected);
  });
});

describe('how a session plays', () => {
  const session = (over: Partial<Session>): Session => ({ Id: 's', NowPlayingItem: { Name: 'Film', RunTimeTicks: 1000, MediaSources: [{ Id: 'm1', Bitrate: 4_000_000 }, { Id: 'm2', Bitrate: 1_500_000 }] }, ...over });
  it.each([
    ['direct play', { PlayState: { PlayMethod: 'DirectPlay', PositionTicks: 250 } }, { transcoding: false, method: 'Direct Play', progress: 0.25, reasons: null, detail: null }],
    [
      'no method, video direct and audio converted',
      { TranscodingInfo: { IsVideoDirect: true, IsAudioDirect: false, VideoCodec: 'h264', AudioCodec: 'aac', HardwareAccelerationType: 'none' } },
      { transcoding: true, method: 'Transcode', progress: 0, reasons: null, detail: 'Video H264 (direct) · Audio → AAC' },
    ],
    [
      'no method, both direct',
      { TranscodingInfo: { IsVideoDirect: true, IsAudioDirect: true, VideoCodec: 'h264', AudioCodec: 'aac' } },
      { transcoding: false, method: 'Direct Stream', progress: 0, reasons: null, detail: null },
    ],
    [
      'a transcode with reasons and hardware',
      {
        PlayState: { PlayMethod: 'Transcode', PositionTicks: 5000 },
        TranscodingInfo: { IsVideoDirect: false, IsAudioDirect: true, VideoCodec: 'hevc', AudioCodec: 'opus', HardwareAccelerationType: 'vaapi', TranscodeReasons: ['VideoCodecNotSupported', 'SomeNewReason'] },
      },
      { transcoding: true, method: 'Transcode', progress: 1, reasons: 'Video codec not supported, Some New Reason', detail: 'Video → HEVC · Audio OPUS (direct) · HW vaapi' },
    ],
    ['an unknown method', { PlayState: { PlayMethod: 'Teleport' } }, { transcoding: false, method: 'Teleport', progress: 0, reasons: null, detail: null }],
  ])('%s', (_, over, expected) => {
    const info = sessionPlayInfo(session(over as Partial<Session>));
    expect({ transcoding: info.transcoding, method: info.method, progress: info.progress, reasons: info.reasons, detail: info.detail }).toEqual(expected);
  });

  it('takes the transcode bitrate, else the named source, else the first; converted only while transcoding', () => {
    expect(sessionPlayInfo(session({ TranscodingInfo: { Bitrate: 8_000_000, IsVideoDirect: false, CompletionPercentage: 41.6 } })).bitrate).toBe('8 Mbps');
    expect(sessionPlayInfo(session({ PlayState: { MediaSourceId: 'm2' } })).bitrate).toBe('1.5 Mbps');
    expect(sessionPlayInfo(session({})).bitrate).toBe('4 Mbps');
    expect(sessionPlayInfo(session({ TranscodingInfo: { IsVideoDirect: false, CompletionPercentage: 41.6 } })).converted).toBe(42);
    expect(sessionPlayInfo(session({ PlayState: { PlayMethod: 'DirectPlay' }, TranscodingInfo: { CompletionPercentage: 41.6 } })).converted).toBeNull();
    expect(sessionPlayInfo(session({ NowPlayingItem: { RunTimeTicks: 0 } })).progress).toBeNull();
  });

  it('names reasons outside the table by their words', () => {
    expect([reasonText('AudioIsExternal'), reasonText('VideoFramerateNotSupported'), reasonText('HdrIsOdd')]).toEqual(['Audio is in a separate file', 'Frame rate not supported', 'Hdr Is Odd']);
  });

  it('lists playing sessions first, each group by latest activity, and says who plays', () => {
    const list = sortSessions([
      { Id: 'idle-new', LastActivityDate: '2024-01-03T00:00:00Z' },
      { Id: 'play-old', LastActivityDate: '2024-01-01T00:00:00Z', NowPlayingItem: {} },
      { Id: 'play-new', LastActivityDate: '2024-01-02T00:00:00Z', NowPlayingItem: {} },
      { Id: 'idle-old', LastActivityDate: '2023-12-01T00:00:00Z' },
    ]);
    expect(list.map((s) => s.Id)).toEqual(['play-new', 'play-old', 'idle-new', 'idle-old']);
    expect([sessionWho({ UserName: 'ben', DeviceName: 'TV' }), sessionWho({})]).toEqual(['ben on TV', 'Someone on a device']);
  });

  it.each([
    [{ Type: 'Episode', SeriesName: 'Tides', Name: 'Low', ParentIndexNumber: 2, IndexNumber: 3 }, { title: 'Tides', subtitle: 'S2 · E3 · Low' }],
    [{ Type: 'Audio', Name: 'Song', AlbumArtist: 'Band', Album: 'LP' }, { title: 'Song', subtitle: 'Band · LP' }],
    [{ Type: 'Audio', Name: 'Song', Artists: ['Solo'] }, { title: 'Song', subtitle: 'Solo' }],
    [{ Type: 'Movie', Name: 'Film', ProductionYear: 1999 }, { title: 'Film', subtitle: '1999' }],
  ])('names %p', (item, lines) => expect(playingLines(item as PlayingItem)).toEqual(lines));
});

describe('the policy draft', () => {
  const policy: Policy = {
    IsAdministrator: false,
    IsHidden: false,
    EnableAllFolders: true,
    EnabledFolders: [],
    EnableContentDownloading: true,
    EnableRemoteAccess: true,
    EnableVideoPlaybackTranscoding: true,
    EnableAudioPlaybackTranscoding: true,
    SyncPlayAccess: 'CreateAndJoinGroups',
    RemoteClientBitrateLimit: 0,
    IsDisabled: false,
    AuthenticationProviderId: 'auth',
    PasswordResetProviderId: 'reset',
    LoginAttemptsBeforeLockout: -1,
  };
  const ids = ['a', 'b', 'c'];

  it('copies the editable fields with defaults for what is missing', () => {
    expect(draftFrom(null)).toEqual({
      EnableAllFolders: false,
      EnabledFolders: [],
      EnableContentDownloading: false,
      EnableRemoteAccess: false,
      EnableVideoPlaybackTranscoding: false,
      EnableAudioPlaybackTranscoding: false,
      SyncPlayAccess: 'None',
      RemoteClientBitrateLimit: 0,
      MaxParentalRating: null,
      IsDisabled: false,
    });
  });

  it.each([
    [{ EnabledFolders: ['b', 'a'] }, { EnabledFolders: ['a', 'b'] }, 'nothing'],
    [{ EnabledFolders: ['a'] }, { EnabledFolders: ['a', 'b'] }, 'library access'],
    [{}, { EnableContentDownloading: false, SyncPlayAccess: 'None' }, 'downloads and SyncPlay'],
    [{}, { EnableAllFolders: false, EnabledFolders: ['a'], EnableRemoteAccess: false, RemoteClientBitrateLimit: 8_000_000 }, 'library access, remote access and bitrate limit'],
    [{ MaxParentalRating: undefined }, { MaxParentalRating: null }, 'nothing'],
    [{}, { MaxParentalRating: 13, IsDisabled: true }, 'parental rating and account status'],
  ])('policy %p with draft %p reads "%s"', (over, draft, words) => {
    expect(describeChanges(policyDiff({ ...policy, ...over }, draft))).toBe(words);
  });

  it('saves the whole policy with only the changes, and an all-libraries policy has no list', () => {
    const draft = { ...draftFrom(policy), EnableContentDownloading: false };
    expect(buildPolicyUpdate(policy, draft)).toEqual({ ...policy, EnableContentDownloading: false });
    expect(buildPolicyUpdate(policy, draftFrom(policy))).toBeNull();
    const limited = { ...policy, EnableAllFolders: false, EnabledFolders: ['a'] };
    expect(buildPolicyUpdate(limited, { ...draftFrom(limited), EnableAllFolders: true, EnabledFolders: ['a', 'b'] })).toEqual({ ...limited, EnableAllFolders: true, EnabledFolders: [] });
  });

  it('turning one library off from all leaves the others on; on again is all with an empty list', () => {
    const all = { EnableAllFolders: true, EnabledFolders: [] as string[] };
    const off = toggleLibrary(all, ids, 'b', false);
    expect(off).toEqual({ EnableAllFolders: false, EnabledFolders: ['a', 'c'] });
    expect(ids.map((id) => hasLibrary(off, id))).toEqual([true, false, true]);
    expect(toggleLibrary(off, ids, 'b', true)).toEqual({ EnableAllFolders: true, EnabledFolders: [] });
    expect(toggleLibrary({ EnableAllFolders: false, EnabledFolders: ['c'] }, ids, 'a', true)).toEqual({ EnableAllFolders: false, EnabledFolders: ['a', 'c'] });
    expect(toggleLibrary({ EnableAllFolders: false, EnabledFolders: [] }, [], 'x', true)).toEqual({ EnableAllFolders: false, EnabledFolders: ['x'] });
  });

  it('labels limits and SyncPlay, and offers one rating option per value', () => {
    expect([bitrateLimitLabel(0), bitrateLimitLabel(null), bitrateLimitLabel(8_000_000), bitrateLimitLabel(720_000), bitrateLimitLabel(5_500_000)]).toEqual(['No limit', 'No limit', '8 Mbps', '720 kbps', '5.5 Mbps']);
    expect([syncPlayLabel('JoinGroups'), syncPlayLabel('Whatever')]).toEqual(['Join groups only', 'Not allowed']);
    const ratings = [
      { Name: 'Unrated' },
      { Name: 'PG-13', Value: 13 },
      { Name: 'PG', Value: 10 },
      { Name: 'TV-PG', Value: 10 },
      { Name: 'TV-PG-D', Value: 10 },
      { Name: 'PG', Value: 10 },
      { Name: 'TV-PG-L', Value: 10 },
      { Name: 'TV-PG-S', Value: 10 },
      { Value: 14 },
    ];
    expect(parentalRatingOptions(ratings)).toEqual([
      { value: null, label: 'No limit' },
      { value: 10, label: 'PG, TV-PG, TV-PG-D, TV-PG-L' },
      { value: 13, label: 'PG-13' },
    ]);
  });
});

describe('scheduled tasks', () => {
  it.each([
    [{ State: 'Running', CurrentProgressPercentage: 41.7 }, 'Running · 42 %', 'running'],
    [{ State: 'Running' }, 'Running', 'running'],
    [{ State: 'Cancelling' }, 'Stopping', 'running'],
    [{ State: 'Idle', LastExecutionResult: { Status: 'Completed' } }, 'Completed', 'ok'],
    [{ State: 'Idle', LastExecutionResult: { Status: 'Failed' } }, 'Failed', 'failed'],
    [{ State: 'Idle', LastExecutionResult: { Status: 'Aborted' } }, 'Aborted', 'cancelled'],
    [{ State: 'Idle', LastExecutionResult: { Status: 'Cancelled' } }, 'Cancelled', 'cancelled'],
    [{ State: 'Idle' }, 'Not run yet', 'never'],
  ])('%p reads %s', (task, text, tone) => expect(taskStatus(task as Task)).toEqual({ text, tone }));

  const HOUR = 36_000_000_000;
  const at = (h: number, m: number) => new Date(2024, 4, 10, h, m).getTime();
  it('a daily 03:00 run is in less than a minute at 02:59 and tomorrow at 03:01', () => {
    const daily = [{ Type: 'DailyTrigger', TimeOfDayTicks: 3 * HOUR }] as Task['Triggers'];
    expect(formatUntil(nextRun(daily, null, at(2, 59)), at(2, 59))).toBe('In less than a minute');
    expect(nextRun(daily, null, at(3, 1))).toBe(new Date(2024, 4, 11, 3, 0).getTime());
  });

  it('an interval moves past now in whole intervals; without a last run it counts from now', () => {
    const now = Date.parse('2024-05-10T12:00:00Z');
    const daily = [{ Type: 'IntervalTrigger', IntervalTicks: 24 * HOUR }] as Task['Triggers'];
    expect(nextRun(daily, new Date(now - 50 * 3_600_000).toISOString(), now)).toBe(now + 22 * 3_600_000);
    expect(nextRun(daily, null, now)).toBe(now + 24 * 3_600_000);
    expect(nextRun([{ Type: 'StartupTrigger' }] as Task['Triggers'], null, now)).toBeNull();
  });

  it('a weekly trigger waits for its day; the earliest trigger wins', () => {
    const friday = new Date(2024, 4, 10, 12, 0).getTime();
    expect(new Date(nextRun([{ Type: 'WeeklyTrigger', DayOfWeek: 'Monday', TimeOfDayTicks: HOUR }] as Task['Triggers'], null, friday)!).toString()).toBe(new Date(2024, 4, 13, 1, 0).toString());
    const both = [{ Type: 'WeeklyTrigger', DayOfWeek: 'Monday', TimeOfDayTicks: HOUR }, { Type: 'IntervalTrigger', IntervalTicks: 2 * HOUR }] as Task['Triggers'];
    expect(nextRun(both, null, friday)).toBe(friday + 2 * 3_600_000);
  });

  it('groups visible tasks by category in name order, "Other" without one', () => {
    const tasks = [
      { Name: 'b', Category: 'Library' },
      { Name: 'z', Category: 'Maintenance' },
      { Name: 'a', Category: 'Library' },
      { Name: 'hidden', Category: 'Library', IsHidden: true },
      { Name: 'x' },
    ] as Task[];
    expect(groupTasks(tasks).map((g) => [g.category, g.tasks.map((t) => t.Name)])).toEqual([
      ['Library', ['a', 'b']],
      ['Maintenance', ['z']],
      ['Other', ['x']],
    ]);
  });
});

describe('activity', () => {
  const entries = [
    { Id: 1, Type: 'AuthenticationSucceeded' },
    { Id: 2, Type: 'VideoPlaybackStopped' },
    { Id: 3, Type: 'TaskFailed' },
    { Id: 4, Type: 'UserLockedOut' },
    { Id: 5, Type: 'PluginInstalled', Severity: 'Warning' },
    { Id: 6, Type: 'UserCreated' },
  ] as ActivityEntry[];
  it.each([
    ['all', [1, 2, 3, 4, 5, 6]],
    ['signins', [1, 4]],
    ['playback', [2]],
    ['errors', [3, 4, 5]],
  ] as const)('the %s filter keeps %p', (key, kept) => expect(filterActivity(entries, key).map((e) => e.Id)).toEqual(kept));

  it('has the four filters in order and pages while the total lies beyond', () => {
    expect(ACTIVITY_FILTERS.map((f) => f.label)).toEqual(['All', 'Sign-ins', 'Playback', 'Errors']);
    expect(nextActivityStart({ items: [], start: 0, count: 50, total: 120 })).toBe(50);
    expect(nextActivityStart({ items: [], start: 100, count: 20, total: 120 })).toBeNull();
    expect(nextActivityStart({ items: [], start: 50, count: 0, total: 120 })).toBeNull();
  });
});

describe('log chunks', () => {
  const load = (sizes: { total: number }) => {
    let state: LogState = EMPTY_LOG;
    const ranges: [number, number][] = [];
    for (let range = nextLogRange(0, null); range !== null; range = nextLogRange(state.loaded, state.total)) {
      ranges.push([range.start, range.end]);
      const end = Math.min(range.end, sizes.total - 1);
      state = appendLogChunk(state, readLogAnswer({ status: 206, contentRange: `bytes ${range.start}-${end}/${sizes.total}`, text: 'x'.repeat(end - range.start + 1) }));
      if (state.done) break;
    }
    return { ranges, state };
  };

  it('a 600,000-byte log loads in three chunks and ends complete', () => {
    const { ranges, state } = load({ total: 600_000 });
    expect(ranges).toEqual([
      [0, 262_143],
      [262_144, 524_287],
      [524_288, 599_999],
    ]);
    expect([state.loaded, state.total, state.done]).toEqual([600_000, 600_000, true]);
    expect(nextLogRange(state.loaded, state.total)).toBeNull();
    expect(nextLogRange(262_144, 600_000)).toEqual({ start: 262_144, end: 524_287 });
    expect(nextLogRange(524_288, 600_000)).toEqual({ start: 524_288, end: 599_999 });
  });

  it('joins a line that a chunk boundary cut, turns CR LF into LF and drops the last empty line', () => {
    let state = appendLogChunk(EMPTY_LOG, { text: 'one\r\ntw', total: 12, done: false, count: 7 });
    expect([state.lines, state.carry]).toEqual([['one'], 'tw']);
    state = appendLogChunk(state, { text: 'o\nend\n', total: 12, done: true, count: 6 });
    expect([state.lines, state.carry, state.done]).toEqual([['one', 'two', 'end'], '', true]);
  });

  it.each([
    ['a server that ignores the range', { status: 200, contentRange: null, text: 'whole\n' }, { total: 6, done: true, count: 6 }],
    ['a 206 whose range the page cannot read', { status: 206, contentRange: null, text: 'part' }, { total: 4, done: true, count: 4 }],
    ['an unknown total', { status: 206, contentRange: 'BYTES 0-3/*', text: 'part' }, { total: null, done: false, count: 4 }],
    ['the last part', { status: 206, contentRange: 'bytes 10-19/20', text: 'x'.repeat(10) }, { total: 20, done: true, count: 10 }],
  ])('%s', (_, answer, expected) => {
    const { total, done, count } = readLogAnswer(answer);
    expect({ total, done, count }).toEqual(expected);
  });

  it('a chunk of nothing ends the file', () => {
    expect(appendLogChunk({ ...EMPTY_LOG, carry: 'tail' }, { text: '', total: null, done: false, count: 0 })).toMatchObject({ lines: ['tail'], done: true });
  });

  it('searches trimmed and without case, at most 2000 lines', () => {
    const lines = ['an Error here', 'fine', 'ERROR again', ...Array.from({ length: 3000 }, () => 'error')];
    const found = searchLines(lines, ' ERROR ');
    expect(found.slice(0, 3)).toEqual([0, 2, 3]);
    expect(found).toHaveLength(2000);
    expect(searchLines(lines, '   ')).toEqual([]);
  });

  it.each([
    ['[12:00] [ERR] boom', 'error'],
    ['[12:00] [FTL] boom', 'error'],
    ['[12:00] [CRT] boom', 'error'],
    ['[12:00] [WRN] hm', 'warning'],
    ['[12:00] [INF] ERR in text', null],
  ])('%s is %p', (line, level) => expect(logLineLevel(line)).toBe(level));
});

describe('live refresh and outcomes', () => {
  it.each([
    [true, true, 0, 5000, 5000],
    [true, true, 1, 5000, 10_000],
    [true, true, 3, 5000, 40_000],
    [true, true, 4, 5000, 60_000],
    [true, true, 9, 500, 32_000],
    [false, true, 0, 5000, false],
    [true, false, 0, 5000, false],
  ])('focused %p, active %p, %p failures, base %p: %p', (focused, active, failures, base, delay) => {
    expect(refreshDelay(focused, active, failures, base)).toBe(delay);
  });

  it('a refusal reads as the administrator text, any other failure by its title and message', () => {
    expect(failureText({ response: { status: 403 } })).toBe(REFUSED_TEXT);
    expect(failureText({ response: { status: 500 } })).toBe('Server error. The server had a problem (HTTP 500). Try again in a moment.');
    expect(failureText(new Error('The session has no Id.'))).toBe('Request failed. The session has no Id.');
  });

  it.each([
    [0.96, 'danger'],
    [0.9, 'warning'],
    [0.85, 'accent'],
  ])('a disk %p full has a %s bar', (share, tone) => expect(diskTone(share)).toBe(tone));
});
