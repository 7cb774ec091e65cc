// What a detail body and the shared scaffold agree on.
//
// The detail route picks one body component by the item's type and renders it with
// `DetailBodyProps`. A body reads what it needs (children, seasons, entries…) through the cache
// hooks and draws itself by returning one `<DetailScaffold …/>` with `DetailScaffoldProps`: the
// scaffold owns the hero, title, meta line, Play/Resume button, the circular buttons, the overview
// and the list, so every body looks and behaves alike and a body only says what differs:
// - `meta`: the body's pieces of the meta line, in order; null/empty ones are left out and the rest
//   joined by " · ".
// - `playable` / `playLabel` / `onPlay` / `onShuffle`: whether the Play button shows, its label
//   (else "Resume <time>" or "Play"), what it does (else the item itself is played), and a
//   Shuffle beside it.
// - `extraActions`: the body's own circular buttons, drawn after the built-in ones, before "More".
// - `rows` + `renderRow` + `rowKey`: the body's list (tracks, episodes, entries), drawn in one
//   virtualised list under the text; `beforeRows` (section headers, loading/empty/error forms,
//   tile rows) above it and `footer` (cast, similar) below it.
// - `onRefresh`: pull to refresh; the scaffold shows the spinner until the promise settles.
import type { ReactElement, ReactNode } from 'react';

import type { Item } from '@/api/calls';
import type { IconName } from '@/ui/icons';

export interface DetailBodyProps {
  /** The item as the route read it (from the server, else its downloaded copy). */
  item: Item;
}

/** One circular button a body adds to the scaffold's row. */
export interface RoundAction {
  id: string;
  /** The short text under the icon. */
  label: string;
  icon: IconName;
  onPress(): void;
  /** What a screen reader says, when the label alone is not enough. */
  accessibilityLabel?: string;
  /** Drawn highlighted (a mode that is on). */
  active?: boolean;
  /** May be dropped when the row is too narrow (the body's own buttons are kept by default). */
  spare?: boolean;
}

export interface DetailScaffoldProps<Row = Item> {
  item: Item;
  meta?: readonly (string | null | undefined | false)[];
  /** Text over (or under, for square and round art) the title: series, album artist… */
  eyebrow?: string | null;
  onEyebrowPress?: () => void;
  playable?: boolean;
  playLabel?: string;
  onPlay?: () => void;
  onShuffle?: () => void;
  extraActions?: readonly RoundAction[];
  rows?: readonly Row[];
  renderRow?: (row: Row, index: number) => ReactElement | null;
  rowKey?: (row: Row, index: number) => string;
  beforeRows?: ReactNode;
  footer?: ReactNode;
  onRefresh?: () => Promise<unknown>;
}
