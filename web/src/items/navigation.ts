// Where pressing an item leads: inside the tab the user is in, to the page for its kind.
import { router, useSegments, type Href } from 'expo-router';
import { useCallback } from 'react';

import type { Item } from '@/api/calls';

export const TAB_GROUPS = ['(home)', '(library)', '(music)', '(search)', '(saved)'] as const;
export type TabGroup = (typeof TAB_GROUPS)[number];

export function tabGroupOf(segments: readonly string[]): TabGroup {
  return (segments.find((s) => (TAB_GROUPS as readonly string[]).includes(s)) as TabGroup | undefined) ?? '(home)';
}

export function useTabGroup(): TabGroup {
  return tabGroupOf(useSegments() as string[]);
}

const MUSIC_BROWSER = new Set(['music', 'books']);

export function itemHref(item: Item, group: TabGroup = '(home)'): Href | null {
  const id = item.Id;
  if (!id) return null;
  const name = item.Name ?? '';
  switch (item.Type) {
    case 'CollectionFolder':
    case 'UserView':
      if (MUSIC_BROWSER.has(item.CollectionType ?? '')) {
        return { pathname: `/(tabs)/${group}/music/[id]`, params: { id, name, kind: item.CollectionType! } } as Href;
      }
      return { pathname: `/(tabs)/${group}/library/[id]`, params: { id, name } } as Href;
    case 'MusicGenre':
    case 'Genre':
      return { pathname: `/(tabs)/${group}/genre/[id]`, params: { id, name, libraryId: item.ParentId ?? '' } } as Href;
    default:
      return { pathname: `/(tabs)/${group}/item/[id]`, params: { id, type: item.Type ?? '', name } } as Href;
  }
}

export function useOpenItem(): (item: Item) => void {
  const group = useTabGroup();
  return useCallback(
    (item: Item) => {
      const href = itemHref(item, group);
      if (href !== null) router.push(href);
    },
    [group],
  );
}
