// The libmpv engine's traffic with the shell, recorded at the page's bridge object: the commands
// it sends for each call, and what it makes of the player's events on the mpv channel. Only the
// desktop program's web view has the real bridge (its own suite drives that); here the bridge
// records, and the channel is fed as the shell's event thread feeds it.
import type { MpvEvent } from '@/desktop';
import type * as EngineModule from '@/player/mpvEngine';
import { PositionLine } from '@/playback/positionLine';
import type { EngineEvent, LoadRequest } from '@/playback/videoEngine';

import { type Call, clearPageGlobals, installFakeShell } from '../support/shell-fixture';

afterEach(clearPageGlobals);

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function setup(options: { answer?: (name: string, args: Record<string, unknown> | undefined) => Promise<unknown> } = {}) {
  const calls = installFakeShell(options);
  window.__QUILLMAR_MPV__ = true;
  let engineModule: typeof EngineModule | undefined;
  jest.isolateModules(() => {
    require('@/desktop').installDesktop();
    engineModule = require('@/player/mpvEngine');
  });
  calls.length = 0;
  let clock = 1000;
  const engine = new engineModule!.MpvEngine(() => clock);
  const events: EngineEvent[] = [];
  engine.subscribe((e) => events.push(e));
  const page = window.__quillmarDesktop!;
  return {
    engine,
    calls,
    events,
    advance: (ms: number) => {
      clock += ms;
    },
    player: (event: MpvEvent) => page.mpv(event),
    prop: (name: string, value: string | number | boolean | null) => page.mpv({ type: 'prop', name, value }),
    remote: (command: object) => page.remote(command),
    /** The calls since the last look, as the shell receives them. */
    async sent(): Promise<string[]> {
      await settle();
      const out = calls.splice(0).map(show);
      return out;
    },
  };
}

function show([name, args]: Call): string {
  if (name === 'mpv_command') return (args!.args as string[]).join(' ');
  if (name === 'mpv_set_property') return `set ${args!.name} ${args!.value}`;
  if (name === 'mpv_get_property') return `get ${args!.name}`;
  if (name === 'now_playing_update') return `now playing ${JSON.stringify(args!.info)}`;
  return name;
}

const request = (extra: Partial<LoadRequest> = {}): LoadRequest => ({
  uri: 'http://jf.lan/Videos/1/stream.mkv?static=true',
  isHls: false,
  startSeconds: 0,
  title: 'Film',
  ...extra,
});

const tracks = (list: { id: number; type: string; ffIndex: number | null; external?: boolean }[]): MpvEvent => ({
  type: 'tracks',
  tracks: list.map((t) => ({ title: null, lang: null, codec: null, selected: false, external: false, ...t })),
});

describe('commands', () => {
  test.each([
    [
      'a start under half a second plays from 0',
      request({ startSeconds: 0.4 }),
      ['set pause no', 'set force-media-title Film', 'loadfile http://jf.lan/Videos/1/stream.mkv?static=true replace -1 start=0.000,sid=no'],
    ],
    [
      'paused, from 12.346 s, a local file as its path',
      request({ startSeconds: 12.3456, autoplay: false, uri: 'asset://localhost/%2Fd%2Fdownloads%2Fa%20b.mkv', title: 'A, B' }),
      ['set pause yes', 'set force-media-title A, B', 'loadfile /d/downloads/a b.mkv replace -1 start=12.346,sid=no'],
    ],
  ])('load: %s', async (_, req, expected) => {
    const { engine, sent, events } = setup();
    engine.load(req);
    expect(events).toEqual([{ type: 'status', status: 'loading' }]);
    expect(await sent()).toEqual(expected);
  });

  test('each call becomes its command, in order', async () => {
    const { engine, sent } = setup();
    engine.load(request());
    await sent();
    engine.seekTo(-3);
    engine.seekTo(61.23456);
    engine.setRate(1.5);
    engine.setMuted(true);
    engine.setMuted(false);
    engine.pause();
    engine.play();
    engine.startPip();
    engine.toggleFullscreen();
    engine.unload();
    engine.unload();
    expect(await sent()).toEqual([
      'desktop_toggle_fullscreen',
      'now_playing_clear',
      'seek 0.000 absolute',
      'seek 61.235 absolute',
      'set speed 1.5',
      'set mute yes',
      'set mute no',
      'set pause yes',
      'set pause no',
      'stop',
    ]);
    expect(engine.pipSupported).toBe(false);
  });

  test('a failing command is logged and the later ones still go', async () => {
    const warn = jest.spyOn(console, 'warn').mockImplementation(() => {});
    const { engine, sent } = setup({
      answer: (name, args) => (name === 'mpv_set_property' && args?.name === 'speed' ? Promise.reject('speed: invalid') : Promise.resolve(null)),
    });
    engine.setRate(-1);
    engine.setMuted(true);
    expect(await sent()).toEqual(['set speed -1', 'set mute yes']);
    expect(warn).toHaveBeenCalledWith('[mpv]', 'speed: invalid');
    warn.mockRestore();
  });
});

