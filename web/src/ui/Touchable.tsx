import { useEffect, useEffectEvent, useRef, useState, type ReactNode } from 'react';
import {
  Animated,
  Easing,
  Platform,
  Pressable,
  StyleSheet,
  View,
  type GestureResponderEvent,
  type PressableProps,
  type StyleProp,
  type ViewStyle,
} from 'react-native';

import { isTV } from '@/desktop/features';
import { mediaColors, motion, tv } from '@/theme/tokens';
import { useTheme } from '@/theme/theme';
import { useFocusFromKeyboard } from './focus';
import { useReducedMotion } from './motion';

export type TouchableKind = 'plain' | 'tile' | 'button' | 'icon' | 'row';
export interface TouchableState {
  pressed: boolean;
  hovered: boolean;
  focused: boolean;
}

export interface TouchableProps extends Omit<PressableProps, 'style' | 'children'> {
  kind?: TouchableKind;
  radius?: number;
  ring?: boolean;
  style?: StyleProp<ViewStyle> | ((state: TouchableState) => StyleProp<ViewStyle>);
  containerStyle?: StyleProp<ViewStyle>;
  children?: ReactNode | ((state: TouchableState) => ReactNode);
}

const PRESS_SCALE: Record<TouchableKind, number> = { tile: 0.97, icon: 0.92, button: 0.98, row: 1, plain: 1 };
const RING_WIDTH = isTV ? tv.focusRingWidth : 2;
const RING_GAP = isTV ? tv.focusRingGap : 2;

/** The keyboard focus ring drawn outside a box of corner radius `radius`, a gap away from it. */
export function focusRingAround(radius: number, color: string): ViewStyle {
  const out = -(RING_GAP + RING_WIDTH);
  return {
    position: 'absolute',
    top: out,
    left: out,
    right: out,
    bottom: out,
    borderWidth: RING_WIDTH,
    borderRadius: radius + RING_GAP + RING_WIDTH,
    borderColor: color,
  };
}
const standard = Easing.bezier(...(motion.easing.standard as [number, number, number, number]));
const useNative = Platform.OS !== 'web';

export function Touchable({
  kind = 'plain',
  radius = 0,
  ring = true,
  style,
  containerStyle,
  children,
  disabled,
  onPressIn,
  onPressOut,
  onHoverIn,
  onHoverOut,
  onFocus,
  onBlur,
  accessibilityState,
  ...rest
}: TouchableProps) {
  const theme = useTheme();
  const keyboard = useFocusFromKeyboard();
  const reduced = useReducedMotion();
  const [pressed, setPressed] = useState(false);
  const [hovered, setHovered] = useState(false);
  const [focusedRaw, setFocused] = useState(false);
  const focused = focusedRaw && keyboard;
  const [scale] = useState(() => new Animated.Value(1));

  const lifts = kind === 'tile' || (isTV && kind !== 'row' && kind !== 'plain');
  const restScale = (h: boolean, f: boolean) => {
    if (reduced || !lifts) return 1;
    if (isTV && f) return tv.focusScale;
    return h || f ? motion.press.hoverScale : 1;
  };
  const moveTo = (value: number) =>
    Animated.timing(scale, { toValue: value, duration: motion.duration.fast, easing: standard, useNativeDriver: useNative }).start();

  // A focus that came from the pointer may turn into a keyboard focus later, and back. Only that
  // change moves the scale here; hovering and pressing move it from their own handlers. A new
  // view starts at rest: an animation to where it already is would still draw frames.
  const settleFocus = useEffectEvent((nowFocused: boolean) => moveTo(restScale(hovered, nowFocused)));
  const focusSettled = useRef(focused);
  useEffect(() => {
    if (focusSettled.current === focused) return;
    focusSettled.current = focused;
    settleFocus(focused);
  }, [focused]);

  const state: TouchableState = { pressed, hovered, focused };
  const overlay =
    kind === 'tile' || kind === 'button' || kind === 'icon'
      ? pressed
        ? mediaColors.pressOverlay
        : hovered && !isTV
          ? mediaColors.hoverOverlay
          : null
      : null;
  const showRing = focused && ring && !disabled;
  const raised = lifts && (hovered || focused) && !disabled ? theme.shadow('raised') : null;

  // A desktop user reaches for the context menu where a touch user holds: a right click does
  // what a long press does, unless the caller gives the right click a menu of its own.
  const { onLongPress } = rest;
  const ownMenu = (rest as { onContextMenu?: unknown }).onContextMenu !== undefined;
  const contextMenu =
    Platform.OS === 'web' && onLongPress && !disabled && !ownMenu
      ? {
          onContextMenu: (event: GestureResponderEvent) => {
            event.preventDefault();
            onLongPress(event);
          },
        }
      : null;

  return (
    <Animated.View style={[containerStyle, { transform: [{ scale }] }, raised, raised && { borderRadius: radius }]}>
      <Pressable
        {...rest}
        {...contextMenu}
        disabled={disabled}
        accessibilityState={{ ...accessibilityState, disabled: !!disabled }}
        onPressIn={(event: GestureResponderEvent) => {
          setPressed(true);
          if (!reduced)
            Animated.timing(scale, {
              toValue: PRESS_SCALE[kind],
              duration: motion.duration.press,
              easing: standard,
              useNativeDriver: useNative,
            }).start();
          onPressIn?.(event);
        }}
        onPressOut={(event: GestureResponderEvent) => {
          setPressed(false);
          Animated.spring(scale, { toValue: restScale(hovered, focused), ...motion.spring.snappy, useNativeDriver: useNative }).start();
          onPressOut?.(event);
        }}
        onHoverIn={(event) => {
          setHovered(true);
          moveTo(restScale(true, focused));
          onHoverIn?.(event);
        }}
        onHoverOut={(event) => {
          setHovered(false);
          moveTo(restScale(false, focused));
          onHoverOut?.(event);
        }}
        onFocus={(event) => {
          setFocused(true);
          onFocus?.(event);
        }}
        onBlur={(event) => {
          setFocused(false);
          onBlur?.(event);
        }}
        style={[
          { borderRadius: radius },
          disabled ? styles.disabled : null,
          Platform.OS === 'web' ? (styles.web as ViewStyle) : null,
          typeof style === 'function' ? style(state) : style,
        ]}
      >
        {typeof children === 'function' ? children(state) : children}
        {overlay !== null && (
          <View pointerEvents="none" style={[StyleSheet.absoluteFill, { borderRadius: radius, backgroundColor: overlay }]} />
        )}
        {showRing && <View pointerEvents="none" testID="focus-ring" style={focusRingAround(radius, theme.c.focusRing)} />}
      </Pressable>
    </Animated.View>
  );
}

const styles = StyleSheet.create({
  disabled: { opacity: 0.4 },
  web: { cursor: 'pointer', outlineStyle: 'none' } as unknown as ViewStyle,
});
