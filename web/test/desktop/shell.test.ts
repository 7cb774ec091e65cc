// The desktop glue's logic, run where no document exists (window is the global object here).
import {
  type Call,
  clearPageGlobals,
  installFakeShell,
  loadDesktop,
  withoutUnhandledRejections,
} from '../support/shell-fixture';

type DesktopModule = ReturnType<typeof loadDesktop>;

afterEach(clearPageGlobals);

describe('local file addresses', () => {
  it.each([
    ['/home/ana/.local/share/q/downloads/', 'asset://localhost/%2Fhome%2Fana%2F.local%2Fshare%2Fq%2Fdownloads'],
    ['/d/downloads/Blade Runner (1982)/movie.mkv//', 'asset://localhost/%2Fd%2Fdownloads%2FBlade%20Runner%20(1982)%2Fmovie.mkv'],
    ['/d/downloads/100% #1?.flac', 'asset://localhost/%2Fd%2Fdownloads%2F100%25%20%231%3F.flac'],
    ['/d/downloads/Ólafur Arnalds/ø.mp3', 'asset://localhost/%2Fd%2Fdownloads%2F%C3%93lafur%20Arnalds%2F%C3%B8.mp3'],
  ])('assetUrl(%j) is %j and localPath turns it back', (path, address) => {
    const { assetUrl, localPath } = loadDesktop();
    expect(assetUrl(path)).toBe(address);
    expect(localPath(address)).toBe(path.replace(/\/+$/, ''));
  });

  it.each([
    ['file:///home/ana/My%20Music/a.flac', '/home/ana/My Music/a.flac'],
    // A hand-written file address may carry a bare "%"; it is already the path.
    ['file:///home/ana/100%.flac', '/home/ana/100%.flac'],
    ['https://media.example/Items/1/Download', 'https://media.example/Items/1/Download'],
    ['/home/ana/a%20b.flac', '/home/ana/a%20b.flac'],
    ['asset://localhost', 'asset://localhost'],
  ])('localPath(%j) is %j', (address, path) => {
    expect(loadDesktop().localPath(address)).toBe(path);
  });

  const base = 'http://127.0.0.1:41234/Zq9xk2/';
  it.each([
    ['desktop with a media server', 'asset://localhost/%2Fd%2Fdownloads%2Fa%20b.mp4', `${base}%2Fd%2Fdownloads%2Fa%20b.mp4`, base],
    ['desktop with a media server', 'https://media.example/Audio/1/stream', 'https://media.example/Audio/1/stream', base],
    ['desktop with a media server', 'file:///d/downloads/a.mp4', 'file:///d/downloads/a.mp4', base],
    ['desktop without a media server', 'asset://localhost/%2Fd%2Fa.mp4', 'asset://localhost/%2Fd%2Fa.mp4', null],
    ['browser', 'asset://localhost/%2Fd%2Fa.mp4', 'asset://localhost/%2Fd%2Fa.mp4', undefined],
  ])('mediaUrl in the %s: %j gives %j', (_where, address, expected, mediaBase) => {
    if (mediaBase !== undefined) installFakeShell({ mediaBase });
    expect(loadDesktop().mediaUrl(address)).toBe(expected);
  });
});

describe('values read at load', () => {
  const full = {
    __QUILLMAR_MPV__: true,
    __QUILLMAR_DATA_DIR__: '/home/ana/.local/share/com.marovex.quillmar.desktop',
    __QUILLMAR_VERSION__: '1.4.0-beta.2',
    __QUILLMAR_AUTO_UPDATE__: true,
    __QUILLMAR_INVITE_SITE__: 'https://invite.example.org/join',
  };
  it.each([
    ['the desktop', true, full, [true, true, full.__QUILLMAR_DATA_DIR__, '1.4.0-beta.2', true, 'https://invite.example.org/join']],
    ['a browser that sets the same globals', false, full, [false, false, null, null, false, null]],
    [
      'the desktop with strings for the flags and empty texts',
      true,
      { __QUILLMAR_MPV__: 'true', __QUILLMAR_DATA_DIR__: '', __QUILLMAR_VERSION__: '', __QUILLMAR_AUTO_UPDATE__: 'true', __QUILLMAR_INVITE_SITE__: '' },
      [true, false, null, null, false, null],
    ],
    ['the desktop without the initialisation script', true, {}, [true, false, null, null, false, null]],
  ])('in %s', (_where, withShell, globals, expected) => {
    if (withShell) installFakeShell();
    Object.assign(window, globals);
    const { isDesktop, hasMpv, dataDir, appVersion, autoUpdate, shellInviteSite } = loadDesktop();
    expect([isDesktop, hasMpv, dataDir, appVersion, autoUpdate, shellInviteSite]).toEqual(expected);
  });

  it('treats a bridge object of null as absent', () => {
    window.__quillmarShell = null;
    expect(loadDesktop().isDesktop).toBe(false);
  });
});

