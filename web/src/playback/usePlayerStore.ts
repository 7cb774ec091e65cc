// The player state for screens, always through a selector: the sessions write the position four
// times a second, and a screen that took the whole state would draw itself again each time.
import { useStore } from 'zustand';

import { playerStore, type PlayerState } from './playerStore';

export function usePlayerStore<T>(selector: (state: PlayerState) => T): T {
  return useStore(playerStore, selector);
}
