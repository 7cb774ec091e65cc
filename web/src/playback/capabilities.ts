// What the player can decode, and the device profile that tells the server so. The desktop's
// libmpv plays nearly everything; a browser (or the web view playing in its own elements) is
// asked once per page, through its media element and Media Source Extensions.
import type {
  CodecProfile,
  DeviceProfile,
  DirectPlayProfile,
  ProfileCondition,
  SubtitleProfile,
  TranscodingProfile,
} from '@jellyfin/sdk/lib/generated-client/models';

import { hasMpv } from '@/desktop';

export type EngineKind = 'mpv' | 'web';

export interface Capabilities {
  engine: EngineKind;
  videoCodecs: string[];
  audioCodecs: string[];
  containers: string[];
  hls: boolean;
  hlsVideoCodecs: string[];
  hlsAudioCodecs: string[];
  maxAudioChannels: number;
}

export const MPV_CAPABILITIES: Readonly<Capabilities> = Object.freeze({
  engine: 'mpv',
  videoCodecs: ['h264', 'hevc', 'av1', 'vp9'],
  audioCodecs: ['aac', 'ac3', 'eac3', 'mp3', 'flac', 'alac', 'opus'],
  containers: ['mkv', 'mp4', 'm4v', 'mov', 'webm', 'avi', 'ts', 'm2ts'],
  hls: true,
  hlsVideoCodecs: ['hevc', 'h264'],
  hlsAudioCodecs: ['aac', 'ac3', 'eac3', 'mp3'],
  maxAudioChannels: 8,
});

/** The two questions a page can ask about a media type text. */
export interface MediaProbe {
  /** The media element's answer is not empty. */
  canPlay(type: string): boolean;
  /** Media Source Extensions accept the type. */
  mse(type: string): boolean;
}

const typeText = (type: string, codecs: string | null) => (codecs === null ? type : `${type}; codecs="${codecs}"`);

const VIDEO_PROBES: [codec: string, type: string][] = [
  ['h264', typeText('video/mp4', 'avc1.640029')],
  ['hevc', typeText('video/mp4', 'hvc1.1.6.L120.90')],
  ['av1', typeText('video/mp4', 'av01.0.08M.08')],
  ['vp9', typeText('video/mp4', 'vp09.00.40.08')],
];
const AUDIO_PROBES: [codec: string, type: string][] = [
  ['aac', typeText('audio/mp4', 'mp4a.40.2')],
  ['mp3', typeText('audio/mpeg', null)],
  ['ac3', typeText('audio/mp4', 'ac-3')],
  ['eac3', typeText('audio/mp4', 'ec-3')],
  ['flac', typeText('audio/mp4', 'flac')],
  ['opus', typeText('audio/mp4', 'opus')],
  ['alac', typeText('audio/mp4', 'alac')],
];
const MSE_HLS_PROBE = typeText('video/mp4', 'avc1.640029,mp4a.40.2');
const WEBM_PROBE = typeText('video/webm', 'vp9');
export const NATIVE_HLS_TYPE = 'application/vnd.apple.mpegurl';

const probeType = (probes: [string, string][], codec: string) => probes.find(([name]) => name === codec)![1];

/** The capabilities a page's media elements report through `probe`. */
export function webCapabilities(probe: MediaProbe): Capabilities {
  const playable = (probes: [string, string][]) => probes.filter(([, type]) => probe.canPlay(type)).map(([codec]) => codec);
  const nativeHls = probe.canPlay(NATIVE_HLS_TYPE);
  const hlsTest = (type: string) => (nativeHls ? probe.canPlay(type) : probe.mse(type));
  const videoCodecs = playable(VIDEO_PROBES);
  const audioCodecs = playable(AUDIO_PROBES);
  const hlsVideoCodecs = ['hevc', 'h264'].filter((codec) => hlsTest(probeType(VIDEO_PROBES, codec)));
  const hlsAudioCodecs = ['aac', 'mp3', 'ac3', 'eac3'].filter((codec) => hlsTest(probeType(AUDIO_PROBES, codec)));
  const webm = probe.canPlay(WEBM_PROBE) || probe.mse(WEBM_PROBE);
  return {
    engine: 'web',
    videoCodecs: videoCodecs.length > 0 ? videoCodecs : ['h264'],
    audioCodecs: audioCodecs.length > 0 ? audioCodecs : ['aac', 'mp3'],
    containers: webm ? ['mp4', 'm4v', 'webm'] : ['mp4', 'm4v'],
    hls: nativeHls || probe.mse(MSE_HLS_PROBE),
    hlsVideoCodecs: hlsVideoCodecs.length > 0 ? hlsVideoCodecs : ['h264'],
    hlsAudioCodecs: hlsAudioCodecs.length > 0 ? hlsAudioCodecs : ['aac'],
    maxAudioChannels: 2,
  };
}

