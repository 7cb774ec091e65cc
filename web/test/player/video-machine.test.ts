// The video session's step as tables: a state (with the player store and what the runner sees
// around the session) and an event go in; the next state and the effects, in order, come out.
// The starting states are made by the step itself from a play and its answers, as the runner
// would feed them.
import type { BaseItemDto, PlaybackInfoResponse } from '@jellyfin/sdk/lib/generated-client/models';

import { initialPlayerState } from '@/playback/playerStore';
import { NOTHING_TO_PLAY, type PlayRequest } from '@/playback/session';
import { VIDEO_FAILED } from '@/playback/videoEngine';
import {
  DOWNLOAD_MISSING,
  NO_PLAYABLE_VERSION,
  PlayError,
  SIGN_IN_TO_PLAY,
  initialOwnVideoState,
  seekTarget,
  videoStep,
  type AccountFacts,
  type FoundDownload,
  type Outside,
  type VideoEffect,
  type VideoEvent,
  type VideoState,
  type VideoStepResult,
} from '@/player/videoMachine';

import { downloadRecord } from '../support/download-record';
import { fileSource } from '../support/media-source';

const BASE = 'http://127.0.0.1:8096';
const account: AccountFacts = { baseUrl: BASE, token: 'tok', userId: 'anna', serverId: 'srv', deviceId: 'dev' };

const seen = (change: Partial<Outside> = {}): Outside => ({
  account,
  enginePosition: 0,
  engineTracks: true,
  gated: false,
  autoplayNext: true,
  maxBitrate: 0,
  online: true,
  ...change,
});

const userData = (seconds: number) => ({ PlaybackPositionTicks: seconds * 10_000_000, Key: 'k', ItemId: 'i' });
const movie: BaseItemDto = { Id: 'movie', Name: 'Long', Type: 'Movie', RunTimeTicks: 1_000_000_000, UserData: userData(12) };
const second: BaseItemDto = { Id: 'second', Name: 'Second', Type: 'Movie' };
const episode: BaseItemDto = { Id: 'ep1', Name: 'Pilot', Type: 'Episode', SeriesId: 'show', SeriesName: 'Show', ParentIndexNumber: 1, IndexNumber: 1 };

const SUBTITLE_URL = '/Videos/movie/movie/Subtitles/3/0/Stream.vtt';
/** A file the engine plays as it is: two audio tracks, a text subtitle of its own file (the default) and an image one inside. */
const directSource = fileSource(
  'movie',
  'mkv',
  [
    { Index: 0, Type: 'Video', Codec: 'h264' },
    { Index: 1, Type: 'Audio', Codec: 'aac', Language: 'eng', IsDefault: true },
    { Index: 2, Type: 'Audio', Codec: 'ac3', Language: 'ger' },
    { Index: 3, Type: 'Subtitle', Codec: 'webvtt', Language: 'eng', IsDefault: true, IsExternal: true, IsTextSubtitleStream: true, DeliveryMethod: 'External', DeliveryUrl: SUBTITLE_URL },
    { Index: 4, Type: 'Subtitle', Codec: 'pgssub', Language: 'ger', IsTextSubtitleStream: false },
  ],
  { RunTimeTicks: 1_000_000_000 },
);
const answer = (change: object = {}) => ({ PlaySessionId: 'ps1', MediaSources: [{ ...directSource, ...change }] }) as PlaybackInfoResponse;
const transcoded = answer({ SupportsDirectPlay: false, SupportsDirectStream: false, TranscodingUrl: '/videos/movie/master.m3u8?x=1', TranscodingSubProtocol: 'hls' });

const initialVideoState: VideoState = { ...initialOwnVideoState, player: { ...initialPlayerState }, outside: seen() };

/** One step, with what the runner sees around the session at that moment. */
const step = (state: VideoState, event: VideoEvent, outside: Outside = seen()): VideoStepResult => videoStep({ ...state, outside }, event);

/** Runs the events one after another, as the runner hands them over, and answers the last step. */
function run(state: VideoState, events: VideoEvent[], outside: Outside = seen()): VideoStepResult {
  let result: VideoStepResult = { state, effects: [] };
  for (const event of events) result = step(result.state, event, outside);
  return result;
}

/** The state once `request` has been played from the server and its stream is loading. */
function playing(options: { request?: PlayRequest; item?: BaseItemDto; info?: PlaybackInfoResponse; outside?: Outside; from?: VideoState } = {}): VideoState {
  const item = options.item ?? movie;
  const request = options.request ?? { item: { Id: item.Id, Type: item.Type } };
  const from = options.from ?? initialVideoState;
  const id = from.loadId + 1;
  return run(
    from,
    [
      { type: 'play', request },
      { type: 'downloadFound', id, download: null },
      { type: 'playableResolved', id, playable: item },
      { type: 'itemFetched', id, item },
      { type: 'playbackInfo', id, info: options.info ?? answer() },
    ],
    options.outside,
  ).state;
}

