// The video session against the Jellyfin test server, over the page's own HTTP stack. jsdom
// plays no media and has no shell, so the engine here only records what it is asked and emits
// what a test tells it to; the browser and desktop suites play real files.
import { getApi } from '@/api/client';
import { MPV_CAPABILITIES } from '@/playback/capabilities';
import { controlGate, initialPlayerState, playerState, setPlayerState } from '@/playback/playerStore';
import type { ReportTransport } from '@/playback/progress';
import {
  DOWNLOAD_MISSING,
  NOTHING_TO_PLAY,
  SIGN_IN_TO_PLAY,
  createVideoSession,
  type LocalDownload,
  type PlaybackAccount,
} from '@/player/videoSession';
import type { DownloadRecord } from '@/media/records';

import { downloadRecord } from '../support/download-record';
import { fileSource } from '../support/media-source';
import { RecordingEngine } from '../support/recording-engine';
import { TestServers, type TestServer } from '../support/jellyfin';

const ids = {
  anna: 'a0000000000000000000000000000001',
  movies: 'f0000000000000000000000000000001',
  long: '10000000000000000000000000000009',
  first: '10000000000000000000000000000010',
  second: '10000000000000000000000000000011',
  empty: '60000000000000000000000000000001',
  subbed: '10000000000000000000000000000012',
};

const subtitledSource = fileSource(ids.subbed, 'mp4', [
  { Index: 0, Type: 'Video', Codec: 'h264' },
  { Index: 1, Type: 'Audio', Codec: 'aac', IsDefault: true },
  {
    Index: 3,
    Type: 'Subtitle',
    Codec: 'webvtt',
    Language: 'eng',
    DisplayTitle: 'English',
    IsExternal: true,
    IsTextSubtitleStream: true,
    DeliveryMethod: 'External',
    DeliveryUrl: `/Videos/${ids.subbed}/${ids.subbed}/Subtitles/3/0/Stream.vtt`,
  },
]);

let servers: TestServers;
let server: TestServer;
let token: string;

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({
    seed: {
      users: [{ Id: ids.anna, Name: 'anna' }],
      libraries: [{ Id: ids.movies, Name: 'Movies', CollectionType: 'movies' }],
      items: [
        { Id: ids.long, Name: 'Long', Type: 'Movie', ParentId: ids.movies, RunTimeTicks: 1_000_000_000 },
        { Id: ids.first, Name: 'First', Type: 'Movie', ParentId: ids.movies },
        { Id: ids.second, Name: 'Second', Type: 'Movie', ParentId: ids.movies },
        { Id: ids.empty, Name: 'Empty', Type: 'BoxSet', ParentId: ids.movies, IsFolder: true },
        { Id: ids.subbed, Name: 'Subbed', Type: 'Movie', ParentId: ids.movies, MediaSources: [subtitledSource] },
      ],
    },
  });
  token = await server.issueToken('anna');
});
afterAll(async () => {
  await servers.close();
});

function session(options: { baseUrl?: string; autoplayNext?: boolean; signedIn?: boolean } = {}) {
  const engine = new RecordingEngine();
  const account = (): PlaybackAccount => ({
    api: getApi(server.url, token),
    baseUrl: options.baseUrl ?? server.url,
    token,
    userId: ids.anna,
    serverId: server.serverId,
    deviceId: 'jest-device',
  });
  const video = createVideoSession({
    engine,
    account: () => (options.signedIn === false ? null : account()),
    capabilities: () => MPV_CAPABILITIES,
    maxBitrate: () => 0,
    autoplayNext: () => options.autoplayNext ?? true,
    log: () => {},
  });
  return { engine, video };
}

const reports = async () =>
  (await server.requests()).filter((r) => r.method === 'POST' && r.path.startsWith('/Sessions/Playing')).map((r) => ({ path: r.path, body: JSON.parse(r.body) }));

async function until(check: () => boolean) {
  for (let i = 0; i < 100 && !check(); i++) await new Promise((resolve) => setTimeout(resolve, 20));
  expect(check()).toBe(true);
}

beforeEach(async () => {
  setPlayerState({ ...initialPlayerState });
  controlGate.set(null);
  await server.clearRequests();
});

test('a seek past the end of a 100 s video goes to 99.5 s, and a negative one to 0', async () => {
  const { engine, video } = session();
  await video.play({ item: { Id: ids.long, Type: 'Movie' } });
  expect(playerState()).toMatchObject({ status: 'loading', duration: 100, presentation: 'full' });
  expect(engine.loads[0]).toMatchObject({ title: 'Long', startSeconds: 0, autoplay: true });
  video.seekTo(1000);
  video.seekTo(-4);
  expect(engine.calls.filter((c) => c.startsWith('seek'))).toEqual(['seek 99.5', 'seek 0']);
  await video.stop();
  await video.settled();
  const seeks = (await reports()).filter((r) => r.body.EventName === 'Seek').map((r) => r.body.PositionTicks);
  expect(seeks).toEqual([995_000_000, 0]);
});

