import { useEffect, useMemo, type ReactNode } from 'react';
import { DarkTheme, DefaultTheme, ThemeProvider, type Theme as NavigationTheme } from 'expo-router';
import { StatusBar } from 'expo-status-bar';
import { Platform, useColorScheme } from 'react-native';
import * as SystemUI from './systemUi';

import { resolveScheme, useAppearance } from './appearance';
import { darkTheme, lightTheme, ThemeContext, type Theme } from './theme';
import { applyWebStyles } from './webStyles';

function pageStyles(theme: Theme) {
  const { c, scheme } = theme;
  applyWebStyles({
    bg: c.bg,
    scheme,
    accentSoft: c.accentSoft,
    glass: c.glassFallback,
    separator: c.separator,
    focus: c.focusRing,
    shadow: scheme === 'light' ? 'rgba(20,20,26,0.18)' : 'rgba(0,0,0,0.5)',
  });
  const doc = globalThis.document;
  if (doc === undefined) return;
  doc.documentElement.style.colorScheme = scheme;
  if (doc.body) doc.body.style.backgroundColor = c.bg;
  doc.querySelector('meta[name="theme-color"]')?.setAttribute('content', c.bg);
}

export function AppThemeProvider({ children }: { children: ReactNode }) {
  const { choice } = useAppearance();
  const system = useColorScheme();
  const scheme = resolveScheme(choice, system === 'light' ? 'light' : 'dark');
  const theme = scheme === 'light' ? lightTheme : darkTheme;

  useEffect(() => {
    SystemUI.setRootBackground(theme.c.bg);
    if (Platform.OS === 'web') pageStyles(theme);
  }, [theme]);

  const navigation = useMemo<NavigationTheme>(() => {
    const base = theme.scheme === 'light' ? DefaultTheme : DarkTheme;
    return {
      ...base,
      dark: theme.scheme === 'dark',
      colors: {
        ...base.colors,
        background: theme.c.bg,
        card: theme.c.bg,
        text: theme.c.text,
        primary: theme.c.accent,
        border: theme.c.separator,
        notification: theme.c.danger,
      },
    };
  }, [theme]);

  return (
    <ThemeContext.Provider value={theme}>
      <ThemeProvider value={navigation}>
        {children}
        <StatusBar style={theme.scheme === 'light' ? 'dark' : 'light'} />
      </ThemeProvider>
    </ThemeContext.Provider>
  );
}
