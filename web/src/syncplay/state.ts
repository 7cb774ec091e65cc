// The part of the together state a SyncPlay group sets: the mode, the clock estimate, whether the
// group waits, a notice, and the SyncPlay view (the server's groups and the one joined). The
// together screens read it; until the together store carries these fields, this small store of
// the same shape stands in, and the composition module can hand the service the real one.
import { createStore } from 'zustand/vanilla';

import type { GroupView } from './rules';

export interface SyncPlayView {
  groups: GroupView[];
  group: GroupView | null;
  loading: boolean;
  error: string | null;
}

export interface ClockView {
  offset: number;
  rtt: number;
  /** Milliseconds the player was off the group clock at the last look. */
  drift: number;
}

export interface TogetherFields {
  mode: 'none' | 'nearby' | 'syncplay';
  role: 'host' | 'guest' | null;
  phase: { name: string };
  notice: string | null;
  sync: ClockView | null;
  waiting: boolean;
  syncplay: SyncPlayView;
}

/** How the service reads and changes the together state. */
export interface TogetherPort {
  get(): TogetherFields;
  set(changes: Partial<Omit<TogetherFields, 'syncplay'>>): void;
  setView(changes: Partial<SyncPlayView>): void;
}

export const initialSyncPlayView: SyncPlayView = Object.freeze({ groups: [], group: null, loading: false, error: null }) as SyncPlayView;

const initialFields = (): TogetherFields => ({ mode: 'none', role: null, phase: { name: 'idle' }, notice: null, sync: null, waiting: false, syncplay: { ...initialSyncPlayView } });

export const syncPlayStateStore = createStore<TogetherFields>(initialFields);

export const pageTogether: TogetherPort = {
  get: () => syncPlayStateStore.getState(),
  set: (changes) => syncPlayStateStore.setState(changes),
  setView: (changes) => syncPlayStateStore.setState((s) => ({ syncplay: { ...s.syncplay, ...changes } })),
};

export function resetSyncPlayState(): void {
  syncPlayStateStore.setState(initialFields());
}
