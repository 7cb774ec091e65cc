// The audio session against the Jellyfin test server, over the page's own HTTP stack. jsdom
// plays no media, so the engine here holds the keys it is given, moves on when told and emits
// what a test tells it to; the desktop suite plays real files through the page's audio playlist.
import { getApi } from '@/api/client';
import {
  createAudioSession,
  noDownloads,
  NO_MIX,
  NOTHING_TO_PLAY,
  realClock,
  serverReports,
  SLEEP_PAUSED,
  type AudioEngineLike,
  type AudioSessionPorts,
  type KeyValue,
} from '@/audio/controller';
import type { AudioEngineEvent, AudioTrack } from '@/audio/engine';
import { audioState, initialAudioState, setAudioState } from '@/audio/queue';
import { sleepAtEnd, sleepFor } from '@/audio/sleepTimer';
import { controlGate, initialPlayerState, playerState, queueGate, setPlayerState } from '@/playback/playerStore';
import { PositionStore } from '@/playback/positions';
import type { ReporterTimer } from '@/playback/progress';
import { pageAudioProfile } from '@/playback/streamPlan';
import { keys } from '@/storage';

import { TestServers, type TestServer } from '../support/jellyfin';

const ids = {
  anna: 'a0000000000000000000000000000001',
  music: 'f0000000000000000000000000000002',
  album: 'b0000000000000000000000000000001',
  one: 'c0000000000000000000000000000001',
  two: 'c0000000000000000000000000000002',
  three: 'c0000000000000000000000000000003',
  book: 'c0000000000000000000000000000009',
};

const track = (id: string, name: string, index: number, extra: object = {}) => ({
  Id: id,
  Name: name,
  Type: 'Audio',
  MediaType: 'Audio',
  ParentId: ids.album,
  AlbumId: ids.album,
  Album: 'Tones',
  Artists: ['Sine'],
  IndexNumber: index,
  RunTimeTicks: 30_000_000,
  ...extra,
});

class FakeEngine implements AudioEngineLike {
  private readonly listeners = new Set<(event: AudioEngineEvent) => void>();
  loads: { track: AudioTrack; next: AudioTrack | null; start: number; autoplay: boolean }[] = [];
  calls: string[] = [];
  keys: string[] = [];
  volumes: number[] = [];
  livePosition = 0;
  duration = 0;
  subscribe(listener: (event: AudioEngineEvent) => void) {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
  emit(event: AudioEngineEvent) {
    for (const l of [...this.listeners]) l(event);
  }
  load(t: AudioTrack, next: AudioTrack | null, start: number, autoplay: boolean) {
    this.loads.push({ track: t, next, start, autoplay });
    this.keys = next ? [t.key, next.key] : [t.key];
    this.livePosition = start;
  }
  setNext(next: AudioTrack | null) {
    this.keys = next ? [this.keys[0], next.key] : [this.keys[0]];
    this.calls.push(`setNext ${next ? next.key : 'none'}`);
  }
  next() {
    this.calls.push('next');
    const previousKey = this.keys.shift() ?? null;
    this.livePosition = 0;
    this.emit({ type: 'track', key: this.keys[0], previousKey, time: Date.now() });
  }
  play = () => this.calls.push('play');
  pause = () => this.calls.push('pause');
  seekTo = (s: number) => {
    this.calls.push(`seek ${s}`);
    this.livePosition = s;
  };
  setRate = (r: number) => this.calls.push(`rate ${r}`);
  setVolume = (v: number) => this.volumes.push(v);
  setLockScreen = () => {};
  unload = () => {
    this.calls.push('unload');
    this.keys = [];
  };
  resetAudioMode = () => {};
  get loaded() {
    return this.keys.length > 0;
  }
  get position() {
    return this.livePosition;
  }
  get currentKey() {
    return this.keys[0] ?? null;
  }
  get nextKey() {
    return this.keys[1] ?? null;
  }
}

class ManualTimer implements ReporterTimer {
  runs = new Map<number, () => void>();
  every(ms: number, run: () => void) {
    this.runs.set(ms, run);
    return () => this.runs.delete(ms);
  }
}

let servers: TestServers;
let server: TestServer;
let token: string;

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({
    seed: {
      users: [{ Id: ids.anna, Name: 'anna' }],
      libraries: [{ Id: ids.music, Name: 'Music', CollectionType: 'music' }],
      items: [
        { Id: ids.album, Name: 'Tones', Type: 'MusicAlbum', ParentId: ids.music, IsFolder: true },
        track(ids.one, 'One', 1, { Lyrics: [{ Text: 'first', Start: 0 }, { Text: 'second', Start: 15_000_000 }] }),
        track(ids.two, 'Two', 2, { Genres: ['Drone'] }),
        track(ids.three, 'Three', 3, { Genres: ['Drone'] }),
        { Id: ids.book, Name: 'Book', Type: 'AudioBook', MediaType: 'Audio', ParentId: ids.music, RunTimeTicks: 36_000_000_000 },
      ],
    },
  });
  token = await server.issueToken('anna');
});
afterAll(async () => {
  await servers.close();
});

