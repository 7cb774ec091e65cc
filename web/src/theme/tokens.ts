// The design values every screen draws with.
import { Platform, StyleSheet } from 'react-native';

export const dark = {
  bg: '#0B0B0E',
  bgGrouped: '#0B0B0E',
  surface: '#16161A',
  surface2: '#202026',
  surface3: '#2A2A31',
  text: '#F5F5F7',
  text2: '#A8A8B3',
  text3: '#96969F',
  textOnMedia: '#FFFFFF',
  textOnMediaSecondary: 'rgba(255,255,255,0.78)',
  accent: '#FF7A59',
  accentPressed: '#E8684A',
  onAccent: '#1A0B06',
  accentSoft: 'rgba(255,122,89,0.16)',
  success: '#3DD68C',
  warning: '#F2B54B',
  danger: '#FF6B6B',
  separator: 'rgba(255,255,255,0.09)',
  controlBorder: '#71717C',
  focusRing: '#FF7A59',
  scrim: 'rgba(0,0,0,0.56)',
  artScrimTop: 'rgba(0,0,0,0)',
  artScrimBottom: 'rgba(0,0,0,0.72)',
  progressTrack: 'rgba(255,255,255,0.28)',
  glassFallback: 'rgba(28,28,33,0.86)',
} as const;

export type Colors = { readonly [K in keyof typeof dark]: string };

export const light: Colors = {
  bg: '#FFFFFF',
  bgGrouped: '#F2F2F5',
  surface: '#FFFFFF',
  surface2: '#EBEBEF',
  surface3: '#E2E2E7',
  text: '#111114',
  text2: '#595963',
  text3: '#63636C',
  textOnMedia: '#FFFFFF',
  textOnMediaSecondary: 'rgba(255,255,255,0.82)',
  accent: '#B53A17',
  accentPressed: '#9C3113',
  onAccent: '#FFFFFF',
  accentSoft: 'rgba(181,58,23,0.10)',
  success: '#12703F',
  warning: '#855300',
  danger: '#BE2329',
  separator: 'rgba(17,17,20,0.12)',
  controlBorder: '#7E7E88',
  focusRing: '#B53A17',
  scrim: 'rgba(0,0,0,0.40)',
  artScrimTop: 'rgba(0,0,0,0)',
  artScrimBottom: 'rgba(0,0,0,0.68)',
  progressTrack: 'rgba(255,255,255,0.40)',
  glassFallback: 'rgba(250,250,252,0.88)',
};

export const brand = { ember: '#FF7A59', emberDeep: '#FF6A4D', emberLight: '#FFA270', ink: '#0B0B0E' } as const;

export const mediaColors = {
  white: '#FFFFFF',
  black: '#000000',
  badgeFill: 'rgba(0,0,0,0.6)',
  pressOverlay: 'rgba(0,0,0,0.08)',
  hoverOverlay: 'rgba(255,255,255,0.08)',
  tileHairlineDark: 'rgba(255,255,255,0.08)',
  tileHairlineLight: 'rgba(0,0,0,0.08)',
  heroTopScrim: 'rgba(0,0,0,0.35)',
  artGlyph: 'rgba(255,255,255,0.5)',
  artText: '#FFFFFF',
  transparent: 'transparent',
} as const;

export const spacing = {
  none: 0, xxs: 2, xs: 4, sm: 8, md: 12, lg: 16, xl: 20, xxl: 24, xxxl: 32, section: 28, huge: 48,
} as const;

export const radius = { xs: 4, sm: 8, md: 10, lg: 14, xl: 20, xxl: 28, pill: 999 } as const;

export type Breakpoint = 'compact' | 'medium' | 'expanded' | 'wide';
/** Lower bounds of content width, inclusive. */
export const breakpoints = { compact: 0, medium: 600, expanded: 900, wide: 1280 } as const;

export type TileShape = 'poster' | 'thumb' | 'square' | 'circle';
type PerShape = Readonly<Record<TileShape, number>>;
type PerBreakpoint<T> = Readonly<Record<Breakpoint, T>>;

