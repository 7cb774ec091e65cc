import { router } from 'expo-router';
import { Linking, ScrollView, StyleSheet, Text, View } from 'react-native';

import { itemImageUrl, type ItemSummary } from '@/api/items';
import { fallbackArt } from '@/theme/art';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { Touchable } from '@/ui/Touchable';
import { useFeedItemsQuery, useFeedQuery } from './queries';
import { useInstalledExtension, type FeedEntry } from './runtime';

interface Shown {
  entry: FeedEntry;
  item?: ItemSummary;
}

function SectionTitle({ text }: { text: string }) {
  const { c } = useTheme();
  return <Text style={[font('title3'), { color: c.text, marginBottom: sizes.sectionHeaderGap }]}>{text}</Text>;
}

function Tile({ shown, width }: { shown: Shown; width: number }) {
  const { c } = useTheme();
  const { entry, item } = shown;
  const title = item?.Name ?? entry.title ?? '';
  const image = item ? itemImageUrl(item, 'Primary') : entry.image ?? null;
  const art = fallbackArt(title, item?.Id ?? entry.panel ?? entry.link ?? '');
  const open = () => {
    if (item) router.push(`/item/${encodeURIComponent(item.Id)}`);
    else if (entry.panel) router.push({ pathname: '/extension-panel', params: { panel: entry.panel } });
    else if (entry.link) Linking.openURL(entry.link).catch(() => {});
  };
  return (
    <Touchable kind="tile" radius={radius.md} onPress={open} accessibilityRole="button" accessibilityLabel={title}>
      <View style={{ width }}>
        <View
          style={[
            styles.art,
            { width, height: Math.round(width / (16 / 9)), backgroundColor: art.from },
            { backgroundImage: image ? `url("${image}")` : art.css } as object,
          ]}
        >
          {!image && !item && <Icon name="square.grid.2x2" size={28} color="rgba(255,255,255,0.5)" />}
          {entry.progress !== undefined && !item && (
            <View style={[styles.track, { backgroundColor: c.progressTrack }]}>
              <View style={{ width: `${Math.round(Math.min(1, Math.max(0, entry.progress)) * 100)}%`, height: '100%', backgroundColor: c.accent }} />
            </View>
          )}
        </View>
        <Text numberOfLines={1} style={[font('tileTitle'), { color: c.text, marginTop: sizes.tileTitleGap }]}>
          {title}
        </Text>
        {entry.subtitle !== undefined && !item && (
          <Text numberOfLines={1} style={[font('caption1'), { color: c.text2, marginTop: sizes.tileMetaGap }]}>
            {entry.subtitle}
          </Text>
        )}
      </View>
    </Touchable>
  );
}

export function ExtensionHomeSection({ extensionId, sectionId }: { extensionId: string; sectionId: string }) {
  const extension = useInstalledExtension(extensionId);
  const section = extension?.enabled ? extension.sections.find((s) => s.id === sectionId) : undefined;
  const { c } = useTheme();
  const { gutter, tileGap, rowTile } = useLayout();

  const feed = useFeedQuery(extensionId, sectionId, section);
  const ids = (feed.data ?? []).flatMap((e) => (e.itemId ? [e.itemId] : []));
  const items = useFeedItemsQuery(ids);

  if (extension === null || section === undefined) return null;
  if (feed.isError && feed.data === undefined) {
    return (
      <View style={{ paddingHorizontal: gutter, marginTop: spacing.section }}>
        <SectionTitle text={section.title} />
        <Text style={[font('subheadline'), { color: c.text2 }]}>{extension.name + ' is not available now.'}</Text>
      </View>
    );
  }
  // A failed item look-up leaves entries without items; those without a title then drop out.
  const byId = new Map((items.data ?? []).map((item) => [item.Id, item]));
  const shown: Shown[] = (feed.data ?? [])
    .map((entry) => ({ entry, item: entry.itemId ? byId.get(entry.itemId) : undefined }))
    .filter((s) => s.item !== undefined || (s.entry.title !== undefined && s.entry.title !== ''));
  if (shown.length === 0) return null;
  return (
    <View style={{ marginTop: spacing.section }}>
      <View style={{ paddingHorizontal: gutter }}>
        <SectionTitle text={section.title} />
      </View>
      <ScrollView horizontal showsHorizontalScrollIndicator={false} contentContainerStyle={{ paddingHorizontal: gutter, gap: tileGap }}>
        {shown.map((s, i) => (
          <Tile key={s.item?.Id ?? `${i}`} shown={s} width={rowTile.thumb} />
        ))}
      </ScrollView>
    </View>
  );
}

const styles = StyleSheet.create({
  art: { borderRadius: radius.md, overflow: 'hidden', alignItems: 'center', justifyContent: 'center', backgroundSize: 'cover' } as object,
  track: { position: 'absolute', left: sizes.progressInset, right: sizes.progressInset, bottom: sizes.progressInset, height: sizes.progress, borderRadius: 2, overflow: 'hidden' },
});
