// The home screen's own rows: what the user is watching, what comes next, what they are
// listening to, what is new in each library, and what is on this computer.
import type { UseQueryResult } from '@tanstack/react-query';
import { router } from 'expo-router';
import { useMemo } from 'react';

import { useOffline } from '@/accounts/reachability';
import { useAccounts } from '@/accounts/store';

import type { Item } from '@/api/calls';
import { ItemRow, type ItemRowProps } from '@/items/ItemRow';
import { episodeLabel, shapeForList } from '@/items/labels';
import { useOpenItem } from '@/items/navigation';
import { downloadsSupported, useDownloadSections } from '@/downloads';
import type { GroupEntry } from '@/media/lists';
import { isSupportedView } from '@/library/kinds';
import { useNextUpQuery } from '@/media/queries/nextUp';
import { useViewsQuery } from '@/media/queries/views';
import { EmptyState } from '@/ui/EmptyState';

import { useLatestQuery, useResumeQuery } from './queries';
import { registerHomeSection } from './sections';

/** Episodes read "S1 · E2 · Name" under their series' title; other items keep their subtitle. */
export function episodeSubtitle(item: Item): string | undefined {
  if (item.Type !== 'Episode') return undefined;
  return [episodeLabel(item), item.Name].filter((p): p is string => !!p).join(' · ');
}

/** A row showing a query's items, its loading and its failure with a retry. */
function QueryRow({ query, ...row }: { query: UseQueryResult<Item[]> } & Omit<ItemRowProps, 'items' | 'isLoading' | 'error' | 'onRetry'>) {
  return <ItemRow {...row} items={query.data} isLoading={query.isPending} error={query.error} onRetry={() => query.refetch()} />;
}

function ContinueWatching() {
  return <QueryRow title="Continue watching" query={useResumeQuery('Video')} shape="thumb" titleOnArt tileSubtitle={episodeSubtitle} />;
}

function NextUp() {
  return <QueryRow title="Next up" query={useNextUpQuery(null)} shape="thumb" tileSubtitle={episodeSubtitle} />;
}

function ContinueListening() {
  return <QueryRow title="Continue listening" query={useResumeQuery('Audio')} shape="square" />;
}

function LatestRow({ view }: { view: Item }) {
  const latest = useLatestQuery(view.Id ?? '');
  const open = useOpenItem();
  const items = latest.data ?? [];
  const shape = view.CollectionType === 'music' ? 'square' : shapeForList(items, view.CollectionType === 'homevideos' ? 'thumb' : 'poster');
  return <QueryRow title={`Recently added in ${view.Name || 'Library'}`} query={latest} shape={shape} onSeeAll={() => open(view)} />;
}

const NO_LATEST_ROW = new Set(['playlists', 'boxsets']);

/** The libraries that get a "Recently added" row, or what to show instead. */
export function recentlyAddedPlan(views: readonly Item[]): { empty: true } | { empty: false; rows: Item[] } {
  const supported = views.filter(isSupportedView);
  if (supported.length === 0) return { empty: true };
  return { empty: false, rows: supported.filter((v) => !NO_LATEST_ROW.has(v.CollectionType ?? '')) };
}

function RecentlyAdded() {
  const views = useViewsQuery();
  if (views.data === undefined) {
    if (!views.isError) return null;
    return <ItemRow title="Recently added" items={[]} shape="poster" error={views.error} onRetry={() => views.refetch()} />;
  }
  const plan = recentlyAddedPlan(views.data);
  if (plan.empty) {
    return <EmptyState icon="square.stack" title="No libraries yet" message="Add a library on the server, then pull to refresh." />;
  }
  return (
    <>
      {plan.rows.map((view) => (
        <LatestRow key={view.Id} view={view} />
      ))}
    </>
  );
}

/** A downloads tile's subtitle: how many it holds, and whose server when there are several. */
export function downloadGroupSubtitle(group: Pick<GroupEntry, 'type' | 'records'>, serverName: string | null): string | undefined {
  const count = group.records.length;
  const parts = [count > 1 ? `${count} ${group.type === 'Series' ? 'episodes' : 'songs'}` : null, serverName];
  const text = parts.filter((p): p is string => !!p).join(' · ');
  return text === '' ? undefined : text;
}

function DownloadsRow() {
  const sections = useDownloadSections();
  const accounts = useAccounts();
  const groups = useMemo(() => sections.flatMap((section) => section.groups.map((group) => ({ group, serverId: section.serverId }))), [sections]);
  if (!downloadsSupported() || groups.length === 0) return null;
  const manyServers = sections.length > 1;
  const subtitles = new Map(
    groups.map(({ group, serverId }) => {
      const name = manyServers ? (accounts.servers.find((server) => server.id === serverId)?.name ?? null) : null;
      return [group.item.Id ?? group.id, downloadGroupSubtitle(group, name)] as const;
    }),
  );
  const items = groups.map(({ group }) => group.item);
  return (
    <ItemRow
      title="Downloads"
      items={items}
      shape={shapeForList(items, 'poster')}
      tileSubtitle={(item) => subtitles.get(item.Id ?? '')}
      onSeeAll={() => router.navigate('/(tabs)/(saved)/downloads')}
      // A download may come from another saved server, whose items this server cannot act on.
      menu={false}
    />
  );
}

// The downloads row sits at the top while the server cannot be reached and at the bottom otherwise.
function DownloadsWhileOffline() {
  return useOffline() ? <DownloadsRow /> : null;
}

function DownloadsWhileOnline() {
  return useOffline() ? null : <DownloadsRow />;
}

let registered = false;

/** Adds the built-in rows to the registry, once per page load. */
export function registerBuiltinHomeSections(): void {
  if (registered) return;
  registered = true;
  registerHomeSection({ id: 'builtin.continueWatching', order: 10, component: ContinueWatching });
  registerHomeSection({ id: 'builtin.nextUp', order: 20, component: NextUp });
  registerHomeSection({ id: 'builtin.continueListening', order: 30, component: ContinueListening });
  registerHomeSection({ id: 'builtin.recentlyAdded', order: 40, component: RecentlyAdded });
  registerHomeSection({ id: 'builtin.downloadedOffline', order: 5, component: DownloadsWhileOffline });
  registerHomeSection({ id: 'builtin.downloaded', order: 50, component: DownloadsWhileOnline });
}
