import type { BaseItemDto, DeviceProfile } from '@jellyfin/sdk/lib/generated-client/models';

import {
  absolute,
  audioSwitchNeedsStream,
  buildDeviceProfile,
  CANNOT_STREAM,
  directPlayUrl,
  formatLine,
  MPV_CAPABILITIES,
  pickSource,
  planStream,
  playbackInfoBody,
  predictPlayMethod,
  universalAudioUrl,
  universalContainers,
  webCapabilities,
  takeStreamAuth,
  withStreamAuth,
  type MediaProbe,
  type MediaSource,
} from '@/playback/streamPlan';

import { clearPageGlobals, installFakeShell } from '../support/shell-fixture';

const BASE = 'http://jf.lan:8096';
const server = { baseUrl: `${BASE}/`, token: 'tok/en', deviceId: 'dev 1' };

/** A browser's answers, given as the type texts it plays and those its MediaSource accepts. */
const browser = (plays: string[], mse: string[] = []): MediaProbe => ({
  canPlay: (type) => plays.includes(type),
  mse: (type) => mse.includes(type),
});

const T = {
  h264: 'video/mp4; codecs="avc1.640029"',
  hevc: 'video/mp4; codecs="hvc1.1.6.L120.90"',
  av1: 'video/mp4; codecs="av01.0.08M.08"',
  vp9: 'video/mp4; codecs="vp09.00.40.08"',
  aac: 'audio/mp4; codecs="mp4a.40.2"',
  mp3: 'audio/mpeg',
  ac3: 'audio/mp4; codecs="ac-3"',
  opus: 'audio/mp4; codecs="opus"',
  flac: 'audio/mp4; codecs="flac"',
  hlsMse: 'video/mp4; codecs="avc1.640029,mp4a.40.2"',
  webm: 'video/webm; codecs="vp9"',
  nativeHls: 'application/vnd.apple.mpegurl',
};

describe('web capabilities', () => {
  test('a browser that plays nothing still offers h264 with aac and mp3, and no HLS', () => {
    expect(webCapabilities(browser([]))).toEqual({
      engine: 'web',
      videoCodecs: ['h264'],
      audioCodecs: ['aac', 'mp3'],
      containers: ['mp4', 'm4v'],
      hls: false,
      hlsVideoCodecs: ['h264'],
      hlsAudioCodecs: ['aac'],
      maxAudioChannels: 2,
    });
  });

  test('without native HLS the stream codecs are the ones Media Source Extensions accept', () => {
    const caps = webCapabilities(
      browser([T.h264, T.vp9, T.av1, T.aac, T.mp3, T.opus, T.flac], [T.h264, T.aac, T.mp3, T.hlsMse, T.webm, T.ac3]),
    );
    expect(caps).toMatchObject({
      videoCodecs: ['h264', 'av1', 'vp9'],
      audioCodecs: ['aac', 'mp3', 'flac', 'opus'],
      containers: ['mp4', 'm4v', 'webm'],
      hls: true,
      hlsVideoCodecs: ['h264'],
      hlsAudioCodecs: ['aac', 'mp3', 'ac3'],
    });
  });

  test('with native HLS the element decides, and HLS works without MSE', () => {
    const caps = webCapabilities(browser([T.nativeHls, T.hevc, T.h264, T.aac], [T.mp3]));
    expect(caps).toMatchObject({ hls: true, hlsVideoCodecs: ['hevc', 'h264'], hlsAudioCodecs: ['aac'], containers: ['mp4', 'm4v'] });
  });
});