test('play, pause, seek and rate go to the control gate first, which may take them over', async () => {
  const { engine, video } = session();
  await video.play({ item: { Id: ids.long, Type: 'Movie' } });
  const taken: string[] = [];
  controlGate.set((action) => {
    taken.push(action.type);
    return true;
  });
  video.togglePlay();
  video.pause();
  video.seekTo(5);
  video.setRate(2);
  expect(taken).toEqual(['play', 'pause', 'seek', 'rate']);
  expect(engine.calls.filter((c) => !c.startsWith('unload'))).toEqual([]);
  video.direct.seek(7);
  expect(engine.calls).toContain('seek 7');
  controlGate.set(null);
  await video.stop();
});

test('at the end the next queued item plays from the start, unless autoplay is off', async () => {
  const { engine, video } = session();
  await video.play({ item: { Id: ids.first, Type: 'Movie' }, queue: [{ Id: ids.second, Type: 'Movie', Name: 'Second' }] });
  expect(playerState().now?.next?.Id).toBe(ids.second);
  engine.emit({ type: 'ended' });
  await until(() => playerState().now?.item.Id === ids.second && engine.loads.length === 2);
  expect(engine.loads[1].startSeconds).toBe(0);
  expect(playerState().now?.queue).toEqual([]);
  await video.stop();
  await video.settled();
  expect((await reports()).map((r) => [r.path, r.body.ItemId]).filter(([path]) => !path.endsWith('/Progress'))).toEqual([
    ['/Sessions/Playing', ids.first],
    ['/Sessions/Playing/Stopped', ids.first],
    ['/Sessions/Playing', ids.second],
    ['/Sessions/Playing/Stopped', ids.second],
  ]);

  const off = session({ autoplayNext: false });
  await off.video.play({ item: { Id: ids.first, Type: 'Movie' }, queue: [{ Id: ids.second, Type: 'Movie' }] });
  off.engine.emit({ type: 'ended' });
  await off.video.settled();
  expect(playerState().status).toBe('idle');
  expect(off.engine.loads).toHaveLength(1);
});

test('a stream from an address the account has left is reloaded once from the current one; a second failure is shown', async () => {
  // The account moved from the address the plan was made on.
  let baseUrl = 'http://127.0.0.1:9';
  const engine = new RecordingEngine();
  const video = createVideoSession({
    engine,
    account: () => ({ api: getApi(server.url, token), baseUrl, token, userId: ids.anna, serverId: server.serverId, deviceId: 'jest-device' }),
    capabilities: () => MPV_CAPABILITIES,
    maxBitrate: () => 0,
    autoplayNext: () => true,
    log: () => {},
  });
  await video.play({ item: { Id: ids.first, Type: 'Movie' } });
  expect(engine.loads[0].uri.startsWith(`${baseUrl}/`)).toBe(true);
  baseUrl = server.url;
  engine.emit({ type: 'status', status: 'error', error: 'connection refused' });
  await until(() => engine.loads.length === 2);
  expect(engine.loads[1].uri.startsWith(`${server.url}/`)).toBe(true);
  await until(() => playerState().status === 'loading');
  engine.emit({ type: 'status', status: 'error', error: '' });
  expect(playerState()).toMatchObject({ status: 'error', error: 'The video could not be played.' });
  await video.stop();
});

test('the audio track switches inside the file when the engine can, and failures have their texts', async () => {
  const { engine, video } = session();
  await video.play({ item: { Id: ids.first, Type: 'Movie' } });
  video.selectAudio(1);
  expect(engine.calls).not.toContain('audio 1');
  video.selectAudio(4);
  expect(engine.calls).toContain('audio 4');
  expect(playerState().now?.plan.audioIndex).toBe(4);
  await video.stop();

  await video.play({ item: { Id: ids.empty, Type: 'BoxSet' } });
  expect(playerState()).toMatchObject({ status: 'error', error: NOTHING_TO_PLAY });
  const signedOut = session({ signedIn: false });
  await signedOut.video.play({ item: { Id: ids.first, Type: 'Movie' } });
  expect(playerState()).toMatchObject({ status: 'error', error: SIGN_IN_TO_PLAY });
});

