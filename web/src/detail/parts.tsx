// Pieces several bodies share: section headers with their loading, failed and empty forms, the
// cast row, "More like this", and playing a list from one of its entries.
import { Text, View } from 'react-native';

import type { Item } from '@/api/calls';
import { ItemRow, RowHeader } from '@/items/ItemRow';
import { shapeForList } from '@/items/labels';
import { audioSession } from '@/audio/session';
import { isAudioItem, startPlayback } from '@/player/player';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { spacing } from '@/theme/tokens';
import { ErrorState } from '@/ui/ErrorState';
import { LoadingState } from '@/ui/LoadingState';

import { castOf } from './meta';
import { useSimilarQuery } from './queries';

export function Note({ text }: { text: string }) {
  const { c } = useTheme();
  const { gutter } = useLayout();
  return <Text style={[font('subheadline'), { color: c.text2, paddingHorizontal: gutter, paddingVertical: spacing.md }]}>{text}</Text>;
}

/** A list's header over its loading rows, its compact error, or the note for an empty list. */
export function ListSection({ title, loading, error, onRetry, empty, count, rows = 6 }: { title?: string; loading: boolean; error: unknown; onRetry?: () => void; empty?: string; count: number; rows?: number }) {
  const { gutter } = useLayout();
  return (
    <View style={{ marginTop: spacing.section }}>
      {title !== undefined && <RowHeader title={title} />}
      {loading && count === 0 ? (
        <LoadingState rows={rows} />
      ) : error && count === 0 ? (
        <View style={{ paddingHorizontal: gutter }}>
          <ErrorState error={error} onRetry={onRetry} compact />
        </View>
      ) : count === 0 && empty ? (
        <Note text={empty} />
      ) : null}
    </View>
  );
}

export function CastRow({ item }: { item: Item }) {
  const cast = castOf(item);
  return <ItemRow title="Cast & crew" items={cast} shape="circle" tileSubtitle={(p) => p.Overview ?? ''} />;
}

export function SimilarRow({ item }: { item: Item }) {
  const similar = useSimilarQuery(item.Id);
  const items = similar.data ?? [];
  return <ItemRow title="More like this" items={items} shape={shapeForList(items, 'poster')} isLoading={similar.isLoading} />;
}

export function CastAndSimilar({ item, similar = true }: { item: Item; similar?: boolean }) {
  return (
    <>
      <CastRow item={item} />
      {similar && <SimilarRow item={item} />}
    </>
  );
}

/** Fisher–Yates on a copy. */
export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/**
 * Plays `list` from `index`: songs as the whole list with the album, playlist or artist as their
 * context, videos with the ones after the chosen one queued.
 */
export function playList(list: readonly Item[], index = 0, context: Item | null = null): void {
  const item = list[index];
  if (!item) return;
  if (isAudioItem(item)) void audioSession().play({ item, list: [...list], index, context });
  else startPlayback({ item, queue: list.slice(index + 1) });
}
