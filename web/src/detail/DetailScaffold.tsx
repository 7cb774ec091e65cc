// The shared frame of every item page: hero, title, meta line, Play, the circular buttons, the
// overview, then the body's rows. Bodies say only what differs (see ./types).
import { Stack } from 'expo-router';
import { useMemo, useState, type ReactNode } from 'react';
import { Animated, FlatList, Image, StyleSheet, Text, View, type LayoutChangeEvent } from 'react-native';

import type { Item } from '@/api/calls';
import { buildImageUrl } from '@/api/media';
import { useImageServer } from '@/accounts/useApi';
import { isTV } from '@/desktop/features';
import { ProgressRing } from '@/items/ProgressRing';
import { formatClock, progressBarWidth, TICKS_PER_SECOND } from '@/items/labels';
import { audioSession } from '@/audio/session';
import { isAudioItem, startPlayback } from '@/player/player';
import { isLongFormItem, positions } from '@/playback/positions';
import { togetherScreens } from '@/playback/together';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { mediaColors, radius, sizes, spacing } from '@/theme/tokens';
import { Button } from '@/ui/Button';
import { Icon } from '@/ui/Icon';
import type { IconName } from '@/ui/icons';
import { ItemImage } from '@/ui/ItemImage';
import { useReducedMotion } from '@/ui/motion';
import { PullToRefresh } from '@/ui/PullToRefresh';
import { focusRingAround, Touchable } from '@/ui/Touchable';

import type { ItemAction } from './actions';
import { ItemActionSheet } from './ItemActionSheet';
import { fitRoundActions, heroHeight, heroLayout, logoImage, PAGE_MAX_WIDTH, ROUND_BUTTON_WIDTH, twoColumns, type HeroLayout } from './layout';
import type { DetailScaffoldProps, RoundAction } from './types';
import { useItemActions } from './useItemActions';

/** Plays the item itself from `startTicks`: audio in the audio session, the rest as video. */
function playFrom(item: Item, startTicks: number): void {
  if (isAudioItem(item)) void audioSession().play({ item, context: item, startTicks });
  else startPlayback({ item, startTicks });
}

const VIDEO_TYPES = new Set(['Movie', 'Episode', 'Video', 'MusicVideo']);
const AUDIO_TYPES = new Set(['Audio', 'AudioBook']);
const OVERVIEW_LINES = 3;
const STACKED_TEXT_SCALE = 1.5;
const ART_MAX = { square: 320, other: 260 } as const;
const ONE_COLUMN_ART = { square: sizes.albumArt, circle: sizes.personArt } as const;

/** Where Play picks up: a long-form audio position kept here, else the server's video position. */
export function resumePoint(item: Item, kept: number | null): { resumable: boolean; ticks: number } {
  if (AUDIO_TYPES.has(item.Type ?? '') && kept !== null && kept > 0 && isLongFormItem(item)) {
    return { resumable: true, ticks: Math.round(kept * TICKS_PER_SECOND) };
  }
  const ticks = item.UserData?.PlaybackPositionTicks ?? 0;
  return { resumable: ticks > 0 && VIDEO_TYPES.has(item.Type ?? ''), ticks };
}

export function playButtonLabel(item: Item, kept: number | null, given?: string): string {
  if (given) return given;
  const { resumable, ticks } = resumePoint(item, kept);
  const clock = resumable ? formatClock(ticks) : null;
  return clock ? `Resume ${clock}` : 'Play';
}

interface RoundButtonProps {
  action: RoundAction;
  ring?: { progress: number; color: string } | null;
  tint?: string;
}

const ROUND = 48;

