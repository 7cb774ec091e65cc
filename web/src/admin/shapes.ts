// The shapes of the administration answers as far as the screens read them, checked where they
// arrive, so that a section never draws a name that is a number or a list that is a text.
import type {
  ActivityLogEntry,
  DeviceInfoDto,
  LogFile,
  ParentalRating,
  PlayerStateInfo,
  SessionInfoDto,
  SystemInfo,
  TaskInfo,
  TaskResult,
  TaskTriggerInfo,
  TranscodingInfo,
  UserDto,
  VirtualFolderInfo,
} from '@jellyfin/sdk/lib/generated-client/models';
import { z } from 'zod/mini';

import { flag, listOf, number, text, texts, type Fields } from '@/api/shapes';

export const systemInfo = z.looseObject({
  ServerName: text,
  Version: text,
  OperatingSystem: text,
  OperatingSystemDisplayName: text,
  SystemArchitecture: text,
  LocalAddress: text,
  HasPendingRestart: flag,
  HasUpdateAvailable: flag,
  IsShuttingDown: flag,
  CanSelfRestart: flag,
} satisfies Fields<SystemInfo>);

const folder = z.looseObject({ Path: text, FreeSpace: number, UsedSpace: number });
export const storage = z.looseObject({
  Libraries: listOf(z.looseObject({ Id: text, Name: text, Folders: listOf(folder) })),
  TranscodingTempFolder: z.nullish(folder),
  CacheFolder: z.nullish(folder),
  ProgramDataFolder: z.nullish(folder),
});

const playState = z.looseObject({ PositionTicks: number, IsPaused: flag, PlayMethod: text, MediaSourceId: text } satisfies Fields<PlayerStateInfo>);
const transcoding = z.looseObject({
  IsVideoDirect: flag,
  IsAudioDirect: flag,
  VideoCodec: text,
  AudioCodec: text,
  Bitrate: number,
  CompletionPercentage: number,
  HardwareAccelerationType: text,
  TranscodeReasons: texts,
} satisfies Fields<TranscodingInfo>);
const playingItem = z.looseObject({
  Id: text,
  Name: text,
  Type: text,
  SeriesName: text,
  IndexNumber: number,
  ParentIndexNumber: number,
  Album: text,
  AlbumArtist: text,
  Artists: texts,
  ProductionYear: number,
  RunTimeTicks: number,
  MediaSources: listOf(z.looseObject({ Id: text, Bitrate: number })),
});
export const sessions = z.array(
  z.looseObject({
    Id: text,
    UserName: text,
    DeviceName: text,
    DeviceId: text,
    Client: text,
    ApplicationVersion: text,
    LastActivityDate: text,
    NowPlayingItem: z.nullish(playingItem),
    PlayState: z.nullish(playState),
    TranscodingInfo: z.nullish(transcoding),
    SupportsMediaControl: flag,
    SupportsRemoteControl: flag,
  } satisfies Fields<SessionInfoDto>),
);

const policy = z.looseObject({ IsAdministrator: flag, IsDisabled: flag, EnableAllFolders: flag, EnabledFolders: texts, SyncPlayAccess: text });
export const users = z.array(
  z.looseObject({
    Id: text,
    Name: text,
    PrimaryImageTag: text,
    HasPassword: flag,
    LastActivityDate: text,
    LastLoginDate: text,
    Policy: z.nullish(policy),
  } satisfies Fields<UserDto>),
);

export const ratings = z.array(z.looseObject({ Name: text, Value: number } satisfies Fields<ParentalRating>));

export const libraries = z.array(
  z.looseObject({
    Name: text,
    ItemId: text,
    CollectionType: text,
    Locations: texts,
    RefreshProgress: number,
    RefreshStatus: text,
  } satisfies Fields<VirtualFolderInfo>),
);

const trigger = z.looseObject({ Type: text, IntervalTicks: number, TimeOfDayTicks: number, DayOfWeek: text } satisfies Fields<TaskTriggerInfo>);
const result = z.looseObject({ EndTimeUtc: text, Status: text, ErrorMessage: text } satisfies Fields<TaskResult>);
export const tasks = z.array(
  z.looseObject({
    Id: text,
    Key: text,
    Name: text,
    Category: text,
    Description: text,
    State: text,
    IsHidden: flag,
    CurrentProgressPercentage: number,
    LastExecutionResult: z.nullish(result),
    Triggers: listOf(trigger),
  } satisfies Fields<TaskInfo>),
);

export const activity = z.looseObject({
  Items: listOf(z.looseObject({ Id: number, Name: text, ShortOverview: text, Type: text, Severity: text, Date: text } satisfies Fields<ActivityLogEntry>)),
  TotalRecordCount: number,
  StartIndex: number,
});

export const devices = z.looseObject({
  Items: listOf(
    z.looseObject({
      Id: text,
      Name: text,
      CustomName: text,
      AppName: text,
      AppVersion: text,
      LastUserName: text,
      DateLastActivity: text,
    } satisfies Fields<DeviceInfoDto>),
  ),
});

export const logFiles = z.array(z.looseObject({ Name: text, Size: number, DateModified: text } satisfies Fields<LogFile>));

export { checked } from '@/api/shapes';
