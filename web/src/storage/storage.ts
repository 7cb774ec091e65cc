// Key-value stores over the page's local storage.
//
// Local storage may be missing (some embedded views), forbidden (privacy settings) or full; in
// each case the value lives in one in-memory map for the rest of the page's life, so the client
// keeps working and merely forgets on reload.

export interface KeyValueStore {
  readonly namespace: string;
  getString(key: string): string | undefined;
  set(key: string, value: string): void;
  remove(key: string): void;
  clearAll(): void;
}

/** Shared by every store; holds full prefixed keys, so the stores cannot collide in it. */
const memory = new Map<string, string>();

function localStore(): Storage | null {
  try {
    const store = (globalThis as { localStorage?: Storage }).localStorage;
    return store ?? null;
  } catch {
    // Touching the property throws where the page may not use storage at all.
    return null;
  }
}

function isQuotaError(error: unknown): boolean {
  if (typeof error !== 'object' || error === null) return false;
  const { name, code } = error as { name?: unknown; code?: unknown };
  return name === 'QuotaExceededError' || name === 'NS_ERROR_DOM_QUOTA_REACHED' || code === 22 || code === 1014;
}

const stores: KeyValueStore[] = [];

export function createStore(namespace: string, options: { evictable?: boolean } = {}): KeyValueStore {
  const prefix = namespace + ':';
  const full = (key: string) => prefix + key;

  const store: KeyValueStore & { evictable: boolean } = {
    namespace,
    evictable: options.evictable === true,
    getString(key) {
      // A value that storage refused (full, say) lives in the map and is newer than anything
      // storage may still hold under its key, so the map answers first.
      const kept = memory.get(full(key));
      if (kept !== undefined) return kept;
      const local = localStore();
      if (local === null) return undefined;
      try {
        return local.getItem(full(key)) ?? undefined;
      } catch {
        return undefined;
      }
    },
    set(key, value) {
      const local = localStore();
      if (local === null) {
        memory.set(full(key), value);
        return;
      }
      try {
        local.setItem(full(key), value);
        memory.delete(full(key));
        return;
      } catch (error) {
        // The server-data cache can always be fetched again; accounts, tokens and download
        // records cannot. When storage is full, the cache makes room for them once.
        if (isQuotaError(error) && !store.evictable && evictCaches()) {
          try {
            local.setItem(full(key), value);
            memory.delete(full(key));
            return;
          } catch {
            // Still no room: keep it for this page.
          }
        }
      }
      memory.set(full(key), value);
      // Whatever storage still holds under the key is older; it must not come back on the next
      // page load (a revoked token, say).
      try {
        local.removeItem(full(key));
      } catch {
        // The map answers first for the rest of this page.
      }
    },
    remove(key) {
      memory.delete(full(key));
      try {
        localStore()?.removeItem(full(key));
      } catch {
        // Nothing to undo.
      }
    },
    clearAll() {
      for (const key of [...memory.keys()]) if (key.startsWith(prefix)) memory.delete(key);
      try {
        const local = localStore();
        if (local === null) return;
        const doomed: string[] = [];
        for (let i = 0; i < local.length; i++) {
          const key = local.key(i);
          if (key !== null && key.startsWith(prefix)) doomed.push(key);
        }
        for (const key of doomed) local.removeItem(key);
      } catch {
        // Storage went away meanwhile; nothing more to remove.
      }
    },
  };
  stores.push(store);
  return store;
}

/** Clears every evictable store's local-storage keys; true when anything was removed. */
function evictCaches(): boolean {
  const local = localStore();
  if (local === null) return false;
  let removed = false;
  for (const candidate of stores) {
    if (!(candidate as { evictable?: boolean }).evictable) continue;
    const prefix = candidate.namespace + ':';
    try {
      const doomed: string[] = [];
      for (let i = 0; i < local.length; i++) {
        const key = local.key(i);
        if (key !== null && key.startsWith(prefix)) doomed.push(key);
      }
      for (const key of doomed) local.removeItem(key);
      removed = removed || doomed.length > 0;
    } catch {
      // Ignore; the caller falls back to the map.
    }
  }
  return removed;
}

export const storage = createStore('quillmar');
export const cacheStorage = createStore('quillmar-query-cache', { evictable: true });

export function readJson<T>(key: string, fallback: T): T {
  const text = storage.getString(key);
  if (text === undefined) return fallback;
  try {
    return JSON.parse(text) as T;
  } catch {
    return fallback;
  }
}

export function writeJson(key: string, value: unknown): void {
  storage.set(key, JSON.stringify(value));
}
