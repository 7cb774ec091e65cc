// List rows for songs, artists and episodes.
import type { ReactNode } from 'react';
import { StyleSheet, Text, View, type StyleProp, type ViewStyle } from 'react-native';

import type { Item } from '@/api/calls';
import { useImageServer } from '@/accounts/useApi';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { radius, sizes, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { ItemImage } from '@/ui/ItemImage';
import { Touchable, type TouchableProps } from '@/ui/Touchable';

import { DownloadGlyph } from './DownloadGlyph';
import { artistCounts, episodeLabel, formatClock, formatDuration, playedFraction, progressBarWidth } from './labels';
import { useItemMenu } from './menu';

const ARTIST_ART = 56;

/**
 * The rows run across the page with the layout's gutter at both sides, so their content lines up
 * with the titles and grids above them; a row inside a container that is inset already asks for 0.
 */
function useRowInset(inset: number | undefined): number {
  const { gutter } = useLayout();
  return inset ?? gutter;
}

const MORE_PAD = spacing.sm;

interface RowLineProps extends Omit<TouchableProps, 'style' | 'children'> {
  side: number;
  last: boolean;
  /** Opens the row's actions, as its long press and a right click do; shown as a "More" button. */
  onMore?: () => void;
  name: string;
  style?: StyleProp<ViewStyle>;
  children: ReactNode;
}

/**
 * A pressable row with its separator and, when it has actions, a visible "More" button at its end
 * for a pointer user. The button stands beside the row's own button: the web allows no button
 * inside another.
 */
function RowLine({ side, last, onMore, name, style, children, ...touchable }: RowLineProps) {
  const { c } = useTheme();
  return (
    <View style={[styles.line, !last && { borderBottomWidth: sizes.hairline, borderBottomColor: c.separator }]}>
      <Touchable kind="row" containerStyle={styles.grow} style={[styles.row, { paddingLeft: side, paddingRight: onMore ? 0 : side }, style]} {...touchable}>
        {children}
      </Touchable>
      {onMore && (
        <Touchable
          kind="icon"
          radius={radius.pill}
          onPress={onMore}
          accessibilityRole="button"
          accessibilityLabel={`More actions for ${name}`}
          style={[styles.more, { marginRight: Math.max(0, side - MORE_PAD) }]}
        >
          <Icon name="ellipsis" size={18} color={c.text2} />
        </Touchable>
      )}
    </View>
  );
}

/** The artists of a song joined by commas (else its album artist), with a note after a dot. */
export function trackSubtitle(item: Item, note?: string): string | null {
  const artists = item.Artists?.length ? item.Artists.join(', ') : item.AlbumArtist || null;
  const parts = [artists, note].filter((p): p is string => !!p);
  return parts.length ? parts.join(' · ') : null;
}

export function trackLabel(item: Item, subtitle: string | null, playing: boolean): string {
  return [item.Name ?? '', subtitle, formatClock(item.RunTimeTicks), playing ? 'playing' : null].filter((p): p is string => !!p).join(', ');
}

export interface TrackRowProps {
  item: Item;
  index: number;
  showArt?: boolean;
  onPress?: () => void;
  onLongPress?: () => void;
  last?: boolean;
  trailing?: ReactNode;
  note?: string;
  /** Whether this song is the one playing now, as the player reports it. */
  playing?: boolean;
  /** Side padding; the layout's gutter unless the row sits in an inset container. */
  inset?: number;
}

export function TrackRow({ item, index, showArt = false, onPress, onLongPress, last = false, trailing, note, playing = false, inset }: TrackRowProps) {
  const { c } = useTheme();
  const side = useRowInset(inset);
  const server = useImageServer();
  const subtitle = showArt ? trackSubtitle(item, note) : null;
  const duration = formatClock(item.RunTimeTicks);
  return (
    <RowLine
      side={side}
      last={last}
      onMore={onLongPress}
      name={item.Name || 'this song'}
      onPress={onPress}
      onLongPress={onLongPress}
      accessibilityRole="button"
      accessibilityLabel={trackLabel(item, subtitle, playing)}
      accessibilityActions={onLongPress ? [{ name: 'longpress', label: 'More actions' }] : undefined}
      onAccessibilityAction={onLongPress ? () => onLongPress() : undefined}
    >
      {showArt ? (
        <ItemImage item={item} variant="square" width={sizes.trackArt} aspectRatio={1} server={server} rounded={6} hideArtTitle />
      ) : (
        <View style={styles.number}>
          {playing ? (
            <Icon name="waveform" size={17} color={c.accent} />
          ) : (
            <Text style={[font('subheadline', { tabular: true }), { color: c.text2 }]}>{item.IndexNumber ?? index + 1}</Text>
          )}
        </View>
      )}
      <View style={styles.body}>
        <Text numberOfLines={1} style={[font('body'), { color: playing ? c.accent : c.text }]}>
          {item.Name}
        </Text>
        {subtitle !== null && (
          <Text numberOfLines={1} style={[font('footnote'), { color: c.text2 }]}>
            {subtitle}
          </Text>
        )}
      </View>
      <DownloadGlyph id={item.Id} />
      {duration !== null && <Text style={[font('footnote', { tabular: true }), { color: c.text2 }]}>{duration}</Text>}
      {trailing}
    </RowLine>
  );
}

export function ArtistRow({ item, onPress, last = false }: { item: Item; onPress?: () => void; last?: boolean }) {
  const { c } = useTheme();
  const side = useRowInset(undefined);
  const server = useImageServer();
  const counts = artistCounts(item);
  return (
    <RowLine side={side} last={last} name={item.Name ?? ''} onPress={onPress} accessibilityRole="button" accessibilityLabel={[item.Name, counts].filter(Boolean).join(', ')}>
      <ItemImage item={item} variant="square" width={ARTIST_ART} aspectRatio={1} server={server} circle hideArtTitle />
      <View style={styles.body}>
        <Text numberOfLines={1} style={[font('body'), { color: c.text }]}>
          {item.Name}
        </Text>
        {counts !== '' && <Text style={[font('footnote'), { color: c.text2 }]}>{counts}</Text>}
      </View>
    </RowLine>
  );
}

/** "<episode label> · <duration>", leaving out what is unknown. */
export function episodeLine(item: Item): string {
  return [episodeLabel(item), formatDuration(item.RunTimeTicks)].filter((p): p is string => !!p).join(' · ');
}

export function EpisodeRow({ item, onPress }: { item: Item; onPress?: () => void }) {
  const { c } = useTheme();
  const side = useRowInset(undefined);
  const menu = useItemMenu();
  const actions = menu && item.Id ? () => menu(item) : undefined;
  const server = useImageServer();
  const fraction = playedFraction(item);
  const played = item.UserData?.Played === true;
  const line = episodeLine(item);
  const width = sizes.episodeThumb;
  return (
    <RowLine
      side={side}
      last
      onMore={actions}
      name={item.Name || 'this episode'}
      onPress={onPress}
      onLongPress={actions}
      accessibilityRole="button"
      accessibilityLabel={[item.Name, line, played ? 'played' : null].filter(Boolean).join(', ')}
      style={{ alignItems: 'flex-start' }}
    >
      <View style={{ width, height: width / (16 / 9) }}>
        <ItemImage item={item} variant="landscape" width={width} aspectRatio={16 / 9} server={server} hideArtTitle />
        {fraction !== null && (
          <View style={[styles.track, { backgroundColor: c.progressTrack }]}>
            <View style={{ width: `${progressBarWidth(fraction) * 100}%`, height: '100%', backgroundColor: c.accent }} />
          </View>
        )}
        {played && (
          <View style={[styles.check, { backgroundColor: c.accent }]}>
            <Icon name="checkmark" size={12} color={c.onAccent} weight="bold" />
          </View>
        )}
      </View>
      <View style={styles.body}>
        <View style={{ flexDirection: 'row', alignItems: 'center', gap: spacing.xs }}>
          <Text style={[font('footnote'), { color: c.text2 }]}>{line}</Text>
          <DownloadGlyph id={item.Id} size={14} />
        </View>
        <Text numberOfLines={2} style={[font('headline'), { color: c.text }]}>
          {item.Name}
        </Text>
        {!!item.Overview && (
          <Text numberOfLines={2} style={[font('footnote'), { color: c.text2 }]}>
            {item.Overview}
          </Text>
        )}
      </View>
    </RowLine>
  );
}

const styles = StyleSheet.create({
  line: { flexDirection: 'row', alignItems: 'center' },
  grow: { flex: 1, minWidth: 0 },
  row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingVertical: spacing.sm, minHeight: sizes.rowMedia },
  more: { padding: MORE_PAD, marginLeft: spacing.xs },
  number: { width: sizes.trackNumber, alignItems: 'center' },
  body: { flex: 1, gap: 2 },
  track: { position: 'absolute', left: 6, right: 6, bottom: 6, height: sizes.resumeBar, borderRadius: 2, overflow: 'hidden' },
  check: { position: 'absolute', top: 6, right: 6, width: 20, height: 20, borderRadius: 10, alignItems: 'center', justifyContent: 'center' },
});
