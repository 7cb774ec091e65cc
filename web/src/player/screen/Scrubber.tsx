// The position bar of the players: played and buffered parts, chapter marks, and while dragged a
// preview of the frame (from the trickplay sheets), the chapter and the time above the thumb.
import { useEffect, useRef, useState } from 'react';
import { Animated, Easing, Image, Text, View } from 'react-native';

import { chapterAt, chapterMarks, formatTime, spokenTime, trickplaySheetUrl, trickplayTile, type Chapter, type TrickplayResolution } from '@/playback/timeline';
import type { StreamServer } from '@/playback/streamPlan';
import { useSignedImage } from '@/ui/signedImage';

import { crossesMark, playedJumps, previewLeft, progressAt } from '../screenRules';

const TRACK = 6;
const TRACK_DRAGGED = 10;
const THUMB = 16;
const TOUCH_HEIGHT = 44;
const EXTRA_TOUCH = 16;
const PREVIEW_WIDTH = 160;
const BUBBLE_WIDTH = 96;
const A11Y_STEP = 15;

export interface ScrubberProps {
  position: number;
  duration: number;
  buffered: number;
  playing: boolean;
  chapters: readonly Chapter[];
  trickplay: TrickplayResolution | null;
  server: StreamServer | null;
  itemId: string | null;
  mediaSourceId: string | null;
  /** Space kept free at the screen's edges, for the preview. */
  gutter: number;
  onSeek(seconds: number): void;
  onScrubbing?(scrubbing: boolean): void;
  /** A light tick as the drag passes a chapter mark, where the device has one. */
  onMark?(): void;
}

type Pointer = { clientX: number; currentTarget: unknown; pointerId: number };

