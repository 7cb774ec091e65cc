// Whether focus rings show: only after the keyboard moved focus, never after a pointer press, so
// a mouse click does not leave a ring behind. On a TV the remote is the keyboard.
import { useSyncExternalStore } from 'react';

import { isTV } from '@/desktop/features';

let keyboard = isTV;
const listeners = new Set<() => void>();

function setKeyboard(value: boolean) {
  if (keyboard === value) return;
  keyboard = value;
  for (const listener of listeners) listener();
}

const NAVIGATION_KEYS = new Set(['Tab', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Enter', ' ']);

let installed = false;
function install() {
  if (installed || typeof document === 'undefined') return;
  installed = true;
  // Capture phase: the flag must be set before the focus handlers the key press causes run.
  document.addEventListener('keydown', (event) => {
    if (NAVIGATION_KEYS.has(event.key)) setKeyboard(true);
  }, true);
  document.addEventListener('pointerdown', () => setKeyboard(isTV), true);
  document.addEventListener('mousedown', () => setKeyboard(isTV), true);
}

export function focusFromKeyboard(): boolean {
  install();
  return keyboard;
}

export function useFocusFromKeyboard(): boolean {
  install();
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => keyboard,
    () => keyboard,
  );
}