describe('device profiles', () => {
  test('the libmpv profile plays everything directly and takes every subtitle embedded or as a file', () => {
    const profile = buildDeviceProfile(MPV_CAPABILITIES, 8_000_000);
    expect(profile).toMatchObject({
      Name: 'Quillmar (mpv)',
      MaxStreamingBitrate: 8_000_000,
      MaxStaticBitrate: 8_000_000,
      MusicStreamingTranscodingBitrate: 320000,
      DirectPlayProfiles: [{ Type: 'Video' }, { Type: 'Audio' }],
      TranscodingProfiles: [
        {
          Container: 'mp4',
          Type: 'Video',
          Protocol: 'hls',
          Context: 'Streaming',
          VideoCodec: 'hevc,h264',
          AudioCodec: 'aac,ac3,eac3,mp3',
          MaxAudioChannels: '8',
          MinSegments: 2,
          BreakOnNonKeyFrames: true,
        },
        { Container: 'mp3', Type: 'Audio', Protocol: 'http', Context: 'Streaming', AudioCodec: 'mp3', MaxAudioChannels: '2' },
      ],
      ContainerProfiles: [],
      CodecProfiles: [],
    });
    const subtitles = profile.SubtitleProfiles!;
    expect(subtitles).toHaveLength(32);
    expect(subtitles.slice(0, 16).every((s) => s.Method === 'Embed')).toBe(true);
    expect(subtitles.slice(16).map((s) => s.Format)).toEqual(subtitles.slice(0, 16).map((s) => s.Format));
    expect(subtitles[15]).toEqual({ Format: 'sup', Method: 'Embed' });
  });

  test('the web profile lists what the browser plays, webm and each audio codec apart', () => {
    const caps = { ...webCapabilities(browser([])), videoCodecs: ['h264', 'vp9'], audioCodecs: ['aac', 'mp3', 'opus', 'ac3'], containers: ['mp4', 'm4v', 'webm'] };
    const profile = buildDeviceProfile(caps, 1_000_000);
    expect(profile.Name).toBe('Quillmar (Web)');
    expect(profile.DirectPlayProfiles).toEqual([
      { Container: 'mp4,m4v', Type: 'Video', VideoCodec: 'h264', AudioCodec: 'aac,mp3,ac3' },
      { Container: 'webm', Type: 'Video', VideoCodec: 'vp9', AudioCodec: 'opus' },
      { Container: 'aac,m4a,m4b', Type: 'Audio', AudioCodec: 'aac' },
      { Container: 'mp3', Type: 'Audio', AudioCodec: 'mp3' },
      { Container: 'ogg,opus,webm', Type: 'Audio', AudioCodec: 'opus' },
    ]);
    expect(profile.TranscodingProfiles![0]).toMatchObject({ Container: 'ts', VideoCodec: 'h264', AudioCodec: 'aac', MaxAudioChannels: '2' });
    expect(profile.SubtitleProfiles).toEqual([
      { Format: 'vtt', Method: 'External' },
      ...['pgssub', 'pgs', 'dvdsub', 'dvbsub', 'vobsub'].map((Format) => ({ Format, Method: 'Encode' })),
    ]);
  });

  test.each([
    ['h264 only', { videoCodecs: ['h264'], hlsVideoCodecs: ['h264'] }, ['h264', undefined], 'ts'],
    ['hevc for streams', { videoCodecs: ['h264'], hlsVideoCodecs: ['hevc', 'h264'] }, ['h264', undefined, 'hevc'], 'mp4'],
    ['av1 played', { videoCodecs: ['h264', 'av1'], hlsVideoCodecs: ['h264'] }, ['h264', undefined, 'av1'], 'ts'],
  ])('web codec conditions, %s', (_, codecs, expected, streamContainer) => {
    const profile = buildDeviceProfile({ ...webCapabilities(browser([])), ...codecs }, 1);
    expect(profile.CodecProfiles!.map((p) => p.Codec)).toEqual(expected);
    expect(profile.CodecProfiles!.flatMap((p) => p.Conditions!).every((c) => c.IsRequired === false)).toBe(true);
    expect(profile.CodecProfiles![1]).toEqual({
      Type: 'VideoAudio',
      Conditions: [{ Condition: 'LessThanEqual', Property: 'AudioChannels', Value: '2', IsRequired: false }],
    });
    expect(profile.TranscodingProfiles![0].Container).toBe(streamContainer);
  });
});