describe('native commands', () => {
  const artwork = 'https://media.example/Items/7/Images/Primary';
  const info = { title: 'Arrival', subtitle: null, artworkUrl: artwork, duration: 6960, position: 12.5, playing: true, rate: 1 };
  it.each<[string, (m: DesktopModule) => Promise<unknown>, Call]>([
    ['mpv.command with a number', (m) => m.mpv.command('loadfile', '/d/a.mkv', 'replace', 0), ['mpv_command', { args: ['loadfile', '/d/a.mkv', 'replace', '0'] }]],
    ['mpv.command with a fraction and a boolean', (m) => m.mpv.command('seek', -10.5, true), ['mpv_command', { args: ['seek', '-10.5', 'true'] }]],
    ['mpv.set true', (m) => m.mpv.set('pause', true), ['mpv_set_property', { name: 'pause', value: 'yes' }]],
    ['mpv.set false', (m) => m.mpv.set('mute', false), ['mpv_set_property', { name: 'mute', value: 'no' }]],
    ['mpv.set number', (m) => m.mpv.set('speed', 1.5), ['mpv_set_property', { name: 'speed', value: '1.5' }]],
    ['mpv.set string', (m) => m.mpv.set('sid', 'no'), ['mpv_set_property', { name: 'sid', value: 'no' }]],
    ['mpv.get', (m) => m.mpv.get('time-pos'), ['mpv_get_property', { name: 'time-pos' }]],
    ['mpv.setVideoVisible', (m) => m.mpv.setVideoVisible(true), ['mpv_set_video_visible', { visible: true }]],
    ['nowPlaying.update', (m) => m.nowPlaying.update(info), ['now_playing_update', { info }]],
    ['nowPlaying.clear', (m) => m.nowPlaying.clear(), ['now_playing_clear', undefined]],
    ['desktopWindow.toggleFullscreen', (m) => m.desktopWindow.toggleFullscreen(), ['desktop_toggle_fullscreen', undefined]],
    ['invoke', (m) => m.invoke('files_size', { path: '/d/downloads' }), ['files_size', { path: '/d/downloads' }]],
  ])('%s', async (_name, call, expected) => {
    const calls = installFakeShell();
    const desktop = loadDesktop();
    calls.length = 0;
    await expect(call(desktop)).resolves.toBeNull();
    expect(calls).toEqual([expected]);
  });

  it("passes the shell's answer and its rejection message through", async () => {
    installFakeShell({
      answer: (name) => (name === 'desktop_toggle_fullscreen' ? Promise.resolve(true) : Promise.reject('Command mpv_comand not found')),
    });
    const { invoke, desktopWindow } = loadDesktop();
    await expect(desktopWindow.toggleFullscreen()).resolves.toBe(true);
    // A name outside the contract, as a page built against another shell might send.
    const unchecked = invoke as (name: string, args?: Record<string, unknown>) => Promise<unknown>;
    await expect(unchecked('mpv_comand', { args: [] })).rejects.toBe('Command mpv_comand not found');
  });

  it('turns a bridge that throws into a rejection', async () => {
    installFakeShell();
    window.__quillmarShell!.invoke = () => {
      throw new Error('bridge gone');
    };
    await expect(loadDesktop().invoke('files_disk_space')).rejects.toThrow('bridge gone');
  });

  it('at load stops playback, hides the video and clears Now Playing, ignoring failures', async () => {
    const calls = installFakeShell({ answer: () => Promise.reject('no player') });
    await withoutUnhandledRejections(() => {
      expect(loadDesktop().isDesktop).toBe(true);
    });
    expect(calls).toEqual([
      ['mpv_command', { args: ['stop'] }],
      ['mpv_set_video_visible', { visible: false }],
      ['now_playing_clear', undefined],
    ]);
    expect(typeof window.__quillmarDesktop?.menu).toBe('function');
  });
});

