import { router } from 'expo-router';
import { Linking, ScrollView, StyleSheet, Text, View } from 'react-native';

import type { Item } from '@/api/calls';
import { SHAPES, type TileShape } from '@/items/labels';
import { useOpenItem } from '@/items/navigation';
import { Tile as ItemTile } from '@/items/Tile';
import { fallbackArt } from '@/theme/art';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { Touchable } from '@/ui/Touchable';

import type { FeedEntry } from './feeds';
import { CANNOT_REACH } from './http';
import { useFeedItemsQuery, useFeedQuery } from './queries';
import { useExtension } from './store';

// The failure's own words: the feed's format, the time limit, the size bound or the service's
// error text.
const feedFailure = (error: unknown) => (error instanceof Error && error.message ? error.message : CANNOT_REACH);

interface Shown {
  entry: FeedEntry;
  item?: Item;
}

function SectionTitle({ text }: { text: string }) {
  const { c } = useTheme();
  return (
    <Text role="heading" aria-level={2} style={[font('title3'), { color: c.text, marginBottom: sizes.sectionHeaderGap }]}>
      {text}
    </Text>
  );
}

/** A tile of the extension's own: its image or an icon, a progress bar, title and subtitle. */
function EntryTile({ entry, width, shape, extensionId }: { entry: FeedEntry; width: number; shape: TileShape; extensionId: string }) {
  const { c } = useTheme();
  const title = entry.title ?? '';
  const art = fallbackArt(title, entry.panel ?? entry.link ?? entry.key);
  const open = () => {
    if (entry.panel) router.push({ pathname: '/extension-panel', params: { ext: extensionId, panel: entry.panel } });
    else if (entry.link) Linking.openURL(entry.link).catch(() => {});
  };
  const image = entry.image ? `url("${entry.image.replace(/["\\]/g, encodeURIComponent)}")` : art.css;
  return (
    <Touchable kind="tile" radius={radius.md} onPress={open} accessibilityRole="button" accessibilityLabel={title}>
      <View style={{ width }}>
        <View style={[styles.art, { width, height: Math.round(width / SHAPES[shape].aspect), backgroundColor: art.from }, { backgroundImage: image } as object]}>
          {!entry.image && <Icon name="square.grid.2x2" size={28} color="rgba(255,255,255,0.5)" />}
          {entry.progress !== undefined && (
            <View style={[styles.track, { backgroundColor: c.progressTrack }]}>
              <View style={{ width: `${Math.round(Math.min(1, Math.max(0, entry.progress)) * 100)}%`, height: '100%', backgroundColor: c.accent }} />
            </View>
          )}
        </View>
        <Text numberOfLines={1} style={[font('tileTitle'), { color: c.text, marginTop: sizes.tileTitleGap }]}>
          {title}
        </Text>
        {entry.subtitle !== undefined && (
          <Text numberOfLines={1} style={[font('caption1'), { color: c.text2, marginTop: sizes.tileMetaGap }]}>
            {entry.subtitle}
          </Text>
        )}
      </View>
    </Touchable>
  );
}

export function ExtensionHomeSection({ extensionId, sectionId }: { extensionId: string; sectionId: string }) {
  const record = useExtension(extensionId);
  const section = record?.enabled ? record.manifest.contributes.homeSections?.find((s) => s.id === sectionId) : undefined;
  const { c } = useTheme();
  const { gutter, tileGap, rowTile } = useLayout();
  const openItem = useOpenItem();

  const feed = useFeedQuery(extensionId, section);
  const ids = (feed.data ?? []).flatMap((e) => (e.itemId ? [e.itemId] : []));
  const items = useFeedItemsQuery(ids);

  if (record === undefined || section === undefined) return null;
  if (feed.isError && feed.data === undefined) {
    return (
      <View style={{ paddingHorizontal: gutter, marginTop: spacing.section }}>
        <SectionTitle text={section.title} />
        <Text style={[font('subheadline'), { color: c.text2 }]}>{feedFailure(feed.error)}</Text>
      </View>
    );
  }
  // A failed item look-up leaves entries without items; those without a title then drop out.
  const byId = new Map((items.data ?? []).map((item) => [item.Id, item]));
  const shown: Shown[] = (feed.data ?? [])
    .map((entry) => ({ entry, item: entry.itemId ? byId.get(entry.itemId) : undefined }))
    .filter((s) => s.item !== undefined || (s.entry.title !== undefined && s.entry.title !== ''));
  if (shown.length === 0) return null;
  const width = rowTile[section.shape];
  return (
    <View style={{ marginTop: spacing.section }} testID="extension-row">
      <View style={{ paddingHorizontal: gutter }}>
        <SectionTitle text={section.title} />
      </View>
      <ScrollView horizontal showsHorizontalScrollIndicator={false} contentContainerStyle={{ paddingHorizontal: gutter, gap: tileGap }}>
        {shown.map((s) =>
          s.item ? (
            <ItemTile key={s.entry.key} item={s.item} width={width} shape={section.shape} onPress={() => openItem(s.item!)} />
          ) : (
            <EntryTile key={s.entry.key} entry={s.entry} width={width} shape={section.shape} extensionId={extensionId} />
          ),
        )}
      </ScrollView>
    </View>
  );
}

const styles = StyleSheet.create({
  art: { borderRadius: radius.md, overflow: 'hidden', alignItems: 'center', justifyContent: 'center', backgroundSize: 'cover' } as object,
  track: { position: 'absolute', left: sizes.progressInset, right: sizes.progressInset, bottom: sizes.progressInset, height: sizes.progress, borderRadius: 2, overflow: 'hidden' },
});
