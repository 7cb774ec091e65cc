// How an item page is laid out: the hero's kind and height, one or two columns, and how many
// circular buttons fit beside each other.
import type { Item } from '@/api/calls';
import { spacing } from '@/theme/tokens';

export type HeroLayout = 'square' | 'circle' | 'wide' | 'backdrop';

const SQUARE_HERO = new Set(['MusicAlbum', 'Playlist', 'Audio', 'AudioBook', 'MusicGenre', 'Genre']);
const CIRCLE_HERO = new Set(['MusicArtist', 'Person']);
const VIDEO_KINDS = new Set(['Video', 'MusicVideo']);
export const WIDE_RATIO = 1.2;
export const TWO_COLUMNS_FROM = 900;
export const PAGE_MAX_WIDTH = 1280;

type HeroItem = Pick<Item, 'Type' | 'BackdropImageTags' | 'ParentBackdropImageTags' | 'ImageTags' | 'PrimaryImageAspectRatio'>;

export function heroLayout(item: HeroItem): HeroLayout {
  const type = item.Type ?? '';
  if (SQUARE_HERO.has(type)) return 'square';
  if (CIRCLE_HERO.has(type)) return 'circle';
  if (type === 'Episode') return 'wide';
  if ((item.BackdropImageTags?.length ?? 0) > 0 || (item.ParentBackdropImageTags?.length ?? 0) > 0) return 'backdrop';
  const tags = item.ImageTags ?? {};
  const ratio = item.PrimaryImageAspectRatio ?? 0;
  if (ratio > WIDE_RATIO || (!tags.Primary && !!tags.Thumb)) return 'wide';
  if (tags.Primary || !VIDEO_KINDS.has(type)) return 'backdrop';
  return 'wide';
}

export const twoColumns = (contentWidth: number) => contentWidth >= TWO_COLUMNS_FROM;

/** The hero's height in points; square and round art have no hero band. */
export function heroHeight(hero: HeroLayout, page: { pageWidth: number; windowHeight: number; twoColumns: boolean }): number {
  const halfWindow = page.windowHeight / 2;
  switch (hero) {
    case 'wide':
      return Math.round(Math.min(0.5625 * page.pageWidth, page.twoColumns ? 520 : halfWindow));
    case 'backdrop':
      return Math.round(page.twoColumns ? Math.min(420, halfWindow) : Math.min(0.56 * page.windowHeight, 520));
    default:
      return 0;
  }
}

export const ROUND_BUTTON_WIDTH = 58;
/** The gaps tried between circular buttons, widest first. */
export const ROUND_GAPS = [spacing.xl, spacing.sm] as const;

const rowWidth = (count: number, gap: number) => count * ROUND_BUTTON_WIDTH + Math.max(0, count - 1) * gap;

/**
 * The buttons that fit `width` and the gap between them: all of them at the widest gap that
 * fits; else, at the smallest gap, the spare ones dropped from the end until the rest fits.
 */
export function fitRoundActions<T extends { spare?: boolean }>(buttons: readonly T[], width: number): { shown: T[]; gap: number } {
  for (const gap of ROUND_GAPS) {
    if (rowWidth(buttons.length, gap) <= width) return { shown: [...buttons], gap };
  }
  const gap = ROUND_GAPS[ROUND_GAPS.length - 1];
  const shown = [...buttons];
  for (let i = shown.length - 1; i >= 0 && rowWidth(shown.length, gap) > width; i--) {
    if (shown[i].spare) shown.splice(i, 1);
  }
  return { shown, gap };
}

/** The logo drawn as the title: the item's own, else its parent's (never a show's for an episode). */
export function logoImage(item: Pick<Item, 'Id' | 'Type' | 'ImageTags' | 'ParentLogoItemId' | 'ParentLogoImageTag'>): { itemId: string; tag: string } | null {
  const own = item.ImageTags?.Logo;
  if (own && item.Id) return { itemId: item.Id, tag: own };
  if (item.Type !== 'Episode' && item.ParentLogoItemId && item.ParentLogoImageTag) return { itemId: item.ParentLogoItemId, tag: item.ParentLogoImageTag };
  return null;
}