function memoryStore(): KeyValue & { map: Map<string, unknown> } {
  const map = new Map<string, unknown>();
  return { map, read: (k) => map.get(k) ?? null, write: (k, v) => void map.set(k, JSON.parse(JSON.stringify(v))), remove: (k) => void map.delete(k) };
}

function session(options: { store?: ReturnType<typeof memoryStore>; clock?: { now: number }; ports?: Partial<AudioSessionPorts> } = {}) {
  const engine = new FakeEngine();
  const timer = new ManualTimer();
  const store = options.store ?? memoryStore();
  const saved = new Map<string, unknown>();
  const positions = new PositionStore({ read: () => Object.fromEntries(saved), write: (v) => Object.entries(v).forEach(([k, e]) => saved.set(k, e)) });
  const toasts: string[] = [];
  const clock = options.clock ?? { now: 1_000_000 };
  const audio = createAudioSession({
    engine,
    account: {
      current: () => ({ api: getApi(server.url, token), baseUrl: server.url, token, userId: ids.anna, serverId: server.serverId, deviceId: 'jest-device' }),
      maxBitrate: () => 0,
      profile: pageAudioProfile,
      online: () => true,
    },
    store: { values: store, positions },
    clock: { ...realClock, timer, now: () => clock.now },
    ui: { toast: (text) => void toasts.push(text), log: () => {}, onBackground: () => () => {} },
    ...options.ports,
  });
  return { engine, audio, timer, store, positions, toasts, clock };
}

const reports = async () =>
  (await server.requests()).filter((r) => r.method === 'POST' && r.path.startsWith('/Sessions/Playing')).map((r) => ({ path: r.path, body: JSON.parse(r.body) }));