const types = (effects: VideoEffect[]) => effects.map((e) => (e.type === 'engine' ? `engine ${e.call}` : e.type));
const ofType = <T extends VideoEffect['type']>(effects: VideoEffect[], type: T) => effects.filter((e): e is Extract<VideoEffect, { type: T }> => e.type === type);

describe('playing an item from the server', () => {
  test('a play asks for a download, the playable item, the full item and a stream plan, then loads the plan and starts its reports', () => {
    const request: PlayRequest = { item: { Id: 'movie', Type: 'Movie' } };
    const script: [VideoEvent, VideoEffect[] | ((effects: VideoEffect[]) => void)][] = [
      [
        { type: 'play', request },
        [
          { type: 'engine', call: 'unload' },
          { type: 'player', changes: { ...initialPlayerState, status: 'loading', presentation: 'full' } },
          { type: 'findDownload', id: 1, item: request.item },
        ],
      ],
      [{ type: 'downloadFound', id: 1, download: null }, [{ type: 'resolvePlayable', id: 1, item: request.item }]],
      [{ type: 'playableResolved', id: 1, playable: movie }, [{ type: 'fetchItem', id: 1, itemId: 'movie' }]],
      [
        { type: 'itemFetched', id: 1, item: movie },
        [
          {
            type: 'fetchPlaybackInfo',
            id: 1,
            itemId: 'movie',
            ask: { maxBitrate: 200_000_000, startTicks: 120_000_000, mediaSourceId: null, audioIndex: null, subtitleIndex: null, forceStream: false },
          },
        ],
      ],
      [
        { type: 'playbackInfo', id: 1, info: answer() },
        (effects) => {
          expect(types(effects)).toEqual(['player', 'engine load', 'reportStart', 'fetchExtras']);
          expect(effects[0]).toMatchObject({
            changes: {
              now: { kind: 'video', item: movie, plan: { playMethod: 'DirectPlay', playSessionId: 'ps1', audioIndex: 1, subtitleIndex: null }, bitrate: 200_000_000, next: null },
              status: 'loading',
              position: 12,
              duration: 100,
              cues: null,
            },
          });
          expect(effects[1]).toMatchObject({
            request: { isHls: false, startSeconds: 12, title: 'Long', autoplay: true, audioIndex: 1, streams: { audio: [1, 2], subtitles: [4] } },
          });
          expect(ofType(effects, 'engine')[0]).toMatchObject({ request: { uri: expect.stringMatching(new RegExp(`^${BASE}/Videos/movie/stream\\.mkv\\?.*ApiKey=tok`)) } });
          expect(effects[2]).toMatchObject({ to: 'server', session: { itemId: 'movie', mediaSourceId: 'movie', playSessionId: 'ps1', playMethod: 'DirectPlay', canSeek: true } });
          expect(effects[3]).toEqual({ type: 'fetchExtras', id: 1, item: movie, segments: true, nextEpisode: false });
        },
      ],
    ];
    let state = initialVideoState;
    for (const [event, expected] of script) {
      const result = step(state, event, seen());
      if (typeof expected === 'function') expected(result.effects);
      else expect(result.effects).toEqual(expected);
      state = result.state;
    }
    expect(state).toMatchObject({ loadId: 1, request, waiting: null, reporting: true, load: { item: movie, startSeconds: 12, subtitleChosen: false } });
  });

  test.each<[string, { request: PlayRequest; playable: BaseItemDto; item: BaseItemDto; maxBitrate?: number }, object]>([
    ['the request names its start', { request: { item: movie, startTicks: 0 }, playable: movie, item: movie }, { startTicks: 0 }],
    ['the item starts at its saved position', { request: { item: movie }, playable: movie, item: movie }, { startTicks: 120_000_000 }],
    [
      'a series starts its resolved episode at the position the episode was left at',
      { request: { item: { Id: 'show', Type: 'Series' } }, playable: { ...episode, UserData: userData(1.5) }, item: { ...episode, UserData: userData(40) } },
      { startTicks: 15_000_000 },
    ],
    ['the settings limit the bitrate', { request: { item: movie }, playable: movie, item: movie, maxBitrate: 8_000_000 }, { maxBitrate: 8_000_000 }],
  ])('%s', (_name, { request, playable, item, maxBitrate }, ask) => {
    const outside = seen({ maxBitrate: maxBitrate ?? 0 });
    const { effects } = run(
      initialVideoState,
      [
        { type: 'play', request },
        { type: 'downloadFound', id: 1, download: null },
        { type: 'playableResolved', id: 1, playable },
        { type: 'itemFetched', id: 1, item },
      ],
      outside,
    );
    expect(effects).toEqual([{ type: 'fetchPlaybackInfo', id: 1, itemId: item.Id, ask: expect.objectContaining(ask) }]);
  });

  test.each<[string, VideoEvent[], Outside, string]>([
    ['nobody is signed in', [{ type: 'downloadFound', id: 1, download: null }], seen({ account: null }), SIGN_IN_TO_PLAY],
    ['nothing in the item can play', [{ type: 'downloadFound', id: 1, download: null }, { type: 'playableResolved', id: 1, playable: null }], seen(), NOTHING_TO_PLAY],
    [
      'the server offers no source',
      [
        { type: 'downloadFound', id: 1, download: null },
        { type: 'playableResolved', id: 1, playable: movie },
        { type: 'itemFetched', id: 1, item: movie },
        { type: 'playbackInfo', id: 1, info: { MediaSources: [] } },
      ],
      seen(),
      NO_PLAYABLE_VERSION,
    ],
    ['a call fails with a text of its own', [{ type: 'failed', id: 1, error: new PlayError(SIGN_IN_TO_PLAY) }], seen(), SIGN_IN_TO_PLAY],
    ['the network is down', [{ type: 'failed', id: 1, error: Object.assign(new Error('Network Error'), { code: 'ERR_NETWORK' }) }], seen(), 'Cannot reach the server'],
    ['the server answers 500', [{ type: 'failed', id: 1, error: { response: { status: 500 } } }], seen(), 'Server error'],
  ])('the player shows an error when %s, and loads nothing', (_name, events, outside, text) => {
    const { state, effects } = run(initialVideoState, [{ type: 'play', request: { item: movie } }, ...events], outside);
    expect(effects).toEqual([{ type: 'player', changes: { status: 'error', error: text, playing: false } }]);
    expect(state).toMatchObject({ waiting: null, reporting: false, player: { status: 'error', error: text } });
  });

  test('a reload keeps a rate other than 1, the item, its segments and its next', () => {
    const loaded = run(playing({ item: { ...movie, Type: 'Episode', SeriesId: 'show' } }), [
      { type: 'extras', id: 1, segments: [{ Type: 'Intro', StartTicks: 0, EndTicks: 300_000_000 }], next: second },
      { type: 'rate', rate: 1.5 },
    ]).state;
    const { effects } = run(loaded, [
      { type: 'setQuality', bitrate: 4_000_000 },
      { type: 'playbackInfo', id: 2, info: answer() },
    ]);
    expect(types(effects)).toEqual(['player', 'engine load', 'engine setRate', 'reportStart']);
    expect(effects[0]).toMatchObject({ changes: { now: { bitrateChoice: 4_000_000, bitrate: 4_000_000, next: second, segments: [{ kind: 'Intro', start: 0, end: 30 }] } } });
    expect(effects[2]).toEqual({ type: 'engine', call: 'setRate', rate: 1.5 });
  });
});