describe('stream addresses', () => {
  test.each([
    ['the token replaces api_key in any case', `${BASE}/Videos/1/master.m3u8?api_key=old&x=1&APIKEY=o2`, 'tok', `${BASE}/Videos/1/master.m3u8?x=1&ApiKey=tok`],
    ['the token is encoded', `${BASE}/a`, 'a/b c', `${BASE}/a?ApiKey=a%2Fb%20c`],
    ['without a token the old key is still dropped, and no "?" stays', `${BASE}/a?api_key=x`, null, `${BASE}/a`],
    ['a foreign host gets no token', 'https://cdn.example/v.mp4?sig=1', 'tok', 'https://cdn.example/v.mp4?sig=1'],
    ['a foreign host loses a parameter with the token', 'https://cdn.example/v.mp4?api_key=tok&sig=1', 'tok', 'https://cdn.example/v.mp4?sig=1'],
    ['a host that only begins like the server is foreign', `${BASE}.evil.example/v.mp4`, 'tok', `${BASE}.evil.example/v.mp4`],
    ['a relative address is not the server', '/Videos/1/stream', 'tok', '/Videos/1/stream'],
  ])('%s', (_, url, token, expected) => {
    expect(withStreamAuth(url, token, `${BASE}/`)).toBe(expected);
  });

  test.each([
    ['an address without a token', `${BASE}/v.mp4?static=true`, `${BASE}/v.mp4?static=true`, null],
    ['the token among other parameters', `${BASE}/v.mp4?static=true&ApiKey=tok%2Fen&Tag=1`, `${BASE}/v.mp4?static=true&Tag=1`, 'tok/en'],
    ["Jellyfin's older names, the last one read", `${BASE}/v.mp4?api_key=old&apikey=new`, `${BASE}/v.mp4`, 'new'],
    ['an empty token is none', `${BASE}/v.mp4?ApiKey=`, `${BASE}/v.mp4`, null],
  ])('the token taken out of %s', (_, url, bare, token) => {
    expect(takeStreamAuth(url)).toEqual({ url: bare, token });
  });

  test.each([
    ['http://jf.lan/', '/Videos/x', 'http://jf.lan/Videos/x'],
    ['http://jf.lan//', 'Videos/x', 'http://jf.lan/Videos/x'],
    ['http://jf.lan', 'HTTPS://other/x', 'HTTPS://other/x'],
  ])('absolute(%s, %s)', (base, path, expected) => {
    expect(absolute(base, path)).toBe(expected);
  });

  test('a direct play address is the server one when given, else built from the source', () => {
    expect(directPlayUrl(server, 'item', { Id: 's', DirectStreamUrl: '/videos/item/stream.mkv?static=true&api_key=old' }, null)).toBe(
      `${BASE}/videos/item/stream.mkv?static=true&ApiKey=tok%2Fen`,
    );
    expect(directPlayUrl(server, 'it em', { Container: 'mkv,webm', ETag: 'e&1' }, 'ps')).toBe(
      `${BASE}/Videos/it%20em/stream.mkv?static=true&mediaSourceId=it%20em&playSessionId=ps&deviceId=dev%201&Tag=e%261&ApiKey=tok%2Fen`,
    );
    expect(directPlayUrl({ ...server, token: null }, 'i', { Id: 's', ETag: '' }, null)).toBe(
      `${BASE}/Videos/i/stream.mp4?static=true&mediaSourceId=s&deviceId=dev%201`,
    );
  });
});

