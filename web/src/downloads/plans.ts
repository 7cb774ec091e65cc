// What a download of one Jellyfin item is: which items can be downloaded and which are
// containers of others, how downloads are grouped and ordered, which address is fetched under
// which file name, whether as the server's own file or a transcode, how large the result is
// expected to be, which subtitle files go with a video, and what of the item is kept offline.
// Pure: everything is built from the item, its media source, the account and the quality.
import type {
  BaseItemDto,
  ChapterInfo,
  DeviceProfile,
  MediaSourceInfo,
  MediaStream,
  UserItemDataDto,
} from '@jellyfin/sdk/lib/generated-client/models';

import { predictPlayMethod, serverUrl, universalAudioUrl, type StreamServer } from '@/playback/streamPlan';
import type { DownloadGroup, DownloadMethod, MediaKind, SavedSubtitle } from '@/media/records';

const VIDEO_TYPES = new Set(['Movie', 'Episode', 'Video', 'MusicVideo']);
const AUDIO_TYPES = new Set(['Audio', 'AudioBook']);
/** Items whose children are downloaded instead of themselves. */
export const CONTAINER_TYPES: readonly string[] = ['MusicAlbum', 'Playlist', 'Season', 'Series', 'BoxSet', 'Folder'];

export function mediaKindOf(item: BaseItemDto): MediaKind | null {
  const type = item.Type ?? '';
  if (VIDEO_TYPES.has(type)) return 'video';
  if (AUDIO_TYPES.has(type)) return 'audio';
  if (item.MediaType === 'Video') return 'video';
  if (item.MediaType === 'Audio') return 'audio';
  return null;
}

export const isContainer = (item: BaseItemDto) => CONTAINER_TYPES.includes(item.Type ?? '');

export const isDownloadable = (item: BaseItemDto) => !!item.Id && (mediaKindOf(item) !== null || isContainer(item));

export function groupFor(item: BaseItemDto): DownloadGroup {
  if (item.Type === 'Episode' && item.SeriesId) return { id: item.SeriesId, name: item.SeriesName || 'Show', type: 'Series' };
  if ((item.Type === 'Audio' || item.Type === 'AudioBook') && item.AlbumId) {
    return { id: item.AlbumId, name: item.Album || 'Album', type: 'MusicAlbum' };
  }
  return { id: item.Id ?? '', name: item.Name || 'Item', type: 'Single' };
}

/** Episodes by season and number; tracks by disc and number. */
export function sortFor(item: BaseItemDto): number {
  const season = item.ParentIndexNumber ?? 0;
  const number = item.IndexNumber ?? 0;
  return (item.Type === 'Episode' ? 10_000 : 1_000) * season + number;
}

/** The file extension a container name stands for ("mkv,webm" is mkv), else `fallback`. */
export function extensionOf(container: string | null | undefined, fallback: string): string {
  const first = (container ?? '').split(',')[0].trim().toLowerCase();
  if (!/^[a-z0-9]{2,5}$/.test(first)) return fallback;
  return first === 'mpeg' ? 'mpg' : first;
}

// ---- Qualities --------------------------------------------------------------------------------

export interface DownloadQualityOption {
  value: number;
  label: string;
  /** Video bits per second of a transcode at this quality. */
  bitrate: number;
}

export const DOWNLOAD_QUALITY_OPTIONS: readonly DownloadQualityOption[] = [
  // A transcode at Original happens only when the source cannot be downloaded as it is.
  { value: 0, label: 'Original', bitrate: 20_000_000 },
  { value: 1080, label: '1080p', bitrate: 8_000_000 },
  { value: 720, label: '720p', bitrate: 4_000_000 },
  { value: 480, label: '480p', bitrate: 1_500_000 },
];

export function transcodeBitrate(quality: number): number {
  return (DOWNLOAD_QUALITY_OPTIONS.find((o) => o.value === quality) ?? DOWNLOAD_QUALITY_OPTIONS[0]).bitrate;
}

// ---- Plans ------------------------------------------------------------------------------------

export interface DownloadPlan {
  url: string;
  method: DownloadMethod;
  /** The media file's name in the item's folder. */
  file: string;
  mediaSourceId: string;
  expectedBytes: number | null;
}

const AUDIO_BITRATE = 192_000;
const AUDIO_TRANSCODE_BITRATE = 320_000;
const DEFAULT_MAX_BITRATE = 200_000_000;
const TICKS_PER_SECOND = 10_000_000;

type QueryValue = string | number | boolean | null | undefined;