describe('the quality', () => {
  const chosen = run(playing(), [
    { type: 'setQuality', bitrate: 4_000_000 },
    { type: 'playbackInfo', id: 2, info: answer() },
  ]).state;
  const asked = (effects: VideoEffect[]) => effects.flatMap((e) => (e.type === 'fetchPlaybackInfo' ? [e.ask.maxBitrate] : []));

  test.each<[string, VideoState, number | null]>([
    ['Auto while Auto is in use', playing(), null],
    ['the chosen quality again', chosen, 4_000_000],
  ])('%s leaves the stream playing', (_name, state, bitrate) => {
    expect(step(state, { type: 'setQuality', bitrate }).effects).toEqual([]);
  });

  test("Auto after a chosen quality loads the stream again at the settings' quality", () => {
    const { effects } = step(chosen, { type: 'setQuality', bitrate: null }, seen({ maxBitrate: 8_000_000 }));
    expect(asked(effects)).toEqual([8_000_000]);
  });
});

describe('answers that come too late', () => {
  // "movie" was asked for first, then "second": load 1 is stale, load 2 current.
  const overtaken = run(initialVideoState, [
    { type: 'play', request: { item: movie } },
    { type: 'play', request: { item: second } },
  ]).state;

  test.each<[string, VideoEvent]>([
    ['the download lookup', { type: 'downloadFound', id: 1, download: null }],
    ['the playable item', { type: 'playableResolved', id: 1, playable: movie }],
    ['the full item', { type: 'itemFetched', id: 1, item: movie }],
    ['the refreshed download', { type: 'freshItem', id: 1, item: movie, waitingTicks: null }],
    ['the stream plan', { type: 'playbackInfo', id: 1, info: answer() }],
    ['a failure', { type: 'failed', id: 1, error: new Error('late') }],
    ['segments and the next episode', { type: 'extras', id: 1, segments: [], next: second }],
  ])('%s of an earlier play changes nothing', (_name, event) => {
    const result = videoStep(overtaken, event);
    expect(result.effects).toEqual([]);
    expect(result.state).toBe(overtaken);
  });

  test('the later play goes on with its own answers', () => {
    expect(step(overtaken, { type: 'downloadFound', id: 2, download: null }, seen()).effects).toEqual([{ type: 'resolvePlayable', id: 2, item: second }]);
  });

  test('after a stop, or once a reload has taken a new load id, the older answers are dropped', () => {
    const asked = run(initialVideoState, [
      { type: 'play', request: { item: movie } },
      { type: 'downloadFound', id: 1, download: null },
      { type: 'playableResolved', id: 1, playable: movie },
      { type: 'itemFetched', id: 1, item: movie },
      { type: 'stop' },
    ]).state;
    expect(step(asked, { type: 'playbackInfo', id: 1, info: answer() }, seen()).effects).toEqual([]);

    const reloaded = run(playing(), [{ type: 'setQuality', bitrate: 1_000_000 }]).state;
    expect(step(reloaded, { type: 'extras', id: 1, segments: [], next: second }, seen()).effects).toEqual([]);
  });
});

