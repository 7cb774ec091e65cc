import { useContext, useEffect, useState } from 'react';
import { AccessibilityInfo, Animated, PanResponder, Platform, StyleSheet, Text, View } from 'react-native';
import { SafeAreaInsetsContext } from 'react-native-safe-area-context';

import { useLayout } from '@/theme/layout';
import { font, scaled } from '@/theme/scale';
import { useTheme } from '@/theme/theme';
import { motion, radius, sizes } from '@/theme/tokens';
import { Glass } from './Glass';
import { Icon } from './Icon';
import { toastDuration, useToastStore, type Toast } from './toast';

const useNative = Platform.OS !== 'web';
// A host drawn where no safe-area provider lies above it (a sheet on its own) has no insets to keep clear of.
const NO_INSETS = { top: 0, right: 0, bottom: 0, left: 0 };
// The slide ends within half a point of its place: by default a spring runs on for a thousandth of
// a point, and every frame of that tail, which nobody can see, is drawn (a tenth of a second each
// in a software-drawn web view).
const SETTLED = { restDisplacementThreshold: 0.5, restSpeedThreshold: 20 };

export function ToastHost({ overlay = false, offset = 0 }: { overlay?: boolean; offset?: number }) {
  const current = useToastStore((s) => s.current);
  const overlays = useToastStore((s) => s.overlays);
  const hide = useToastStore((s) => s.hide);

  useEffect(() => {
    if (!overlay) return;
    const { addOverlay, removeOverlay } = useToastStore.getState();
    addOverlay();
    return removeOverlay;
  }, [overlay]);

  const visible = overlay || overlays === 0 ? current : null;

  // The hide timer belongs to one toast; a replacement starts its own.
  useEffect(() => {
    if (visible === null) return;
    const timer = setTimeout(() => hide(visible.id), toastDuration(visible));
    return () => clearTimeout(timer);
  }, [visible, hide]);

  // The last toast stays drawn while it fades out.
  const [last, setLast] = useState<Toast | null>(visible);
  if (visible !== null && visible !== last) setLast(visible);
  const shown = visible ?? last;
  const [opacity] = useState(() => new Animated.Value(0));
  const [translateY] = useState(() => new Animated.Value(-12));
  useEffect(() => {
    if (visible !== null) {
      opacity.setValue(0);
      translateY.setValue(-12);
      Animated.parallel([
        Animated.timing(opacity, { toValue: 1, duration: motion.duration.fast, useNativeDriver: useNative }),
        Animated.spring(translateY, { toValue: 0, ...motion.spring.smooth, ...SETTLED, useNativeDriver: useNative }),
      ]).start();
      AccessibilityInfo.announceForAccessibility?.(visible.text);
      return;
    }
    let live = true;
    Animated.timing(opacity, { toValue: 0, duration: motion.duration.fast, useNativeDriver: useNative }).start(() => {
      if (live) setLast(null);
    });
    return () => {
      live = false;
    };
  }, [visible, opacity, translateY]);

  const [pan] = useState(() =>
    PanResponder.create({
      onMoveShouldSetPanResponder: (_, g) => g.dy < -6 && Math.abs(g.dy) > Math.abs(g.dx),
      onPanResponderMove: (_, g) => translateY.setValue(Math.min(0, g.dy)),
      onPanResponderRelease: (_, g) => {
        // Velocities here are points per millisecond.
        if (g.dy < -16 || g.vy < -0.4) useToastStore.getState().hide();
        else Animated.spring(translateY, { toValue: 0, velocity: g.vy, ...motion.spring.smooth, ...SETTLED, useNativeDriver: useNative }).start();
      },
    }),
  );

  const insets = useContext(SafeAreaInsetsContext) ?? NO_INSETS;
  const { breakpoint, gutter } = useLayout();
  const { c, shadow } = useTheme();
  if (shown === null) return null;

  const compact = breakpoint === 'compact';
  return (
    <View
      pointerEvents="box-none"
      style={[
        styles.place,
        { top: insets.top + 8 + offset },
        compact ? styles.centred : { right: gutter, alignItems: 'flex-end' },
      ]}
    >
      <Animated.View
        {...pan.panHandlers}
        style={[{ opacity, transform: [{ translateY }], maxWidth: scaled(sizes.toastMaxWidth) }, shadow('floating'), styles.capsule]}
      >
        <Glass scheme="auto" style={styles.capsule}>
          <View
            role="alert"
            aria-live="polite"
            accessibilityLiveRegion="polite"
            style={[styles.row, { minHeight: scaled(sizes.toastMinHeight), paddingHorizontal: scaled(16) }]}
          >
            {shown.icon !== undefined && <Icon name={shown.icon} size={17} color={c.text} />}
            <Text numberOfLines={2} style={[font('subheadline'), styles.text, { color: c.text }]}>
              {shown.text}
            </Text>
            {shown.action !== undefined && (
              <Text
                role="button"
                onPress={() => {
                  shown.action!.onPress();
                  hide(shown.id);
                }}
                style={[font('subheadline'), { fontWeight: '600', color: c.accent }]}
              >
                {shown.action.label}
              </Text>
            )}
          </View>
        </Glass>
      </Animated.View>
    </View>
  );
}

const styles = StyleSheet.create({
  place: { position: 'absolute', zIndex: 1000, left: 0, right: 0 },
  centred: { alignItems: 'center', paddingHorizontal: 16 },
  capsule: { borderRadius: radius.pill, overflow: 'hidden' },
  row: { flexDirection: 'row', alignItems: 'center', gap: 8, paddingVertical: 8 },
  text: { fontWeight: '500', flexShrink: 1 },
});
