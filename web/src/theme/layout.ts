import { createContext, createElement, useContext, type ReactNode } from 'react';
import { useWindowDimensions } from 'react-native';

import { isTV } from '@/desktop/features';
import { tvScale } from './scale';
import { breakpoints, layout, tv, type Breakpoint, type TileShape } from './tokens';

export function breakpointFor(width: number): Breakpoint {
  if (width >= breakpoints.wide) return 'wide';
  if (width >= breakpoints.expanded) return 'expanded';
  if (width >= breakpoints.medium) return 'medium';
  return 'compact';
}

export interface Layout {
  breakpoint: Breakpoint;
  contentWidth: number;
  gutter: number;
  tileGap: number;
  sectionGap: number;
  rowTile: Readonly<Record<TileShape, number>>;
  /** Width of the TV rail; 0 outside TV. */
  railWidth: number;
}

const perShape = (values: Readonly<Record<TileShape, number>>, factor: number) => ({
  poster: Math.round(values.poster * factor),
  thumb: Math.round(values.thumb * factor),
  square: Math.round(values.square * factor),
  circle: Math.round(values.circle * factor),
});

export function layoutFor(width: number, options: { tv?: boolean; sidebarWidth?: number; sidebarInset?: number } = {}): Layout {
  if (options.tv) {
    const s = tvScale(width);
    const railWidth = (options.sidebarWidth ?? tv.railWidth) * s;
    return {
      breakpoint: 'wide',
      contentWidth: Math.max(0, width - railWidth),
      gutter: Math.round(tv.gutter * s),
      tileGap: Math.round(tv.tileGap * s),
      sectionGap: Math.round(tv.sectionGap * s),
      rowTile: perShape(tv.rowTile, s),
      railWidth,
    };
  }
  const contentWidth = Math.max(0, width - (options.sidebarInset ?? 0));
  const bp = breakpointFor(contentWidth);
  return {
    breakpoint: bp,
    contentWidth,
    gutter: layout.gutter[bp],
    tileGap: layout.tileGap[bp],
    sectionGap: layout.sectionGap,
    rowTile: layout.rowTile[bp],
    railWidth: 0,
  };
}

export interface Grid {
  columns: number;
  tileWidth: number;
  gutter: number;
  gap: number;
}

function grid(shape: TileShape, width: number, gutter: number, gap: number, minTile: number): Grid {
  const inner = width - 2 * gutter;
  const [low, high] = layout.gridColumns[shape];
  const columns = Math.min(high, Math.max(low, Math.floor((inner + gap) / (minTile + gap))));
  return { columns, tileWidth: Math.floor((inner - gap * (columns - 1)) / columns), gutter, gap };
}

export function gridFor(shape: TileShape, width: number): Grid {
  const bp = breakpointFor(width);
  return grid(shape, width, layout.gutter[bp], layout.tileGap[bp], layout.gridMinTile[bp][shape]);
}

export function gridLayout(shape: TileShape, width: number, tvMode: boolean, screenWidth: number): Grid {
  if (!tvMode) return gridFor(shape, width);
  const h = tvScale(screenWidth);
  return grid(shape, width, Math.round(tv.gutter * h), Math.round(tv.tileGap * h), tv.gridMinTile[shape] * h);
}

/** Width taken on the left by a sidebar beside a tab's stack; 0 without one. */
const SidebarInsetContext = createContext(0);

export function SidebarInsetProvider({ value, children }: { value?: number; children: ReactNode }) {
  const outer = useContext(SidebarInsetContext);
  return createElement(SidebarInsetContext.Provider, { value: value ?? outer }, children);
}

export const useSidebarInset = () => useContext(SidebarInsetContext);

export function useLayout() {
  const { width, height, fontScale } = useWindowDimensions();
  const sidebarInset = useSidebarInset();
  return { ...layoutFor(width, { tv: isTV, sidebarInset }), width, height, fontScale };
}
