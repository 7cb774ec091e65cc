// The together screens as the player, item, sign-in and downloads screens place them. The
// together feature sits above those screens (it starts playback and SyncPlay groups), so they
// reach its sheet host, its pill and its entry point through this slot, which the composition
// module fills; until it does, they draw nothing and offer nothing.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import type { ComponentType } from 'react';

import { serviceSlot } from '@/services/registry';

export type TogetherPlace = 'item' | 'player' | 'music' | 'join';

export interface TogetherEntry {
  open(): void;
  label: 'Watch together' | 'Listen together';
}

export interface TogetherScreens {
  /** Where the together sheet shows when it is opened for `where`. */
  SheetHost: ComponentType<{ where: TogetherPlace }>;
  /** The running session's pill, on the player (`player`) or the now-playing screen (`music`). */
  Pill: ComponentType<{ where: 'player' | 'music' }>;
  /** The together entry for an item, or null when no session can be about it here. */
  useEntry(item: BaseItemDto | null | undefined): TogetherEntry | null;
  /** Whether the together sheet shows at that place now. */
  useSheetOpen(where: TogetherPlace): boolean;
  /** Whether joining a nearby session is offered at all. */
  useCanJoin(): boolean;
  open(where: TogetherPlace, item?: BaseItemDto | null): void;
  /** A nearby guest leaves its session; anything else goes on. */
  leaveAsGuest(): Promise<void>;
}

const Nothing = () => null;

export const togetherScreensSlot = serviceSlot<TogetherScreens>('together screens', () => ({
  SheetHost: Nothing,
  Pill: Nothing,
  useEntry: () => null,
  useSheetOpen: () => false,
  useCanJoin: () => false,
  open: () => {},
  leaveAsGuest: async () => {},
}));

export const togetherScreens = (): TogetherScreens => togetherScreensSlot.get();
