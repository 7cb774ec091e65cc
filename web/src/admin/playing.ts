// What the Now playing section says about a session: how it plays (direct or converted, why and
// how fast), what it plays, who it is, and the order of the list.
import type { PlayingItem, Session } from './client';
import { episodeLabel, formatBitrate } from './format';

const METHOD_LABELS: Record<string, string> = { DirectPlay: 'Direct Play', DirectStream: 'Direct Stream', Transcode: 'Transcode' };

export const TRANSCODE_REASONS: Record<string, string> = {
  ContainerNotSupported: 'Container not supported',
  VideoCodecNotSupported: 'Video codec not supported',
  AudioCodecNotSupported: 'Audio codec not supported',
  SubtitleCodecNotSupported: 'Subtitle format not supported',
  AudioIsExternal: 'Audio is in a separate file',
  SecondaryAudioNotSupported: 'Second audio track not supported',
  VideoProfileNotSupported: 'Video profile not supported',
  VideoLevelNotSupported: 'Video level not supported',
  VideoResolutionNotSupported: 'Video resolution not supported',
  VideoBitDepthNotSupported: 'Video bit depth not supported',
  VideoFramerateNotSupported: 'Frame rate not supported',
  RefFramesNotSupported: 'Reference frames not supported',
  AnamorphicVideoNotSupported: 'Anamorphic video not supported',
  InterlacedVideoNotSupported: 'Interlaced video not supported',
  AudioChannelsNotSupported: 'Audio channels not supported',
  AudioProfileNotSupported: 'Audio profile not supported',
  AudioSampleRateNotSupported: 'Audio sample rate not supported',
  AudioBitDepthNotSupported: 'Audio bit depth not supported',
  ContainerBitrateExceedsLimit: 'Bitrate is above the limit',
  VideoBitrateNotSupported: 'Video bitrate not supported',
  AudioBitrateNotSupported: 'Audio bitrate not supported',
  UnknownVideoStreamInfo: 'Unknown video stream',
  UnknownAudioStreamInfo: 'Unknown audio stream',
  DirectPlayError: 'Direct Play failed',
  VideoRangeTypeNotSupported: 'HDR type not supported',
  VideoCodecTagNotSupported: 'Video codec tag not supported',
  StreamCountExceedsLimit: 'Too many streams',
  VideoRotationNotSupported: 'Video rotation not supported',
};

/** A reason the table lacks reads with a blank before every inner capital. */
export const reasonText = (reason: string) => TRANSCODE_REASONS[reason] ?? reason.replace(/(?<=.)([A-Z])/g, ' $1');

export interface PlayInfo {
  transcoding: boolean;
  method: string | null;
  progress: number | null;
  bitrate: string | null;
  paused: boolean;
  detail: string | null;
  reasons: string | null;
  converted: number | null;
}

export function sessionPlayInfo(session: Session): PlayInfo {
  const play = session.PlayState ?? {};
  const info = session.TranscodingInfo ?? null;
  const given = play.PlayMethod ?? null;
  const transcoding = given === 'Transcode' || (given === null && info !== null && !(info.IsVideoDirect && info.IsAudioDirect));
  let raw: string | null = given;
  if (raw === null && info !== null) raw = transcoding ? 'Transcode' : 'DirectStream';
  const item = session.NowPlayingItem ?? null;
  const runtime = item?.RunTimeTicks ?? 0;
  const progress = runtime > 0 ? Math.min(1, Math.max(0, (play.PositionTicks ?? 0) / runtime)) : null;
  const sources = item?.MediaSources ?? [];
  const source = sources.find((s) => s.Id === play.MediaSourceId) ?? null;
  const bitrate = formatBitrate(info?.Bitrate ?? source?.Bitrate ?? sources[0]?.Bitrate ?? null);
  let detail: string | null = null;
  let reasons: string | null = null;
  let converted: number | null = null;
  if (transcoding && info !== null) {
    const stream = (name: string, direct: boolean | null | undefined, codec: string | null | undefined) =>
      codec ? `${name} ${direct ? `${codec.toUpperCase()} (direct)` : `→ ${codec.toUpperCase()}`}` : null;
    const hardware = info.HardwareAccelerationType && info.HardwareAccelerationType !== 'none' ? `HW ${info.HardwareAccelerationType}` : null;
    const parts = [stream('Video', info.IsVideoDirect, info.VideoCodec), stream('Audio', info.IsAudioDirect, info.AudioCodec), hardware].filter(Boolean);
    detail = parts.length ? parts.join(' · ') : null;
    const listed = (info.TranscodeReasons ?? []).map(reasonText);
    reasons = listed.length ? listed.join(', ') : null;
    converted = info.CompletionPercentage != null ? Math.round(info.CompletionPercentage) : null;
  }
  return {
    transcoding,
    method: raw === null ? null : (METHOD_LABELS[raw] ?? raw),
    progress,
    bitrate,
    paused: play.IsPaused === true,
    detail,
    reasons,
    converted,
  };
}

/** Sessions that play something first; within each group the latest activity first. */
export function sortSessions(sessions: readonly Session[]): Session[] {
  const at = (s: Session) => Date.parse(s.LastActivityDate ?? '') || 0;
  return [...sessions].sort((a, b) => Number(!!b.NowPlayingItem) - Number(!!a.NowPlayingItem) || at(b) - at(a));
}

/** "<user> on <device>", with "Someone" and "a device" for what is unknown. */
export const sessionWho = (session: Session) => `${session.UserName || 'Someone'} on ${session.DeviceName || 'a device'}`;

/** The lines that name what plays: an episode by its series, a song by its artist and album. */
export function playingLines(item: PlayingItem): { title: string; subtitle: string | null } {
  if (item.Type === 'Episode') {
    const label = episodeLabel(item.ParentIndexNumber, item.IndexNumber);
    const episode = [label, item.Name].filter(Boolean).join(' · ');
    return { title: item.SeriesName || item.Name || '', subtitle: item.SeriesName ? episode || null : label };
  }
  if (item.Type === 'Audio') {
    const artist = item.AlbumArtist || item.Artists?.[0] || null;
    const parts = [artist, item.Album].filter(Boolean);
    return { title: item.Name ?? '', subtitle: parts.length ? parts.join(' · ') : null };
  }
  return { title: item.Name ?? '', subtitle: item.ProductionYear ? String(item.ProductionYear) : null };
}
