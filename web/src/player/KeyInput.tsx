// The player screens' keyboard: presses anywhere on the page, except where the user types.
import { useEffect, useEffectEvent } from 'react';

import { PLAYER_KEYS, normalKey, type KeyPress } from './screenRules';

function isTyping(target: EventTarget | null): boolean {
  if (typeof HTMLElement === 'undefined' || !(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT' || target.isContentEditable;
}

const NONE: readonly string[] = [];

function dropFocus(): void {
  const active = document.activeElement;
  if (active instanceof HTMLElement && active !== document.body && !isTyping(active)) active.blur();
}

export function KeyInput({ enabled, onKey, extraKeys = NONE }: { enabled: boolean; onKey(press: KeyPress): void; extraKeys?: readonly string[] }) {
  const handle = useEffectEvent(onKey);

  useEffect(() => {
    if (!enabled || typeof document === 'undefined') return;
    // A focused button would take space and the arrows for itself.
    dropFocus();
    const down = (event: KeyboardEvent) => {
      if (event.ctrlKey || isTyping(event.target)) return;
      const key = normalKey(event.key);
      if (!PLAYER_KEYS.has(key) && !extraKeys.includes(key)) return;
      event.preventDefault();
      if (key === ' ') dropFocus();
      handle({ key, shift: event.shiftKey, meta: event.metaKey, alt: event.altKey });
    };
    // Space's key-up would press whatever button has the focus.
    const up = (event: KeyboardEvent) => {
      if (event.key === ' ' && !isTyping(event.target)) event.preventDefault();
    };
    document.addEventListener('keydown', down);
    document.addEventListener('keyup', up);
    return () => {
      document.removeEventListener('keydown', down);
      document.removeEventListener('keyup', up);
    };
  }, [enabled, extraKeys]);

  return null;
}
