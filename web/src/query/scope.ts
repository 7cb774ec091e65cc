// Every cached server answer is keyed by a list that starts with the account it belongs to, so
// one account's entries can be found, persisted and dropped without touching another's. Right
// after the account comes the kind of answer; the rest of the key is the query module's own.

export interface CacheScope {
  serverId: string;
  userId: string;
}

export const scopeKey = (scope: CacheScope) => ['jf', scope.serverId, scope.userId] as const;

/** The start of every key of one kind of answer of the account. */
export const kindKey = <Kind extends string>(scope: CacheScope, kind: Kind) => [...scopeKey(scope), kind] as const;

/** The kind of answer a key of an account holds. */
export const kindOf = (key: readonly unknown[]): unknown => key[3];

/** The key belongs to the account; nothing is in scope without an account. */
export function inScope(key: readonly unknown[], scope: CacheScope | null | undefined): boolean {
  if (!scope) return false;
  return key[0] === 'jf' && key[1] === scope.serverId && key[2] === scope.userId;
}

/** Search answers go stale with every keystroke elsewhere; they are kept only for the page. */
export function shouldPersistQuery(key: readonly unknown[]): boolean {
  return kindOf(key) !== 'search';
}

export function scopeText(scope: CacheScope | null | undefined): string {
  return scope ? `${scope.serverId}.${scope.userId}` : 'none';
}

export function cacheStorageKey(scope: CacheScope | null | undefined): string {
  return `rq.${scopeText(scope)}`;
}
