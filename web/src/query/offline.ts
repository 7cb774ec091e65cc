// Answers from downloaded copies when the server cannot be reached. The reachability check and
// the downloaded records belong to features above this layer, so they plug themselves in here;
// until they do, nothing is offline and nothing is downloaded.
import { describeError } from '@/api/client';
import type { Item } from '@/api/calls';

export interface OfflineSources {
  isOffline(): boolean;
  reportNetworkError(): void;
  localItem(itemId: string): Item | null;
  localChildren(parentId: string): Item[] | null;
}

const none: OfflineSources = {
  isOffline: () => false,
  reportNetworkError: () => {},
  localItem: () => null,
  localChildren: () => null,
};
let sources: OfflineSources = none;

export function setOfflineSources(next: Partial<OfflineSources> | null): void {
  sources = next ? { ...none, ...next } : none;
}

export function offlineSources(): OfflineSources {
  return sources;
}

export function isNetworkError(error: unknown): boolean {
  const { kind } = describeError(error);
  return kind === 'offline' || kind === 'timeout';
}

/** The server's answer, or the local copy when the server is known or found to be unreachable. */
export async function serverOrLocal<T>(server: () => Promise<T>, local: () => T | null): Promise<T> {
  if (sources.isOffline()) {
    const copy = local();
    if (copy !== null) return copy;
  }
  try {
    return await server();
  } catch (error) {
    if (!isNetworkError(error)) throw error;
    sources.reportNetworkError();
    const copy = local();
    if (copy !== null) return copy;
    throw error;
  }
}
