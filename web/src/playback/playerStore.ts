// What the page plays, video or audio: every player screen renders from this one store, and the
// video and audio sessions are the only ones that write it.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { createStore } from 'zustand/vanilla';

import type { Cue } from './cues';
import type { StreamPlan } from './streamPlan';
import type { Chapter, Segment, TrickplayResolution } from './timeline';

export type PlayerStatus = 'idle' | 'loading' | 'buffering' | 'ready' | 'ended' | 'error';
export type Presentation = 'hidden' | 'mini' | 'full';

export interface NowPlaying {
  kind: 'video' | 'audio';
  item: BaseItemDto;
  /** The items that follow; for video the rest of a list. */
  queue: BaseItemDto[];
  plan: StreamPlan;
  segments: Segment[];
  chapters: Chapter[];
  trickplay: TrickplayResolution | null;
  /** A quality the user chose, in bits per second. */
  bitrateChoice: number | null;
  /** The maximum bitrate in use. */
  bitrate: number;
  next: BaseItemDto | null;
}

export interface PlayerState {
  now: NowPlaying | null;
  status: PlayerStatus;
  error: string | null;
  playing: boolean;
  position: number;
  duration: number;
  buffered: number;
  rate: number;
  muted: boolean;
  presentation: Presentation;
  pip: boolean;
  /** Subtitle cues the page draws itself. */
  cues: Cue[] | null;
}

export const initialPlayerState: Readonly<PlayerState> = Object.freeze({
  now: null,
  status: 'idle',
  error: null,
  playing: false,
  position: 0,
  duration: 0,
  buffered: 0,
  rate: 1,
  muted: false,
  presentation: 'hidden',
  pip: false,
  cues: null,
});

// A plain store, so that the sessions run in a page without React; screens read it through
// `usePlayerStore`.
export const playerStore = createStore<PlayerState>(() => ({ ...initialPlayerState }));
export const playerState = (): PlayerState => playerStore.getState();
export const setPlayerState = (changes: Partial<PlayerState>): void => playerStore.setState(changes);

export type GateAction =
  | { type: 'play' }
  | { type: 'pause' }
  | { type: 'seek'; position: number }
  | { type: 'rate'; rate: number }
  | { type: 'next' }
  | { type: 'previous' }
  | { type: 'jump'; key: string }
  | { type: 'shuffle'; on: boolean }
  | { type: 'repeat'; mode: 'off' | 'all' | 'one' };

/** Answers true when it took the action over, so that nothing happens locally. */
export type Interceptor = (action: GateAction) => boolean;

/** Set by a shared-watching service, which then decides what the controls of either session do. */
export const controlGate = {
  interceptor: null as Interceptor | null,
  get active(): boolean {
    return this.interceptor !== null;
  },
  set(interceptor: Interceptor | null): void {
    this.interceptor = interceptor;
  },
  intercept(action: GateAction): boolean {
    return this.interceptor === null ? false : this.interceptor(action);
  },
};

/** While `locked` holds a reason, the queue is somebody else's to change. */
export const queueGate = {
  locked: null as string | null,
};
