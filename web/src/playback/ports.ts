// The ports the sessions meet through: the composition module hands the player entry the audio
// session's controls here, so neither feature has to import the other.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { serviceSlot } from '@/services/registry';

import { playerStore, type PlayerState, type PlayerStatus } from './playerStore';
import type { PlayRequest } from './session';

/** What the audio session offers the player entry. */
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

/** Without an audio session, audio requests go nowhere. */
export const audioControlsSlot = serviceSlot<AudioControls | null>('audio controls', () => null);

/** The audio session's controls, once they are registered. */
export function audioControls(): AudioControls | null {
  return audioControlsSlot.get();
}

// ---- Player ports -------------------------------------------------------------------------------
// A together host, a together guest and a SyncPlay group drive the page's players only through a
// port: a narrow view of one playback session that reads its position and state and sends it
// play, pause, seek and rate without going through the control gate those services hold.

/** How a follower corrects the gap between the group's position and its own player's. */
export interface DriftTuning {
  /** Seconds of drift that start a speed nudge (without nudges: a seek). */
  rateAbove: number;
  /** Seconds past zero that a nudge may carry before it ends. */
  overshoot: number;
  /** Seconds of drift that always seek. */
  seekAbove: number;
  /** Relative speed change for moderate drift. */
  smallNudge: number;
  /** Relative speed change for large drift. */
  maxNudge: number;
  /** Seconds of drift above which `maxNudge` is used. */
  bigNudgeAbove: number;
  /** Seconds a seek aims ahead, times the group's rate. */
  seekLead: number;
  /** Milliseconds after a seek in which nothing is decided. */
  seekCooldown: number;
  /** Seconds: the tighter threshold right after a seek. */
  fineAbove: number;
  /** Milliseconds after the cooldown during which the tighter threshold holds. */
  fineWindow: number;
  nudge: boolean;
  /** Whether the seek lead is learnt from where each seek landed. */
  learnLead: boolean;
}

// A video player changes speed smoothly, so small drift is nudged away unseen.
export const DEFAULT_DRIFT: Readonly<DriftTuning> = Object.freeze({
  rateAbove: 0.15,
  overshoot: 0.01,
  seekAbove: 1,
  smallNudge: 0.03,
  maxNudge: 0.06,
  bigNudgeAbove: 0.4,
  seekLead: 0.1,
  seekCooldown: 1500,
  fineAbove: 0.04,
  fineWindow: 8000,
  nudge: true,
  learnLead: false,
});

// The page's audio element pitches its sound when its rate moves and lands a seek late by a
// fairly steady amount, so audio only seeks, and learns how far ahead to aim.
export const SEEK_ONLY_DRIFT: Readonly<DriftTuning> = Object.freeze({
  rateAbove: 0.12,
  overshoot: 0.01,
  seekAbove: 1,
  smallNudge: 0.03,
  maxNudge: 0.06,
  bigNudgeAbove: 0.4,
  seekLead: 0.43,
  seekCooldown: 2500,
  fineAbove: 0.12,
  fineWindow: 0,
  nudge: false,
  learnLead: true,
});

/** One player as the shared-watching services see it. */
export interface PlayerPort {
  /** Seconds. */
  position(): number;
  isPlaying(): boolean;
  /** Takes the playing flag from the player again. */
  resync(): void;
  isBuffering(): boolean;
  play(): void;
  pause(): void;
  seek(seconds: number): void;
  setRate(rate: number): void;
  /** Audio only: the key of the current queue entry, or null. */
  track?(): string | null;
  /** Audio only; a port without one is corrected with `DEFAULT_DRIFT`. */
  readonly drift?: DriftTuning;
  /** Hears changes of `isBuffering`; answers the unsubscribe. */
  onBuffering(listener: (buffering: boolean) => void): () => void;
  dispose(): void;
}

// ---- Binding the ports to the sessions ----------------------------------------------------------

/** What a session offers its port: its controls without the control gate. */
export interface DirectControls {
  play(): void;
  pause(): void;
  seek(seconds: number): void;
  rate(rate: number): void;
  readonly position: number;
  /** The audio session's current entry key. */
  readonly currentKey?: string | null;
}

/** The video session's direct controls, registered by the composition module. */
export const videoDirectSlot = serviceSlot<DirectControls | null>('video direct controls', () => null);
/** The audio session's direct controls, registered by the composition module. */
export const audioDirectSlot = serviceSlot<DirectControls | null>('audio direct controls', () => null);

/** A play or pause the user made in the player itself, not through the shared session. */
export interface LocalAction {
  action: 'play' | 'pause';
}

export interface PortTimer {
  after(ms: number, run: () => void): () => void;
}

const pageTimer: PortTimer = {
  after(ms, run) {
    const id = setTimeout(run, ms);
    return () => clearTimeout(id);
  },
};

export interface PortOptions {
  /** The host's video port: a video that ends pauses the whole group. */
  endPauses?: boolean;
  /** The session's controls; by default the registered ones. */
  direct?: DirectControls;
  store?: typeof playerStore;
  timer?: PortTimer;
}

/** A load shorter than this is no buffering worth holding a group for. */
export const BUFFERING_DEBOUNCE_MS = 400;
// A player tells of a play or pause the port asked for some moments later, and one that is told
// to pause and play again at once may tell of neither; a word it has not sent by then never comes.
export const ECHO_LIMIT_MS = 3000;
export const PLAYER_READY_LIMIT_MS = 20_000;

