// Item look-ups by id for the extension feeds. They reach no server: a look-up fails, and no
// item has an image.
export interface ItemSummary {
  Id: string;
  Name?: string;
  PrimaryImageAspectRatio?: number;
  ImageTags?: Record<string, string>;
}

export async function fetchItemsByIds(
  _ids: readonly string[],
  _options: { fields: string[]; imageTypes: string[] },
): Promise<ItemSummary[]> {
  throw new Error('No server is connected.');
}

/** An image of an item on the active server, or null without one. */
export function itemImageUrl(_item: ItemSummary, _type: string): string | null {
  return null;
}