describe('the player events', () => {
  test('a loaded file gets its tracks, Now Playing, and the ready and playing events', async () => {
    const { engine, sent, events, player, prop } = setup();
    engine.load(
      request({ audioIndex: 2, streams: { audio: [1, 2], subtitles: [3] }, subtitle: 'S1E1', artworkUri: 'http://jf.lan/Items/1/Images/Primary?tag=a&ApiKey=secret' }),
    );
    await sent();
    engine.tracks.selectSubtitle({ index: 3, url: null, label: 'English', language: 'eng' });
    player({ type: 'start-file' });
    player(tracks([{ id: 1, type: 'video', ffIndex: 0 }, { id: 1, type: 'audio', ffIndex: 1 }, { id: 2, type: 'audio', ffIndex: 2 }, { id: 1, type: 'sub', ffIndex: 3 }]));
    prop('pause', false);
    prop('duration', 30);
    events.length = 0;
    player({ type: 'file-loaded' });
    expect(events).toEqual([
      { type: 'status', status: 'ready' },
      { type: 'playing', playing: true },
    ]);
    const info = { title: 'Film', subtitle: 'S1E1', artworkUrl: 'http://jf.lan/Items/1/Images/Primary?tag=a', duration: 30, position: 0, playing: true, rate: 1 };
    expect(await sent()).toEqual([
      `now playing ${JSON.stringify({ ...info, duration: 0 })}`,
      `now playing ${JSON.stringify(info)}`,
      `now playing ${JSON.stringify(info)}`,
      'set aid 2',
      'set sid 1',
    ]);
  });

  test('tracks are found by stream index, else by their place among the file own tracks', async () => {
    const { engine, sent, player } = setup();
    engine.load(request({ streams: { audio: [5, 6], subtitles: [7, 8] } }));
    player(tracks([{ id: 1, type: 'audio', ffIndex: null }, { id: 2, type: 'audio', ffIndex: null }, { id: 1, type: 'sub', ffIndex: null }, { id: 2, type: 'sub', ffIndex: null }, { id: 3, type: 'sub', ffIndex: 8, external: true }]));
    player({ type: 'file-loaded' });
    await sent();
    engine.tracks.selectAudio(6);
    engine.tracks.selectSubtitle({ index: 8, url: null, label: 'x', language: null });
    engine.tracks.selectAudio(9);
    engine.tracks.selectSubtitle(null);
    expect((await sent()).filter((c) => c.startsWith('set'))).toEqual(['set aid 2', 'set sid 2', 'set sid no']);
  });

  test('an external subtitle is added once; choosing it again only selects it', async () => {
    const { engine, sent, player } = setup({
      answer: (name) => Promise.resolve(name === 'mpv_get_property' ? '4' : null),
    });
    engine.load(request());
    player({ type: 'file-loaded' });
    await sent();
    const vtt = { index: 9, url: 'http://jf.lan/Videos/1/s/Subtitles/9/0/Stream.vtt?ApiKey=t', label: 'Français', language: null };
    engine.tracks.selectSubtitle(vtt);
    expect(await sent()).toEqual([`sub-add ${vtt.url} select Français `, 'get sid']);
    engine.tracks.selectSubtitle(null);
    engine.tracks.selectSubtitle(vtt);
    expect(await sent()).toEqual(['set sid no', 'set sid 4']);
    // A new file has none of the old one's added subtitles.
    engine.load(request());
    player({ type: 'file-loaded' });
    engine.tracks.selectSubtitle(vtt);
    expect((await sent()).filter((c) => c.startsWith('sub-add'))).toHaveLength(1);
  });

  test('the end of a file: eof ends, an error reports, a stop or replacement is ignored', async () => {
    const { engine, sent, events, player } = setup();
    const ends = () => events.filter((e) => e.type === 'ended' || (e.type === 'status' && e.status === 'error'));
    engine.load(request());
    player({ type: 'file-loaded' });
    player({ type: 'end-file', reason: 'stop', error: null });
    player({ type: 'end-file', reason: 'redirect', error: null });
    expect(ends()).toEqual([]);
    await sent();
    player({ type: 'end-file', reason: 'eof', error: null });
    player({ type: 'end-file', reason: 'eof', error: null });
    expect(ends()).toEqual([{ type: 'ended' }]);
    expect(await sent()).toEqual(['now_playing_clear']);
    engine.load(request());
    player({ type: 'end-file', reason: 'error', error: 'loading failed' });
    engine.load(request());
    player({ type: 'end-file', reason: 'error', error: null });
    expect(ends().slice(1)).toEqual([
      { type: 'status', status: 'error', error: 'The video could not be played (loading failed).' },
      { type: 'status', status: 'error', error: 'The video could not be played.' },
    ]);
  });

  test('a pause change while nothing plays is kept but published nowhere', async () => {
    const { engine, sent, events, player, prop } = setup();
    prop('pause', true);
    prop('time-pos', 4);
    prop('duration', 9);
    expect(events).toEqual([]);
    expect(await sent()).toEqual([]);
    engine.load(request());
    player({ type: 'file-loaded' });
    expect(events.at(-1)).toEqual({ type: 'playing', playing: false });
  });

  test('property events, and values of the wrong type ignored', async () => {
    const { engine, events, player, prop } = setup();
    engine.load(request());
    player({ type: 'file-loaded' });
    prop('pause', false);
    events.length = 0;
    prop('demuxer-cache-time', 12);
    prop('time-pos', 3);
    prop('time-pos', 'x');
    prop('duration', 0);
    prop('duration', 60);
    prop('paused-for-cache', true);
    prop('paused-for-cache', false);
    prop('speed', 2);
    prop('mute', true);
    prop('mute', 'yes');
    prop('pause', 'no');
    expect(events).toEqual([
      { type: 'time', position: 3, buffered: 12 },
      { type: 'duration', duration: 60 },
      { type: 'status', status: 'loading' },
      { type: 'status', status: 'ready' },
      { type: 'rate', rate: 2 },
      { type: 'muted', muted: true },
    ]);
  });

  test('the position runs on between reports, and holds while paused, seeking or waiting', () => {
    const { engine, player, prop, advance } = setup();
    engine.load(request({ startSeconds: 7 }));
    expect(engine.position).toBe(7);
    player({ type: 'file-loaded' });
    prop('pause', false);
    prop('time-pos', 10);
    advance(500);
    expect(engine.position).toBeCloseTo(10.5);
    advance(5000);
    expect(engine.position).toBe(10);
    prop('time-pos', 11);
    advance(1500);
    expect(engine.position).toBe(12); // at most a second past the last report
    engine.seekTo(20);
    advance(300);
    expect(engine.position).toBe(20);
    player({ type: 'playback-restart' });
    prop('time-pos', 20);
    advance(250);
    prop('speed', 2);
    advance(250);
    expect(engine.position).toBeCloseTo(20.75); // a quarter second at 1, then one at 2
    prop('paused-for-cache', true);
    expect(engine.position).toBe(20);
    prop('paused-for-cache', false);
    engine.seekTo(40);
    advance(300);
    expect(engine.position).toBe(40);
    player({ type: 'playback-restart' });
    prop('time-pos', 40);
    prop('pause', true);
    advance(500);
    expect(engine.position).toBe(40);
  });
});