describe('engine errors', () => {
  const OLD = 'http://127.0.0.1:9';
  const onOldAddress = () => playing({ outside: seen({ account: { ...account, baseUrl: OLD } }) });
  const error = (text = ''): VideoEvent => ({ type: 'engine', event: { type: 'status', status: 'error', error: text } });

  test('a stream on an address the account has since left is reloaded once from the current one, where it was', () => {
    const { state, effects } = step(onOldAddress(), error('connection refused'), seen({ enginePosition: 7 }));
    expect(types(effects)).toEqual(['reportStop', 'player', 'fetchPlaybackInfo']);
    expect(effects[0]).toEqual({ type: 'reportStop', positionTicks: 70_000_000 });
    expect(effects[1]).toEqual({ type: 'player', changes: { status: 'loading', error: null } });
    expect(effects[2]).toMatchObject({ id: 2, ask: { startTicks: 70_000_000, mediaSourceId: 'movie', audioIndex: 1 } });
    expect(state.retried).toEqual([expect.stringMatching(new RegExp(`^${OLD}/`))]);

    const reloaded = step(state, { type: 'playbackInfo', id: 2, info: answer() }, seen()).effects;
    expect(ofType(reloaded, 'engine')[0]).toMatchObject({ request: { uri: expect.stringMatching(new RegExp(`^${BASE}/`)), autoplay: true } });
  });

  test.each<[string, () => VideoState, string, string]>([
    ['the same address fails a second time', () => ({ ...onOldAddress(), retried: [onOldAddress().player.now!.plan.url] }), 'connection refused', 'connection refused'],
    ['the account still has the address', () => playing(), '', VIDEO_FAILED],
    ['a downloaded file fails', () => playingDownload(), 'bad file', 'bad file'],
  ])('when %s, the error is shown and the reports stop', (_name, state, text, shown) => {
    const { effects } = step(state(), error(text), seen({ enginePosition: 3 }));
    expect(effects).toEqual([
      { type: 'player', changes: { status: 'error', error: shown, playing: false } },
      { type: 'reportStop', positionTicks: 30_000_000 },
    ]);
  });

  test('after the error, a stop sends no second stopped report, and trying again asks for the same stream', () => {
    const failed = step(playing(), error(), seen()).state;
    expect(types(step(failed, { type: 'stop' }, seen()).effects)).toEqual(['engine unload', 'player']);
    const again = step(failed, { type: 'retry' }, seen());
    expect(types(again.effects)).toEqual(['player', 'fetchPlaybackInfo']);
    expect(again.effects[1]).toMatchObject({ id: 2, ask: { mediaSourceId: 'movie', forceStream: false } });
  });
});

describe('engine events', () => {
  const engine = (event: Extract<VideoEvent, { type: 'engine' }>['event']): VideoEvent => ({ type: 'engine', event });
  const ready = () => step(playing(), engine({ type: 'status', status: 'ready' }), seen()).state;

  test.each<[string, () => VideoState, VideoEvent, VideoEffect[]]>([
    ['loading while the stream loads stays loading', () => playing(), engine({ type: 'status', status: 'loading' }), [{ type: 'player', changes: { status: 'loading' } }]],
    ['loading once it played is buffering', ready, engine({ type: 'status', status: 'loading' }), [{ type: 'player', changes: { status: 'buffering' } }]],
    ['playing is reported as an unpause', ready, engine({ type: 'playing', playing: true }), [{ type: 'player', changes: { playing: true } }, { type: 'report', event: 'Unpause' }]],
    ['the playing state it already has is no news', ready, engine({ type: 'playing', playing: false }), []],
    ['a time moves the position', ready, engine({ type: 'time', position: 4, buffered: 9 }), [{ type: 'player', changes: { position: 4, buffered: 9 } }]],
    ['an unknown duration keeps the item run time', ready, engine({ type: 'duration', duration: 0 }), []],
    ['a remote previous does nothing for a video', ready, engine({ type: 'remote', command: 'previous' }), []],
    ['nothing is taken while nothing is loaded', () => initialVideoState, engine({ type: 'status', status: 'ready' }), []],
  ])('%s', (_name, state, event, effects) => {
    expect(step(state(), event, seen()).effects).toEqual(effects);
  });

  test('a pause is reported, and the app going to the background too, but never once the reports stopped', () => {
    const unpaused = run(ready(), [engine({ type: 'playing', playing: true })]).state;
    expect(run(unpaused, [engine({ type: 'playing', playing: false })]).effects).toEqual([{ type: 'player', changes: { playing: false } }, { type: 'report', event: 'Pause' }]);
    expect(step(unpaused, { type: 'background' }, seen()).effects).toEqual([{ type: 'report', event: 'Background' }]);
    const stopped = step(unpaused, { type: 'stop' }, seen()).state;
    expect(step(stopped, { type: 'background' }, seen()).effects).toEqual([]);
  });
});

