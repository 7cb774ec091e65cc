// The administration client: every operation one call of the Jellyfin REST interface through the
// administering account's client, its answer checked before a screen reads it.
import type { Api } from '@jellyfin/sdk';
import type {
  ActivityLogEntry,
  BaseItemDto,
  DeviceInfoDto,
  LogFile,
  ParentalRating,
  SessionInfoDto,
  SystemInfo,
  TaskInfo,
  UserDto,
  UserPolicy,
  VirtualFolderInfo,
} from '@jellyfin/sdk/lib/generated-client/models';

import { ACTIVE_WITHIN_SECONDS, ACTIVITY_PAGE_SIZE, MESSAGE_HEADER, MESSAGE_TIMEOUT_MS } from './constants';
import * as shape from './shapes';
import { checked } from './shapes';

export type Session = SessionInfoDto;
export type User = UserDto;
export type Policy = UserPolicy;
export type Library = VirtualFolderInfo;
export type Task = TaskInfo;
export type ActivityEntry = ActivityLogEntry;
export type Device = DeviceInfoDto;
export type LogFileInfo = LogFile;
export type Rating = ParentalRating;
export type PlayingItem = BaseItemDto;

export interface StorageFolder {
  Path?: string | null;
  FreeSpace?: number | null;
  UsedSpace?: number | null;
}
export interface Storage {
  Libraries?: { Id?: string | null; Name?: string | null; Folders?: StorageFolder[] | null }[] | null;
  TranscodingTempFolder?: StorageFolder | null;
  CacheFolder?: StorageFolder | null;
  ProgramDataFolder?: StorageFolder | null;
}

export type PlaystateCommand = 'Pause' | 'Unpause' | 'Stop';
export type RefreshMode = 'scan' | 'missing' | 'replace';

export interface ActivityPage {
  items: ActivityEntry[];
  start: number;
  count: number;
  total: number;
}

/** One ranged read of a log file as it came: its status, its Content-Range (when readable) and text. */
export interface LogAnswer {
  status: number;
  contentRange: string | null;
  text: string;
}

export interface AdminApi {
  systemInfo(): Promise<SystemInfo>;
  storage(): Promise<Storage | null>;
  sessions(): Promise<Session[]>;
  sendMessage(sessionId: string, text: string): Promise<void>;
  playstate(sessionId: string, command: PlaystateCommand): Promise<void>;
  stopTranscode(session: Session): Promise<'stopped'>;
  users(): Promise<User[]>;
  updatePolicy(userId: string, policy: Policy): Promise<void>;
  setPassword(userId: string, password: string): Promise<void>;
  removePassword(userId: string): Promise<void>;
  deleteUser(userId: string): Promise<void>;
  parentalRatings(): Promise<Rating[]>;
  libraries(): Promise<Library[]>;
  refreshLibrary(libraryId: string, mode: RefreshMode): Promise<void>;
  scanAll(): Promise<void>;
  tasks(): Promise<Task[]>;
  startTask(id: string): Promise<void>;
  stopTask(id: string): Promise<void>;
  activity(start: number): Promise<ActivityPage>;
  devices(): Promise<Device[]>;
  deleteDevice(id: string): Promise<void>;
  logFiles(): Promise<LogFileInfo[]>;
  logChunk(name: string, start: number, end: number): Promise<LogAnswer>;
  restart(): Promise<void>;
  shutdown(): Promise<void>;
}

type Params = Record<string, unknown>;

const REFRESH_QUERIES: Record<RefreshMode, Params> = {
  scan: { metadataRefreshMode: 'Default', imageRefreshMode: 'Default', replaceAllMetadata: false, replaceAllImages: false },
  missing: { metadataRefreshMode: 'FullRefresh', imageRefreshMode: 'FullRefresh', replaceAllMetadata: false, replaceAllImages: false },
  replace: { metadataRefreshMode: 'FullRefresh', imageRefreshMode: 'FullRefresh', replaceAllMetadata: true, replaceAllImages: true },
};

const seg = (s: string) => encodeURIComponent(s);