test('without track switching in the engine, a text subtitle is drawn by the page and a new quality reloads at the position', async () => {
  const { engine, video } = session();
  (engine as { tracks?: unknown }).tracks = undefined;
  await video.play({ item: { Id: ids.subbed, Type: 'Movie' } });
  video.selectSubtitle(3);
  await until(() => (playerState().cues ?? []).length > 0);
  expect(playerState().cues?.[0].text).toBe('External line');
  expect(playerState().now?.plan.subtitleIndex).toBe(3);
  video.selectSubtitle(null);
  expect(playerState().cues).toBeNull();

  engine.position = 1.25;
  video.setQuality(4_000_000);
  await until(() => engine.loads.length === 2);
  expect(engine.loads[1].startSeconds).toBe(1.25);
  expect(playerState().now).toMatchObject({ bitrateChoice: 4_000_000, bitrate: 4_000_000 });
  const asked = (await server.requests()).filter((r) => r.method === 'POST' && r.path.endsWith('/PlaybackInfo')).map((r) => JSON.parse(r.body).MaxStreamingBitrate);
  expect(asked).toEqual([200_000_000, 4_000_000]);
  await video.stop();
  await video.settled();
  const events = (await reports()).map((r) => r.body.EventName ?? r.path);
  expect(events.filter((e) => e === 'SubtitleTrackChange')).toHaveLength(2);
  expect(events.filter((e) => e === '/Sessions/Playing/Stopped')).toHaveLength(2);
});

describe('a downloaded file', () => {
  const fileUrl = 'file:///data/downloads/x/video.mkv';
  const record = (change: Partial<DownloadRecord> = {}) =>
    downloadRecord(ids.first, {
      state: 'completed',
      mediaFile: 'video.mkv',
      item: { Id: ids.first, Name: 'First', Type: 'Movie', RunTimeTicks: 600_000_000, UserData: { PlaybackPositionTicks: 50_000_000, Key: ids.first, ItemId: ids.first } },
      subtitles: [{ index: 3, label: 'English', language: 'eng', isDefault: true, isForced: false, file: 'sub.3.vtt' }],
      ...change,
    });

  function local(download: LocalDownload | null, extra: { outboxPosition?: number; signedIn?: boolean } = {}) {
    const engine = new RecordingEngine();
    const kept: [string, string, number][] = [];
    const keeping = (itemId: string): ReportTransport => ({
      start: async () => {},
      progress: async (r) => void kept.push(['progress', itemId, r.positionTicks]),
      stopped: async (r) => void kept.push(['stopped', itemId, r.positionTicks]),
    });
    const video = createVideoSession({
      engine,
      account: () =>
        extra.signedIn === false ? null : { api: getApi(server.url, token), baseUrl: server.url, token, userId: ids.anna, serverId: server.serverId, deviceId: 'jest-device' },
      capabilities: () => MPV_CAPABILITIES,
      maxBitrate: () => 0,
      autoplayNext: () => true,
      downloads: { find: async () => download, folder: () => '/data/downloads', readText: async () => null, online: () => true },
      played: { outbox: (transport) => transport, positionsOnly: keeping, waitingPosition: () => extra.outboxPosition ?? null, refreshLists: () => {} },
      log: () => {},
    });
    return { engine, video, kept };
  }

  test('of this server plays from its file with the refreshed saved position, reported to the server', async () => {
    const { engine, video } = local({ record: record({ serverId: server.serverId }), fileUrl, subtitleUrl: (f) => `file:///data/downloads/x/${f}` });
    await video.play({ item: { Id: ids.first, Type: 'Movie' } });
    expect(engine.loads[0]).toMatchObject({ uri: fileUrl, isHls: false, startSeconds: 0 });
    expect(playerState().now?.plan).toMatchObject({ isLocal: true, playMethod: 'DirectPlay', playSessionId: null, subtitleIndex: 3 });
    expect(engine.calls).toContain('subtitle');
    await video.stop();
    await video.settled();
    // The record said 5 s; the server's fresh answer (0) wins. The default subtitle is a track change.
    expect((await reports()).map((r) => [r.path, r.body.EventName ?? null])).toEqual([
      ['/Sessions/Playing', null],
      ['/Sessions/Playing/Progress', 'SubtitleTrackChange'],
      ['/Sessions/Playing/Stopped', null],
    ]);
  });

  test('of another server starts at the position waiting in the outbox, and reports only to the outbox', async () => {
    const { engine, video, kept } = local({ record: record({ serverId: 'other' }), fileUrl, subtitleUrl: (f) => f }, { outboxPosition: 120_000_000, signedIn: false });
    await video.play({ item: { Id: ids.first, Type: 'Movie' } });
    expect(engine.loads[0].startSeconds).toBe(12);
    await video.stop();
    await video.settled();
    expect(kept).toEqual([
      ['progress', ids.first, 120_000_000],
      ['stopped', ids.first, 120_000_000],
    ]);
    expect(await reports()).toEqual([]);
  });

  test('whose file is gone fails with the text that says so, and nothing loads', async () => {
    const { engine, video } = local({ record: record({ serverId: server.serverId }), fileUrl: null, subtitleUrl: (f) => f });
    await video.play({ item: { Id: ids.first, Type: 'Movie' } });
    expect(playerState()).toMatchObject({ status: 'error', error: DOWNLOAD_MISSING });
    expect(engine.loads).toEqual([]);
  });
});
