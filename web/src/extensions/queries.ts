// What the extension components ask of running extensions, over the shared query cache: the
// feed of a home section, the items it names, and the options of a choice prompt.
import { useQuery } from '@tanstack/react-query';

import { fetchItemsByIds } from '@/api/items';

import { FEED_TIMEOUT_MS, requestFeed, type ExtensionPrompt, type ExtensionSectionDecl } from './runtime';

const ITEM_FIELDS = ['PrimaryImageAspectRatio'];
const IMAGE_TYPES = ['Primary', 'Thumb', 'Backdrop'];

type ChoicePrompt = Extract<ExtensionPrompt, { kind: 'choice' }>;

// A prompt is known by its identity: each one the runtime raises is a new object.
const promptIds = new WeakMap<object, number>();
let lastPromptId = 0;
function promptId(prompt: object): number {
  let id = promptIds.get(prompt);
  if (id === undefined) {
    id = ++lastPromptId;
    promptIds.set(prompt, id);
  }
  return id;
}

export const extensionKeys = {
  all: ['extensions'] as const,
  feed: (extensionId: string, sectionId: string, path: string | undefined) => [...extensionKeys.all, 'feed', extensionId, sectionId, path] as const,
  feedItems: (ids: readonly string[]) => [...extensionKeys.all, 'feed-items', ids] as const,
  choices: (prompt: ChoicePrompt) => [...extensionKeys.all, 'choices', promptId(prompt)] as const,
};

/** A section's feed, refreshed as often as the section asks; one retry before it counts as failed. */
export function useFeedQuery(extensionId: string, sectionId: string, section: ExtensionSectionDecl | undefined) {
  return useQuery({
    queryKey: extensionKeys.feed(extensionId, sectionId, section?.path),
    queryFn: () => requestFeed(extensionId, section!.path, { timeoutMs: FEED_TIMEOUT_MS }),
    enabled: section !== undefined,
    retry: 1,
    refetchInterval: section?.refreshSeconds ? section.refreshSeconds * 1000 : false,
  });
}

/** The library items a feed names, looked up on the active server. */
export function useFeedItemsQuery(ids: readonly string[]) {
  return useQuery({
    queryKey: extensionKeys.feedItems(ids),
    queryFn: () => fetchItemsByIds(ids, { fields: ITEM_FIELDS, imageTypes: IMAGE_TYPES }),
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