export function Scrubber(props: ScrubberProps) {
  const { position, duration, buffered, playing, chapters, trickplay, server, itemId, mediaSourceId, gutter } = props;
  const track = useRef<View>(null);
  const [drag, setDrag] = useState<number | null>(null);
  const [width, setWidth] = useState(0);
  const [played] = useState(() => new Animated.Value(0));
  const [bufferedPart] = useState(() => new Animated.Value(0));
  const shown = useRef(0);
  const [trackLeft, setTrackLeft] = useState(0);
  const fraction = duration > 0 ? Math.min(1, Math.max(0, position / duration)) : 0;
  const marks = chapterMarks(chapters, duration);

  useEffect(() => {
    if (drag !== null) return;
    const from = shown.current * duration;
    shown.current = fraction;
    if (playedJumps(from, position, playing)) played.setValue(fraction);
    else Animated.timing(played, { toValue: fraction, duration: 500, easing: Easing.linear, useNativeDriver: false }).start();
  }, [fraction, drag, duration, playing, position, played]);

  useEffect(() => {
    const to = duration > 0 ? Math.min(1, buffered / duration) : 0;
    Animated.timing(bufferedPart, { toValue: to, duration: 300, useNativeDriver: false }).start();
  }, [buffered, duration, bufferedPart]);

  const rect = () => {
    const element = track.current as unknown as HTMLElement | null;
    return element?.getBoundingClientRect?.() ?? { left: 0, width };
  };
  const at = (clientX: number) => {
    const r = rect();
    return progressAt(clientX - r.left, r.width);
  };

  const start = (event: Pointer) => {
    const target = event.currentTarget as HTMLElement | null;
    target?.setPointerCapture?.(event.pointerId);
    const p = at(event.clientX);
    setTrackLeft(rect().left);
    played.setValue(p);
    setDrag(p);
    props.onScrubbing?.(true);
  };
  const move = (event: Pointer) => {
    if (drag === null) return;
    const p = at(event.clientX);
    if (crossesMark(drag, p, marks)) props.onMark?.();
    played.setValue(p);
    setDrag(p);
  };
  const end = (event: Pointer | null) => {
    if (drag === null) return;
    const p = event ? at(event.clientX) : drag;
    setDrag(null);
    shown.current = p;
    played.setValue(p);
    props.onScrubbing?.(false);
    props.onSeek(p * duration);
  };

  const thickness = drag !== null ? TRACK_DRAGGED : TRACK;
  const dragSeconds = drag !== null ? Math.round(drag * duration) : 0;
  const screenWidth = typeof window !== 'undefined' ? window.innerWidth : width;

  const tile = drag !== null && trickplay && server && itemId && mediaSourceId ? trickplayTile(trickplay, dragSeconds) : null;
  const sheetShown = useSignedImage(tile && trickplay && server && itemId && mediaSourceId ? trickplaySheetUrl(server, itemId, mediaSourceId, trickplay.width, tile.sheet) : null, server);

  let preview = null;
  if (drag !== null) {
    const chapter = chapterAt(chapters, dragSeconds);
    const boxWidth = tile ? PREVIEW_WIDTH : BUBBLE_WIDTH;
    const left = previewLeft(drag * width, boxWidth, trackLeft, screenWidth, gutter);
    const scale = trickplay ? PREVIEW_WIDTH / trickplay.width : 1;
    const height = trickplay ? Math.round(trickplay.height * scale) : 0;
    preview = (
      <View pointerEvents="none" testID="scrubber-preview" style={{ position: 'absolute', bottom: TOUCH_HEIGHT, left, width: boxWidth, alignItems: 'center' }}>
        {tile && trickplay && server && itemId && mediaSourceId && (
          <View style={{ width: PREVIEW_WIDTH, height, borderRadius: 10, borderWidth: 1.5, borderColor: 'rgba(255,255,255,0.9)', overflow: 'hidden', backgroundColor: '#000000' }}>
            <Image
              testID="trickplay"
              source={{ uri: sheetShown ?? undefined }}
              style={{
                position: 'absolute',
                left: -tile.x * scale,
                top: -tile.y * scale,
                width: trickplay.width * trickplay.tileWidth * scale,
                height: trickplay.height * trickplay.tileHeight * scale,
              }}
            />
          </View>
        )}
        {chapter && (
          <Text numberOfLines={1} style={{ color: '#FFFFFF', fontSize: 13, fontWeight: '600', marginTop: 4 }}>
            {chapter.name}
          </Text>
        )}
        <View style={{ marginTop: 4, backgroundColor: 'rgba(0,0,0,0.65)', borderRadius: 999, paddingHorizontal: 10, paddingVertical: 3 }}>
          <Text style={{ color: '#FFFFFF', fontSize: 13, fontVariant: ['tabular-nums'] }}>{formatTime(dragSeconds)}</Text>
        </View>
      </View>
    );
  }

  const seekBy = (delta: number) => props.onSeek(Math.min(duration, Math.max(0, position + delta)));
  const widthOf = (value: Animated.Value) => value.interpolate({ inputRange: [0, 1], outputRange: ['0%', '100%'] });

  return (
    <View style={{ height: TOUCH_HEIGHT, justifyContent: 'center' }}>
      {preview}
      <View
        ref={track}
        testID="scrubber"
        accessibilityRole="adjustable"
        accessibilityLabel="Playback position"
        accessibilityValue={{ min: 0, max: Math.round(duration), now: Math.round(position), text: `${spokenTime(position)} of ${spokenTime(duration)}` }}
        accessibilityActions={[{ name: 'increment' }, { name: 'decrement' }]}
        onAccessibilityAction={(e) => seekBy(e.nativeEvent.actionName === 'increment' ? A11Y_STEP : -A11Y_STEP)}
        onLayout={(e) => setWidth(e.nativeEvent.layout.width)}
        // The touch area reaches past the track above and below.
        style={{ height: TOUCH_HEIGHT + 2 * EXTRA_TOUCH, marginVertical: -EXTRA_TOUCH, justifyContent: 'center', cursor: 'pointer' } as object}
        {...({
          onPointerDown: start,
          onPointerMove: move,
          onPointerUp: end,
          onPointerCancel: () => end(null),
        } as object)}
      >
        <View style={{ height: thickness, borderRadius: thickness / 2, backgroundColor: 'rgba(255,255,255,0.28)', overflow: 'hidden' }}>
          <Animated.View style={{ position: 'absolute', left: 0, top: 0, bottom: 0, width: widthOf(bufferedPart), backgroundColor: 'rgba(255,255,255,0.45)' }} />
          <Animated.View style={{ position: 'absolute', left: 0, top: 0, bottom: 0, width: widthOf(played), backgroundColor: '#FFFFFF' }} />
          {marks.map((m) => (
            <View key={m} testID="chapter-mark" style={{ position: 'absolute', top: 0, bottom: 0, width: 2, left: `${m * 100}%`, backgroundColor: 'rgba(0,0,0,0.65)' }} />
          ))}
        </View>
        <Animated.View
          pointerEvents="none"
          style={{
            position: 'absolute',
            width: THUMB,
            height: THUMB,
            borderRadius: THUMB / 2,
            marginLeft: -THUMB / 2,
            backgroundColor: '#FFFFFF',
            left: widthOf(played),
            top: (TOUCH_HEIGHT + 2 * EXTRA_TOUCH - THUMB) / 2,
          }}
        />
      </View>
    </View>
  );
}