/** The probe of this page: a detached video element and the page's MediaSource, if any. */
export function pageProbe(): MediaProbe {
  const element = typeof document === 'undefined' ? null : document.createElement('video');
  const source = (globalThis as { MediaSource?: { isTypeSupported?(type: string): boolean } }).MediaSource;
  return {
    canPlay(type) {
      try {
        return element !== null && typeof element.canPlayType === 'function' && element.canPlayType(type) !== '';
      } catch {
        return false;
      }
    },
    mse(type) {
      try {
        return source?.isTypeSupported?.(type) === true;
      } catch {
        return false;
      }
    },
  };
}

let pageWeb: Capabilities | null = null;

/** The page's own media elements' capabilities, probed once. Page audio always plays there. */
export function webMediaCapabilities(): Capabilities {
  pageWeb ??= webCapabilities(pageProbe());
  return pageWeb;
}

/** What the video engine of this page plays: libmpv's set when the page has it. */
export function mediaCapabilities(): Capabilities {
  return hasMpv ? { ...MPV_CAPABILITIES } : webMediaCapabilities();
}

// ---- Device profiles ------------------------------------------------------------------------

const SUBTITLE_FORMATS = [
  'ass',
  'ssa',
  'srt',
  'subrip',
  'vtt',
  'webvtt',
  'mov_text',
  'smi',
  'sub',
  'ttml',
  'pgssub',
  'pgs',
  'dvdsub',
  'dvbsub',
  'vobsub',
  'sup',
];
const IMAGE_SUBTITLES = ['pgssub', 'pgs', 'dvdsub', 'dvbsub', 'vobsub'];

const MUSIC_TRANSCODE: TranscodingProfile = {
  Container: 'mp3',
  Type: 'Audio',
  Protocol: 'http',
  Context: 'Streaming',
  AudioCodec: 'mp3',
  MaxAudioChannels: '2',
};

// The containers a browser's audio element takes for each codec it plays.
const AUDIO_CONTAINERS: Record<string, string> = {
  mp3: 'mp3',
  aac: 'aac,m4a,m4b',
  flac: 'flac',
  alac: 'm4a,m4b',
  opus: 'ogg,opus,webm',
};

const hlsTranscode = (container: string, video: string[], audio: string[], channels: string): TranscodingProfile => ({
  Container: container,
  Type: 'Video',
  Protocol: 'hls',
  Context: 'Streaming',
  VideoCodec: video.join(','),
  AudioCodec: audio.join(','),
  MaxAudioChannels: channels,
  MinSegments: 2,
  BreakOnNonKeyFrames: true,
});

const condition = (Property: string, Condition: string, Value: string): ProfileCondition =>
  ({ Condition, Property, Value, IsRequired: false }) as ProfileCondition;