describe('the end', () => {
  const ended: VideoEvent = { type: 'engine', event: { type: 'ended' } };
  const withQueue = () => playing({ request: { item: movie, queue: [second, episode] } });
  const finished = (refresh = 'movie'): VideoEffect[] => [
    { type: 'engine', call: 'unload' },
    { type: 'reportStop', positionTicks: 950_000_000, paused: true, refresh },
  ];
  const position = seen({ enginePosition: 95 });

  test('the next item of the list plays from the start with the rest of the list, after the stopped report of this one', () => {
    const { state, effects } = step(withQueue(), ended, position);
    expect(effects).toEqual([
      ...finished(),
      { type: 'player', changes: { ...initialPlayerState, status: 'loading', presentation: 'full' } },
      { type: 'findDownload', id: 2, item: second },
    ]);
    expect(state.request).toEqual({ item: second, queue: [episode], startTicks: 0 });
  });

  test.each<[string, () => VideoState, Outside, VideoEffect[], boolean]>([
    ['autoplay is off', withQueue, seen({ enginePosition: 95, autoplayNext: false }), [...finished(), { type: 'player', changes: { ...initialPlayerState } }], false],
    ['nothing follows', () => playing(), position, [...finished(), { type: 'player', changes: { ...initialPlayerState } }], false],
    // A shared-watching service decides what comes after the end; the session only shows it.
    ['a together service holds the gate', withQueue, seen({ enginePosition: 95, gated: true }), [], true],
  ])('when %s, the video ends', (_name, state, outside, after, reporting) => {
    const result = step(state(), ended, outside);
    expect(result.effects).toEqual([{ type: 'player', changes: { status: 'ended', playing: false } }, ...after]);
    expect(result.state.reporting).toBe(reporting);
  });

  test("an episode's next episode and its segments come after it loads, its default subtitle with them; the end and a remote next play that episode", () => {
    const loaded = playing({ item: episode });
    const intro = { Type: 'Intro' as const, StartTicks: 10_000_000, EndTicks: 400_000_000 };
    const next: BaseItemDto = { ...episode, Id: 'ep2', IndexNumber: 2 };
    const arrived = step(loaded, { type: 'extras', id: 1, segments: [intro], next }, seen());
    expect(arrived.effects[0]).toMatchObject({ changes: { now: { segments: [{ kind: 'Intro', start: 1, end: 40 }], next } } });
    expect(ofType(arrived.effects, 'engine')).toEqual([
      { type: 'engine', call: 'selectSubtitle', choice: { index: 3, url: expect.stringContaining(SUBTITLE_URL), label: 'eng', language: 'eng' } },
    ]);
    for (const event of [ended, { type: 'engine', event: { type: 'remote', command: 'next' } } as VideoEvent]) {
      const { state, effects } = step(arrived.state, event, seen());
      expect(effects.at(-1)).toEqual({ type: 'findDownload', id: 2, item: next });
      expect(state.request).toEqual({ item: next, queue: [], startTicks: 0 });
    }
  });
});

