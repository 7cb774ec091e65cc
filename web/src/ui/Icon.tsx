import type { ColorValue } from 'react-native';

import { ICONS, type IconName } from './icons';

export type { IconName };

export interface IconProps {
  name: IconName | (string & {});
  size?: number;
  color?: ColorValue;
  weight?: 'regular' | 'semibold' | 'bold';
}

const strokeFor = (weight: IconProps['weight']) => (weight === 'bold' ? 2.5 : weight === 'semibold' ? 2.1 : 1.75);

export function Icon({ name, size = 22, color = '#FFFFFF', weight }: IconProps) {
  const entry = (ICONS as Record<string, (typeof ICONS)[IconName]>)[name] ?? ICONS.circle;
  const Glyph = entry.icon;
  return (
    <Glyph
      size={size}
      color={color as string}
      strokeWidth={strokeFor(weight)}
      fill={entry.filled ? (color as string) : 'none'}
      aria-hidden
      focusable={false}
      style={{ flexShrink: 0 }}
    />
  );
}
