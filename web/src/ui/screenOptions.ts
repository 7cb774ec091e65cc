// Header and content options shared by the navigation stacks.
import type { NativeStackNavigationOptions } from 'expo-router';

import { isTV } from '@/desktop/features';
import { useLayout } from '@/theme/layout';
import { font } from '@/theme/scale';
import { useTheme, type Theme } from '@/theme/theme';
import { fontFamily, type } from '@/theme/tokens';

export function stackOptionsFor(theme: Theme): NativeStackNavigationOptions {
  const { c } = theme;
  return {
    headerTintColor: c.accent,
    headerTitleStyle: { color: c.text, fontWeight: type.headline.fontWeight },
    headerShadowVisible: false,
    headerLargeTitleShadowVisible: false,
    headerTransparent: false,
    headerStyle: { backgroundColor: c.bg },
    headerBackButtonDisplayMode: 'minimal',
    contentStyle: { backgroundColor: c.bg },
    headerShown: !isTV,
    animation: 'none',
  };
}

export function useStackOptions(): NativeStackNavigationOptions {
  return stackOptionsFor(useTheme());
}

export function useTabStackOptions(inset: number): NativeStackNavigationOptions {
  const options = useStackOptions();
  if (inset <= 0) return options;
  return { ...options, contentStyle: [options.contentStyle, { paddingLeft: inset }] };
}

/** The first screen of a tab: a large title flush with the content's gutter. */
export function useRootScreenOptions(): NativeStackNavigationOptions {
  const { c } = useTheme();
  const { gutter } = useLayout();
  const large = font('largeTitle');
  return {
    headerLargeTitle: true,
    headerLargeStyle: { backgroundColor: c.bg },
    headerLargeTitleStyle: { color: c.text },
    headerTitleAlign: 'left',
    headerTitleStyle: { color: c.text, fontSize: large.fontSize, fontWeight: large.fontWeight, fontFamily: fontFamily.web },
    // The page's header takes the stack's options as its own props, container styles included.
    ...({ headerTitleContainerStyle: { marginLeft: gutter }, headerRightContainerStyle: { paddingRight: gutter } } as object),
  };
}

/**
 * Item pages: the content runs under a bare, see-through header. The header's own background is
 * cleared too, since the stack options that these go over paint it in the page colour.
 */
export const detailScreenOptions: NativeStackNavigationOptions = {
  headerTransparent: true,
  headerStyle: { backgroundColor: 'transparent' },
  title: '',
  headerTitle: () => null,
  scrollEdgeEffects: { top: 'hidden' },
};
