// A write the user made, shown before the server has taken it.
import type { QueryClient, QueryKey } from '@tanstack/react-query';

import { queryClient } from './client';

/**
 * Puts `change` of the cached answer in its place at once, then sends the write; a refusal puts
 * the old answer back and is thrown on. A read already under way is cancelled first, or its
 * answer would land over the change. With nothing cached there is nothing to show, and the
 * write is only sent.
 */
export async function sendOptimistic<T, R>(
  key: QueryKey,
  change: (current: T) => T,
  send: () => Promise<R>,
  client: QueryClient = queryClient,
): Promise<R> {
  await client.cancelQueries({ queryKey: key });
  const before = client.getQueryData<T>(key);
  if (before !== undefined) client.setQueryData(key, change(before));
  try {
    return await send();
  } catch (error) {
    if (before !== undefined) client.setQueryData(key, before);
    throw error;
  }
}