export function sdkAdminApi(api: Api): AdminApi {
  const request = async <T>(method: 'GET' | 'POST' | 'DELETE', path: string, params?: Params, data?: unknown): Promise<T> =>
    (await api.axiosInstance.request<T>({ method, url: api.basePath + path, params, data })).data;
  const get = (path: string, params?: Params) => request<unknown>('GET', path, params);
  const post = async (path: string, data?: unknown, params?: Params) => void (await request('POST', path, params, data));
  const del = async (path: string, params?: Params) => void (await request('DELETE', path, params));
  const playstate = (sessionId: string, command: PlaystateCommand) => post(`/Sessions/${seg(sessionId)}/Playing/${command}`);

  return {
    systemInfo: async () => checked<SystemInfo>(shape.systemInfo, await get('/System/Info'), 'the system information'),
    async storage() {
      try {
        return checked<Storage>(shape.storage, await get('/System/Info/Storage'), 'the storage information');
      } catch (error) {
        // Servers before 10.11 have no storage information.
        if ((error as { response?: { status?: number } })?.response?.status === 404) return null;
        throw error;
      }
    },
    sessions: async () => checked<Session[]>(shape.sessions, await get('/Sessions', { activeWithinSeconds: ACTIVE_WITHIN_SECONDS }), 'the sessions'),
    sendMessage: (sessionId, text) => post(`/Sessions/${seg(sessionId)}/Message`, { Header: MESSAGE_HEADER, Text: text, TimeoutMs: MESSAGE_TIMEOUT_MS }),
    playstate,
    // The session list names no play session, which the server needs to end an encoding on its
    // own, so the transcode ends with the playback that it feeds.
    async stopTranscode(session) {
      if (!session.Id) throw new Error('The session has no Id.');
      await playstate(session.Id, 'Stop');
      return 'stopped';
    },
    users: async () => checked<User[]>(shape.users, await get('/Users'), 'the users'),
    updatePolicy: (userId, policy) => post(`/Users/${seg(userId)}/Policy`, policy),
    setPassword: (userId, password) => post('/Users/Password', { CurrentPw: '', NewPw: password, ResetPassword: false }, { userId }),
    removePassword: (userId) => post('/Users/Password', { ResetPassword: true }, { userId }),
    deleteUser: (userId) => del(`/Users/${seg(userId)}`),
    parentalRatings: async () => checked<Rating[]>(shape.ratings, await get('/Localization/ParentalRatings'), 'the parental ratings'),
    libraries: async () => checked<Library[]>(shape.libraries, await get('/Library/VirtualFolders'), 'the libraries'),
    refreshLibrary: (libraryId, mode) => post(`/Items/${seg(libraryId)}/Refresh`, undefined, REFRESH_QUERIES[mode]),
    scanAll: () => post('/Library/Refresh'),
    tasks: async () => checked<Task[]>(shape.tasks, await get('/ScheduledTasks', { isHidden: false }), 'the scheduled tasks'),
    startTask: (id) => post(`/ScheduledTasks/Running/${seg(id)}`),
    stopTask: (id) => del(`/ScheduledTasks/Running/${seg(id)}`),
    async activity(start) {
      const answer = checked<{ Items?: ActivityEntry[] | null; TotalRecordCount?: number | null }>(
        shape.activity,
        await get('/System/ActivityLog/Entries', { startIndex: start, limit: ACTIVITY_PAGE_SIZE }),
        'the activity',
      );
      const items = answer.Items ?? [];
      return { items, start, count: items.length, total: answer.TotalRecordCount ?? items.length };
    },
    devices: async () => checked<{ Items?: Device[] | null }>(shape.devices, await get('/Devices'), 'the devices').Items ?? [],
    deleteDevice: (id) => del('/Devices', { id }),
    logFiles: async () => checked<LogFileInfo[]>(shape.logFiles, await get('/System/Logs'), 'the log files'),
    async logChunk(name, start, end) {
      const answer = await api.axiosInstance.request<string>({
        method: 'GET',
        url: api.basePath + '/System/Logs/Log',
        params: { name },
        headers: { Range: `bytes=${start}-${end}` },
        responseType: 'text',
        // A log is text, never JSON to be read.
        transformResponse: [(data: unknown) => data],
      });
      const range = answer.headers['content-range'];
      return { status: answer.status, contentRange: typeof range === 'string' ? range : null, text: typeof answer.data === 'string' ? answer.data : '' };
    },
    restart: () => post('/System/Restart'),
    shutdown: () => post('/System/Shutdown'),
  };
}
