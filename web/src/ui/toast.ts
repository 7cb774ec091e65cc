import { create } from 'zustand';

import { motion } from '@/theme/tokens';
import type { IconName } from './icons';

export interface ToastAction {
  label: string;
  onPress(): void;
}

export interface Toast {
  id: number;
  text: string;
  icon?: IconName;
  action?: ToastAction;
}

export interface ToastOptions {
  icon?: IconName;
  action?: ToastAction;
}

interface ToastState {
  current: Toast | null;
  /** Overlay hosts mounted now; while any is, only they show toasts. */
  overlays: number;
  show(text: string, options?: ToastOptions): number;
  hide(id?: number): void;
  addOverlay(): void;
  removeOverlay(): void;
}

let nextId = 1;

export const useToastStore = create<ToastState>((set, get) => ({
  current: null,
  overlays: 0,
  show(text, options = {}) {
    const toast: Toast = { id: nextId++, text, ...options };
    set({ current: toast });
    return toast.id;
  },
  hide(id) {
    // A late hide from an older toast's timer must not take the newer one away.
    if (id === undefined || get().current?.id === id) set({ current: null });
  },
  addOverlay: () => set((s) => ({ overlays: s.overlays + 1 })),
  removeOverlay: () => set((s) => ({ overlays: Math.max(0, s.overlays - 1) })),
}));

export const toast = (text: string, options?: ToastOptions) => useToastStore.getState().show(text, options);

/** A toast with an action stays long enough to reach for the action. */
export const toastDuration = (t: Pick<Toast, 'action'>) => (t.action ? 6000 : motion.duration.toast);
