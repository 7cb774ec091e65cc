// The shapes of the server's answers as far as the client reads them, checked where they arrive:
// a field the client reads holds a value of its type or none, so that a screen never meets a
// name that is a number or a list that is a text. Fields the client does not read pass through
// unchecked; every field named here is one of the Jellyfin API's own (the `satisfies` clauses
// hold the names to the generated types).
import type {
  AuthenticationResult,
  BaseItemDto,
  ChapterInfo,
  LyricDto,
  LyricLine,
  MediaSegmentDto,
  MediaSourceInfo,
  MediaStream,
  NameGuidPair,
  PlaybackInfoResponse,
  PublicSystemInfo,
  QueryFiltersLegacy,
  QuickConnectResult,
  TrickplayInfoDto,
  UserDto,
  UserItemDataDto,
  UserPolicy,
} from '@jellyfin/sdk/lib/generated-client/models';
import type { BaseItemPerson } from '@jellyfin/sdk/lib/generated-client/models/base-item-person';
import { z } from 'zod/mini';

import { unreadableAnswer } from './client';

type Fields<T> = Partial<Record<keyof T, z.ZodMiniType>>;

const text = z.nullish(z.string());
const number = z.nullish(z.number());
const flag = z.nullish(z.boolean());
const texts = z.nullish(z.array(z.string()));
const numbers = z.nullish(z.array(z.number()));
/** Image tags by image type; provider ids by provider. */
const textsByName = z.nullish(z.record(z.string(), z.nullish(z.string())));
const listOf = (shape: z.ZodMiniType) => z.nullish(z.array(shape));
const byName = (shape: z.ZodMiniType) => z.nullish(z.record(z.string(), shape));

const userData = z.looseObject({
  Played: flag,
  IsFavorite: flag,
  PlaybackPositionTicks: number,
  PlayedPercentage: number,
  PlayCount: number,
  UnplayedItemCount: number,
  LastPlayedDate: text,
  Key: text,
  ItemId: text,
} satisfies Fields<UserItemDataDto>);

const stream = z.looseObject({
  Type: text,
  Index: number,
  Codec: text,
  Language: text,
  DisplayTitle: text,
  Title: text,
  IsDefault: flag,
  IsForced: flag,
  IsExternal: flag,
  IsTextSubtitleStream: flag,
  Height: number,
  Width: number,
  BitRate: number,
  BitDepth: number,
  SampleRate: number,
  Channels: number,
  Profile: text,
  VideoRangeType: text,
  DeliveryMethod: text,
  DeliveryUrl: text,
} satisfies Fields<MediaStream>);

const source = z.looseObject({
  Id: text,
  Path: text,
  Protocol: text,
  Container: text,
  Name: text,
  IsRemote: flag,
  Size: number,
  Bitrate: number,
  RunTimeTicks: number,
  SupportsDirectPlay: flag,
  SupportsDirectStream: flag,
  SupportsTranscoding: flag,
  MediaStreams: listOf(stream),
  DefaultAudioStreamIndex: number,
  DefaultSubtitleStreamIndex: number,
  TranscodingUrl: text,
  TranscodingSubProtocol: text,
  TranscodingContainer: text,
  ETag: text,
  // Sent by Jellyfin for a source it streams from elsewhere; not in the generated type.
  DirectStreamUrl: text,
} satisfies Fields<MediaSourceInfo & { DirectStreamUrl?: string | null }>);

const chapter = z.looseObject({ Name: text, StartPositionTicks: number, ImageTag: text } satisfies Fields<ChapterInfo>);
const person = z.looseObject({ Id: text, Name: text, Role: text, Type: text, PrimaryImageTag: text } satisfies Fields<BaseItemPerson>);
const namePair = z.looseObject({ Id: text, Name: text } satisfies Fields<NameGuidPair>);
const trickplay = z.looseObject({
  Width: number,
  Height: number,
  TileWidth: number,
  TileHeight: number,
  ThumbnailCount: number,
  Interval: number,
  Bandwidth: number,
} satisfies Fields<TrickplayInfoDto>);

