// The card that offers the next episode near the end, counting down to it when autoplay is on.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { useEffect, useEffectEvent, useRef, useState } from 'react';
import { Text, View } from 'react-native';
import Svg, { Circle } from 'react-native-svg';

import { useImageServer } from '@/accounts/useApi';
import { ItemImage, Touchable } from '@/ui';
import { NEXT_UP_COUNTDOWN_SECONDS, countdownLeft } from '@/playback/timeline';

import { nextUpTitle } from '../screenRules';

const RING = 34;
const TICK_MS = 250;

export function NextUpCard({ next, onPlay, onCancel, autoplay }: { next: BaseItemDto; onPlay(): void; onCancel(): void; autoplay: boolean }) {
  const server = useImageServer();
  const [startedAt] = useState(() => Date.now());
  const [now, setNow] = useState(startedAt);
  const fired = useRef(false);
  const play = useEffectEvent(onPlay);

  useEffect(() => {
    if (!autoplay) return;
    const timer = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(timer);
  }, [autoplay]);

  const exact = countdownLeft(startedAt, now);
  const left = Math.ceil(exact);
  useEffect(() => {
    if (autoplay && exact <= 0 && !fired.current) {
      fired.current = true;
      play();
    }
  }, [autoplay, exact]);

  const circumference = Math.PI * (RING - 4);
  return (
    <View testID="next-up" style={{ width: 320, borderRadius: 14, backgroundColor: 'rgba(28,28,33,0.86)', padding: 12, gap: 10 }}>
      <View style={{ flexDirection: 'row', gap: 12, alignItems: 'center' }}>
        <ItemImage item={next} variant="landscape" width={128} aspectRatio={16 / 9} server={server} rounded={8} />
        <View style={{ flex: 1, gap: 2 }}>
          <Text style={{ color: 'rgba(255,255,255,0.7)', fontSize: 12, fontWeight: '700', textTransform: 'uppercase' }}>Up Next</Text>
          <Text numberOfLines={2} style={{ color: '#FFFFFF', fontSize: 15, fontWeight: '600' }}>
            {nextUpTitle(next)}
          </Text>
        </View>
        {autoplay && (
          <View testID="next-up-countdown" style={{ width: RING, height: RING, alignItems: 'center', justifyContent: 'center' }}>
            <Svg width={RING} height={RING} style={{ position: 'absolute' }}>
              <Circle cx={RING / 2} cy={RING / 2} r={(RING - 4) / 2} stroke="rgba(255,255,255,0.25)" strokeWidth={2} fill="none" />
              <Circle
                cx={RING / 2}
                cy={RING / 2}
                r={(RING - 4) / 2}
                stroke="#FFFFFF"
                strokeWidth={2}
                fill="none"
                strokeDasharray={`${circumference} ${circumference}`}
                strokeDashoffset={circumference * (1 - exact / NEXT_UP_COUNTDOWN_SECONDS)}
                transform={`rotate(-90 ${RING / 2} ${RING / 2})`}
              />
            </Svg>
            <Text style={{ color: '#FFFFFF', fontSize: 14, fontWeight: '700' }}>{left}</Text>
          </View>
        )}
      </View>
      <View style={{ flexDirection: 'row', gap: 8 }}>
        <CardButton
          title="Play Now"
          primary
          label={autoplay ? `Play now. Starts in ${left} seconds` : 'Play now'}
          onPress={() => {
            fired.current = true;
            onPlay();
          }}
        />
        <CardButton title="Cancel" label="Cancel" onPress={onCancel} />
      </View>
    </View>
  );
}

/** A wide button of the cards over the picture. */
export function CardButton({ title, label = title, onPress, primary = false }: { title: string; label?: string; onPress(): void; primary?: boolean }) {
  return (
    <Touchable
      kind="button"
      radius={10}
      onPress={onPress}
      accessibilityRole="button"
      accessibilityLabel={label}
      containerStyle={{ flex: 1 }}
      style={{ borderRadius: 10, paddingVertical: 10, alignItems: 'center', backgroundColor: primary ? '#FFFFFF' : 'rgba(255,255,255,0.16)' }}
    >
      <Text style={{ color: primary ? '#111114' : '#FFFFFF', fontSize: 15, fontWeight: '600' }}>{title}</Text>
    </Touchable>
  );
}
