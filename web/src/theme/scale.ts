import { Dimensions } from 'react-native';

import { isTV } from '@/desktop/features';
import { fontFamily, tv, type, type TypeName } from './tokens';

/** How much of a 1920-point ten-foot layout fits the width, never below half. */
export function tvScale(width: number): number {
  return Math.max(0.5, width / tv.baseWidth);
}

function initialWidth(): number {
  try {
    return Dimensions.get('window').width;
  } catch {
    return tv.baseWidth;
  }
}

/** Fixed at load: type does not reflow while a TV window is resized. */
export const TYPE_SCALE: number = isTV ? tv.typeScale * tvScale(initialWidth()) : 1;

export function scaled(n: number): number {
  return Math.round(n * TYPE_SCALE);
}

export interface FontStyle {
  fontSize: number;
  lineHeight: number;
  fontWeight: (typeof type)[TypeName]['fontWeight'];
  letterSpacing: number;
  fontFamily: string;
  fontVariant?: 'tabular-nums'[];
}

export function font(style: TypeName, options: { tabular?: boolean } = {}): FontStyle {
  const s = type[style];
  const result: FontStyle = {
    fontSize: Math.round(s.fontSize * TYPE_SCALE),
    lineHeight: Math.round(s.lineHeight * TYPE_SCALE),
    fontWeight: s.fontWeight,
    letterSpacing: s.letterSpacing,
    fontFamily: style === 'mono' ? fontFamily.mono : fontFamily.web,
  };
  if (options.tabular) result.fontVariant = ['tabular-nums'];
  return result;
}