describe('outside the desktop', () => {
  it.each<[string, (m: DesktopModule) => Promise<unknown>]>([
    ['invoke', (m) => m.invoke('desktop_is_fullscreen')],
    ['mpv.command', (m) => m.mpv.command('stop')],
    ['mpv.set', (m) => m.mpv.set('pause', true)],
    ['mpv.get', (m) => m.mpv.get('pause')],
    ['mpv.setVideoVisible', (m) => m.mpv.setVideoVisible(true)],
    ['nowPlaying.update', (m) => m.nowPlaying.update({ title: 'Arrival' })],
    ['nowPlaying.clear', (m) => m.nowPlaying.clear()],
    ['desktopWindow.toggleFullscreen', (m) => m.desktopWindow.toggleFullscreen()],
  ])('%s rejects with "Not in the desktop app."', async (_name, call) => {
    const desktop = loadDesktop();
    const outcome = call(desktop);
    await expect(outcome).rejects.toBeInstanceOf(Error);
    await expect(outcome).rejects.toThrow(/^Not in the desktop app\.$/);
  });

  it('installs no page object', () => {
    expect(loadDesktop().isDesktop).toBe(false);
    expect(window.__quillmarDesktop).toBeUndefined();
  });
});

type Channel = keyof NonNullable<Window['__quillmarDesktop']>;
const subscribers: [Channel, (m: DesktopModule, listener: (value: unknown) => void) => () => void][] = [
  ['mpv', (m, l) => m.mpv.subscribe(l)],
  ['download', (m, l) => m.onDownloadEvent(l)],
  ['remote', (m, l) => m.nowPlaying.onRemote(l)],
  ['update', (m, l) => m.onUpdateEvent(l)],
  ['nearby', (m, l) => m.onNearbyEvent(l)],
  ['menu', (m, l) => m.onMenuCommand(l)],
];

// One event of each channel, as the shell's senders write it.
const sample: Record<Channel, unknown> = {
  mpv: { type: 'prop', name: 'time-pos', value: 12.5 },
  download: { type: 'progress', id: 'ep-7', done: 3, total: 9 },
  remote: { command: 'skip', seconds: -10 },
  update: { type: 'progress', done: 3, total: 9 },
  nearby: { event: 'onServiceLost', body: { serviceId: 'Living room' } },
  menu: 'check-updates',
};
const send = (channel: Channel, value: unknown) => window.__quillmarDesktop![channel](value);

describe('event channels', () => {
  const valueOf = (channel: Channel) => sample[channel];

  it('deliver each event only to the listeners of its own channel', () => {
    installFakeShell();
    const desktop = loadDesktop();
    const heard: [Channel, unknown][] = [];
    for (const [channel, subscribe] of subscribers) subscribe(desktop, (value) => heard.push([channel, value]));
    for (const [channel] of subscribers) send(channel, valueOf(channel));
    expect(heard).toEqual(subscribers.map(([channel]) => [channel, valueOf(channel)]));
  });

  it.each(subscribers)('%s: listeners run in the order added, until removed or until one throws', (channel, subscribe) => {
    installFakeShell();
    const desktop = loadDesktop();
    const heard: string[] = [];
    const listener = (name: string) => (value: unknown) => {
      expect(value).toEqual(valueOf(channel));
      heard.push(name);
    };
    subscribe(desktop, listener('first'));
    const removeSecond = subscribe(desktop, listener('second'));
    subscribe(desktop, listener('third'));
    removeSecond();
    send(channel, valueOf(channel));
    expect(heard).toEqual(['first', 'third']);

    heard.length = 0;
    subscribe(desktop, () => {
      throw new Error('listener failed');
    });
    subscribe(desktop, listener('after the failure'));
    expect(() => send(channel, valueOf(channel))).toThrow('listener failed');
    expect(heard).toEqual(['first', 'third']);
  });
});