describe('remote commands', () => {
  test('act only while a file is playing', async () => {
    const { engine, sent, events, player, prop, remote } = setup();
    remote({ command: 'toggle' });
    expect(await sent()).toEqual([]);
    engine.load(request());
    player({ type: 'file-loaded' });
    prop('pause', false);
    prop('time-pos', 5);
    await sent();
    events.length = 0;
    remote({ command: 'skip', seconds: -10 });
    remote({ command: 'seek', position: 20 });
    remote({ command: 'seek', position: null });
    remote({ command: 'toggle' });
    prop('pause', true);
    remote({ command: 'toggle' });
    remote({ command: 'play' });
    remote({ command: 'pause' });
    remote({ command: 'next' });
    remote({ command: 'previous' });
    expect((await sent()).filter((c) => !c.startsWith('now playing'))).toEqual([
      'seek 0.000 absolute',
      'seek 20.000 absolute',
      'set pause yes',
      'set pause no',
      'set pause no',
      'set pause yes',
    ]);
    expect(events.filter((e) => e.type === 'remote')).toEqual([
      { type: 'remote', command: 'next' },
      { type: 'remote', command: 'previous' },
    ]);
  });
});

describe('Now Playing records', () => {
  const state = { duration: 10, position: 2, paused: true, rate: 1 };
  test.each([
    ['https://jf.example/Items/1/Images/Primary?api_key=t&tag=x', 'https://jf.example/Items/1/Images/Primary?tag=x'],
    ['HTTP://jf.example/a.jpg', null],
    ['asset://localhost/%2Fd%2Fdownloads%2Fa.jpg', null],
    ['file:///d/downloads/a.jpg', null],
    [null, null],
  ])('artwork %s', (artworkUri, expected) => {
    const { nowPlayingInfo } = jest.requireActual<typeof EngineModule>('@/player/mpvEngine');
    expect(nowPlayingInfo({ title: 't', subtitle: null, artworkUri }, state)).toEqual({
      title: 't',
      subtitle: null,
      artworkUrl: expected,
      duration: 10,
      position: 2,
      playing: false,
      rate: 1,
    });
    expect(nowPlayingInfo(null, state)).toBeNull();
  });
});