/** The query of the pairs that have a value, in their order, each value URL-encoded. */
const query = (pairs: [string, QueryValue][]) =>
  pairs
    .filter(([, value]) => value !== null && value !== undefined && value !== '')
    .map(([name, value]) => `${name}=${encodeURIComponent(String(value))}`)
    .join('&');

/** Bytes that `bitsPerSecond` give over the run time, or null when the run time is unknown. */
function bytesOver(bitsPerSecond: number, runTimeTicks: number | null | undefined): number | null {
  const seconds = (runTimeTicks ?? 0) / TICKS_PER_SECOND;
  return seconds > 0 ? Math.round((bitsPerSecond * seconds) / 8) : null;
}

export interface VideoPlanOptions {
  playSessionId?: string | null;
  runTimeTicks?: number | null;
  /** The audio track of a transcode; the source's default one when not given. */
  audioIndex?: number | null;
}

export function videoPlan(
  server: StreamServer,
  itemId: string,
  source: MediaSourceInfo,
  quality: number,
  { playSessionId, runTimeTicks, audioIndex }: VideoPlanOptions = {},
): DownloadPlan {
  const mediaSourceId = source.Id || itemId;
  const height = source.MediaStreams?.find((s) => s.Type === 'Video')?.Height ?? 0;
  const fits = quality === 0 || (height > 0 && height <= quality);
  const item = encodeURIComponent(itemId);

  if (source.SupportsDirectPlay && fits) {
    const extension = extensionOf(source.Container, 'mp4');
    const q = query([
      ['static', true],
      ['mediaSourceId', mediaSourceId],
      ['deviceId', server.deviceId],
      ['Tag', source.ETag],
    ]);
    return {
      url: serverUrl(server, `/Videos/${item}/stream.${extension}?${q}`),
      method: 'original',
      file: `media.${extension}`,
      mediaSourceId,
      expectedBytes: source.Size ?? null,
    };
  }

  const cap = transcodeBitrate(quality);
  const videoBitRate = source.Bitrate != null && source.Bitrate > 0 ? Math.min(cap, source.Bitrate) : cap;
  const q = query([
    ['static', false],
    ['mediaSourceId', mediaSourceId],
    ['deviceId', server.deviceId],
    ['playSessionId', playSessionId],
    ['container', 'mp4'],
    ['videoCodec', 'h264'],
    ['audioCodec', 'aac'],
    ['maxAudioChannels', 2],
    ['audioBitRate', AUDIO_BITRATE],
    ['videoBitRate', videoBitRate],
    ['maxHeight', quality > 0 ? quality : null],
    ['audioStreamIndex', audioIndex ?? source.DefaultAudioStreamIndex],
    ['subtitleMethod', 'External'],
    ['copyTimestamps', false],
    ['enableAutoStreamCopy', true],
  ]);
  return {
    url: serverUrl(server, `/Videos/${item}/stream.mp4?${q}`),
    method: 'transcode',
    file: 'media.mp4',
    mediaSourceId,
    expectedBytes: bytesOver(videoBitRate + AUDIO_BITRATE, runTimeTicks),
  };
}

export function audioPlan(
  server: StreamServer,
  item: BaseItemDto,
  profile: DeviceProfile,
  userId: string,
  playSessionId: string | null,
): DownloadPlan {
  const itemId = item.Id ?? '';
  const maxBitrate = profile.MaxStreamingBitrate || DEFAULT_MAX_BITRATE;
  const method: DownloadMethod = predictPlayMethod(item, profile, maxBitrate) === 'DirectPlay' ? 'original' : 'transcode';
  const source = item.MediaSources?.[0];
  const transcoding = (profile.TranscodingProfiles ?? []).find((p) => p.Type === 'Audio');
  const extension =
    method === 'original'
      ? extensionOf(source?.Container ?? item.Container, 'mp3')
      : extensionOf(transcoding?.Container || 'mp3', 'mp3');
  return {
    url: universalAudioUrl(server, itemId, { userId, profile, maxBitrate, playSessionId }),
    method,
    file: `media.${extension}`,
    mediaSourceId: source?.Id || itemId,
    expectedBytes: method === 'original' ? (source?.Size ?? null) : bytesOver(AUDIO_TRANSCODE_BITRATE, item.RunTimeTicks),
  };
}

/** A subtitle file to save, with the address it is fetched from. */
export interface SubtitleFile extends SavedSubtitle {
  url: string;
}

