// The server calls of a SyncPlay group, through the generated API on the account's own client (so
// every one carries the identity and meets the request hooks), and the group WebSocket through the
// API object's subscription. Every SyncPlay call answers at once; what it did comes over the socket.
import type { Api } from '@jellyfin/sdk';
import type { GroupInfoDto, SendCommand, UtcTimeResponse } from '@jellyfin/sdk/lib/generated-client/models';
import { getSyncPlayApi } from '@jellyfin/sdk/lib/utils/api/sync-play-api';
import { getSystemApi } from '@jellyfin/sdk/lib/utils/api/system-api';
import { isAxiosError } from 'axios';

import type { GroupUpdateMessage } from './rules';

export interface PlaybackReport {
  When: string;
  PositionTicks: number;
  IsPlaying: boolean;
  PlaylistItemId: string;
}

export type ShuffleMode = 'Shuffle' | 'Sorted';
export type RepeatModeName = 'RepeatAll' | 'RepeatOne' | 'RepeatNone';

/** What the server sends a member over the socket. */
export type SocketMessage =
  | { MessageType: 'SyncPlayCommand'; Data?: SendCommand }
  | { MessageType: 'SyncPlayGroupUpdate'; Data?: GroupUpdateMessage }
  | { MessageType: 'KeepAlive' };

export interface SyncPlayCalls {
  listGroups(api: Api): Promise<GroupInfoDto[]>;
  /** One group by id; null when the server does not know it or has no such call (before 10.11). */
  getGroup(api: Api, id: string): Promise<GroupInfoDto | null>;
  create(api: Api, name: string): Promise<void>;
  join(api: Api, groupId: string): Promise<void>;
  leave(api: Api): Promise<void>;
  setNewQueue(api: Api, body: { PlayingQueue: string[]; PlayingItemPosition: number; StartPositionTicks: number }): Promise<void>;
  next(api: Api, playlistItemId: string): Promise<void>;
  previous(api: Api, playlistItemId: string): Promise<void>;
  setPlaylistItem(api: Api, playlistItemId: string): Promise<void>;
  unpause(api: Api): Promise<void>;
  pause(api: Api): Promise<void>;
  seek(api: Api, positionTicks: number): Promise<void>;
  shuffle(api: Api, mode: ShuffleMode): Promise<void>;
  repeat(api: Api, mode: RepeatModeName): Promise<void>;
  buffering(api: Api, report: PlaybackReport): Promise<void>;
  ready(api: Api, report: PlaybackReport): Promise<void>;
  ping(api: Api, ms: number): Promise<void>;
  utcTime(api: Api): Promise<UtcTimeResponse>;
  /** Listens to the group's commands and updates; answers the unsubscribe. */
  subscribe(api: Api, onMessage: (message: SocketMessage) => void): () => void;
}

const done = async (request: Promise<unknown>) => void (await request);

export const serverCalls: SyncPlayCalls = {
  listGroups: async (api) => (await getSyncPlayApi(api).syncPlayGetGroups()).data ?? [],
  async getGroup(api, id) {
    try {
      return (await getSyncPlayApi(api).syncPlayGetGroup({ id })).data ?? null;
    } catch (error) {
      if (isAxiosError(error) && (error.response?.status === 404 || error.response?.status === 405)) return null;
      throw error;
    }
  },
  create: (api, name) => done(getSyncPlayApi(api).syncPlayCreateGroup({ newGroupRequestDto: { GroupName: name } })),
  join: (api, groupId) => done(getSyncPlayApi(api).syncPlayJoinGroup({ joinGroupRequestDto: { GroupId: groupId } })),
  leave: (api) => done(getSyncPlayApi(api).syncPlayLeaveGroup()),
  setNewQueue: (api, body) => done(getSyncPlayApi(api).syncPlaySetNewQueue({ playRequestDto: body })),
  next: (api, id) => done(getSyncPlayApi(api).syncPlayNextItem({ nextItemRequestDto: { PlaylistItemId: id } })),
  previous: (api, id) => done(getSyncPlayApi(api).syncPlayPreviousItem({ previousItemRequestDto: { PlaylistItemId: id } })),
  setPlaylistItem: (api, id) => done(getSyncPlayApi(api).syncPlaySetPlaylistItem({ setPlaylistItemRequestDto: { PlaylistItemId: id } })),
  unpause: (api) => done(getSyncPlayApi(api).syncPlayUnpause()),
  pause: (api) => done(getSyncPlayApi(api).syncPlayPause()),
  seek: (api, ticks) => done(getSyncPlayApi(api).syncPlaySeek({ seekRequestDto: { PositionTicks: ticks } })),
  shuffle: (api, mode) => done(getSyncPlayApi(api).syncPlaySetShuffleMode({ setShuffleModeRequestDto: { Mode: mode } })),
  repeat: (api, mode) => done(getSyncPlayApi(api).syncPlaySetRepeatMode({ setRepeatModeRequestDto: { Mode: mode } })),
  buffering: (api, report) => done(getSyncPlayApi(api).syncPlayBuffering({ bufferRequestDto: report })),
  ready: (api, report) => done(getSyncPlayApi(api).syncPlayReady({ readyRequestDto: report })),
  ping: (api, ms) => done(getSyncPlayApi(api).syncPlayPing({ pingRequestDto: { Ping: ms } })),
  utcTime: async (api) => (await getSystemApi(api).getUtcTime()).data,
  // The SDK answers the server's ForceKeepAlive itself; the KeepAlive the server then sends back
  // is how the service learns that the socket is up.
  subscribe: (api, onMessage) =>
    api.subscribe(['SyncPlayCommand', 'SyncPlayGroupUpdate', 'KeepAlive'], (message) => onMessage(message as unknown as SocketMessage)),
};
