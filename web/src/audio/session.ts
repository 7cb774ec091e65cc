// The page's audio session as the rest of the client reaches it: the session the composition
// module makes with its ports and registers, and the hooks through which screens read the audio
// state.
import { useStore } from 'zustand';

import { serviceSlot } from '@/services/registry';

import type { AudioSession } from './controller';
import type { LyricsState } from './lyrics';
import { audioState, currentEntry, useAudioStore, type AudioState, type Queue, type QueueEntry } from './queue';
import { sleepRemaining, type SleepValue } from './sleepTimer';

export * from './controller';

export const audioSessionSlot = serviceSlot<AudioSession>('audio session');

/** The page's audio session. */
export const audioSession = (): AudioSession => audioSessionSlot.get();

// ---- Hooks the screens use ----------------------------------------------------------------------

const whole = (state: AudioState) => state;

/** The audio state, or the part a selector picks, kept current. */
export function useAudioState(): AudioState;
export function useAudioState<T>(selector: (state: AudioState) => T): T;
export function useAudioState<T>(selector?: (state: AudioState) => T): T | AudioState {
  return useStore(useAudioStore, (selector ?? whole) as (state: AudioState) => T | AudioState);
}

const selectCurrent = (state: AudioState) => currentEntry(state.queue);
const selectQueue = (state: AudioState) => state.queue;
const selectLyrics = (state: AudioState) => state.lyrics;
const selectSleep = (state: AudioState) => state.sleep;

export const useCurrentEntry = (): QueueEntry | null => useAudioState(selectCurrent);
export const useAudioQueue = (): Queue => useAudioState(selectQueue);
export const useLyrics = (): LyricsState | null => useAudioState(selectLyrics);
export const useSleepTimer = (): SleepValue => useAudioState(selectSleep);

/** Milliseconds left of a timed sleep at `now`, or null. */
export const sleepLeft = (now: number = Date.now()): number | null => sleepRemaining(audioState().sleep, now);