function RoundButton({ action, ring, tint }: RoundButtonProps) {
  const { c } = useTheme();
  const color = tint ?? (action.active ? c.accent : c.text);
  // The whole button (circle and label) takes the press, but the feedback stays on the circle:
  // a touchable's own overlay and ring would draw a square around the label too.
  return (
    <Touchable
      kind="plain"
      ring={false}
      onPress={action.onPress}
      accessibilityRole="button"
      accessibilityLabel={action.accessibilityLabel ?? action.label}
      accessibilityState={action.active !== undefined ? { selected: action.active } : undefined}
      testID={`round-${action.id}`}
      style={{ width: ROUND_BUTTON_WIDTH, alignItems: 'center', gap: spacing.xs }}
    >
      {({ pressed, hovered, focused }) => (
        <>
          <View style={[styles.round, { backgroundColor: action.active ? c.accentSoft : c.surface2 }]}>
            {ring ? (
              <ProgressRing size={30} progress={ring.progress} color={ring.color} track={c.separator} />
            ) : (
              <Icon name={action.icon} size={20} color={color} />
            )}
            {(pressed || (hovered && !isTV)) && (
              <View pointerEvents="none" testID="round-hover" style={[styles.roundCover, { backgroundColor: pressed ? mediaColors.pressOverlay : mediaColors.hoverOverlay }]} />
            )}
            {focused && <View pointerEvents="none" testID="focus-ring" style={focusRingAround(ROUND / 2, c.focusRing)} />}
          </View>
          <Text numberOfLines={2} style={[font('caption2'), { color: tint ?? c.text2, textAlign: 'center' }]}>
            {action.label}
          </Text>
        </>
      )}
    </Touchable>
  );
}

type Shown = RoundAction & { ring?: { progress: number; color: string } | null; tint?: string };

function useRoundActions(item: Item, resumable: boolean, playable: boolean, extra: readonly RoundAction[], openSheet: () => void): Shown[] {
  const { c } = useTheme();
  const { actions, run, app } = useItemActions(item);
  const find = (...ids: string[]) => actions.find((a) => ids.includes(a.id));
  const together = togetherScreens().useEntry(item);
  const press = (action: ItemAction | undefined) => () => {
    if (action) void run(action);
  };
  const list: Shown[] = [];
  if (playable && resumable) list.push({ id: 'startOver', label: 'Start over', icon: 'arrow.counterclockwise', onPress: () => playFrom(item, 0) });
  const download = find('builtin.download', 'builtin.downloading', 'builtin.removeDownload');
  if (download) {
    const status = app.downloadStatus?.(item) ?? { state: 'none' };
    const progress = 'progress' in status ? status.progress : 0;
    const pct = Math.round(progress * 100);
    if (status.state === 'completed') {
      list.push({ id: 'download', label: 'Downloaded', icon: 'arrow.down.circle.fill', tint: c.success, accessibilityLabel: 'Downloaded. Remove the download', onPress: press(download) });
    } else if (status.state === 'none') {
      list.push({ id: 'download', label: 'Download', icon: 'arrow.down.circle', onPress: press(download) });
    } else if (status.state === 'failed') {
      list.push({ id: 'download', label: 'Failed', icon: 'exclamationmark.triangle', tint: c.danger, accessibilityLabel: 'Download failed. Open Downloads', onPress: press(download) });
    } else {
      list.push({
        id: 'download',
        label: status.state === 'paused' ? 'Paused' : `${pct}%`,
        icon: 'arrow.down.circle',
        ring: { progress, color: status.state === 'downloading' ? c.accent : c.text3 },
        accessibilityLabel: `Downloading ${pct} percent. Open Downloads`,
        onPress: press(download),
      });
    }
  }
  const playlist = find('builtin.addToPlaylist');
  if (playlist && item.Type !== 'Playlist') list.push({ id: 'playlist', label: 'Playlist', icon: 'text.badge.plus', accessibilityLabel: 'Add to playlist', spare: true, onPress: press(playlist) });
  const played = find('builtin.played', 'builtin.unplayed');
  if (played) list.push({ id: 'played', label: 'Played', icon: 'checkmark.circle.fill', active: item.UserData?.Played === true, spare: true, onPress: press(played) });
  const favourite = find('builtin.favorite', 'builtin.unfavorite');
  if (favourite) {
    const on = item.UserData?.IsFavorite === true;
    list.push({ id: 'favourite', label: 'Favourite', icon: on ? 'heart.fill' : 'heart', active: on, spare: true, onPress: press(favourite) });
  }
  if (together !== null) list.push({ id: 'together', label: 'Together', icon: 'person.2', accessibilityLabel: together.label, onPress: together.open });
  list.push(...extra);
  list.push({ id: 'more', label: 'More', icon: 'ellipsis', accessibilityLabel: 'More actions', onPress: openSheet });
  return list;
}

