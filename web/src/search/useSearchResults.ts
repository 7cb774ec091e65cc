// The search as the screen follows it: the debounced term, where its answers come from (the
// server, or the downloads on this device while the server cannot be reached), the sections of
// the chosen filter, and the recording of terms that found something.
import { useEffect, useMemo } from 'react';

import { useAccounts } from '@/accounts/store';
import { useOffline } from '@/accounts/reachability';
import type { Item } from '@/api/calls';
import { useCompletedRecords } from '@/media/records';
import { searchDownloads } from '@/media/lists';
import { isNetworkError, offlineSources } from '@/query/offline';

import { MIN_SEARCH_LENGTH, useSearchQuery } from './queries';
import { useRecentSearches } from './recent';
import { searchView, type SearchFilter, type SearchSection } from './rules';
import { useDebounced } from './useDebounced';

export const SEARCH_DEBOUNCE_MS = 250;

export interface SearchResults {
  /** The debounced, trimmed term the results are for. */
  term: string;
  /** Whether the term is long enough to search at all. */
  active: boolean;
  fromDownloads: boolean;
  sections: SearchSection[];
  top: Item | null;
  /** Nothing to show yet while the server answers. */
  loading: boolean;
  /** Shown results belong to an earlier term while the new one loads. */
  stale: boolean;
  /** A failure that is not the network's, with nothing to show. */
  error: unknown;
  retry(): void;
  /** The name of the server a downloaded item came from, when downloads of several servers exist. */
  serverNote(item: Item): string | undefined;
}

export function useSearchResults(text: string, filter: SearchFilter): SearchResults {
  const term = useDebounced(text.trim(), SEARCH_DEBOUNCE_MS);
  const active = term.length >= MIN_SEARCH_LENGTH;
  const offline = useOffline();
  const server = useSearchQuery(term, !offline);
  // Only finished downloads are searched.
  const records = useCompletedRecords();
  const servers = useAccounts().servers;

  const failedOffline = server.isError && isNetworkError(server.error) && !server.data?.length;
  // The failure may be the first sign that the server is gone; the reachability check decides.
  useEffect(() => {
    if (failedOffline) offlineSources().reportNetworkError();
  }, [failedOffline]);
  const fromDownloads = active && (offline || failedOffline);
  const items = useMemo(
    () => (!active ? [] : fromDownloads ? searchDownloads(records, term) : (server.data ?? [])),
    [active, fromDownloads, records, term, server.data],
  );
  const view = useMemo(() => searchView(items, filter), [items, filter]);

  // Which server each downloaded item came from, worth saying only when there are several.
  const origin = useMemo(() => {
    if (!fromDownloads) return null;
    const byItem = new Map<string, string>();
    for (const record of Object.values(records)) if (record.state === 'completed') byItem.set(record.itemId, record.serverId);
    if (new Set(byItem.values()).size < 2) return null;
    return byItem;
  }, [fromDownloads, records]);
  const serverNote = (item: Item) => {
    const serverId = item.Id ? origin?.get(item.Id) : undefined;
    if (serverId === undefined) return undefined;
    return servers.find((s) => s.id === serverId)?.name ?? undefined;
  };

  const answered = !fromDownloads && active && server.isSuccess && !server.isPlaceholderData;
  const found = answered && (server.data?.length ?? 0) > 0;
  useEffect(() => {
    if (found) useRecentSearches.getState().record(term);
  }, [found, term]);

  return {
    term,
    active,
    fromDownloads,
    sections: view.sections,
    top: view.top,
    loading: active && !fromDownloads && server.data === undefined && (server.isPending || server.isFetching) && !server.isError,
    stale: active && !fromDownloads && server.isPlaceholderData && server.isFetching,
    error: active && !fromDownloads && server.isError && !server.data?.length ? server.error : null,
    retry: () => void server.refetch(),
    serverNote,
  };
}