const isLoading = (status: PlayerStatus) => status === 'loading' || status === 'buffering';

const missing = (what: string): DirectControls => {
  const fail = () => {
    throw new Error(`No ${what} session is registered.`);
  };
  return {
    play: fail,
    pause: fail,
    seek: fail,
    rate: fail,
    get position() {
      return 0;
    },
  };
};

function bindPort(kind: 'video' | 'audio', onLocal: (action: LocalAction) => void, options: PortOptions): PlayerPort {
  const store = options.store ?? playerStore;
  const timer = options.timer ?? pageTimer;
  const direct = options.direct ?? (kind === 'video' ? videoDirectSlot : audioDirectSlot).get() ?? missing(kind);
  const listeners = new Set<(buffering: boolean) => void>();
  let playing = store.getState().playing;
  let buffering = false;
  let cancelDebounce: (() => void) | null = null;
  // The playing states the port asked for, in order, that the store has not shown yet. A
  // follower may pause and play again before the player tells of the pause: that late word is
  // the port's own, not the user's.
  let echoes: boolean[] = [];
  let cancelEchoes: (() => void) | null = null;

  const forgetEchoes = () => {
    cancelEchoes?.();
    cancelEchoes = null;
    echoes = [];
  };
  const awaitEcho = (next: boolean) => {
    const shown = echoes.length > 0 ? echoes[echoes.length - 1] : store.getState().playing;
    if (next === shown) return;
    echoes.push(next);
    cancelEchoes?.();
    cancelEchoes = timer.after(ECHO_LIMIT_MS, () => {
      cancelEchoes = null;
      echoes = [];
    });
  };
  /** Whether a change of the store's playing flag to `now` is the echo of the port's own ask. */
  const echoed = (now: boolean) => {
    const at = echoes.indexOf(now);
    if (at < 0) return false;
    echoes = echoes.slice(at + 1);
    if (echoes.length === 0) forgetEchoes();
    return true;
  };

  const report = (next: boolean) => {
    if (next === buffering) return;
    buffering = next;
    for (const listener of [...listeners]) listener(next);
  };
  const ours = (state: PlayerState) => (kind === 'audio' ? state.now?.kind === 'audio' : state.now !== null);

  const unsubscribe = store.subscribe((state, previous) => {
    if (state.status !== previous.status) {
      if (isLoading(state.status)) {
        if (!isLoading(previous.status)) {
          cancelDebounce?.();
          cancelDebounce = timer.after(BUFFERING_DEBOUNCE_MS, () => {
            cancelDebounce = null;
            if (isLoading(store.getState().status)) report(true);
          });
        }
      } else {
        cancelDebounce?.();
        cancelDebounce = null;
        report(false);
      }
      if (state.status === 'ended' && kind === 'video' && playing) {
        playing = false;
        if (options.endPauses) onLocal({ action: 'pause' });
      }
    }
    // A change the port did not make: the user played or paused in the player itself.
    if (state.playing !== previous.playing && !echoed(state.playing) && state.playing !== playing && !isLoading(state.status) && state.status !== 'ended' && ours(state)) {
      playing = state.playing;
      onLocal({ action: playing ? 'play' : 'pause' });
    }
  });

  const port: PlayerPort = {
    position: () => direct.position,
    isPlaying: () => playing,
    resync() {
      // What the port asked for just before is still on its way from the player: its word of
      // that is the port's own after the resync too.
      playing = store.getState().playing;
    },
    isBuffering: () => buffering,
    play() {
      awaitEcho(true);
      playing = true;
      direct.play();
    },
    pause() {
      awaitEcho(false);
      playing = false;
      direct.pause();
    },
    seek: (seconds) => direct.seek(seconds),
    setRate: (rate) => direct.rate(rate),
    onBuffering(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
    dispose() {
      unsubscribe();
      cancelDebounce?.();
      cancelDebounce = null;
      forgetEchoes();
      listeners.clear();
    },
  };
  if (kind === 'audio') {
    return { ...port, track: () => direct.currentKey ?? null, drift: SEEK_ONLY_DRIFT };
  }
  return port;
}

/** A port over the video session: the player store and the session's direct controls. */
export function bindVideoPort(onLocal: (action: LocalAction) => void, options: PortOptions = {}): PlayerPort {
  return bindPort('video', onLocal, options);
}

/** A port over the audio session; it carries the seek-only drift tuning and the current track. */
export function bindAudioPort(onLocal: (action: LocalAction) => void, options: Omit<PortOptions, 'endPauses'> = {}): PlayerPort {
  return bindPort('audio', onLocal, options);
}

/** True as soon as the player is ready or buffering; false on an error or after `limit` ms. */
export function whenPlayerReady(limit: number = PLAYER_READY_LIMIT_MS, store: typeof playerStore = playerStore, timer: PortTimer = pageTimer): Promise<boolean> {
  return new Promise((resolve) => {
    let settled = false;
    let cancel: () => void = () => {};
    let unsubscribe: () => void = () => {};
    const settle = (ok: boolean) => {
      if (settled) return;
      settled = true;
      cancel();
      unsubscribe();
      resolve(ok);
    };
    const check = (status: PlayerStatus) => {
      if (status === 'ready' || status === 'buffering') settle(true);
      else if (status === 'error') settle(false);
    };
    unsubscribe = store.subscribe((state) => check(state.status));
    cancel = timer.after(limit, () => settle(false));
    check(store.getState().status);
  });
}