/** The source's text subtitles as they are kept beside the media, each as a WebVTT file. */
export function savedSubtitles(source: MediaSourceInfo): SavedSubtitle[] {
  return (source.MediaStreams ?? [])
    .filter((s) => s.Type === 'Subtitle' && typeof s.Index === 'number' && s.IsTextSubtitleStream !== false)
    .map((s) => {
      const index = s.Index as number;
      return {
        index,
        label: s.DisplayTitle || s.Title || s.Language || `Subtitle ${index + 1}`,
        language: s.Language ?? null,
        isDefault: s.IsDefault === true,
        isForced: s.IsForced === true,
        file: `subtitle-${index}.vtt`,
      };
    });
}

/** The source's text subtitles, each with the address it is fetched from. */
export function subtitleFiles(server: StreamServer, itemId: string, source: MediaSourceInfo): SubtitleFile[] {
  const sourceId = source.Id || itemId;
  return savedSubtitles(source).map((subtitle) => ({
    ...subtitle,
    url: serverUrl(server, `/Videos/${encodeURIComponent(itemId)}/${encodeURIComponent(sourceId)}/Subtitles/${subtitle.index}/0/Stream.vtt`),
  }));
}

// ---- What stays offline -----------------------------------------------------------------------

const ITEM_FIELDS = [
  'Id', 'ServerId', 'Name', 'OriginalTitle', 'Type', 'MediaType', 'Overview', 'RunTimeTicks', 'HasLyrics',
  'ProductionYear', 'PremiereDate', 'OfficialRating', 'CommunityRating', 'IndexNumber', 'ParentIndexNumber',
  'ParentId', 'SeriesId', 'SeriesName', 'SeasonId', 'SeasonName', 'Album', 'AlbumId', 'AlbumArtist', 'ImageTags',
  'ImageBlurHashes', 'AlbumPrimaryImageTag', 'SeriesPrimaryImageTag', 'ParentBackdropItemId', 'ParentThumbItemId',
  'ParentThumbImageTag', 'PrimaryImageAspectRatio', 'ChildCount', 'ProviderIds', 'Path',
] as const satisfies readonly (keyof BaseItemDto)[];

/** Lists kept only in part: the first few entries are all a screen shows offline. */
const LIST_LIMITS = {
  Genres: 5,
  AlbumArtists: 3,
  Artists: 5,
  ArtistItems: 3,
  BackdropImageTags: 1,
  ParentBackdropImageTags: 1,
} as const satisfies Partial<Record<keyof BaseItemDto, number>>;

const STREAM_FIELDS = [
  'Type', 'Index', 'Codec', 'Language', 'DisplayTitle', 'Title', 'IsDefault', 'IsForced', 'IsTextSubtitleStream',
  'Height', 'Width', 'BitRate', 'BitDepth', 'SampleRate', 'Channels', 'VideoRangeType',
] as const satisfies readonly (keyof MediaStream)[];

function pick<T extends object, K extends keyof T>(from: T, fields: readonly K[]): Pick<T, K> {
  const out = {} as Pick<T, K>;
  for (const field of fields) if (from[field] !== undefined) out[field] = from[field];
  return out;
}

const slimStreams = (streams: MediaStream[]) => streams.map((s) => pick(s, STREAM_FIELDS));

/** The item reduced to what the client shows and plays offline. */
export function slimForDownload(item: BaseItemDto): BaseItemDto {
  const out: BaseItemDto = pick(item, ITEM_FIELDS);
  for (const [field, limit] of Object.entries(LIST_LIMITS) as [keyof typeof LIST_LIMITS, number][]) {
    const list = item[field];
    if (Array.isArray(list)) (out as Record<string, unknown>)[field] = list.slice(0, limit);
  }
  const source = item.MediaSources?.[0];
  const container = item.Container ?? source?.Container;
  if (container !== undefined) out.Container = container;
  if (item.Chapters) {
    out.Chapters = item.Chapters.map((c): ChapterInfo => pick(c, ['Name', 'StartPositionTicks']));
  }
  const streams = source?.MediaStreams ?? item.MediaStreams;
  if (streams) out.MediaStreams = slimStreams(streams);
  if (source) {
    const slim: MediaSourceInfo = pick(source, ['Id', 'Container', 'Bitrate', 'Size']);
    if (source.MediaStreams) slim.MediaStreams = slimStreams(source.MediaStreams);
    out.MediaSources = [slim];
  }
  if (item.UserData) {
    const data: UserItemDataDto = {
      ...pick(item.UserData, ['IsFavorite', 'Played', 'PlaybackPositionTicks', 'PlayedPercentage']),
      Key: item.UserData.Key ?? '',
      ItemId: item.UserData.ItemId ?? '',
    };
    out.UserData = data;
  }
  return out;
}