const streams: MediaSource['MediaStreams'] = [
  { Type: 'Video', Index: 0 },
  { Type: 'Audio', Index: 1, DisplayTitle: 'English - AAC', Language: 'eng' },
  { Type: 'Audio', Index: 2, Language: 'ger', IsDefault: true },
  { Type: 'Audio', Index: 3 },
  { Type: 'Subtitle', Index: 4, Title: 'Signs', IsForced: true, IsTextSubtitleStream: true },
  { Type: 'Subtitle', Index: 5, IsTextSubtitleStream: false, Language: 'fre' },
  { Type: 'Subtitle', Index: 6, IsExternal: true, DeliveryMethod: 'External', DeliveryUrl: '/Videos/i/s/Subtitles/6/0/Stream.vtt?api_key=x' },
  { Type: 'Subtitle' },
];

describe('the stream plan', () => {
  const direct: MediaSource = { Id: 'src', SupportsDirectPlay: true, Container: 'mp4', MediaStreams: streams, DefaultAudioStreamIndex: 2 };
  const transcoded: MediaSource = {
    Id: 'src',
    SupportsDirectPlay: false,
    SupportsDirectStream: true,
    TranscodingUrl: '/videos/i/master.m3u8?MediaSourceId=src&api_key=leaked',
    TranscodingSubProtocol: 'hls',
    MediaStreams: streams,
  };

  test('options carry labels, languages and flags, and authenticated file addresses', () => {
    const plan = planStream(server, 'i', direct, 'ps');
    expect(plan.audio).toEqual([
      { index: 1, label: 'English - AAC', language: 'eng', isDefault: false },
      { index: 2, label: 'ger', language: 'ger', isDefault: true },
      { index: 3, label: 'Track 3', language: null, isDefault: false },
    ]);
    expect(plan.subtitles.map((s) => [s.index, s.label, s.isForced, s.isText, s.isExternal, s.url])).toEqual([
      [4, 'Signs', true, true, false, null],
      [5, 'fre', false, false, false, null],
      [6, 'Subtitle 3', false, true, true, `${BASE}/Videos/i/s/Subtitles/6/0/Stream.vtt?ApiKey=tok%2Fen`],
    ]);
  });

  test.each([
    ['direct play', direct, {}, { playMethod: 'DirectPlay', isHls: false, audioIndex: 2, subtitleIndex: null, burnedSubtitle: false }],
    [
      'direct stream without a transcoding address',
      { ...direct, SupportsDirectPlay: false, SupportsDirectStream: true, DefaultAudioStreamIndex: null },
      { subtitleIndex: 5 },
      { playMethod: 'DirectStream', audioIndex: 1, subtitleIndex: 5, burnedSubtitle: false },
    ],
    ['transcoded HLS, image subtitle burned', transcoded, { audioIndex: 3, subtitleIndex: 5 }, { playMethod: 'Transcode', isHls: true, audioIndex: 3, burnedSubtitle: true }],
    ['transcoded, text subtitle not burned', transcoded, { subtitleIndex: 4 }, { burnedSubtitle: false }],
    ['subtitle -1 is none', transcoded, { subtitleIndex: -1 }, { subtitleIndex: null, burnedSubtitle: false }],
    [
      'an .m3u8 address is HLS without the protocol',
      { ...transcoded, TranscodingSubProtocol: 'http', TranscodingUrl: '/videos/i/main.m3u8' },
      {},
      { isHls: true },
    ],
    ['a progressive transcode is not HLS', { ...transcoded, TranscodingSubProtocol: 'http', TranscodingUrl: '/videos/i/stream.mp4?x=.m3u8a' }, {}, { isHls: false }],
  ] as [string, MediaSource, object, object][])('%s', (_, source, choice, expected) => {
    expect(planStream(server, 'i', source, 'ps', choice)).toMatchObject(expected);
  });

  test('a transcoding address carries only the session token', () => {
    expect(planStream(server, 'i', transcoded, 'ps').url).toBe(`${BASE}/videos/i/master.m3u8?MediaSourceId=src&ApiKey=tok%2Fen`);
  });

  test('a transcoding address on another host gets no token', () => {
    const foreign = { ...transcoded, TranscodingUrl: 'https://relay.example/master.m3u8?api_key=tok%2Fen' };
    expect(planStream(server, 'i', foreign, 'ps').url).toBe('https://relay.example/master.m3u8');
  });

  test('a source the server cannot stream fails with the one text', () => {
    expect(() => planStream(server, 'i', { Id: 's', SupportsDirectPlay: false, SupportsDirectStream: false }, null)).toThrow(CANNOT_STREAM);
    expect(() => planStream(server, 'i', { Id: 's', SupportsDirectStream: true, TranscodingUrl: '' }, null)).not.toThrow();
  });

  test('switching audio needs a new stream when transcoding or away from the default track', () => {
    const plan = planStream(server, 'i', direct, null);
    expect([1, 2, 3].map((n) => audioSwitchNeedsStream(plan, n))).toEqual([true, false, true]);
    expect(audioSwitchNeedsStream(planStream(server, 'i', transcoded, null), 2)).toBe(true);
    expect(audioSwitchNeedsStream(planStream(server, 'i', { Id: 's', SupportsDirectPlay: true }, null), 7)).toBe(false);
  });

  test('a source is picked by id, else the first', () => {
    const sources = [{ Id: 'a' }, { Id: 'b' }];
    expect([pickSource(sources, 'b'), pickSource(sources, 'x'), pickSource(sources, null), pickSource([], 'a')]).toEqual([
      { Id: 'b' },
      { Id: 'a' },
      { Id: 'a' },
      null,
    ]);
  });

  test('the playback information request', () => {
    const profile = buildDeviceProfile(MPV_CAPABILITIES, 5);
    expect(playbackInfoBody({ userId: 'u', profile, maxBitrate: 5, mediaSourceId: 'm', forceStream: true })).toEqual({
      UserId: 'u',
      DeviceProfile: profile,
      MaxStreamingBitrate: 5,
      StartTimeTicks: 0,
      MediaSourceId: 'm',
      SubtitleStreamIndex: -1,
      EnableDirectPlay: false,
      EnableDirectStream: false,
      EnableTranscoding: true,
      AllowVideoStreamCopy: true,
      AllowAudioStreamCopy: true,
      AutoOpenLiveStream: true,
      AlwaysBurnInSubtitleWhenTranscoding: false,
    });
    expect(playbackInfoBody({ userId: 'u', profile, maxBitrate: 5, startTicks: 9, audioIndex: 0, subtitleIndex: 3 })).toMatchObject({
      StartTimeTicks: 9,
      AudioStreamIndex: 0,
      SubtitleStreamIndex: 3,
      EnableDirectPlay: true,
    });
  });
});

