// From the server's playback information to the one address the player opens: the request body,
// the media source, the address rules (where the token may go), the audio and subtitle options,
// and the universal audio address with its play-method forecast for music.
import type {
  BaseItemDto,
  DeviceProfile,
  MediaSourceInfo,
  MediaStream,
  PlaybackInfoDto,
} from '@jellyfin/sdk/lib/generated-client/models';

import { isOwnUrl } from '@/api/client';

import { buildDeviceProfile, webMediaCapabilities } from './capabilities';

export {
  buildDeviceProfile,
  mediaCapabilities,
  webMediaCapabilities,
  webCapabilities,
  pageProbe,
  MPV_CAPABILITIES,
  type Capabilities,
  type EngineKind,
  type MediaProbe,
} from './capabilities';

/**
 * The profile for songs, which always play in the page's own audio element: the page's probed
 * capabilities even where video plays through libmpv, whose profile would have the server
 * convert every song.
 */
export const pageAudioProfile = (maxBitrate: number): DeviceProfile => buildDeviceProfile(webMediaCapabilities(), maxBitrate);

/** The account's server as the player needs it. */
export interface StreamServer {
  baseUrl: string;
  token: string | null;
  deviceId: string;
}

/** A media source as the server sends it; 10.10 also names the direct stream's address. */
export type MediaSource = MediaSourceInfo & { DirectStreamUrl?: string | null };

export type PlayMethod = 'DirectPlay' | 'DirectStream' | 'Transcode';

export interface AudioOption {
  index: number;
  label: string;
  language: string | null;
  isDefault: boolean;
}

export interface SubtitleOption {
  index: number;
  label: string;
  language: string | null;
  isDefault: boolean;
  isForced: boolean;
  isText: boolean;
  /** The address of a subtitle the server delivers as a file of its own, else null. */
  url: string | null;
  isExternal: boolean;
}

export interface StreamPlan {
  url: string;
  isHls: boolean;
  playMethod: PlayMethod;
  mediaSourceId: string;
  playSessionId: string | null;
  audio: AudioOption[];
  subtitles: SubtitleOption[];
  audioIndex: number | null;
  subtitleIndex: number | null;
  /** The server draws the chosen subtitle into the picture. */
  burnedSubtitle: boolean;
  isLocal?: boolean;
  fromPeer?: boolean;
}

export const CANNOT_STREAM = 'The server cannot stream this file to this device.';

// ---- Addresses ------------------------------------------------------------------------------

const AUTH_PARAMETER = /^(api_key|apikey)$/i;

function splitQuery(url: string): [path: string, parameters: string[]] {
  const mark = url.indexOf('?');
  if (mark < 0) return [url, []];
  const query = url.slice(mark + 1);
  return [url.slice(0, mark), query === '' ? [] : query.split('&')];
}

function parameterName(parameter: string): string {
  const name = parameter.split('=', 1)[0];
  try {
    return decodeURIComponent(name);
  } catch {
    return name;
  }
}

function parameterValue(parameter: string): string {
  const eq = parameter.indexOf('=');
  const raw = eq < 0 ? '' : parameter.slice(eq + 1);
  try {
    return decodeURIComponent(raw.replace(/\+/g, ' '));
  } catch {
    return raw;
  }
}

const joinQuery = (path: string, parameters: string[]) => (parameters.length === 0 ? path : `${path}?${parameters.join('&')}`);

/**
 * `url` carrying the account's token as its one "ApiKey" parameter, for players that cannot send
 * headers. The token goes only to the account's own server (the rule the API client keeps for its
 * header): an address on another host gets no token, and loses any parameter that already
 * carries this one.
 */
export function withStreamAuth(url: string, token: string | null | undefined, baseUrl: string): string {
  const [path, parameters] = splitQuery(url);
  if (!isOwnUrl(url, baseUrl)) {
    if (!token) return url;
    const kept = parameters.filter((p) => !(AUTH_PARAMETER.test(parameterName(p)) && parameterValue(p) === token));
    return kept.length === parameters.length ? url : joinQuery(path, kept);
  }
  const kept = parameters.filter((p) => !AUTH_PARAMETER.test(parameterName(p)));
  if (token) kept.push(`ApiKey=${encodeURIComponent(token)}`);
  return joinQuery(path, kept);
}

