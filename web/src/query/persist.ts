// One stored text per account, written at most once per throttle window, and never while the
// page scrolls.
//
// The cache shares the page's storage with accounts, tokens and download records, which cannot
// be fetched again. When the cache's own text does not fit, the texts of other accounts make
// room, oldest first; if it still does not fit it lives only for this page.
import type { PersistedClient, Persister } from '@tanstack/react-query-persist-client';

import { cacheStorage } from '@/storage';

import { cacheStorageKey, type CacheScope } from './scope';

export const WRITE_THROTTLE_MS = 2000;
/** How long a stored text is kept, and the mark it is stored under. */
export const CACHE_MAX_AGE = 7 * 24 * 60 * 60 * 1000;
// v2: answers are checked before the cache keeps them; a text kept before may hold one that a
// screen cannot draw, and is not read.
export const CACHE_BUSTER = 'v2';
/** How long the page must have gone without scrolling before a write is made. */
export const SCROLL_QUIET_MS = 1000;
/** The longest a due write waits for the page to idle. */
const IDLE_WAIT_MS = 2000;
const CACHE_KEY_PREFIX = 'rq.';

interface Pending {
  timer: ReturnType<typeof setTimeout>;
  idle: number | null;
  client: PersistedClient;
}
const pending = new Map<string, Pending>();
const persisters = new Map<string, Persister>();

// A whole account's text (a library of thousands of items is megabytes) is encoded and stored
// in one go on the page's thread: done while the user scrolls, it costs frames. A due write
// waits until the page has not scrolled for a while, then for an idle moment.
let lastScroll = -Infinity;
const sinceScroll = () => Date.now() - lastScroll;
if (typeof addEventListener === 'function') {
  const scrolled = () => {
    lastScroll = Date.now();
  };
  for (const type of ['scroll', 'wheel', 'touchmove']) addEventListener(type, scrolled, { capture: true, passive: true });
}
type IdleWindow = { requestIdleCallback?: (run: () => void, options: { timeout: number }) => number; cancelIdleCallback?: (id: number) => void };
const idleWindow = globalThis as IdleWindow;

function cancel(waiting: Pending): void {
  clearTimeout(waiting.timer);
  if (waiting.idle !== null) idleWindow.cancelIdleCallback?.(waiting.idle);
}

function pageStorage(): Storage | null {
  try {
    return (globalThis as { localStorage?: Storage }).localStorage ?? null;
  } catch {
    return null;
  }
}

/** Whether the text reached the page's storage rather than the store's in-memory fallback. */
function stored(key: string, text: string): boolean {
  const local = pageStorage();
  if (local === null) return true;
  try {
    return local.getItem(`${cacheStorage.namespace}:${key}`) === text;
  } catch {
    return true;
  }
}

function timestampOf(text: string | undefined): number {
  if (text === undefined) return -Infinity;
  try {
    const value = (JSON.parse(text) as { timestamp?: unknown }).timestamp;
    return typeof value === 'number' ? value : -Infinity;
  } catch {
    return -Infinity;
  }
}

/** Stored account texts other than `key`, oldest first. */
function otherTexts(key: string): string[] {
  const local = pageStorage();
  if (local === null) return [];
  const prefix = `${cacheStorage.namespace}:${CACHE_KEY_PREFIX}`;
  const found: string[] = [];
  try {
    for (let i = 0; i < local.length; i++) {
      const full = local.key(i);
      if (full !== null && full.startsWith(prefix)) found.push(full.slice(cacheStorage.namespace.length + 1));
    }
  } catch {
    return [];
  }
  return found
    .filter((other) => other !== key)
    .map((other) => ({ other, at: timestampOf(cacheStorage.getString(other)) }))
    .sort((a, b) => a.at - b.at)
    .map(({ other }) => other);
}

function write(key: string, client: PersistedClient): void {
  try {
    const text = JSON.stringify(client);
    cacheStorage.set(key, text);
    if (stored(key, text)) return;
    for (const other of otherTexts(key)) {
      cacheStorage.remove(other);
      cacheStorage.set(key, text);
      if (stored(key, text)) return;
    }
  } catch {
    // A state that cannot be written is not worth a failing screen; memory goes on working.
  }
}

/** Drops every scheduled write, so nothing comes back after the texts were removed. */
export function cancelPendingWrites(): void {
  for (const waiting of pending.values()) cancel(waiting);
  pending.clear();
}

function createPersister(key: string): Persister {
  return {
    persistClient(client) {
      const waiting = pending.get(key);
      if (waiting) {
        waiting.client = client;
        return;
      }
      const flush = () => {
        const latest = pending.get(key);
        pending.delete(key);
        if (latest) write(key, latest.client);
      };
      const due = () => {
        const waiting = pending.get(key);
        if (!waiting) return;
        const quiet = sinceScroll();
        // A clock set back since the last scroll counts as quiet.
        if (quiet >= 0 && quiet < SCROLL_QUIET_MS) {
          waiting.timer = setTimeout(due, SCROLL_QUIET_MS - quiet);
          return;
        }
        if (idleWindow.requestIdleCallback) waiting.idle = idleWindow.requestIdleCallback(flush, { timeout: IDLE_WAIT_MS });
        else flush();
      };
      pending.set(key, { timer: setTimeout(due, WRITE_THROTTLE_MS), idle: null, client });
    },
    restoreClient() {
      const text = cacheStorage.getString(key);
      if (text === undefined) return undefined;
      try {
        const parsed = JSON.parse(text) as Partial<PersistedClient> | null;
        if (parsed && typeof parsed.timestamp === 'number' && typeof parsed.clientState === 'object') {
          return parsed as PersistedClient;
        }
      } catch {
        // Unreadable: removed below, and the cache starts empty.
      }
      cacheStorage.remove(key);
      return undefined;
    },
    removeClient() {
      const waiting = pending.get(key);
      if (waiting) cancel(waiting);
      pending.delete(key);
      cacheStorage.remove(key);
    },
  };
}

/** The persister of an account, one per stored text. */
export function persisterFor(scope: CacheScope | null | undefined): Persister {
  const key = cacheStorageKey(scope);
  let persister = persisters.get(key);
  if (!persister) {
    persister = createPersister(key);
    persisters.set(key, persister);
  }
  return persister;
}
