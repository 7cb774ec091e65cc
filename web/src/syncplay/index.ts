// SyncPlay groups: watching and listening together through the Jellyfin server. The composition
// module makes the one service and registers it in this slot; the together screens reach it here.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { features } from '@/desktop/features';
import { isAudioItem } from '@/player/player';
import { serviceSlot } from '@/services/registry';

import { canSyncPlay as canPlayKind } from './rules';
import type { SyncPlayService } from './service';

export const syncPlaySlot = serviceSlot<SyncPlayService>('SyncPlay groups');

export function syncPlay(): SyncPlayService {
  return syncPlaySlot.get();
}

export const syncPlaySupported = (): boolean => features.watchTogether;

/** Whether a group can play the item: a video, or audio. */
export const canSyncPlay = (item: BaseItemDto | null | undefined): boolean => canPlayKind(syncPlaySupported(), item, isAudioItem);

export { createSyncPlay, type SyncPlayDeps, type SyncPlayService, type SyncPlayStats } from './service';
export { groupStateLabel, type GroupView } from './rules';
export { pageTogether, syncPlayStateStore, type TogetherPort, type TogetherFields } from './state';