describe('event shapes', () => {
  // What the shell's senders write: the player's event translator, the transfers, the media
  // keys, the nearby module, the update download and the menu.
  it.each<[Channel, unknown]>([
    ['mpv', { type: 'start-file' }],
    ['mpv', { type: 'file-loaded' }],
    ['mpv', { type: 'seek' }],
    ['mpv', { type: 'playback-restart' }],
    ['mpv', { type: 'end-file', reason: 'eof', error: null }],
    ['mpv', { type: 'end-file', reason: 'error', error: 'loading failed' }],
    ['mpv', { type: 'prop', name: 'pause', value: true }],
    ['mpv', { type: 'prop', name: 'time-pos', value: null }],
    ['mpv', { type: 'prop', name: 'media-title', value: 'Arrival' }],
    ['mpv', { type: 'prop', name: 'volume', value: 100 }],
    [
      'mpv',
      {
        type: 'tracks',
        tracks: [
          { id: 1, type: 'video', ffIndex: 0, external: false, title: null, lang: null, codec: 'h264', selected: true },
          { id: null, type: null, ffIndex: null, external: true, title: 'Forced', lang: 'eng', codec: null, selected: false },
        ],
      },
    ],
    ['mpv', { type: 'tracks', tracks: [] }],
    ['download', { type: 'begin', id: 'ep-7', expected: 0 }],
    ['download', { type: 'done', id: 'ep-7', bytes: 734003200 }],
    ['download', { type: 'error', id: 'ep-7', message: 'The server answered 404', code: 404 }],
    ['remote', { command: 'play' }],
    ['remote', { command: 'toggle' }],
    ['remote', { command: 'seek', position: 61.5 }],
    ['remote', { command: 'seek', position: null }],
    ['update', { type: 'progress', done: 0, total: 0 }],
    ['nearby', { event: 'onServiceFound', body: { serviceId: 'Den', name: 'Den', txt: { v: '1', host: 'ana' } } }],
    ['nearby', { event: 'onSocketOpen', body: { socketId: 's1', inbound: true } }],
    ['nearby', { event: 'onFrame', body: { socketId: 's1', text: '{"kind":"hello"}', receivedAt: 1523.25 } }],
    ['nearby', { event: 'onSocketClosed', body: { socketId: 's1', reason: null } }],
    ['nearby', { event: 'onError', body: { message: 'Could not look for nearby sessions: no daemon', code: 'browse' } }],
    ['nearby', { event: 'onWifi', body: { state: 'joined', ssid: 'Ann phone' } }],
    ['nearby', { event: 'onWifi', body: { state: 'failed', ssid: 'Ann phone', message: 'Wrong password for “Ann phone”.' } }],
    ['menu', 'back'],
  ])('%s delivers %j as it came', (channel, value) => {
    installFakeShell();
    const desktop = loadDesktop();
    const heard: unknown[] = [];
    subscribers.find(([name]) => name === channel)![1](desktop, (event) => heard.push(event));
    send(channel, value);
    expect(heard).toEqual([value]);
  });

  it('drops what does not fit its channel, warning once per channel', () => {
    installFakeShell();
    const desktop = loadDesktop();
    const warn = jest.spyOn(console, 'warn').mockImplementation(() => {});
    const heard: unknown[] = [];
    for (const [, subscribe] of subscribers) subscribe(desktop, (event) => heard.push(event));
    try {
      for (const [channel, value] of [
        ['mpv', { type: 'prop', name: 'pause' }],
        ['mpv', { type: 'end-file', reason: 'finished', error: null }],
        ['download', { type: 'progress', id: 7, done: 3, total: 9 }],
        ['remote', { command: 'skip' }],
        ['update', { type: 'done' }],
        ['nearby', { event: 'onFrame', body: { socketId: 's1' } }],
        ['menu', 'reload'],
        ['menu', { id: 'home' }],
      ] as [Channel, unknown][]) {
        send(channel, value);
      }
      expect(heard).toEqual([]);
      expect(warn.mock.calls.map(([text]) => String(text).split(' ')[2])).toEqual(['mpv', 'download', 'remote', 'update', 'nearby', 'menu']);

      // A fitting event still gets through after a dropped one.
      send('mpv', sample.mpv);
      expect(heard).toEqual([sample.mpv]);
    } finally {
      warn.mockRestore();
    }
  });
});