describe('music', () => {
  const audioProfile = (entries: [string, string?][]): DeviceProfile => ({
    DirectPlayProfiles: [
      { Type: 'Video', Container: 'mp4' },
      ...entries.map(([Container, AudioCodec]) => ({ Type: 'Audio' as const, Container, AudioCodec })),
    ],
  });

  test.each([
    [[['m4a,m4b', 'aac']], 'm4a|aac,m4b|aac'],
    [[['flac', 'flac']], 'flac'],
    [[['ogg,webm']], 'ogg,webm'],
    [[['mka', 'flac,opus'], ['mp3', 'mp3'], ['mp3']], 'mka|flac,mka|opus,mp3'],
  ] as [[string, string?][], string][])('universal containers of %j', (entries, expected) => {
    expect(universalContainers(audioProfile(entries))).toBe(expected);
  });

  test('the universal address names what the page plays and how to convert the rest', () => {
    const profile = buildDeviceProfile(webCapabilities(browser([T.aac, T.mp3])), 320000.4);
    expect(universalAudioUrl(server, 'so ng', { userId: 'u', profile, maxBitrate: 320000.4, playSessionId: 'p', startTicks: 5.6 })).toBe(
      `${BASE}/Audio/so%20ng/universal?UserId=u&DeviceId=dev%201&MaxStreamingBitrate=320000&Container=aac%2Cm4a%7Caac%2Cm4b%7Caac%2Cmp3` +
        '&TranscodingContainer=mp3&TranscodingProtocol=http&AudioCodec=mp3&MaxAudioChannels=2&PlaySessionId=p' +
        '&EnableRedirection=true&EnableRemoteMedia=false&StartTimeTicks=6&ApiKey=tok%2Fen',
    );
    expect(universalAudioUrl(server, 's', { userId: 'u', profile: {}, maxBitrate: 1, startTicks: 0 })).not.toContain('StartTimeTicks');
  });

  const song = (container: string | null, codec: string | null, extra: { bitrate?: number; depth?: number; rate?: number } = {}): BaseItemDto => ({
    MediaSources: [
      {
        Container: container,
        Bitrate: extra.bitrate,
        MediaStreams: codec === null ? [] : [{ Type: 'Audio', Codec: codec, BitDepth: extra.depth, SampleRate: extra.rate }],
      },
    ],
  });

  test.each([
    ['no container', song(null, 'flac'), 'DirectPlay'],
    ['flac in flac', song('flac', 'FLAC'), 'DirectPlay'],
    ['aac in m4a', song('m4a', 'aac'), 'DirectPlay'],
    ['alac in m4a is not in the profile', song('m4a', 'alac'), 'Transcode'],
    ['unknown codec in mp3', song('mp3', null), 'DirectPlay'],
    ['over the bitrate', song('mp3', 'mp3', { bitrate: 400_000 }), 'Transcode'],
    ['wma', song('asf', 'wmav2'), 'Transcode'],
  ])('a song with %s', (_, item, expected) => {
    const profile = buildDeviceProfile(webCapabilities(browser([T.aac, T.mp3, T.flac])), 320_000);
    expect(predictPlayMethod(item, profile, 320_000)).toBe(expected);
  });

  test('page audio takes the page profile: with libmpv as the video player every song would be converted', () => {
    const webProfile = buildDeviceProfile(webCapabilities(browser([T.aac, T.mp3])), 1e8);
    expect(predictPlayMethod(song('mp3', 'mp3'), webProfile, 1e8)).toBe('DirectPlay');
    expect(predictPlayMethod(song('mp3', 'mp3'), buildDeviceProfile(MPV_CAPABILITIES, 1e8), 1e8)).toBe('Transcode');
  });

  test.each([
    [song('flac', 'flac', { depth: 24, rate: 96000 }), 'FLAC \u00b7 24/96'],
    [song('flac', 'flac', { depth: 16, rate: 44100 }), 'FLAC \u00b7 16/44'],
    [song('flac', 'flac', { bitrate: 901_499 }), 'FLAC \u00b7 901 kbps'],
    [song('mp3', 'mp3', { bitrate: 320_000, depth: 16, rate: 44100 }), 'MP3 \u00b7 320 kbps'],
    [song('ogg', null), 'OGG'],
    [song(null, null), null],
    [{ Container: 'wav' }, 'WAV'],
  ] as [BaseItemDto, string | null][])('format line %#', (item, expected) => {
    expect(formatLine(item)).toBe(expected);
  });
});

describe('the profile for page audio', () => {
  test('is the page profile even where video plays through libmpv', () => {
    installFakeShell();
    window.__QUILLMAR_MPV__ = true;
    try {
      jest.isolateModules(() => {
        const plan = require('@/playback/streamPlan') as typeof import('@/playback/streamPlan');
        expect(plan.mediaCapabilities().engine).toBe('mpv');
        const profile = plan.pageAudioProfile(320_000);
        expect(profile.Name).toBe('Quillmar (Web)');
        expect(plan.predictPlayMethod({ MediaSources: [{ Container: 'mp3', MediaStreams: [{ Type: 'Audio', Codec: 'mp3' }] }] }, profile, 320_000)).toBe('DirectPlay');
      });
    } finally {
      clearPageGlobals();
    }
  });
});