describe('tracks', () => {
  const reportsNot = (effects: VideoEffect[]) => expect(ofType(effects, 'report')).toEqual([]);

  test.each<[string, Outside, () => VideoState, number, (effects: VideoEffect[]) => void]>([
    [
      'the engine switches inside the file',
      seen(),
      () => playing(),
      2,
      (effects) =>
        expect(effects).toEqual([
          { type: 'engine', call: 'selectAudio', index: 2 },
          { type: 'player', changes: { now: expect.objectContaining({ plan: expect.objectContaining({ audioIndex: 2 }) }) } },
          { type: 'report', event: 'AudioTrackChange' },
        ]),
    ],
    ['the track playing is chosen again', seen(), () => playing(), 1, (effects) => expect(effects).toEqual([])],
    [
      'the engine cannot switch: a stream with the other track, from where it was',
      seen({ engineTracks: false, enginePosition: 20 }),
      () => playing(),
      2,
      (effects) => {
        expect(types(effects)).toEqual(['reportStop', 'player', 'fetchPlaybackInfo']);
        expect(effects[2]).toMatchObject({ ask: { audioIndex: 2, forceStream: true, startTicks: 200_000_000 } });
        // The stopped report went first: the change reaches the new stream's start instead.
        reportsNot(effects);
      },
    ],
    [
      'a transcoded stream is asked for again with the track, without forcing one',
      seen(),
      () => playing({ info: transcoded }),
      2,
      (effects) => {
        expect(types(effects)).toEqual(['reportStop', 'player', 'fetchPlaybackInfo']);
        expect(effects[2]).toMatchObject({ ask: { audioIndex: 2, forceStream: false } });
      },
    ],
  ])('audio: %s', (_name, outside, state, index, check) => {
    check(step(state(), { type: 'selectAudio', index }, outside).effects);
  });

  const subtitleChoice = (index: number | null) => ({ type: 'player', changes: { now: expect.objectContaining({ plan: expect.objectContaining({ subtitleIndex: index }) }) } });
  test.each<[string, Outside, () => VideoState, number | null, (effects: VideoEffect[]) => void]>([
    [
      'the engine shows a subtitle file, and the page draws none',
      seen(),
      () => playing(),
      3,
      (effects) =>
        expect(effects).toEqual([
          { type: 'engine', call: 'selectSubtitle', choice: { index: 3, url: expect.stringContaining(SUBTITLE_URL), label: 'eng', language: 'eng' } },
          { type: 'player', changes: { cues: null } },
          subtitleChoice(3),
          { type: 'report', event: 'SubtitleTrackChange' },
        ]),
    ],
    [
      'without engine tracks, the page fetches a text subtitle to draw',
      seen({ engineTracks: false }),
      () => playing(),
      3,
      (effects) =>
        expect(effects).toEqual([
          subtitleChoice(3),
          { type: 'fetchCues', index: 3, url: expect.stringContaining(SUBTITLE_URL), local: false },
          { type: 'report', event: 'SubtitleTrackChange' },
        ]),
    ],
    [
      'without engine tracks, an image subtitle needs a stream that carries it',
      seen({ engineTracks: false }),
      () => playing(),
      4,
      (effects) => {
        expect(types(effects)).toEqual(['player', 'reportStop', 'player', 'fetchPlaybackInfo']);
        expect(effects[0]).toEqual({ type: 'player', changes: { cues: null } });
        expect(effects[3]).toMatchObject({ ask: { subtitleIndex: 4 } });
        reportsNot(effects);
      },
    ],
    [
      'subtitles off leave the stream as it is',
      seen({ engineTracks: false }),
      () => run(playing(), [{ type: 'selectSubtitle', index: 3 }], seen({ engineTracks: false })).state,
      null,
      (effects) => expect(effects).toEqual([{ type: 'player', changes: { cues: null } }, subtitleChoice(null), { type: 'report', event: 'SubtitleTrackChange' }]),
    ],
    [
      'subtitles off take a burned subtitle out of the picture with a new stream',
      seen(),
      () => run(playing({ info: transcoded }), [{ type: 'selectSubtitle', index: 4 }, { type: 'playbackInfo', id: 2, info: transcoded }]).state,
      null,
      (effects) => expect(types(effects)).toEqual(['player', 'reportStop', 'player', 'fetchPlaybackInfo']),
    ],
    ['a subtitle the plan does not have', seen(), () => playing(), 9, (effects) => expect(effects).toEqual([])],
  ])('subtitles: %s', (_name, outside, state, index, check) => {
    check(step(state(), { type: 'selectSubtitle', index }, outside).effects);
  });

  test("an image subtitle's cues are fetched once the stream with it is in, if the server made it text", () => {
    const outside = seen({ engineTracks: false });
    const asked = run(playing(), [{ type: 'selectSubtitle', index: 4 }], outside).state;
    const asText = answer({
      MediaStreams: [...(directSource.MediaStreams ?? []).filter((s) => s.Index !== 4), { Index: 4, Type: 'Subtitle', IsTextSubtitleStream: true, DeliveryMethod: 'External', DeliveryUrl: '/subs/4.vtt' }],
    });
    const { effects } = step(asked, { type: 'playbackInfo', id: 2, info: asText }, outside);
    expect(effects.at(-1)).toEqual({ type: 'fetchCues', index: 4, url: expect.stringContaining('/subs/4.vtt'), local: false });
    const image = step(asked, { type: 'playbackInfo', id: 2, info: answer() }, outside).effects;
    expect(ofType(image, 'fetchCues')).toEqual([]);
  });

  test('cues count only for the subtitle still chosen; a failure clears them and is logged', () => {
    const outside = seen({ engineTracks: false });
    const chosen = run(playing(), [{ type: 'selectSubtitle', index: 3 }], outside).state;
    const vtt = 'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello\n';
    expect(step(chosen, { type: 'cues', index: 3, text: vtt }, outside).effects).toEqual([
      { type: 'player', changes: { cues: [expect.objectContaining({ start: 1, end: 2, text: 'Hello' })] } },
    ]);
    expect(step(chosen, { type: 'cues', index: 4, text: vtt }, outside).effects).toEqual([]);
    const error = new Error('gone');
    expect(step(chosen, { type: 'cuesFailed', error }, outside).effects).toEqual([
      { type: 'player', changes: { cues: null } },
      { type: 'log', message: '[player] subtitles failed', error },
    ]);
  });
});

