// The ports the sessions meet through: the audio session registers its controls here for the
// player entry to steer, so neither feature has to import the other.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import type { PlayRequest } from './session';

/** What the audio session offers the player entry; it registers itself when it starts. */
export interface AudioControls {
  play(request: PlayRequest): void;
  playNext(items: BaseItemDto[]): void;
  addToQueue(items: BaseItemDto[]): void;
  instantMix(item: BaseItemDto): void;
  stopForVideo(): void;
  togglePlay(): void;
  stop(): void;
  skip(seconds: number): void;
  next(): void;
  previous(): void;
}

let audio: AudioControls | null = null;
/** The audio session's controls, once it has registered them. */
export function audioControls(): AudioControls | null {
  return audio;
}

export function registerAudioControls(controls: AudioControls | null): void {
  audio = controls;
}

/** Calls `run` whenever the page goes to the background; answers the unsubscribe. */
export function onPageBackground(run: () => void): () => void {
  if (typeof document === 'undefined') return () => {};
  const listener = () => {
    if (document.visibilityState === 'hidden') run();
  };
  document.addEventListener('visibilitychange', listener);
  return () => document.removeEventListener('visibilitychange', listener);
}
