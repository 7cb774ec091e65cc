// A row that acts (deletes, cancels) when dragged to the left, with the action's panel behind it.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Animated, StyleSheet, Text, View } from 'react-native';
import { Gesture, GestureDetector } from 'react-native-gesture-handler';

import { features } from '@/desktop/features';
import { font } from '@/theme/scale';
import { useStyles, type Theme } from '@/theme/theme';
import { motion, spacing } from '@/theme/tokens';

import { Icon } from './Icon';
import { afterSwipe, dragOffset, SWIPE_FAIL_VERTICAL, SWIPE_OUT, SWIPE_START, swipeRelease } from './swipe';

export interface SwipeRowProps {
  children: ReactNode;
  onSwipe: () => boolean | void | Promise<boolean | void>;
  label?: string;
  enabled?: boolean;
}

export function SwipeRow({ children, onSwipe, label = 'Delete', enabled = true }: SwipeRowProps) {
  const s = useStyles(makeStyles);
  const [offset] = useState(() => new Animated.Value(0));
  // A drag made with a mouse ends in a click on the row, which is not a press of it.
  const row = useRef<View>(null);
  useEffect(() => {
    const node = row.current as unknown as HTMLElement | null;
    if (typeof node?.addEventListener !== 'function') return;
    let from: number | null = null;
    const down = (event: PointerEvent) => {
      from = event.clientX;
    };
    const click = (event: MouseEvent) => {
      const start = from;
      from = null;
      // A click of the keyboard's has no pointer behind it.
      if (event.detail === 0 || start === null || Math.abs(event.clientX - start) < SWIPE_START) return;
      event.stopPropagation();
      event.preventDefault();
    };
    node.addEventListener('pointerdown', down, true);
    node.addEventListener('click', click, true);
    return () => {
      node.removeEventListener('pointerdown', down, true);
      node.removeEventListener('click', click, true);
    };
  }, []);

  const springTo = (to: number, velocity: number) =>
    Animated.spring(offset, { toValue: to, velocity, useNativeDriver: false }).start();
  const gesture = Gesture.Pan()
    .enabled(enabled && features.touchGestures)
    .runOnJS(true)
    .activeOffsetX(-SWIPE_START)
    .failOffsetY([-SWIPE_FAIL_VERTICAL, SWIPE_FAIL_VERTICAL])
    .onUpdate((event) => offset.setValue(dragOffset(event.translationX)))
    .onEnd((event) => {
      const release = swipeRelease(event.translationX, event.velocityX);
      if (!release.act) {
        springTo(0, release.velocity);
        return;
      }
      Animated.timing(offset, { toValue: release.to, duration: motion.duration.fast, useNativeDriver: false }).start(async () => {
        let answer: boolean | void = false;
        try {
          answer = await onSwipe();
        } catch {
          // A failed action leaves the row where it was.
        }
        if (afterSwipe(answer) === 0) springTo(0, 0);
      });
    });

  return (
    <View style={s.clip}>
      <View style={s.panel} aria-hidden>
        <Icon name="trash" size={18} color="#FFFFFF" />
        <Text style={s.label}>{label}</Text>
      </View>
      <GestureDetector gesture={gesture}>
        <Animated.View ref={row} style={[s.row, { transform: [{ translateX: offset }] }]}>
          {children}
        </Animated.View>
      </GestureDetector>
    </View>
  );
}

const makeStyles = ({ c }: Theme) =>
  StyleSheet.create({
    clip: { overflow: 'hidden' },
    panel: {
      position: 'absolute',
      top: 0,
      bottom: 0,
      right: 0,
      width: SWIPE_OUT,
      backgroundColor: c.danger,
      flexDirection: 'row',
      alignItems: 'center',
      justifyContent: 'flex-end',
      gap: spacing.sm,
      paddingHorizontal: spacing.lg,
    },
    label: { ...font('subheadline'), color: '#FFFFFF', fontWeight: '600' },
    row: { backgroundColor: c.bg },
  });
