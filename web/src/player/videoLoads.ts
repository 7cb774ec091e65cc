// What a video load is made of: the plan of a downloaded file or of an address given to play,
// what the player store shows of it, and the request the engine gets with its title line and
// artwork. Pure, so the session's step builds them and its tests compare them.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { isOwnUrl } from '@/api/client';
import { buildImageUrl } from '@/api/media';
import type { DownloadRecord } from '@/media/records';

import type { NowPlaying } from '@/playback/playerStore';
import { audioOptions, withStreamAuth, type StreamPlan, type SubtitleOption } from '@/playback/streamPlan';
import { chaptersOf } from '@/playback/timeline';
import { publicArtwork, type LoadRequest } from '@/playback/videoEngine';

/**
 * Who a video is by, as the desktop's media controls show it beside the title: an episode's
 * series, and nothing for anything else (a film's year is no artist).
 */
export function videoSubtitle(item: BaseItemDto): string | null {
  return item.Type === 'Episode' && item.SeriesName ? item.SeriesName : null;
}

/** The item's wide image for the desktop's media controls, when it is a plain remote one. */
export function landscapeArtwork(server: { baseUrl: string; serverId: string }, item: BaseItemDto): string | null {
  const images = { baseUrl: server.baseUrl, token: null, serverId: server.serverId };
  const image = (itemId: string | null | undefined, type: string, tag: string | null | undefined) =>
    itemId && tag ? buildImageUrl(images, { itemId, type, tag, width: 640, height: 360 }) : null;
  const url =
    image(item.Id, 'Thumb', item.ImageTags?.Thumb) ??
    image(item.Id, 'Backdrop', item.BackdropImageTags?.[0]) ??
    image(item.ParentThumbItemId, 'Thumb', item.ParentThumbImageTag) ??
    image(item.ParentBackdropItemId, 'Backdrop', item.ParentBackdropImageTags?.[0]);
  return url !== null && /^https?:\/\//i.test(url) ? publicArtwork(url) : null;
}

/** A downloaded file's plan: played as it is, with the audio of an original and the subtitles saved beside it. */
export function downloadPlan(record: DownloadRecord, item: BaseItemDto, fileUrl: string, subtitleUrls: Record<string, string>): StreamPlan {
  const audio = record.method === 'original' ? audioOptions(item.MediaSources?.[0]) : [];
  const subtitles: SubtitleOption[] = record.subtitles.map((s) => ({
    index: s.index,
    label: s.label,
    language: s.language,
    isDefault: s.isDefault,
    isForced: s.isForced,
    isText: true,
    url: subtitleUrls[s.file] ?? null,
    isExternal: true,
  }));
  return {
    url: fileUrl,
    isHls: false,
    playMethod: 'DirectPlay',
    mediaSourceId: record.mediaSourceId || record.itemId,
    playSessionId: null,
    audio,
    subtitles,
    audioIndex: (audio.find((a) => a.isDefault) ?? audio[0])?.index ?? null,
    subtitleIndex: null,
    burnedSubtitle: false,
    isLocal: true,
  };
}

/** The item an address is given to play for: a download record's item, with the record's id. */
export function sourceItem(target: BaseItemDto | DownloadRecord): BaseItemDto {
  const record = target as DownloadRecord;
  return typeof record.itemId === 'string' && typeof record.mediaFile === 'string' ? { ...record.item, Id: record.itemId } : (target as BaseItemDto);
}

/** The plan of an address given to play: the token goes along only to the account's own server. */
export function sourcePlan(uri: string, itemId: string, account: { baseUrl: string; token: string | null } | null): StreamPlan {
  const own = account !== null && isOwnUrl(uri, account.baseUrl);
  return {
    url: own ? withStreamAuth(uri, account.token, account.baseUrl) : uri,
    isHls: /\.m3u8(\?|$)/i.test(uri),
    playMethod: 'DirectPlay',
    mediaSourceId: itemId,
    playSessionId: null,
    audio: [],
    subtitles: [],
    audioIndex: null,
    subtitleIndex: null,
    burnedSubtitle: false,
    isLocal: /^(file|asset):/i.test(uri),
    fromPeer: !own,
  };
}

/** What the player store shows of a video; a stream or a list fills in the rest. */
export function videoNow(item: BaseItemDto, plan: StreamPlan, duration: number, more: Partial<NowPlaying> = {}): NowPlaying {
  return {
    kind: 'video',
    item,
    queue: [],
    plan,
    segments: [],
    chapters: chaptersOf(item.Chapters, duration),
    trickplay: null,
    bitrateChoice: null,
    bitrate: 0,
    next: null,
    ...more,
  };
}

/** The engine's request for a video, titled by the item. */
export function videoLoad(item: BaseItemDto, plan: StreamPlan, startSeconds: number, autoplay: boolean, more: Partial<LoadRequest> = {}): LoadRequest {
  return {
    uri: plan.url,
    isHls: plan.isHls,
    startSeconds,
    title: item.Name || 'Video',
    subtitle: videoSubtitle(item),
    artworkUri: null,
    autoplay,
    streams: null,
    ...more,
  };
}
