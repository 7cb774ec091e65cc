import type { ReactNode } from 'react';
import { View, type StyleProp, type ViewStyle } from 'react-native';

import { dark } from '@/theme/tokens';
import { useTheme } from '@/theme/theme';

export interface GlassProps {
  variant?: 'regular' | 'clear';
  /** "auto" follows the current theme; otherwise the dark glass. */
  scheme?: 'auto' | 'dark' | 'light';
  style?: StyleProp<ViewStyle>;
  children?: ReactNode;
}

// Pages have no native material, so glass is a translucent layer.
export function Glass({ scheme, style, children }: GlassProps) {
  const theme = useTheme();
  const color = scheme === 'auto' ? theme.c.glassFallback : dark.glassFallback;
  return <View style={[{ backgroundColor: color }, style]}>{children}</View>;
}