async function until(check: () => boolean) {
  for (let i = 0; i < 100 && !check(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
  expect(check()).toBe(true);
}

const keyOf = (n: number) => audioState().queue.entries[n].key;

beforeEach(async () => {
  setPlayerState({ ...initialPlayerState });
  setAudioState(initialAudioState());
  controlGate.set(null);
  queueGate.locked = null;
  await server.clearRequests();
});

test('an album plays from the universal address with the next song loaded; the server hears each song in order', async () => {
  const { engine, audio } = session();
  await audio.play({ item: { Id: ids.album, Type: 'MusicAlbum', Name: 'Tones' } });
  expect(audioState().queue.entries.map((e) => e.item.Name)).toEqual(['One', 'Two', 'Three']);
  expect(audioState().queue.source).toEqual({ name: 'Tones', id: ids.album, type: 'MusicAlbum' });
  const [load] = engine.loads;
  expect(load).toMatchObject({ start: 0, autoplay: true, next: { key: keyOf(1) } });
  const url = new URL(load.track.uri);
  expect(url.pathname).toBe(`/Audio/${ids.one}/universal`);
  expect(Object.fromEntries(['UserId', 'DeviceId', 'ApiKey', 'EnableRedirection', 'TranscodingContainer'].map((k) => [k, url.searchParams.get(k)]))).toEqual({
    UserId: ids.anna,
    DeviceId: 'jest-device',
    ApiKey: token,
    EnableRedirection: 'true',
    TranscodingContainer: 'mp3',
  });
  expect(url.searchParams.get('PlaySessionId')).toMatch(/^[0-9a-f]{32}$/);
  expect(playerState()).toMatchObject({ status: 'loading', presentation: 'mini', duration: 3 });
  expect(playerState().now).toMatchObject({ kind: 'audio', item: { Id: ids.one }, next: { Id: ids.two } });

  // The song ends and the playlist moves on by itself; then next is pressed with the third loaded.
  engine.emit({ type: 'status', position: 2.9, duration: 3, playing: true, buffering: false, loaded: true });
  engine.next();
  await until(() => engine.nextKey === keyOf(2));
  expect(playerState().now?.item.Id).toBe(ids.two);
  audio.next();
  expect(engine.calls.filter((c) => c === 'next')).toHaveLength(2);
  expect(engine.loads).toHaveLength(1);
  await audio.stop();
  await audio.settled();
  const sent = (await reports()).filter((r) => !r.path.endsWith('/Progress')).map((r) => [r.path.replace('/Sessions/Playing', '') || 'start', r.body.ItemId]);
  expect(sent).toEqual([
    ['start', ids.one],
    ['/Stopped', ids.one],
    ['start', ids.two],
    ['/Stopped', ids.two],
    ['start', ids.three],
    ['/Stopped', ids.three],
  ]);
  const stoppedOne = (await reports()).find((r) => r.path.endsWith('/Stopped') && r.body.ItemId === ids.one);
  expect(stoppedOne?.body.PositionTicks).toBe(30_000_000);
  expect(playerState().status).toBe('idle');
});

test.each([
  ['2 s in, previous goes to the song before', 2, 'load'],
  ['4 s in, previous restarts the song', 4, 'seek 0'],
])('%s', async (_name, at, expected) => {
  const { engine, audio } = session();
  await audio.play({ item: { Id: ids.album, Type: 'MusicAlbum' }, index: 1 });
  expect(audioState().queue.index).toBe(1);
  engine.livePosition = at;
  audio.previous();
  if (expected === 'load') {
    await until(() => engine.loads.length === 2);
    expect(engine.loads[1].track.key).toBe(keyOf(0));
    expect(engine.loads[1].start).toBe(0);
  } else {
    expect(engine.calls).toContain('seek 0');
    expect(engine.loads).toHaveLength(1);
  }
  await audio.stop();
});

test('next with repeat one reloads instead of moving the playlist; an album end leaves the player ended', async () => {
  const { engine, audio } = session();
  await audio.play({ item: { Id: ids.album, Type: 'MusicAlbum' }, index: 2 });
  expect(engine.loads[0].next).toBeNull();
  audio.cycleRepeat();
  audio.cycleRepeat();
  expect(audioState().queue.repeat).toBe('one');
  engine.emit({ type: 'ended' });
  await until(() => engine.loads.length === 2);
  expect(engine.loads[1]).toMatchObject({ track: { key: keyOf(2) }, start: 0, autoplay: true });
  audio.cycleRepeat();
  engine.emit({ type: 'ended' });
  expect(playerState()).toMatchObject({ status: 'ended', playing: false, position: 0 });
  expect(engine.calls).toContain('unload');
  await audio.stop();
});

test('an audiobook resumes from its stored 25 minutes, shows it as resumed, and at its end forgets it and is marked played', async () => {
  const { engine, audio, positions } = session();
  positions.save(ids.book, 1500, 3600, 1);
  await audio.play({ item: { Id: ids.book, Type: 'AudioBook', Name: 'Book', RunTimeTicks: 36_000_000_000 } });
  expect(audioState().longForm).toBe(true);
  expect(engine.loads[0].start).toBe(1500);
  expect(audioState().resumedAt).not.toBeNull();
  engine.emit({ type: 'ended' });
  expect(positions.get(ids.book)).toBeNull();
  await audio.settled();
  for (let i = 0; i < 50 && (await server.userData('anna', ids.book))?.Played !== true; i++) await new Promise((r) => setTimeout(r, 20));
  expect((await server.userData('anna', ids.book))?.Played).toBe(true);
  await audio.stop();
});

test('a 5 minute sleep timer lowers the volume over the last 10 s, then pauses and puts it back', async () => {
  const clock = { now: 5_000_000 };
  const { engine, audio, timer, toasts } = session({ clock });
  await audio.play({ item: { Id: ids.one, Type: 'Audio', Name: 'One' } });
  audio.setSleep(sleepFor(5, clock.now));
  const tick = (ms: number) => {
    clock.now += ms;
    timer.runs.get(1000)?.();
  };
  tick(290_000);
  tick(5_000);
  expect(engine.volumes.slice(-2)).toEqual([1, 0.5]);
  expect(engine.calls).not.toContain('pause');
  tick(5_000);
  expect(engine.calls).toContain('pause');
  expect(engine.volumes.at(-1)).toBe(1);
  expect(audioState().sleep).toEqual({ kind: 'off' });
  expect(toasts).toEqual([SLEEP_PAUSED]);
  expect(timer.runs.has(1000)).toBe(false);
  await audio.stop();
});

test('a sleep timer at the end of a chapter pauses 0.25 s before it', async () => {
  const { engine, audio, timer } = session();
  await audio.play({ item: { Id: ids.one, Type: 'Audio' } });
  audio.setSleep(sleepAtEnd(keyOf(0), 60));
  engine.livePosition = 59.7;
  timer.runs.get(1000)?.();
  expect(engine.calls).not.toContain('pause');
  engine.livePosition = 59.75;
  timer.runs.get(1000)?.();
  expect(engine.calls).toContain('pause');
  await audio.stop();
});

test('after a reload the stored queue is shown paused at the stored position and starts only when resumed', async () => {
  const store = memoryStore();
  const first = session({ store });
  await first.audio.play({ item: { Id: ids.album, Type: 'MusicAlbum' }, index: 1 });
  first.engine.livePosition = 1.5;
  first.audio.pause();
  const stored = store.map.get(keys.audioQueue) as { serverId: string; queue: { index: number } };
  expect([stored.serverId, stored.queue.index]).toEqual([server.serverId, 1]);
  expect(store.map.get(keys.audioPosition)).toEqual({ key: keyOf(1), position: 1.5 });

  // A new page: empty states, a new session over the same storage.
  setPlayerState({ ...initialPlayerState });
  setAudioState(initialAudioState());
  const second = session({ store });
  await second.audio.restore();
  expect(audioState().queue.entries.map((e) => e.item.Id)).toEqual([ids.one, ids.two, ids.three]);
  expect(playerState()).toMatchObject({ status: 'ready', playing: false, position: 1.5, presentation: 'mini', now: { item: { Id: ids.two } } });
  expect(second.engine.loads).toHaveLength(0);
  second.audio.resume();
  await until(() => second.engine.loads.length === 1);
  expect(second.engine.loads[0]).toMatchObject({ start: 1.5, autoplay: true, track: { key: keyOf(1) } });
  await second.audio.stop();
  expect(store.map.has(keys.audioQueue)).toBe(false);
  await first.audio.stop();
});

test('lyrics load into the audio state; a song without any has none', async () => {
  const { audio } = session();
  await audio.play({ item: { Id: ids.album, Type: 'MusicAlbum' } });
  await until(() => audioState().lyrics?.status === 'ready');
  expect(audioState().lyrics).toEqual({
    itemId: ids.one,
    status: 'ready',
    lyrics: { synced: true, lines: [{ text: 'first', start: 0 }, { text: 'second', start: 1.5 }] },
  });
  audio.jump(keyOf(1));
  await until(() => audioState().lyrics?.itemId === ids.two && audioState().lyrics?.status === 'none');
  await audio.stop();
});

test('the gates: a locked queue refuses a new play with its reason, the control gate takes next, previous and jump', async () => {
  const { engine, audio, toasts } = session();
  queueGate.locked = 'The host controls the queue.';
  await audio.play({ item: { Id: ids.album, Type: 'MusicAlbum' } });
  expect(toasts).toEqual(['The host controls the queue.']);
  expect(engine.loads).toHaveLength(0);
  queueGate.locked = null;
  await audio.play({ item: { Id: ids.album, Type: 'MusicAlbum' } });
  engine.emit({ type: 'status', position: 1, duration: 3, playing: true, buffering: false, loaded: true });
  const taken: string[] = [];
  controlGate.set((action) => {
    taken.push(action.type);
    return true;
  });
  audio.next();
  audio.previous();
  audio.jump(keyOf(2));
  audio.togglePlay();
  expect(taken).toEqual(['next', 'previous', 'jump', 'pause']);
  expect(engine.calls.filter((c) => c === 'next' || c === 'pause')).toEqual([]);
  audio.direct.jump(keyOf(2));
  await until(() => engine.loads.length === 2);
  controlGate.set(null);
  await audio.stop();
});

test('a list with nothing audio in it says so and plays nothing', async () => {
  const { engine, audio, toasts } = session();
  await audio.play({ item: { Id: 'x', Type: 'Movie' }, list: [{ Id: 'x', Type: 'Movie' }] });
  expect(toasts).toEqual([NOTHING_TO_PLAY]);
  expect(engine.loads).toHaveLength(0);
  expect(playerState().now).toBeNull();
});

test("a downloaded song of another server plays from its file, and its positions stay on the device", async () => {
  const file = 'asset://localhost/%2Fdata%2Fdownloads%2Ftwo%2Ftwo.mp3';
  const kept: string[] = [];
  const { engine, audio } = session({
    ports: {
      library: { ...noDownloads, localTrack: async (item) => (item.Id === ids.two ? { uri: file, foreign: true, mediaSourceId: 'source-two' } : null) },
      reports: {
        ...serverReports,
        outboxOnly: () => ({
          start: async () => {},
          progress: async () => {},
          stopped: async (record) => void kept.push(`${record.itemId} ${record.positionTicks}`),
        }),
      },
    },
  });
  await audio.play({ item: { Id: ids.two, Type: 'Audio', Name: 'Two', HasLyrics: true } });
  expect(engine.loads[0].track.uri).toBe(file);
  expect(playerState().now?.plan).toMatchObject({ url: file, isLocal: true, playMethod: 'DirectPlay', playSessionId: null, mediaSourceId: 'source-two' });
  engine.emit({ type: 'status', position: 0, duration: 3, playing: true, buffering: false, loaded: true });
  engine.livePosition = 1.2;
  await audio.stop();
  await audio.settled();
  expect(kept).toEqual([`${ids.two} 12000000`]);
  const asked = (await server.requests()).map((r) => r.path);
  expect(asked.filter((p) => p.startsWith('/Sessions/Playing') || p.endsWith('/Lyrics'))).toEqual([]);
});

test("an instant mix plays the server's songs for the item as a queue of its own; no songs says so", async () => {
  const { engine, audio, toasts } = session();
  await audio.instantMix({ Id: ids.two, Type: 'Audio', Name: 'Two', Genres: ['Drone'] });
  expect(audioState().queue.entries.map((e) => e.item.Id)).toEqual([ids.two, ids.three]);
  expect(audioState().queue.source).toEqual({ name: 'Two mix', id: ids.two, type: 'InstantMix' });
  expect(audioState().longForm).toBe(false);
  expect(engine.loads[0]).toMatchObject({ start: 0, autoplay: true, next: { key: keyOf(1) } });
  await audio.instantMix({ Id: ids.one, Type: 'Audio', Name: 'One' });
  expect(toasts).toEqual([NO_MIX]);
  expect(audioState().queue.source?.type).toBe('InstantMix');
  await audio.stop();
});