function RoundActions({ buttons }: { buttons: Shown[] }) {
  const [width, setWidth] = useState<number | null>(null);
  const onLayout = (e: LayoutChangeEvent) => setWidth(e.nativeEvent.layout.width);
  const { shown, gap } = width === null ? { shown: buttons, gap: spacing.sm } : fitRoundActions(buttons, width);
  return (
    <View onLayout={onLayout} testID="round-actions" style={{ alignSelf: 'stretch' }}>
      <View style={{ flexDirection: 'row', gap, opacity: width === null ? 0 : 1 }}>
        {shown.map((b) => (
          <RoundButton key={b.id} action={b} ring={b.ring} tint={b.tint} />
        ))}
      </View>
    </View>
  );
}

function Overview({ text }: { text: string }) {
  const { c } = useTheme();
  const [open, setOpen] = useState(false);
  const [filled, setFilled] = useState(false);
  return (
    <Touchable
      kind="plain"
      onPress={() => setOpen((o) => !o)}
      accessibilityRole="button"
      accessibilityHint={open ? 'Shows less' : 'Shows the full text'}
      testID="overview"
    >
      <Text
        numberOfLines={open ? undefined : OVERVIEW_LINES}
        onTextLayout={(e) => {
          if (!open && e.nativeEvent.lines.length >= OVERVIEW_LINES) setFilled(true);
        }}
        style={[font('body'), { color: c.text2 }]}
      >
        {text}
      </Text>
      {filled && <Text style={[font('subheadline'), { color: c.accent, marginTop: spacing.xs }]}>{open ? 'Less' : 'More'}</Text>}
    </Touchable>
  );
}

function PlayButtons({ item, playable, label, onPlay, onShuffle, kept }: { item: Item; playable: boolean; label?: string; onPlay?: () => void; onShuffle?: () => void; kept: number | null }) {
  const { c } = useTheme();
  const { fontScale } = useLayout();
  if (!playable) return null;
  const { resumable, ticks } = resumePoint(item, kept);
  const play = onPlay ?? (() => playFrom(item, resumable ? ticks : 0));
  if (onShuffle) {
    return (
      <View style={{ flexDirection: fontScale >= STACKED_TEXT_SCALE ? 'column' : 'row', gap: spacing.sm, alignSelf: 'stretch' }}>
        <Button title="Play" icon="play.fill" onPress={play} containerStyle={{ flex: 1 }} />
        <Button title="Shuffle" icon="shuffle" variant="tonal" onPress={onShuffle} containerStyle={{ flex: 1 }} />
      </View>
    );
  }
  const run = item.RunTimeTicks ?? 0;
  const fraction = !label && resumable && run > 0 ? Math.min(1, ticks / run) : null;
  return (
    <View style={{ alignSelf: 'stretch', gap: spacing.xs }}>
      <Button title={playButtonLabel(item, kept, label)} icon="play.fill" onPress={play} />
      {fraction !== null && (
        <View
          role="progressbar"
          aria-label={`${Math.round(fraction * 100)} percent played`}
          aria-valuenow={Math.round(fraction * 100)}
          style={[styles.bar, { backgroundColor: c.surface3 }]}
        >
          <View style={{ width: `${progressBarWidth(fraction) * 100}%`, height: '100%', backgroundColor: c.accent }} />
        </View>
      )}
    </View>
  );
}

function Hero({ item, kind, width, height, scrollY }: { item: Item; kind: HeroLayout; width: number; height: number; scrollY: Animated.Value }) {
  const { c } = useTheme();
  const server = useImageServer();
  const reduced = useReducedMotion();
  if (height <= 0) return null;
  // Up at half speed; a pull past the top moves it down by half the pull and enlarges it.
  const motion = reduced
    ? undefined
    : {
        transform: [
          { translateY: scrollY.interpolate({ inputRange: [-height, 0, height], outputRange: [-height / 2, 0, height / 2] }) },
          { scale: scrollY.interpolate({ inputRange: [-height, 0, 1], outputRange: [2, 1, 1], extrapolateRight: 'clamp' }) },
        ],
      };
  return (
    <Animated.View testID="detail-hero" accessibilityElementsHidden style={[{ width, height, overflow: 'hidden' }, motion]}>
      <ItemImage item={item} variant={kind === 'wide' ? 'landscape' : 'backdrop'} width={width} aspectRatio={width / height} server={server} rounded={0} hideArtTitle hairline={false} />
      <View pointerEvents="none" style={[StyleSheet.absoluteFill, { backgroundImage: `linear-gradient(to bottom, rgba(0,0,0,0.5) 0%, rgba(0,0,0,0) 22%, transparent 45%, ${c.bg} 100%)` } as object]} />
    </Animated.View>
  );
}