/**
 * `url` without the token it carries, and that token: for a request that can send it in a header
 * instead, so that the address the web view keeps (its disk cache is keyed by addresses) holds no
 * token. The last of several parameters is the one taken, as the server reads it.
 */
export function takeStreamAuth(url: string): { url: string; token: string | null } {
  const [path, parameters] = splitQuery(url);
  const carried = parameters.filter((p) => AUTH_PARAMETER.test(parameterName(p)));
  if (carried.length === 0) return { url, token: null };
  const token = parameterValue(carried[carried.length - 1]);
  return { url: joinQuery(path, parameters.filter((p) => !carried.includes(p))), token: token === '' ? null : token };
}

/** `path` on the server at `baseUrl`; an http(s) address stays as it is. */
export function absolute(baseUrl: string, path: string): string {
  if (/^https?:\/\//i.test(path)) return path;
  return `${baseUrl.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
}

/** A server address made absolute and given the token where it may go. */
export const serverUrl = (server: StreamServer, path: string) =>
  withStreamAuth(absolute(server.baseUrl, path), server.token, server.baseUrl);

/** "a=1&b=2" from the pairs whose value is neither missing nor empty, each value encoded. */
function queryOf(pairs: [string, string | number | boolean | null | undefined][]): string {
  return pairs
    .filter(([, value]) => value !== null && value !== undefined && value !== '')
    .map(([name, value]) => `${name}=${encodeURIComponent(String(value))}`)
    .join('&');
}

const firstOf = (list: string | null | undefined): string | null => {
  const first = (list ?? '').split(',')[0]?.trim() ?? '';
  return first === '' ? null : first;
};

/** The address of the source's file as it is, streamed without any conversion. */
export function directPlayUrl(server: StreamServer, itemId: string, source: MediaSource, playSessionId: string | null): string {
  if (source.DirectStreamUrl) return serverUrl(server, source.DirectStreamUrl);
  const container = firstOf(source.Container) ?? 'mp4';
  const query = queryOf([
    ['static', true],
    ['mediaSourceId', source.Id || itemId],
    ['playSessionId', playSessionId],
    ['deviceId', server.deviceId],
    ['Tag', source.ETag],
  ]);
  return serverUrl(server, `/Videos/${encodeURIComponent(itemId)}/stream.${container}?${query}`);
}

// ---- Options and the plan -------------------------------------------------------------------

const streamsOf = (source: MediaSource | null | undefined, type: string) =>
  (source?.MediaStreams ?? []).filter((s) => s.Type === type && typeof s.Index === 'number' && Number.isFinite(s.Index));

const labelOf = (stream: MediaStream, fallback: string) => stream.DisplayTitle || stream.Title || stream.Language || fallback;

export function audioOptions(source: MediaSource | null | undefined): AudioOption[] {
  return streamsOf(source, 'Audio').map((s, n) => ({
    index: s.Index!,
    label: labelOf(s, `Track ${n + 1}`),
    language: s.Language ?? null,
    isDefault: s.IsDefault === true,
  }));
}

export function subtitleOptions(server: StreamServer, source: MediaSource | null | undefined): SubtitleOption[] {
  return streamsOf(source, 'Subtitle').map((s, n) => ({
    index: s.Index!,
    label: labelOf(s, `Subtitle ${n + 1}`),
    language: s.Language ?? null,
    isDefault: s.IsDefault === true,
    isForced: s.IsForced === true,
    isText: s.IsTextSubtitleStream !== false,
    url: s.DeliveryMethod === 'External' && s.DeliveryUrl ? serverUrl(server, s.DeliveryUrl) : null,
    isExternal: s.IsExternal === true,
  }));
}

/** The source with `wantedId`, else the first, else null. */
export function pickSource(sources: MediaSource[] | null | undefined, wantedId?: string | null): MediaSource | null {
  const list = sources ?? [];
  return list.find((s) => wantedId != null && s.Id === wantedId) ?? list[0] ?? null;
}

export interface TrackChoice {
  audioIndex?: number | null;
  subtitleIndex?: number | null;
}

const isIndex = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** Fails with `CANNOT_STREAM` when the server offers this device no way to play the source. */
export function planStream(
  server: StreamServer,
  itemId: string,
  source: MediaSource,
  playSessionId: string | null,
  choice: TrackChoice = {},
): StreamPlan {
  const audio = audioOptions(source);
  const subtitles = subtitleOptions(server, source);
  const audioIndex = isIndex(choice.audioIndex)
    ? choice.audioIndex
    : isIndex(source.DefaultAudioStreamIndex)
      ? source.DefaultAudioStreamIndex
      : (audio[0]?.index ?? null);
  const subtitleIndex = isIndex(choice.subtitleIndex) && choice.subtitleIndex >= 0 ? choice.subtitleIndex : null;
  const common = { mediaSourceId: source.Id || itemId, playSessionId, audio, subtitles, audioIndex, subtitleIndex };
  const transcodingUrl = source.TranscodingUrl || null;
  if (source.SupportsDirectPlay || (transcodingUrl === null && source.SupportsDirectStream)) {
    return {
      ...common,
      url: directPlayUrl(server, itemId, source, playSessionId),
      isHls: false,
      playMethod: source.SupportsDirectPlay ? 'DirectPlay' : 'DirectStream',
      burnedSubtitle: false,
    };
  }
  if (transcodingUrl === null) throw new Error(CANNOT_STREAM);
  const chosen = subtitles.find((s) => s.index === subtitleIndex);
  return {
    ...common,
    url: serverUrl(server, transcodingUrl),
    isHls: (source.TranscodingSubProtocol ?? '').toLowerCase() === 'hls' || /\.m3u8(\?.*)?$/.test(transcodingUrl),
    playMethod: 'Transcode',
    burnedSubtitle: chosen !== undefined && !chosen.isText,
  };
}

/** Whether choosing `audioIndex` needs a new stream from the server rather than a track switch. */
export function audioSwitchNeedsStream(plan: StreamPlan, audioIndex: number): boolean {
  if (plan.playMethod === 'Transcode') return true;
  const fallback = plan.audio.find((a) => a.isDefault) ?? plan.audio[0];
  return fallback !== undefined && fallback.index !== audioIndex;
}

export interface PlaybackInfoRequest {
  userId: string;
  profile: DeviceProfile;
  maxBitrate: number;
  startTicks?: number | null;
  mediaSourceId?: string | null;
  audioIndex?: number | null;
  subtitleIndex?: number | null;
  forceStream?: boolean;
}

export function playbackInfoBody(request: PlaybackInfoRequest): PlaybackInfoDto {
  const body: PlaybackInfoDto = {
    UserId: request.userId,
    DeviceProfile: request.profile,
    MaxStreamingBitrate: request.maxBitrate,
    StartTimeTicks: request.startTicks ?? 0,
    MediaSourceId: request.mediaSourceId ?? null,
    SubtitleStreamIndex: isIndex(request.subtitleIndex) ? request.subtitleIndex : -1,
    EnableDirectPlay: !request.forceStream,
    EnableDirectStream: !request.forceStream,
    EnableTranscoding: true,
    AllowVideoStreamCopy: true,
    AllowAudioStreamCopy: true,
    AutoOpenLiveStream: true,
    AlwaysBurnInSubtitleWhenTranscoding: false,
  };
  if (isIndex(request.audioIndex)) body.AudioStreamIndex = request.audioIndex;
  return body;
}

// ---- Music ----------------------------------------------------------------------------------

const listOf = (text: string | null | undefined) =>
  (text ?? '')
    .split(',')
    .map((part) => part.trim())
    .filter((part) => part !== '');

const audioDirectPlay = (profile: DeviceProfile) => (profile.DirectPlayProfiles ?? []).filter((p) => p.Type === 'Audio');

/** The universal endpoint's Container parameter: container, or container|codec, per pair the profile allows. */
export function universalContainers(profile: DeviceProfile): string {
  const out: string[] = [];
  for (const entry of audioDirectPlay(profile)) {
    const codecs = listOf(entry.AudioCodec);
    for (const container of listOf(entry.Container)) {
      if (codecs.length === 0 || (codecs.length === 1 && codecs[0] === container)) out.push(container);
      else for (const codec of codecs) out.push(`${container}|${codec}`);
    }
  }
  return [...new Set(out)].join(',');
}

export interface UniversalAudioRequest {
  userId: string;
  profile: DeviceProfile;
  maxBitrate: number;
  playSessionId?: string | null;
  startTicks?: number | null;
}

/** The address from which the server sends a song as it is, or converted when the page cannot play it. */
export function universalAudioUrl(server: StreamServer, itemId: string, request: UniversalAudioRequest): string {
  const transcode = (request.profile.TranscodingProfiles ?? []).find((p) => p.Type === 'Audio');
  const startTicks = request.startTicks ?? 0;
  const query = queryOf([
    ['UserId', request.userId],
    ['DeviceId', server.deviceId],
    ['MaxStreamingBitrate', Math.round(request.maxBitrate)],
    ['Container', universalContainers(request.profile)],
    ['TranscodingContainer', transcode?.Container || 'mp3'],
    ['TranscodingProtocol', transcode?.Protocol === 'hls' ? 'hls' : 'http'],
    ['AudioCodec', transcode?.AudioCodec || 'mp3'],
    ['MaxAudioChannels', transcode?.MaxAudioChannels || '2'],
    ['PlaySessionId', request.playSessionId],
    ['EnableRedirection', true],
    ['EnableRemoteMedia', false],
    ['StartTimeTicks', startTicks > 0 ? Math.round(startTicks) : null],
  ]);
  return serverUrl(server, `/Audio/${encodeURIComponent(itemId)}/universal?${query}`);
}

const firstAudioStream = (item: BaseItemDto): MediaStream | undefined =>
  (item.MediaSources?.[0]?.MediaStreams ?? item.MediaStreams ?? []).find((s) => s.Type === 'Audio');

/** Whether the server will send `item` as it is ("DirectPlay") or convert it, for a player with `profile`. */
export function predictPlayMethod(item: BaseItemDto, profile: DeviceProfile, maxBitrate: number): 'DirectPlay' | 'Transcode' {
  const source = item.MediaSources?.[0];
  const container = firstOf(source?.Container ?? item.Container)?.toLowerCase() ?? null;
  const stream = firstAudioStream(item);
  const codec = stream?.Codec ? stream.Codec.toLowerCase() : null;
  if (container === null) return 'DirectPlay';
  const bitrate = source?.Bitrate ?? stream?.BitRate;
  if (typeof bitrate === 'number' && bitrate > maxBitrate) return 'Transcode';
  const fits = audioDirectPlay(profile).some((p) => {
    if (!listOf(p.Container).includes(container)) return false;
    const codecs = listOf(p.AudioCodec);
    return codec === null || codecs.length === 0 || codecs.includes(codec);
  });
  return fits ? 'DirectPlay' : 'Transcode';
}

const LOSSLESS = new Set(['FLAC', 'ALAC', 'WAV', 'PCM']);
const SEPARATOR = ' \u00b7 ';

/** The format line under a song, such as "FLAC · 24/96" or "MP3 · 320 kbps"; null when nothing is known. */
export function formatLine(item: BaseItemDto): string | null {
  const stream = firstAudioStream(item);
  const source = item.MediaSources?.[0];
  const codec = stream?.Codec ? stream.Codec.toUpperCase() : (firstOf(source?.Container ?? item.Container)?.toUpperCase() ?? null);
  if (codec === null) return null;
  const lossless = LOSSLESS.has(codec) || codec.startsWith('PCM_');
  const depth = stream?.BitDepth;
  const rate = stream?.SampleRate;
  if (lossless && typeof depth === 'number' && depth > 0 && typeof rate === 'number' && rate > 0) {
    return `${codec}${SEPARATOR}${depth}/${Math.round(rate / 1000)}`;
  }
  const bitrate = stream?.BitRate ?? source?.Bitrate;
  if (typeof bitrate === 'number' && bitrate > 0) return `${codec}${SEPARATOR}${Math.round(bitrate / 1000)} kbps`;
  return codec;
}