describe('the position line', () => {
  test.each([
    ['no report', [], 0, 1, null],
    ['one report, half a second on', [[10, 0]], 500, 1, 10.5],
    ['the lead stops at one second', [[10, 0]], 1500, 1, 11],
    ['the lead at speed 2 is two seconds', [[10, 0]], 1500, 2, 12],
    ['after a jump back the last report is the reference', [[10, 0], [9, 100]], 200, 1, 10],
    ['never behind the last report', [[10, 0], [12, 100]], 100, 1, 12],
    ['reports out of the window fall back to the last', [[10, 0]], 2500, 1, 10],
  ] as [string, [number, number][], number, number, number | null][])('%s', (_, reports, now, rate, expected) => {
    const line = new PositionLine();
    for (const [position, time] of reports) line.report(position, time);
    const got = line.estimate(now, rate);
    if (expected === null) expect(got).toBeNull();
    else expect(got).toBeCloseTo(expected);
  });

  test('old reports go when a new one comes, and rerate keeps the displayed position', () => {
    const line = new PositionLine();
    line.report(100, 0);
    line.report(1, 2500);
    expect(line.estimate(2500, 1)).toBe(1);
    line.rerate(2800, 1);
    expect(line.estimate(2800, 2)).toBeCloseTo(1.3);
    line.reset();
    line.rerate(3000, 1);
    expect(line.estimate(3000, 1)).toBeNull();
  });
});