export const layout = {
  gutter: { compact: 16, medium: 24, expanded: 32, wide: 40 } as PerBreakpoint<number>,
  tileGap: { compact: 12, medium: 16, expanded: 16, wide: 20 } as PerBreakpoint<number>,
  rowTile: {
    compact: { poster: 116, thumb: 264, square: 148, circle: 88 },
    medium: { poster: 140, thumb: 300, square: 168, circle: 100 },
    expanded: { poster: 152, thumb: 320, square: 180, circle: 108 },
    wide: { poster: 168, thumb: 352, square: 196, circle: 116 },
  } as PerBreakpoint<PerShape>,
  gridMinTile: {
    compact: { poster: 104, thumb: 300, square: 150, circle: 96 },
    medium: { poster: 132, thumb: 260, square: 160, circle: 112 },
    expanded: { poster: 140, thumb: 280, square: 172, circle: 120 },
    wide: { poster: 152, thumb: 300, square: 184, circle: 128 },
  } as PerBreakpoint<PerShape>,
  gridColumns: {
    poster: [3, 10],
    thumb: [1, 5],
    square: [2, 8],
    circle: [3, 10],
  } as Readonly<Record<TileShape, readonly [number, number]>>,
  aspect: { poster: 2 / 3, thumb: 16 / 9, square: 1, circle: 1 } as PerShape,
  sectionGap: 28,
  sidebarWidth: 280,
  readableWidth: 640,
  miniPlayerHeight: 56,
  minTouchTarget: 44,
  rowHeight: { compact: 44, regular: 60, media: 72 },
} as const;

export const tv = {
  baseWidth: 1920,
  railWidth: 300,
  gutter: 80,
  tileGap: 36,
  sectionGap: 56,
  rowTile: { poster: 248, thumb: 520, square: 300, circle: 180 } as PerShape,
  gridMinTile: { poster: 236, thumb: 480, square: 280, circle: 190 } as PerShape,
  typeScale: 1.6,
  focusScale: 1.08,
  focusRingWidth: 4,
  focusRingGap: 4,
  railItemHeight: 64,
  railIcon: 30,
} as const;

export type TextStyleName =
  | 'largeTitle' | 'title1' | 'title2' | 'title3' | 'headline' | 'body' | 'callout'
  | 'subheadline' | 'footnote' | 'caption1' | 'caption2';

export interface TypeStyle {
  fontSize: number;
  lineHeight: number;
  fontWeight: '400' | '500' | '600' | '700' | '800';
  letterSpacing: number;
  textStyle: TextStyleName;
  maxScale: number;
}

const t = (
  fontSize: number, lineHeight: number, weight: TypeStyle['fontWeight'], letterSpacing: number,
  textStyle: TextStyleName, maxScale: number,
): TypeStyle => ({ fontSize, lineHeight, fontWeight: weight, letterSpacing, textStyle, maxScale });

export const type = {
  display: t(34, 41, '800', 0.4, 'largeTitle', 1.4),
  largeTitle: t(34, 41, '700', 0.4, 'largeTitle', 1.6),
  title1: t(28, 34, '700', 0.38, 'title1', 1.6),
  title2: t(22, 28, '700', -0.26, 'title2', 1.8),
  title3: t(20, 25, '600', -0.45, 'title3', 1.8),
  headline: t(17, 22, '600', -0.43, 'headline', 2),
  body: t(17, 22, '400', -0.43, 'body', 2.2),
  callout: t(16, 21, '400', -0.31, 'callout', 2.2),
  subheadline: t(15, 20, '400', -0.23, 'subheadline', 2),
  tileTitle: t(14, 18, '600', -0.15, 'subheadline', 1.5),
  footnote: t(13, 18, '400', -0.08, 'footnote', 2),
  caption1: t(12, 16, '400', 0, 'caption1', 1.8),
  caption2: t(11, 13, '500', 0.06, 'caption2', 1.6),
  mono: t(13, 18, '500', 0, 'footnote', 1.6),
} as const;

export type TypeName = keyof typeof type;

export const fontFamily = {
  web: "-apple-system, BlinkMacSystemFont, 'SF Pro Text', 'SF Arabic', 'Noto Sans Arabic', system-ui, 'Segoe UI', 'Noto Sans', sans-serif",
  mono: "ui-monospace, 'SF Mono', Menlo, monospace",
} as const;

export const iconSize = { xs: 13, sm: 17, md: 22, lg: 28, xl: 36, xxl: 48 } as const;

