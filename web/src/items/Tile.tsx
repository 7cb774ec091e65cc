// One item as a tile: its artwork in the shape it calls for, a progress bar, a badge, and the
// title and subtitle under the art or on it.
import { Platform, StyleSheet, Text, View } from 'react-native';

import type { Item } from '@/api/calls';
import { useImageServer } from '@/accounts/useApi';
import { isTV } from '@/desktop/features';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { mediaColors, radius, sizes } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { ItemImage } from '@/ui/ItemImage';
import { Touchable } from '@/ui/Touchable';

import { StatusGlyph } from './DownloadGlyph';
import { useDownloadStatus } from './downloadStatus';
import { useItemMenu } from './menu';
import {
  downloadLabel,
  playedFraction,
  progressBarWidth,
  remainingLabel,
  SHAPES,
  shapeFor,
  showsPlayedMark,
  tileLabel,
  tileSubtitle,
  tileTitle,
  unplayedCount,
  type DownloadStatus,
  type TileShape,
} from './labels';

export interface TileProps {
  item: Item;
  width: number;
  shape?: TileShape;
  onPress?: () => void;
  onLongPress?: () => void;
  title?: string;
  subtitle?: string;
  showProgress?: boolean;
  titleOnArt?: boolean;
  preferredFocus?: boolean;
}

const LARGE_TEXT = 1.5;

function Badge({ status, played, count }: { status: DownloadStatus; played: boolean; count: number | null }) {
  const { c } = useTheme();
  let content = null;
  if (status.state !== 'none') {
    content =
      status.state === 'completed' ? (
        <Icon name="arrow.down" size={13} color={mediaColors.white} weight="bold" />
      ) : (
        <StatusGlyph status={status} size={14} />
      );
  } else if (played) {
    content = <Icon name="checkmark" size={13} color={c.onAccent} weight="bold" />;
  } else if (count !== null) {
    content = <Text style={[font('caption2'), { color: c.onAccent, fontWeight: '700' }]}>{count}</Text>;
  }
  if (content === null) return null;
  const filled = status.state === 'none';
  return (
    <View testID="tile-badge" style={[styles.badge, { backgroundColor: filled ? c.accent : mediaColors.badgeFill }]}>
      {content}
    </View>
  );
}

export function Tile({ item, width, shape, onPress, onLongPress, title, subtitle, showProgress = true, titleOnArt = false, preferredFocus }: TileProps) {
  const { c } = useTheme();
  const { fontScale } = useLayout();
  const server = useImageServer();
  const status = useDownloadStatus(item.Id);
  const menu = useItemMenu();
  const longPress = onLongPress ?? (menu && item.Id ? () => menu(item) : undefined);
  const chosen = shape ?? shapeFor(item);
  const { variant, aspect } = SHAPES[chosen];
  const circle = chosen === 'circle';
  const corner = circle ? width / 2 : chosen === 'square' ? radius.sm : radius.md;

  const shownTitle = tileTitle(item, title);
  const shownSubtitle = tileSubtitle(item, subtitle);
  const fraction = showProgress ? playedFraction(item) : null;
  const remaining = showProgress ? remainingLabel(item) : null;
  const played = showsPlayedMark(item);
  const count = unplayedCount(item);
  const label = tileLabel({ title: shownTitle, subtitle: shownSubtitle, remaining, played, download: downloadLabel(status) });

  const bar = (inline: boolean) =>
    fraction === null ? null : (
      <View testID="tile-progress" style={[inline ? styles.inlineTrack : styles.track, { backgroundColor: c.progressTrack }]}>
        <View style={{ width: `${progressBarWidth(fraction) * 100}%`, height: '100%', backgroundColor: c.accent }} />
      </View>
    );

  return (
    <Touchable
      kind="tile"
      radius={corner}
      onPress={onPress}
      onLongPress={longPress}
      accessibilityRole="button"
      accessibilityLabel={label}
      {...(isTV && preferredFocus && Platform.OS !== 'web' ? { hasTVPreferredFocus: true } : null)}
      testID="tile"
      style={{ width }}
    >
      <ItemImage item={item} variant={variant} width={width} aspectRatio={aspect} server={server} rounded={corner} circle={circle} hideArtTitle>
        {titleOnArt && (
          <View style={[StyleSheet.absoluteFill, { borderRadius: corner, overflow: 'hidden' }]} pointerEvents="none">
            <View style={[StyleSheet.absoluteFill, { backgroundImage: `linear-gradient(to bottom, ${c.artScrimTop} 40%, ${c.artScrimBottom} 100%)` } as object]} />
            <View style={styles.onArt}>
              <Text numberOfLines={1} style={[font('tileTitle'), { color: c.textOnMedia }]}>
                {shownTitle}
              </Text>
              {(shownSubtitle !== null || remaining !== null) && (
                <Text numberOfLines={1} style={[font('caption1'), { color: c.textOnMediaSecondary }]}>
                  {[shownSubtitle, remaining].filter(Boolean).join(' · ')}
                </Text>
              )}
              {bar(true)}
            </View>
          </View>
        )}
        {!titleOnArt && bar(false)}
        <Badge status={status} played={played} count={count} />
      </ItemImage>
      {!titleOnArt && (
        <>
          <Text
            numberOfLines={fontScale >= LARGE_TEXT ? 2 : 1}
            style={[font('tileTitle'), { color: c.text, marginTop: sizes.tileTitleGap, textAlign: circle ? 'center' : 'left' }]}
          >
            {shownTitle}
          </Text>
          {shownSubtitle !== null && (
            <Text numberOfLines={1} style={[font('caption1'), { color: c.text2, marginTop: sizes.tileMetaGap, textAlign: circle ? 'center' : 'left' }]}>
              {shownSubtitle}
            </Text>
          )}
        </>
      )}
    </Touchable>
  );
}

const styles = StyleSheet.create({
  track: {
    position: 'absolute',
    left: sizes.progressInset,
    right: sizes.progressInset,
    bottom: sizes.progressInset,
    height: sizes.progress,
    borderRadius: sizes.progress / 2,
    overflow: 'hidden',
  },
  inlineTrack: { height: sizes.resumeBar, borderRadius: sizes.resumeBar / 2, overflow: 'hidden', marginTop: 6 },
  onArt: { position: 'absolute', left: 10, right: 10, bottom: 10 },
  badge: {
    position: 'absolute',
    top: sizes.badgeInset,
    right: sizes.badgeInset,
    minWidth: sizes.badge,
    height: sizes.badge,
    borderRadius: sizes.badge / 2,
    paddingHorizontal: 5,
    alignItems: 'center',
    justifyContent: 'center',
  },
});
