// What the together pieces on other screens read of the together state, apart from the sheet,
// which loads only when it first opens.
import { useStore } from 'zustand';
import { useShallow } from 'zustand/react/shallow';

import { syncPlayStateStore } from '@/syncplay/state';
import { nearby } from '@/together/nearby';
import type { TogetherView } from '@/together/sheetRules';
import { useTogetherStore, type TogetherState } from '@/together/state';

export const CODE_NOT_CORRECT = 'This code is not correct.';

/** Whether nearby sessions run here: the service is registered and has the nearby module. */
export const nearbyOn = (): boolean => {
  try {
    return nearby().nearbySupported;
  } catch {
    return false;
  }
};

/** The together state with a SyncPlay group's part, as the screens read it. */
export function useTogetherView(): TogetherState & TogetherView {
  const t = useTogetherStore();
  const sp = useStore(
    syncPlayStateStore,
    useShallow((s) => ({ mode: s.mode, waiting: s.waiting, group: s.syncplay.group, sync: s.sync })),
  );
  if (sp.mode === 'syncplay') return { ...t, mode: 'syncplay', waiting: sp.waiting, group: sp.group, sync: sp.sync };
  return { ...t, group: null };
}
