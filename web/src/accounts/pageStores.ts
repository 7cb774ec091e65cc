// Where the accounts code keeps its state: the page's stores, and the secret store over them.
import { isDesktop, invoke } from '@/desktop';
import { cacheStorage, readJson, storage, writeJson } from '@/storage';
import { createSecureStore, SECURE_PREFIX, shellSecretBackend, type TextStore } from './secureStore';

export { cacheStorage, readJson, storage, writeJson };

/** Keys (without "secure.") that page storage holds secrets under, read straight from local storage. */
function pageSecretKeys(): string[] {
  const prefix = `${storage.namespace}:${SECURE_PREFIX}`;
  try {
    const local = (globalThis as { localStorage?: Storage }).localStorage;
    if (!local) return [];
    const found: string[] = [];
    for (let i = 0; i < local.length; i++) {
      const key = local.key(i);
      if (key !== null && key.startsWith(prefix)) found.push(key.slice(prefix.length));
    }
    return found;
  } catch {
    return [];
  }
}

const pageText: TextStore = storage;

export const secureStore = createSecureStore(pageText, {
  backend: isDesktop ? shellSecretBackend(invoke) : null,
  pageKeys: pageSecretKeys,
});

/**
 * Hands the keyring's secrets to the page. The page's start waits for it once, before anything
 * reads a secret; in a browser it resolves at once.
 */
export function loadSecrets(): Promise<void> {
  return secureStore.load();
}
