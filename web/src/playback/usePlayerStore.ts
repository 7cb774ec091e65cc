// The player state for screens: the whole state, or the part a selector picks, kept current.
import { useStore } from 'zustand';

import { playerStore, type PlayerState } from './playerStore';

const whole = (state: PlayerState) => state;

export function usePlayerStore(): PlayerState;
export function usePlayerStore<T>(selector: (state: PlayerState) => T): T;
export function usePlayerStore<T>(selector?: (state: PlayerState) => T): T | PlayerState {
  return useStore(playerStore, (selector ?? whole) as (state: PlayerState) => T | PlayerState);
}
