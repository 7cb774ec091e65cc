import { createElement, useId, type ComponentType } from 'react';
import type { ColorValue } from 'react-native';
import Svg, { Circle, Defs, Ellipse, G, Line, Mask, Path, Polygon, Polyline, Rect } from 'react-native-svg';

import { ICONS, type IconName, type IconParts } from './icons';

export type { IconName };

export interface IconProps {
  name: IconName | (string & {});
  size?: number;
  color?: ColorValue;
  weight?: 'regular' | 'semibold' | 'bold';
}

const strokeFor = (weight: IconProps['weight']) => (weight === 'bold' ? 2.5 : weight === 'semibold' ? 2.1 : 1.75);

// The shapes the icon set draws with, by the names its drawings use.
const SHAPES: Readonly<Record<string, ComponentType<Record<string, unknown>>>> = {
  circle: Circle,
  ellipse: Ellipse,
  line: Line,
  path: Path,
  polygon: Polygon,
  polyline: Polyline,
  rect: Rect,
} as Record<string, ComponentType<Record<string, unknown>>>;

const camel = (name: string) => name.replace(/-([a-z])/g, (_, letter: string) => letter.toUpperCase());

function shape(parts: IconParts, index: number, paint: Record<string, string>) {
  const [tag, attributes] = parts.data.node[index];
  const props: Record<string, unknown> = { ...paint };
  for (const [name, value] of Object.entries(attributes)) if (name !== 'key') props[camel(name)] = value;
  return createElement(SHAPES[tag] ?? Path, { key: index, ...props });
}

/** A filled symbol with marks: the shapes filled, the cut marks let through, the open lines stroked. */
function PartsGlyph({ parts, size, color, strokeWidth }: { parts: IconParts; size: number; color: string; strokeWidth: number }) {
  const mask = `qm-icon-cut-${useId().replace(/[^A-Za-z0-9]/g, '')}`;
  const all = parts.data.node.map((_, i) => i);
  const body = all.filter((i) => !parts.cut.includes(i) && !parts.open.includes(i));
  const box = parts.data.size ?? 24;
  return (
    <Svg
      width={size}
      height={size}
      viewBox={`0 0 ${box} ${box}`}
      fill="none"
      stroke={color}
      strokeWidth={strokeWidth}
      strokeLinecap="round"
      strokeLinejoin="round"
      className={`lucide lucide-${parts.data.name ?? 'icon'}`}
      aria-hidden
      focusable={false}
      style={{ flexShrink: 0 }}
    >
      {parts.cut.length > 0 && (
        <Defs>
          <Mask id={mask} maskUnits="userSpaceOnUse" x={0} y={0} width={box} height={box}>
            <Rect x={0} y={0} width={box} height={box} fill="white" stroke="none" />
            {parts.cut.map((i) => shape(parts, i, { fill: 'none', stroke: 'black' }))}
          </Mask>
        </Defs>
      )}
      <G mask={parts.cut.length > 0 ? `url(#${mask})` : undefined}>{body.map((i) => shape(parts, i, { fill: color, stroke: color }))}</G>
      {parts.open.map((i) => shape(parts, i, { fill: 'none', stroke: color }))}
    </Svg>
  );
}

export function Icon({ name, size = 22, color = '#FFFFFF', weight }: IconProps) {
  const entry = (ICONS as Record<string, (typeof ICONS)[IconName]>)[name] ?? ICONS.circle;
  const strokeWidth = strokeFor(weight);
  if (entry.parts) return <PartsGlyph parts={entry.parts} size={size} color={color as string} strokeWidth={strokeWidth} />;
  const Glyph = entry.icon;
  return (
    <Glyph
      size={size}
      color={color as string}
      strokeWidth={strokeWidth}
      fill={entry.filled ? (color as string) : 'none'}
      aria-hidden
      focusable={false}
      style={{ flexShrink: 0 }}
    />
  );
}