export type ElevationLevel = 'flat' | 'raised' | 'floating' | 'overlay';
export interface Elevation {
  shadowColor: string;
  shadowOpacity: number;
  shadowRadius: number;
  shadowOffset: { width: number; height: number };
  elevation: number;
}
const e = (color: string, opacity: number, r: number, y: number, el: number): Elevation => ({
  shadowColor: color, shadowOpacity: opacity, shadowRadius: r, shadowOffset: { width: 0, height: y }, elevation: el,
});
const flat: Elevation = e('transparent', 0, 0, 0, 0);
export const elevation: Readonly<Record<'dark' | 'light', Readonly<Record<ElevationLevel, Elevation>>>> = {
  dark: { flat, raised: e('#000000', 0.45, 12, 6, 4), floating: e('#000000', 0.5, 20, 10, 8), overlay: e('#000000', 0.6, 32, 16, 16) },
  light: { flat, raised: e('#14141A', 0.14, 12, 6, 4), floating: e('#14141A', 0.18, 20, 10, 8), overlay: e('#14141A', 0.22, 32, 16, 16) },
};

export const material = {
  chrome: { glass: 'regular', tint: 'systemChromeMaterial', intensity: 80 },
  overVideo: { glass: 'clear', tint: 'systemUltraThinMaterialDark', intensity: 40 },
  thick: { glass: 'regular', tint: 'systemThickMaterial', intensity: 95 },
  artworkBackdrop: { blurRadius: 60, saturation: 1.4, dim: { dark: 0.45, light: 0.25 } },
} as const;

export const motion = {
  duration: { instant: 0, press: 90, fast: 160, base: 240, slow: 340, skeletonCycle: 1400, toast: 3200 },
  easing: {
    standard: [0.2, 0, 0, 1],
    enter: [0, 0, 0, 1],
    exit: [0.3, 0, 1, 1],
    linear: [0, 0, 1, 1],
  } as Readonly<Record<string, readonly [number, number, number, number]>>,
  spring: {
    snappy: { damping: 30, stiffness: 420, mass: 1 },
    smooth: { damping: 28, stiffness: 260, mass: 1 },
    sheet: { damping: 32, stiffness: 300, mass: 1 },
    gentleBounce: { damping: 16, stiffness: 220, mass: 1 },
  },
  press: { tileScale: 0.97, buttonScale: 0.92, rowOpacity: 0.6, hoverOverlay: 0.08, hoverScale: 1.03 },
  stagger: { each: 30, maxItems: 6 },
  reducedMotionFade: 150,
} as const;

export const haptics = {
  selection: 'selection',
  light: 'lightImpact',
  medium: 'mediumImpact',
  success: 'successNotification',
  warning: 'warningNotification',
  error: 'errorNotification',
} as const;

export const sizes = {
  buttonHeight: 50, buttonSmall: 32, chipHeight: 32, iconButton: 44, iconButtonDense: 36,
  fieldHeight: 50, webSearchHeight: 40, avatarSmall: 32, avatarLarge: 52, badge: 22, badgeInset: 6,
  progress: 4, progressInset: 10, resumeBar: 3, tileTitleGap: 6, tileMetaGap: 2, sectionHeaderGap: 10,
  hairline: StyleSheet.hairlineWidth, settingsRow: 44, settingsAccountRow: 60, settingsIcon: 29,
  settingsIconRadius: 7, rowMin: 44, rowMedia: 60, trackNumber: 28, trackArt: 44, episodeThumb: 150,
  albumArt: 236, personArt: 160, logoMark: 72, stateIcon: 48, stateMessageMaxWidth: 300,
  toastMaxWidth: 360, toastMinHeight: 44, formMaxWidth: 440, sheetMaxWidth: 520, settingsMaxWidth: 680,
  heroHeightFactor: 0.56, heroMaxHeight: 520, heroWideMaxHeight: 420, logoMaxWidth: 280,
  logoMaxHeight: 100, skeletonBar: 12, skeletonDelay: 150, pagerStripHeight: 38, pagerGap: 22,
  pagerIndicator: 3, searchDebounce: 250, readableWidth: 640,
} as const;

export const isWeb = Platform.OS === 'web';
