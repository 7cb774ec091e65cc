// An ordered list of entries that features add to and remove from while the page runs, with
// subscribers told of every change. Equal orders keep the order in which entries came.
import { useSyncExternalStore } from 'react';

export interface RegistryEntry {
  id: string;
  order?: number;
}

export const DEFAULT_ORDER = 100;

export interface Registry<T extends RegistryEntry> {
  register(entry: T): () => void;
  list(): readonly T[];
  subscribe(listener: () => void): () => void;
}

export function createRegistry<T extends RegistryEntry>(): Registry<T> {
  let entries: readonly T[] = [];
  let added = 0;
  const arrival = new WeakMap<T, number>();
  const listeners = new Set<() => void>();
  const notify = () => {
    for (const listener of [...listeners]) listener();
  };
  const orderOf = (entry: T) => entry.order ?? DEFAULT_ORDER;
  return {
    register(entry) {
      arrival.set(entry, added++);
      entries = [...entries.filter((e) => e.id !== entry.id), entry].sort(
        (a, b) => orderOf(a) - orderOf(b) || arrival.get(a)! - arrival.get(b)!,
      );
      notify();
      return () => {
        if (!entries.includes(entry)) return;
        entries = entries.filter((e) => e !== entry);
        notify();
      };
    },
    list: () => entries,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

/** The registry's entries, redrawn on every change. */
export function useRegistry<T extends RegistryEntry>(registry: Registry<T>): readonly T[] {
  return useSyncExternalStore(registry.subscribe, registry.list, registry.list);
}