const LOGO = { width: sizes.logoMaxWidth, height: sizes.logoMaxHeight } as const;

/** The logo once it has loaded, the name until then and when there is none. */
function Title({ item, large }: { item: Item; large: boolean }) {
  const { c } = useTheme();
  const server = useImageServer();
  const logo = logoImage(item);
  const [loaded, setLoaded] = useState<string | null>(null);
  const uri = logo && server ? buildImageUrl(server, { itemId: logo.itemId, type: 'Logo', tag: logo.tag, width: LOGO.width * 2 }) : null;
  return (
    <View role="heading" aria-level={1} aria-label={item.Name ?? ''}>
      {uri !== null && (
        <Image
          source={{ uri }}
          accessibilityIgnoresInvertColors
          resizeMode="contain"
          onLoad={() => setLoaded(uri)}
          style={loaded === uri ? { width: LOGO.width, height: LOGO.height } : { width: 1, height: 1, opacity: 0, position: 'absolute' }}
        />
      )}
      {loaded !== uri || uri === null ? (
        <Text numberOfLines={3} style={[font(large ? 'largeTitle' : 'title1'), { color: c.text }]}>
          {item.Name}
        </Text>
      ) : null}
    </View>
  );
}

function Art({ item, kind, width }: { item: Item; kind: HeroLayout; width: number }) {
  const server = useImageServer();
  const circle = kind === 'circle';
  const square = circle || kind === 'square';
  const aspect = square ? 1 : kind === 'wide' ? 16 / 9 : 2 / 3;
  return (
    <View testID="detail-art">
      <ItemImage item={item} variant={square ? 'square' : kind === 'wide' ? 'landscape' : 'poster'} width={width} aspectRatio={aspect} server={server} circle={circle} rounded={circle ? width / 2 : radius.md} />
    </View>
  );
}

