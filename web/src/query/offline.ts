// Answers from downloaded copies when the server cannot be reached. The reachability check and
// the downloaded records belong to features above this layer, so the composition module supplies
// them; until it does, nothing is offline and nothing is downloaded.
import { describeError } from '@/api/client';
import type { Item } from '@/api/calls';
import { serviceSlot } from '@/services/registry';

export interface OfflineSources {
  isOffline(): boolean;
  reportNetworkError(): void;
  localItem(itemId: string): Item | null;
  localChildren(parentId: string): Item[] | null;
}

export const noOfflineSources: OfflineSources = {
  isOffline: () => false,
  reportNetworkError: () => {},
  localItem: () => null,
  localChildren: () => null,
};

export const offlineSourcesSlot = serviceSlot<OfflineSources>('offline sources', () => noOfflineSources);

export function offlineSources(): OfflineSources {
  return offlineSourcesSlot.get();
}

export function isNetworkError(error: unknown): boolean {
  const { kind } = describeError(error);
  return kind === 'offline' || kind === 'timeout';
}

/** The server's answer, or the local copy when the server is known or found to be unreachable. */
export async function serverOrLocal<T>(server: () => Promise<T>, local: () => T | null): Promise<T> {
  if (offlineSources().isOffline()) {
    const copy = local();
    if (copy !== null) return copy;
  }
  try {
    return await server();
  } catch (error) {
    if (!isNetworkError(error)) throw error;
    offlineSources().reportNetworkError();
    const copy = local();
    if (copy !== null) return copy;
    throw error;
  }
}
