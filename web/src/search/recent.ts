// The recent searches, newest first, kept in the page storage across restarts.
import { create } from 'zustand';

import { keys, readJson, writeJson } from '@/storage';

import { MAX_RECENT_SEARCHES, pushRecentSearch } from './rules';

function load(): string[] {
  const stored = readJson<unknown>(keys.searchRecent, []);
  if (!Array.isArray(stored)) return [];
  return stored.filter((t): t is string => typeof t === 'string' && t.trim() !== '').slice(0, MAX_RECENT_SEARCHES);
}

interface RecentState {
  terms: string[];
  record(term: string): void;
  clear(): void;
}

export const useRecentSearches = create<RecentState>((set, get) => ({
  terms: load(),
  record(term) {
    const terms = pushRecentSearch(get().terms, term);
    // The same term searched again in the same spelling changes nothing.
    if (terms.length === get().terms.length && terms.every((t, i) => t === get().terms[i])) return;
    writeJson(keys.searchRecent, terms);
    set({ terms });
  },
  clear() {
    writeJson(keys.searchRecent, []);
    set({ terms: [] });
  },
}));
