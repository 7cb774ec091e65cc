// What the extension components ask of running extensions, over the shared query cache: the
// feed of a home section, the items it names, the options of a choice prompt and the facts about
// an item that extensions' actions decide by.
import { useQuery } from '@tanstack/react-query';

import { apiForSession } from '@/accounts/useApi';
import { getSession, useSession } from '@/accounts/store';
import { getItemsByIds, type Item } from '@/api/calls';
import { kindKey, type CacheScope } from '@/query/scope';

import { loadItemFacts, needsItemFacts } from './actions';
import { parseFeed } from './feeds';
import { FEED_TIMEOUT_MS } from './http';
import type { HomeSectionDecl } from './manifest';
import type { Prompt } from './prompts';
import { extensionRequest, templateContext } from './requests';
import { getExtension, useExtensions } from './store';

const ITEM_FIELDS = ['PrimaryImageAspectRatio'];
const IMAGE_TYPES = ['Primary', 'Thumb', 'Backdrop'];
const FACTS_STALE_MS = 5 * 60 * 1000;

type ChoicePrompt = Extract<Prompt, { kind: 'choice' }>;

export const extensionKeys = {
  all: ['extensions'] as const,
  feed: (extensionId: string, sectionId: string, path: string | undefined) => [...extensionKeys.all, 'feed', extensionId, sectionId, path] as const,
  feedItems: (ids: readonly string[]) => [...extensionKeys.all, 'feed-items', ids] as const,
  choices: (prompt: ChoicePrompt) => [...extensionKeys.all, 'choices', prompt.id] as const,
};

/** What extensions tell about an item belongs to the account, as the item's record does. */
export const extensionFactsKeys = {
  facts: (s: CacheScope, itemId: string) => [...kindKey(s, 'ext-facts'), itemId] as const,
};

async function requestFeed(extensionId: string, section: HomeSectionDecl) {
  const record = getExtension(extensionId);
  if (record === undefined) throw new Error('The extension was removed.');
  const json = await extensionRequest(record, { method: 'GET', path: section.feed }, templateContext(record), FEED_TIMEOUT_MS);
  return parseFeed(json, record.manifest.baseUrl);
}

/** A section's feed, refreshed as often as the section asks; one retry before it counts as failed. */
export function useFeedQuery(extensionId: string, section: HomeSectionDecl | undefined) {
  return useQuery({
    queryKey: extensionKeys.feed(extensionId, section?.id ?? '', section?.feed),
    queryFn: () => requestFeed(extensionId, section!),
    enabled: section !== undefined,
    retry: 1,
    refetchInterval: section?.refreshSeconds ? section.refreshSeconds * 1000 : false,
  });
}

async function itemsByIds(ids: readonly string[]): Promise<Item[]> {
  const session = getSession();
  if (session === null) return [];
  return getItemsByIds(apiForSession(session).api, session.userId, ids, ITEM_FIELDS, IMAGE_TYPES);
}

/** The library items a feed names, looked up on the active server. */
export function useFeedItemsQuery(ids: readonly string[]) {
  return useQuery({
    queryKey: extensionKeys.feedItems(ids),
    queryFn: () => itemsByIds(ids),
    enabled: ids.length > 0,
  });
}

/**
 * The options of a choice prompt, loaded once each time the prompt is shown. A failure waits for
 * the user's "Try again" (a refetch) rather than retrying by itself.
 */
export function useChoicesQuery(prompt: ChoicePrompt) {
  return useQuery({
    queryKey: extensionKeys.choices(prompt),
    queryFn: () => prompt.load(),
    retry: false,
    gcTime: 0,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    networkMode: 'always',
  });
}

const NO_FACTS: Readonly<Record<string, unknown>> = Object.freeze({});

/** The item's library and path, loaded once per item while an enabled extension needs them. */
export function useItemFacts(item: Item): Readonly<Record<string, unknown>> {
  const session = useSession();
  const wanted = useExtensions((s) => needsItemFacts(s.list));
  const id = item.Id ?? '';
  const scope = session === null ? { serverId: '', userId: '' } : { serverId: session.serverId, userId: session.userId };
  const facts = useQuery({
    queryKey: extensionFactsKeys.facts(scope, id),
    queryFn: async () => ({ ...(await loadItemFacts(id)) }) as Record<string, unknown>,
    enabled: wanted && session !== null && id !== '',
    staleTime: FACTS_STALE_MS,
  });
  return wanted ? (facts.data ?? NO_FACTS) : NO_FACTS;
}