describe('seeking', () => {
  test.each([
    [1000, 100, 99.5],
    [-4, 100, 0],
    [Number.NaN, 100, 0],
    [42, 100, 42],
    [1000, 0, 1000],
  ])('a seek to %p s in a %p s video lands at %p s', (seconds, duration, target) => {
    expect(seekTarget(seconds, duration)).toBe(target);
  });

  test('a seek moves the engine and the position and is reported; one without the gate is not', () => {
    const state = playing();
    expect(step(state, { type: 'seek', position: 99.5, report: true }, seen()).effects).toEqual([
      { type: 'engine', call: 'seekTo', seconds: 99.5 },
      { type: 'player', changes: { position: 99.5 } },
      { type: 'report', event: 'Seek' },
    ]);
    expect(types(step(state, { type: 'seek', position: 7, report: false }, seen()).effects)).toEqual(['engine seekTo', 'player']);
  });
});

describe('stopping', () => {
  test('a stop unloads, sends the stopped report once at the engine position (else the last known one) and clears the player', () => {
    const first = step(playing(), { type: 'stop' }, seen({ enginePosition: 12.5 }));
    expect(first.effects).toEqual([
      { type: 'engine', call: 'unload' },
      { type: 'reportStop', positionTicks: 125_000_000, paused: true, refresh: 'movie' },
      { type: 'player', changes: { ...initialPlayerState } },
    ]);
    expect(first.state).toMatchObject({ request: null, load: null, reporting: false, player: { now: null, status: 'idle', presentation: 'hidden' } });
    expect(types(step(first.state, { type: 'stop' }, seen()).effects)).toEqual(['engine unload', 'player']);

    const at = run(playing(), [{ type: 'engine', event: { type: 'time', position: 33, buffered: 40 } }, { type: 'stop' }]).effects;
    expect(ofType(at, 'reportStop')).toEqual([{ type: 'reportStop', positionTicks: 330_000_000, paused: true, refresh: 'movie' }]);
  });

  test('a new play ends the one before with its stopped report first', () => {
    const { effects } = step(playing(), { type: 'play', request: { item: second } }, seen({ enginePosition: 50 }));
    expect(types(effects)).toEqual(['engine unload', 'reportStop', 'player', 'findDownload']);
    expect(effects[1]).toEqual({ type: 'reportStop', positionTicks: 500_000_000, paused: true, refresh: 'movie' });
  });

  test('asking for the lists again reports the position now and refreshes them after a pause', () => {
    expect(step(playing(), { type: 'refreshLists' }, seen()).effects).toEqual([
      { type: 'report', event: 'TimeUpdate' },
      { type: 'refreshLists', itemId: 'movie', delayMs: 1500 },
    ]);
  });
});

// ---- Downloads ------------------------------------------------------------------------------

const FILE = 'file:///data/downloads/movie/video.mkv';
const trickplay = { movie: { 320: { Width: 320, Height: 180, TileWidth: 10, TileHeight: 10, ThumbnailCount: 10, Interval: 10_000, Bandwidth: 1 } } };
const found = (change: { serverId?: string; fileUrl?: string | null; waitingTicks?: number | null } = {}): FoundDownload => ({
  record: downloadRecord('movie', {
    state: 'completed',
    mediaFile: 'video.mkv',
    serverId: change.serverId ?? 'srv',
    // Kept in its original format: the file's own audio tracks can be chosen.
    item: { ...movie, Trickplay: trickplay, MediaSources: [directSource] } as BaseItemDto,
    subtitles: [{ index: 3, label: 'English', language: 'eng', isDefault: true, isForced: false, file: 'sub.3.vtt' }],
  }),
  fileUrl: change.fileUrl === undefined ? FILE : change.fileUrl,
  subtitleUrls: { 'sub.3.vtt': 'file:///data/downloads/movie/sub.3.vtt' },
  waitingTicks: change.waitingTicks ?? null,
});

function playingDownload(): VideoState {
  return run(initialVideoState, [
    { type: 'play', request: { item: movie } },
    { type: 'downloadFound', id: 1, download: found() },
    { type: 'freshItem', id: 1, item: null, waitingTicks: null },
  ]).state;
}

