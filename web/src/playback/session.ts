// What the video and the audio session share: the account they play for, what they are asked to
// play, and the texts and pauses both keep alike.
import type { Api } from '@jellyfin/sdk';
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

export const NOTHING_TO_PLAY = 'Nothing to play here yet.';
export const REFRESH_DELAY_MS = 1500;

/** The signed-in account, as the session needs it. */
export interface PlaybackAccount {
  api: Api;
  baseUrl: string;
  token: string | null;
  userId: string;
  serverId: string;
  deviceId: string;
}

export interface PlayRequest {
  item: BaseItemDto;
  queue?: BaseItemDto[];
  startTicks?: number | null;
  autoplay?: boolean;
}
