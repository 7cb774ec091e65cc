// A home row's feed: a list of entries, each a Jellyfin item or a tile of the extension's own.
// Entries that do not fit are skipped, an image is read only from the extension's own origin and
// a link only when it is a web address.
import { feed, feedEntry } from './answers';
import { ExtensionError, resolveOnOrigin } from './http';

export interface FeedEntry {
  key: string;
  id?: string;
  itemId?: string;
  title?: string;
  subtitle?: string;
  image?: string;
  progress?: number;
  link?: string;
  panel?: string;
}

export const FEED_FORMAT_ERROR = 'The feed is not in the expected format.';

export function parseFeed(json: unknown, baseUrl: string): FeedEntry[] {
  const parsed = feed.safeParse(json);
  if (!parsed.success) throw new ExtensionError(FEED_FORMAT_ERROR);
  const entries: FeedEntry[] = [];
  parsed.data.items.forEach((raw, index) => {
    const fit = feedEntry.safeParse(raw);
    if (!fit.success) return;
    const { image, link, ...entry } = fit.data;
    if (!entry.itemId && !entry.title) return;
    const out: FeedEntry = { ...entry, key: entry.id ?? entry.itemId ?? String(index) };
    if (image !== undefined) {
      try {
        out.image = resolveOnOrigin(baseUrl, image).href;
      } catch {
        // An image elsewhere is not shown.
      }
    }
    if (link !== undefined && /^https?:\/\//i.test(link)) out.link = link;
    entries.push(out);
  });
  return entries;
}