export const item = z.looseObject({
  Id: text,
  ServerId: text,
  Name: text,
  OriginalTitle: text,
  Type: text,
  MediaType: text,
  CollectionType: text,
  Overview: text,
  Status: text,
  Path: text,
  Container: text,
  PremiereDate: text,
  EndDate: text,
  OfficialRating: text,
  CommunityRating: number,
  ProductionYear: number,
  RunTimeTicks: number,
  IndexNumber: number,
  ParentIndexNumber: number,
  ChildCount: number,
  AlbumCount: number,
  SongCount: number,
  Height: number,
  Width: number,
  PrimaryImageAspectRatio: number,
  HasLyrics: flag,
  ParentId: text,
  SeriesId: text,
  SeriesName: text,
  SeasonId: text,
  SeasonName: text,
  AlbumId: text,
  Album: text,
  AlbumArtist: text,
  PlaylistItemId: text,
  Genres: texts,
  Artists: texts,
  AlbumArtists: listOf(namePair),
  ArtistItems: listOf(namePair),
  People: listOf(person),
  ImageTags: textsByName,
  BackdropImageTags: texts,
  ParentBackdropImageTags: texts,
  ImageBlurHashes: byName(textsByName),
  AlbumPrimaryImageTag: text,
  SeriesPrimaryImageTag: text,
  SeriesThumbImageTag: text,
  ParentPrimaryImageTag: text,
  ParentPrimaryImageItemId: text,
  ParentThumbItemId: text,
  ParentThumbImageTag: text,
  ParentBackdropItemId: text,
  ParentLogoItemId: text,
  ParentLogoImageTag: text,
  ProviderIds: textsByName,
  UserData: z.nullish(userData),
  MediaSources: listOf(source),
  MediaStreams: listOf(stream),
  Chapters: listOf(chapter),
  Trickplay: byName(byName(trickplay)),
} satisfies Fields<BaseItemDto>);

export const items = z.array(item);

/** A listing: its items, and where the page of them stands in the whole. */
export const itemList = z.looseObject({ Items: listOf(item), TotalRecordCount: number, StartIndex: number });

const policy = z.looseObject({ IsAdministrator: flag, IsDisabled: flag, EnableContentDownloading: flag } satisfies Fields<UserPolicy>);

export const user = z.looseObject({
  Id: text,
  Name: text,
  ServerId: text,
  ServerName: text,
  PrimaryImageTag: text,
  HasPassword: flag,
  Policy: z.nullish(policy),
} satisfies Fields<UserDto>);

export const authentication = z.looseObject({ User: z.nullish(user), AccessToken: text, ServerId: text } satisfies Fields<AuthenticationResult>);

export const publicSystemInfo = z.looseObject({
  Id: text,
  Version: text,
  ServerName: text,
  LocalAddress: text,
  ProductName: text,
  StartupWizardCompleted: flag,
} satisfies Fields<PublicSystemInfo>);

export const quickConnect = z.looseObject({ Authenticated: flag, Secret: text, Code: text } satisfies Fields<QuickConnectResult>);

export const filters = z.looseObject({ Genres: texts, Years: numbers, Tags: texts, OfficialRatings: texts } satisfies Fields<QueryFiltersLegacy>);

const lyricLine = z.looseObject({ Text: text, Start: number } satisfies Fields<LyricLine>);
export const lyrics = z.looseObject({ Lyrics: listOf(lyricLine) } satisfies Fields<LyricDto>);

export const playbackInfo = z.looseObject({ MediaSources: listOf(source), PlaySessionId: text, ErrorCode: text } satisfies Fields<PlaybackInfoResponse>);

const segment = z.looseObject({ Id: text, ItemId: text, Type: text, StartTicks: number, EndTicks: number } satisfies Fields<MediaSegmentDto>);
export const segments = z.looseObject({ Items: listOf(segment) });

export const created = z.looseObject({ Id: text });

/** The answer, when it has the shape; otherwise the failure a screen shows for an answer it cannot read. */
export function checked<T>(answerShape: z.ZodMiniType, answer: unknown, what: string): T {
  const result = answerShape.safeParse(answer);
  if (result.success) return answer as T;
  const issue = result.error.issues[0];
  console.warn(`[api] ${what} of an unexpected shape${issue ? ` at ${issue.path.join('.') || 'its top'}: ${issue.message}` : ''}`);
  throw unreadableAnswer();
}

/** The pieces a feature's own answer shapes are made of. */
export { flag, listOf, number, text, texts, type Fields };