export function DetailScaffold<Row = Item>(props: DetailScaffoldProps<Row>) {
  const { item, meta = [], eyebrow, onEyebrowPress, playable = false, playLabel, onPlay, onShuffle, extraActions = [], rows = [], renderRow, rowKey, beforeRows, footer, onRefresh } = props;
  const { c } = useTheme();
  const { contentWidth, height: windowHeight, gutter } = useLayout();
  const [sheet, setSheet] = useState(false);
  const [scrollY] = useState(() => new Animated.Value(0));
  const kind = heroLayout(item);
  const two = twoColumns(contentWidth);
  const pageWidth = Math.min(contentWidth, PAGE_MAX_WIDTH);
  const hero = heroHeight(kind, { pageWidth: contentWidth, windowHeight, twoColumns: two });
  const media = hero > 0;
  const kept = useMemo(() => (item.Id ? (positions.get(item.Id)?.seconds ?? null) : null), [item.Id]);
  const { resumable } = resumePoint(item, kept);
  const buttons = useRoundActions(item, resumable, playable, extraActions, () => setSheet(true));
  const metaText = meta.filter((m): m is string => typeof m === 'string' && m !== '').join(' · ');
  const squareArt = kind === 'square' || kind === 'circle';
  const overMedia = media && !two;

  const eyebrowNode = eyebrow ? (
    onEyebrowPress ? (
      <Touchable kind="plain" onPress={onEyebrowPress} accessibilityRole="link" accessibilityLabel={eyebrow}>
        <Text numberOfLines={1} style={[font('subheadline'), { color: c.accent, fontWeight: '600' }]}>
          {eyebrow}
        </Text>
      </Touchable>
    ) : (
      <Text numberOfLines={1} style={[font('subheadline'), { color: c.text2, fontWeight: '600' }]}>
        {eyebrow}
      </Text>
    )
  ) : null;

  const title = <Title item={item} large={media} />;
  const textBlock = (
    <View style={{ gap: spacing.sm, alignItems: squareArt && !two ? 'center' : 'flex-start' }}>
      {!squareArt && eyebrowNode}
      {title}
      {squareArt && eyebrowNode}
      {metaText !== '' && (
        <Text testID="detail-meta" numberOfLines={2} style={[font('subheadline'), { color: c.text2, textAlign: squareArt && !two ? 'center' : 'left' }]}>
          {metaText}
        </Text>
      )}
    </View>
  );
  const controls = (
    <View style={{ gap: spacing.lg, alignSelf: 'stretch' }}>
      <PlayButtons item={item} playable={playable} label={playLabel} onPlay={onPlay} onShuffle={onShuffle} kept={kept} />
      <RoundActions buttons={buttons} />
    </View>
  );
  const overview = item.Overview ? <Overview text={item.Overview} /> : null;
  const artWidth = Math.max(0, Math.min(0.4 * pageWidth - 2 * gutter, squareArt ? ART_MAX.square : ART_MAX.other));

  let header: ReactNode;
  if (two) {
    header = (
      <View>
        {media && (
          <View style={StyleSheet.absoluteFill}>
            <Hero item={item} kind={kind} width={contentWidth} height={hero} scrollY={scrollY} />
          </View>
        )}
        <View style={{ width: pageWidth, alignSelf: 'center', flexDirection: 'row', gap: gutter * 2, paddingHorizontal: gutter, paddingTop: media ? hero * 0.5 : spacing.huge }}>
          <View style={{ width: artWidth, gap: spacing.lg }}>
            <Art item={item} kind={kind} width={artWidth} />
            {controls}
          </View>
          <View style={{ flex: 1, gap: spacing.lg, paddingTop: spacing.xl }}>
            {textBlock}
            {overview}
          </View>
        </View>
      </View>
    );
  } else {
    const oneArt = kind === 'circle' ? ONE_COLUMN_ART.circle : ONE_COLUMN_ART.square;
    header = (
      <View>
        {media ? (
          <Hero item={item} kind={kind} width={contentWidth} height={hero} scrollY={scrollY} />
        ) : (
          <View style={{ alignItems: 'center', paddingTop: spacing.huge * 1.5 }}>
            <Art item={item} kind={kind} width={Math.min(oneArt, contentWidth - 2 * gutter)} />
          </View>
        )}
        <View style={{ paddingHorizontal: gutter, gap: spacing.lg, marginTop: media ? -spacing.huge : spacing.lg }}>
          {textBlock}
          {controls}
          {overview}
        </View>
      </View>
    );
  }

  return (
    <View style={{ flex: 1, backgroundColor: c.bg }} testID="detail-screen">
      <Stack.Screen
        options={{
          headerRight: () => (
            <Touchable kind="icon" onPress={() => setSheet(true)} accessibilityRole="button" accessibilityLabel="More actions" style={{ padding: spacing.sm }}>
              <Icon name={'ellipsis' as IconName} size={22} color={overMedia ? c.textOnMedia : c.accent} />
            </Touchable>
          ),
        }}
      />
      <PullToRefresh onRefresh={onRefresh} enabled={!isTV}>
        {(refreshControl) => (
          <FlatList
            data={rows as Row[]}
            keyExtractor={(row, index) => rowKey?.(row, index) ?? String(index)}
            renderItem={({ item: row, index }) => (
              <View style={{ width: pageWidth, alignSelf: 'center' }}>{renderRow?.(row, index) ?? null}</View>
            )}
            ListHeaderComponent={
              <View>
                {header}
                <View style={{ width: pageWidth, alignSelf: 'center' }}>{beforeRows}</View>
              </View>
            }
            ListFooterComponent={<View style={{ width: pageWidth, alignSelf: 'center', paddingBottom: spacing.huge * 2 }}>{footer}</View>}
            onScroll={(e) => scrollY.setValue(e.nativeEvent.contentOffset.y)}
            scrollEventThrottle={16}
            refreshControl={refreshControl}
          />
        )}
      </PullToRefresh>
      <ItemActionSheet item={item} visible={sheet} onClose={() => setSheet(false)} />
      <TogetherHost />
    </View>
  );
}

function TogetherHost() {
  const { SheetHost } = togetherScreens();
  return <SheetHost where="item" />;
}

const styles = StyleSheet.create({
  round: { width: ROUND, height: ROUND, borderRadius: ROUND / 2, alignItems: 'center', justifyContent: 'center' },
  roundCover: { position: 'absolute', top: 0, left: 0, right: 0, bottom: 0, borderRadius: ROUND / 2 },
  bar: { height: sizes.resumeBar, borderRadius: sizes.resumeBar / 2, overflow: 'hidden' },
});