describe('a downloaded file', () => {
  const start = (download: FoundDownload, outside: Outside) => run(initialVideoState, [{ type: 'play', request: { item: movie } }, { type: 'downloadFound', id: 1, download }], outside);

  test('of this server is asked of the server again for at most 3 s, and plays from its file with the fresh position', () => {
    const asked = start(found({ waitingTicks: 90_000_000 }), seen());
    expect(asked.effects).toEqual([{ type: 'refreshItem', id: 1, itemId: 'movie', timeoutMs: 3000 }]);
    const { effects } = step(asked.state, { type: 'freshItem', id: 1, item: { ...movie, UserData: userData(0), Trickplay: trickplay }, waitingTicks: 90_000_000 }, seen());
    expect(types(effects)).toEqual(['player', 'engine load', 'reportStart', 'engine selectSubtitle', 'player', 'player', 'report']);
    expect(effects[0]).toMatchObject({ changes: { now: { plan: { url: FILE, isLocal: true, playSessionId: null, audioIndex: 1 }, trickplay: { width: 320 } }, position: 0 } });
    expect(effects[1]).toMatchObject({ request: { uri: FILE, startSeconds: 0, artworkUri: null, streams: null } });
    expect(effects[2]).toMatchObject({ to: 'server', session: { itemId: 'movie', playSessionId: null, playMethod: 'DirectPlay' } });
    expect(effects[3]).toMatchObject({ choice: { index: 3, url: 'file:///data/downloads/movie/sub.3.vtt' } });
  });

  test.each<[string, FoundDownload, Outside, boolean, number, 'server' | 'outboxOnly']>([
    ['of this server, when the server did not answer in time, starts at the position waiting in the outbox', found(), seen(), true, 9, 'server'],
    ['of another server plays at once, reports only to the outbox and shows no trickplay', found({ serverId: 'other', waitingTicks: 90_000_000 }), seen(), false, 9, 'outboxOnly'],
    ['signed out, it still plays, keeping positions in the outbox', found({ waitingTicks: 90_000_000 }), seen({ account: null }), false, 9, 'outboxOnly'],
    ['offline, it plays at once from the record, without trickplay', found(), seen({ online: false }), false, 12, 'server'],
  ])('%s', (_name, download, outside, refreshes, startSeconds, to) => {
    let result = start(download, outside);
    if (refreshes) result = step(result.state, { type: 'freshItem', id: 1, item: null, waitingTicks: 90_000_000 }, outside);
    const [shown] = ofType(result.effects, 'player');
    expect(shown.changes).toMatchObject({ position: startSeconds, now: { trickplay: refreshes ? expect.anything() : null } });
    expect(ofType(result.effects, 'reportStart')[0]).toMatchObject({ to });
  });

  test('whose file is gone fails with the text that says so, and loads nothing', () => {
    const { effects } = start(found({ fileUrl: null }), seen({ online: false }));
    expect(effects).toEqual([{ type: 'player', changes: { status: 'error', error: DOWNLOAD_MISSING, playing: false } }]);
  });

  test('is reloaded only after an error, by playing it again from where it stopped', () => {
    expect(step(playingDownload(), { type: 'reload', choices: { quality: 1 } }, seen()).effects).toEqual([]);
    const failed = run(playingDownload(), [{ type: 'engine', event: { type: 'status', status: 'error', error: 'bad' } }]).state;
    const { state, effects } = step(failed, { type: 'retry' }, seen({ enginePosition: 42 }));
    expect(types(effects)).toEqual(['engine unload', 'player', 'findDownload']);
    expect(state.request).toEqual({ item: movie, startTicks: 420_000_000 });
  });
});

describe('an address given to play', () => {
  test.each<[string, string, AccountFacts | null, object, boolean]>([
    ["the account's server gets the token along", `${BASE}/Videos/movie/stream?static=true`, account, { url: `${BASE}/Videos/movie/stream?static=true&ApiKey=tok`, fromPeer: false, isLocal: false }, true],
    ["a nearby host's relay gets none", 'http://127.0.0.1:7000/relay/movie.m3u8', account, { url: 'http://127.0.0.1:7000/relay/movie.m3u8', fromPeer: true, isHls: true }, true],
    ['signed out, a downloaded file plays without reports', 'file:///data/downloads/movie/video.mkv', null, { isLocal: true, fromPeer: true }, false],
  ])('%s', (_name, uri, who, plan, reports) => {
    const { effects } = step(playing(), { type: 'playSource', uri, target: movie, startSeconds: 5, autoplay: false }, seen({ account: who }));
    expect(ofType(effects, 'player').at(-1)).toMatchObject({ changes: { now: { plan: { ...plan, playMethod: 'DirectPlay', mediaSourceId: 'movie' } }, position: 5 } });
    expect(ofType(effects, 'engine').at(-1)).toMatchObject({ request: { startSeconds: 5, autoplay: false, title: 'Long' } });
    expect(ofType(effects, 'reportStart')).toHaveLength(reports ? 1 : 0);
    // What played before is finished first.
    expect(types(effects).slice(0, 2)).toEqual(['engine unload', 'reportStop']);
  });
});