function webCodecProfiles(caps: Capabilities): CodecProfile[] {
  const profiles: CodecProfile[] = [
    {
      Type: 'Video',
      Codec: 'h264',
      Conditions: [
        condition('VideoProfile', 'EqualsAny', 'high|main|baseline|constrained baseline'),
        condition('VideoRangeType', 'EqualsAny', 'SDR'),
        condition('VideoLevel', 'LessThanEqual', '51'),
        condition('VideoBitDepth', 'LessThanEqual', '8'),
        condition('IsInterlaced', 'NotEquals', 'true'),
      ],
    },
    { Type: 'VideoAudio', Conditions: [condition('AudioChannels', 'LessThanEqual', '2')] },
  ];
  if (caps.videoCodecs.includes('hevc') || caps.hlsVideoCodecs.includes('hevc')) {
    profiles.push({
      Type: 'Video',
      Codec: 'hevc',
      Conditions: [
        condition('VideoProfile', 'EqualsAny', 'main|main 10'),
        condition('VideoRangeType', 'EqualsAny', 'SDR|HDR10|HDR10Plus|HLG|DOVIWithHDR10|DOVIWithHLG|DOVIWithSDR|DOVIWithHDR10Plus'),
        condition('VideoLevel', 'LessThanEqual', '183'),
        condition('IsInterlaced', 'NotEquals', 'true'),
      ],
    });
  }
  if (caps.videoCodecs.includes('av1')) {
    profiles.push({
      Type: 'Video',
      Codec: 'av1',
      Conditions: [
        condition('VideoProfile', 'EqualsAny', 'main'),
        condition('VideoRangeType', 'EqualsAny', 'SDR|HDR10|HDR10Plus|HLG'),
        condition('VideoBitDepth', 'LessThanEqual', '10'),
      ],
    });
  }
  return profiles;
}

function webDirectPlay(caps: Capabilities): DirectPlayProfile[] {
  const profiles: DirectPlayProfile[] = [
    {
      Container: caps.containers.filter((c) => c !== 'webm').join(','),
      Type: 'Video',
      VideoCodec: caps.videoCodecs.filter((c) => c !== 'vp9').join(','),
      AudioCodec: caps.audioCodecs.filter((c) => c !== 'opus').join(','),
    },
  ];
  if (caps.containers.includes('webm')) {
    profiles.push({
      Container: 'webm',
      Type: 'Video',
      VideoCodec: ['vp9', 'av1'].filter((c) => caps.videoCodecs.includes(c)).join(','),
      AudioCodec: caps.audioCodecs.includes('opus') ? 'opus' : '',
    });
  }
  for (const codec of caps.audioCodecs) {
    const containers = AUDIO_CONTAINERS[codec];
    if (containers !== undefined) profiles.push({ Container: containers, Type: 'Audio', AudioCodec: codec });
  }
  return profiles;
}

/** The device profile for a player with `caps`, limited to `maxBitrate` bits per second. */
export function buildDeviceProfile(caps: Capabilities, maxBitrate: number): DeviceProfile {
  const bitrates = {
    MaxStreamingBitrate: maxBitrate,
    MaxStaticBitrate: maxBitrate,
    MusicStreamingTranscodingBitrate: 320000,
  };
  if (caps.engine === 'mpv') {
    return {
      Name: 'Quillmar (mpv)',
      ...bitrates,
      DirectPlayProfiles: [{ Type: 'Video' }, { Type: 'Audio' }],
      TranscodingProfiles: [
        hlsTranscode('mp4', ['hevc', 'h264'], ['aac', 'ac3', 'eac3', 'mp3'], '8'),
        { ...MUSIC_TRANSCODE },
      ],
      ContainerProfiles: [],
      CodecProfiles: [],
      SubtitleProfiles: [
        ...SUBTITLE_FORMATS.map((Format): SubtitleProfile => ({ Format, Method: 'Embed' })),
        ...SUBTITLE_FORMATS.map((Format): SubtitleProfile => ({ Format, Method: 'External' })),
      ],
    };
  }
  return {
    Name: 'Quillmar (Web)',
    ...bitrates,
    DirectPlayProfiles: webDirectPlay(caps),
    TranscodingProfiles: [
      hlsTranscode(caps.hlsVideoCodecs.includes('hevc') ? 'mp4' : 'ts', caps.hlsVideoCodecs, caps.hlsAudioCodecs, '2'),
      { ...MUSIC_TRANSCODE },
    ],
    ContainerProfiles: [],
    CodecProfiles: webCodecProfiles(caps),
    SubtitleProfiles: [
      { Format: 'vtt', Method: 'External' },
      ...IMAGE_SUBTITLES.map((Format): SubtitleProfile => ({ Format, Method: 'Encode' })),
    ],
  };
}
