// The song's lyrics, the sung line highlighted and kept a third of the way down the panel.
import { useEffect, useRef, useState } from 'react';
import { ScrollView, Text, View } from 'react-native';

import { activeLine, type Lyrics } from '@/audio/lyrics';
import { audioSession } from '@/audio/session';
import { Touchable } from '@/ui';
import { usePlayerStore } from '@/playback/usePlayerStore';

import { rightToLeft } from '../nowPlayingRules';

const USER_SCROLL_HOLD_MS = 4000;

export function LyricsPanel({ lyrics }: { lyrics: Lyrics }) {
  const position = usePlayerStore((s) => s.position);
  const active = lyrics.synced ? activeLine(lyrics, position) : -1;
  const [height, setHeight] = useState(0);
  const scroll = useRef<ScrollView>(null);
  const lineTops = useRef<number[]>([]);
  const userScrolledAt = useRef(0);
  const rtl = rightToLeft(lyrics.lines);

  useEffect(() => {
    if (active < 0 || height === 0) return;
    if (Date.now() - userScrolledAt.current < USER_SCROLL_HOLD_MS) return;
    const top = lineTops.current[active];
    if (top === undefined) return;
    scroll.current?.scrollTo({ y: Math.max(0, top - height * 0.35), animated: true });
  }, [active, height]);

  return (
    <ScrollView
      ref={scroll}
      testID="lyrics"
      onLayout={(e) => setHeight(e.nativeEvent.layout.height)}
      onScrollBeginDrag={() => (userScrolledAt.current = Date.now())}
      {...({ onWheel: () => (userScrolledAt.current = Date.now()) } as object)}
      contentContainerStyle={{ paddingTop: height * 0.35, paddingBottom: height * 0.6, paddingHorizontal: 20 }}
    >
      {lyrics.lines.map((line, i) => {
        const current = i === active;
        const text = (
          <Text
            style={{
              color: current ? '#FFFFFF' : 'rgba(255,255,255,0.45)',
              fontSize: 24,
              lineHeight: 32,
              fontWeight: '700',
              writingDirection: rtl ? 'rtl' : 'ltr',
              textAlign: rtl ? 'right' : 'left',
            }}
            aria-current={current ? 'true' : undefined}
          >
            {line.text.trim() === '' ? '\u266a' : line.text}
          </Text>
        );
        return (
          <View key={i} onLayout={(e) => (lineTops.current[i] = e.nativeEvent.layout.y)} style={{ paddingVertical: 6 }} testID={current ? 'lyrics-active' : undefined}>
            {lyrics.synced && line.start !== null ? (
              <Touchable kind="plain" onPress={() => audioSession().seekTo(line.start ?? 0)} accessibilityRole="button" accessibilityHint="Plays from this line">
                {text}
              </Touchable>
            ) : (
              text
            )}
          </View>
        );
      })}
    </ScrollView>
  );
}
