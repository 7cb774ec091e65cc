// Secrets of the page: access tokens, secret extension settings and a pending invite link.
//
// In the desktop program they live in the system keyring, which the shell reaches through the
// Secret Service; the page holds a copy in memory that the shell hands over once at start
// (`loadSecrets`), so `get` can stay synchronous, and every change is written through to the
// keyring in call order. Where no keyring answers, and in an ordinary browser, they stay in
// page storage under "secure." + key.
import type { Invoke } from '@/desktop';

export interface TextStore {
  getString(key: string): string | null | undefined;
  set(key: string, value: string): void;
  remove(key: string): void;
}

/** The keyring as the shell offers it. `load` answers null when no Secret Service answered. */
export interface SecretBackend {
  load(): Promise<Record<string, string> | null>;
  set(key: string, value: string): Promise<unknown>;
  remove(key: string): Promise<unknown>;
}

export interface SecureStore {
  get(key: string): string | null;
  set(key: string, value: string): void;
  remove(key: string): void;
}

export interface KeyringSecureStore extends SecureStore {
  /** Takes the keyring's secrets; until it has finished, reads see page storage only. */
  load(): Promise<void>;
  /** True once the keyring holds the secrets. */
  readonly inKeyring: boolean;
  /** Resolves when every change so far has reached the keyring (or fallen back). */
  flush(): Promise<void>;
}

export const SECURE_PREFIX = 'secure.';

export function createSecureStore(
  page: TextStore,
  options: {
    backend?: SecretBackend | null;
    /** The keys (without prefix) that page storage holds under "secure.", for moving them over. */
    pageKeys?: () => string[];
  } = {},
): KeyringSecureStore {
  const backend = options.backend ?? null;
  let secrets: Map<string, string> | null = null;
  let writes: Promise<void> = Promise.resolve();
  let loading: Promise<void> | null = null;
  // Removals made before the keyring's secrets arrived, which would otherwise come back with them.
  const removedEarly = new Set<string>();

  // The shell may run two commands at once, so each write waits for the one before it; the
  // keyring then ends in the state of the last call.
  const enqueue = (write: () => Promise<void>) => {
    writes = writes.then(write, write);
  };

  const writeThrough = (key: string, value: string) =>
    enqueue(async () => {
      try {
        await backend!.set(key, value);
        // A copy left in page storage by an earlier fallback is no longer needed.
        if (secrets?.get(key) === value) page.remove(SECURE_PREFIX + key);
      } catch {
        // The keyring went away: keep the secret for the next start in page storage, from
        // where the next load moves it back into the keyring.
        if (secrets?.get(key) === value) page.set(SECURE_PREFIX + key, value);
      }
    });

  const removeThrough = (key: string) =>
    enqueue(async () => {
      try {
        await backend!.remove(key);
      } catch {
        // Nothing better to do; the keyring keeps a secret the page no longer uses.
      }
    });

  async function load(): Promise<void> {
    if (backend === null) return;
    let answer: Record<string, string> | null;
    try {
      answer = await backend.load();
    } catch {
      answer = null;
    }
    if (answer === null || typeof answer !== 'object') return;
    const held = new Map<string, string>();
    for (const [key, value] of Object.entries(answer)) if (typeof value === 'string') held.set(key, value);
    // Changes made while the keyring was still loading were written to page storage; they
    // and anything from before the keyring was used move into it now.
    const moving = (options.pageKeys?.() ?? [])
      .map((key) => [key, page.getString(SECURE_PREFIX + key)] as const)
      .filter((entry): entry is readonly [string, string] => typeof entry[1] === 'string');
    secrets = held;
    for (const key of removedEarly) {
      if (held.delete(key)) removeThrough(key);
    }
    removedEarly.clear();
    for (const [key, value] of moving) {
      held.set(key, value);
      writeThrough(key, value);
    }
  }

  return {
    get(key) {
      if (secrets !== null) return secrets.get(key) ?? null;
      return page.getString(SECURE_PREFIX + key) ?? null;
    },
    set(key, value) {
      if (secrets === null) {
        removedEarly.delete(key);
        page.set(SECURE_PREFIX + key, value);
        return;
      }
      secrets.set(key, value);
      writeThrough(key, value);
    },
    remove(key) {
      page.remove(SECURE_PREFIX + key);
      if (secrets === null) {
        if (backend !== null) removedEarly.add(key);
        return;
      }
      secrets.delete(key);
      removeThrough(key);
    },
    load() {
      loading ??= load();
      return loading;
    },
    get inKeyring() {
      return secrets !== null;
    },
    flush() {
      return writes;
    },
  };
}

/** The shell's native commands behind the keyring. */
export function shellSecretBackend(invoke: Invoke): SecretBackend {
  return {
    async load() {
      // Checked all the same: a malformed answer must not become the page's secrets.
      const answer = (await invoke('secrets_load')) as { secrets?: unknown } | null;
      if (answer === null || typeof answer !== 'object' || typeof answer.secrets !== 'object' || answer.secrets === null) return null;
      return answer.secrets as Record<string, string>;
    },
    set: (key, value) => invoke('secrets_set', { key, value }),
    remove: (key) => invoke('secrets_remove', { key }),
  };
}
