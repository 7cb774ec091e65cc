// List rows for songs, artists and episodes.
import type { ReactNode } from 'react';
import { StyleSheet, Text, View } from 'react-native';

import type { Item } from '@/api/calls';
import { useImageServer } from '@/accounts/useApi';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { sizes, spacing } from '@/theme/tokens';
import { Icon } from '@/ui/Icon';
import { ItemImage } from '@/ui/ItemImage';
import { Touchable } from '@/ui/Touchable';

import { DownloadGlyph } from './DownloadGlyph';
import { artistCounts, episodeLabel, formatClock, formatDuration, playedFraction, progressBarWidth } from './labels';

const ARTIST_ART = 56;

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
}

export function TrackRow({ item, index, showArt = false, onPress, onLongPress, last = false, trailing, note, playing = false }: TrackRowProps) {
  const { c } = useTheme();
  const server = useImageServer();
  const subtitle = showArt ? trackSubtitle(item, note) : null;
  const duration = formatClock(item.RunTimeTicks);
  return (
    <Touchable
      kind="row"
      onPress={onPress}
      onLongPress={onLongPress}
      accessibilityRole="button"
      accessibilityLabel={trackLabel(item, subtitle, playing)}
      accessibilityActions={onLongPress ? [{ name: 'longpress', label: 'More actions' }] : undefined}
      onAccessibilityAction={onLongPress ? () => onLongPress() : undefined}
      style={[styles.row, !last && { borderBottomWidth: sizes.hairline, borderBottomColor: c.separator }]}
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
    </Touchable>
  );
}

export function ArtistRow({ item, onPress, last = false }: { item: Item; onPress?: () => void; last?: boolean }) {
  const { c } = useTheme();
  const server = useImageServer();
  const counts = artistCounts(item);
  return (
    <Touchable
      kind="row"
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={[item.Name, counts].filter(Boolean).join(', ')}
      style={[styles.row, !last && { borderBottomWidth: sizes.hairline, borderBottomColor: c.separator }]}
    >
      <ItemImage item={item} variant="square" width={ARTIST_ART} aspectRatio={1} server={server} circle hideArtTitle />
      <View style={styles.body}>
        <Text numberOfLines={1} style={[font('body'), { color: c.text }]}>
          {item.Name}
        </Text>
        {counts !== '' && <Text style={[font('footnote'), { color: c.text2 }]}>{counts}</Text>}
      </View>
    </Touchable>
  );
}

/** "<episode label> · <duration>", leaving out what is unknown. */
export function episodeLine(item: Item): string {
  return [episodeLabel(item), formatDuration(item.RunTimeTicks)].filter((p): p is string => !!p).join(' · ');
}

export function EpisodeRow({ item, onPress }: { item: Item; onPress?: () => void }) {
  const { c } = useTheme();
  const server = useImageServer();
  const fraction = playedFraction(item);
  const played = item.UserData?.Played === true;
  const line = episodeLine(item);
  const width = sizes.episodeThumb;
  return (
    <Touchable
      kind="row"
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={[item.Name, line, played ? 'played' : null].filter(Boolean).join(', ')}
      style={[styles.row, { alignItems: 'flex-start' }]}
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
    </Touchable>
  );
}

const styles = StyleSheet.create({
  row: { flexDirection: 'row', alignItems: 'center', gap: spacing.md, paddingHorizontal: spacing.lg, paddingVertical: spacing.sm, minHeight: sizes.rowMedia },
  number: { width: sizes.trackNumber, alignItems: 'center' },
  body: { flex: 1, gap: 2 },
  track: { position: 'absolute', left: 6, right: 6, bottom: 6, height: sizes.resumeBar, borderRadius: 2, overflow: 'hidden' },
  check: { position: 'absolute', top: 6, right: 6, width: 20, height: 20, borderRadius: 10, alignItems: 'center', justifyContent: 'center' },
});
