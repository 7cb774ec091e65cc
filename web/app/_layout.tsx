import { useEffect } from 'react';
import { DarkTheme, router, Stack, ThemeProvider, type Theme } from 'expo-router';
import { StatusBar } from 'expo-status-bar';
import { StyleSheet } from 'react-native';
import { GestureHandlerRootView } from 'react-native-gesture-handler';

// Importing the desktop glue here evaluates it as the page starts, which prepares the page for
// the desktop window and lets the shell's events in.
import { setMenuNavigator, type MenuNavigator } from '../src/desktop';

// Until the theme provider exists the shell is always dark, matching the page's own
// background, so the router never paints its light default behind a screen.
const colors = {
  bg: '#0B0B0E',
  text: '#F5F5F7',
  accent: '#FF7A59',
  separator: 'rgba(255,255,255,0.09)',
  danger: '#FF6B6B',
};

const navigationTheme: Theme = {
  ...DarkTheme,
  colors: {
    ...DarkTheme.colors,
    background: colors.bg,
    card: colors.bg,
    text: colors.text,
    primary: colors.accent,
    border: colors.separator,
    notification: colors.danger,
  },
};

const menuNavigator: MenuNavigator = {
  navigate: (path) => router.navigate(path),
  canGoBack: () => router.canGoBack(),
  back: () => router.back(),
};

export default function RootLayout() {
  // Menu commands can only move the router once its navigation exists.
  useEffect(() => setMenuNavigator(menuNavigator), []);

  return (
    <GestureHandlerRootView style={styles.root}>
      <ThemeProvider value={navigationTheme}>
        <Stack screenOptions={{ headerShown: false, contentStyle: { backgroundColor: colors.bg } }}>
          <Stack.Screen name="(tabs)" />
        </Stack>
        <StatusBar style="light" />
      </ThemeProvider>
    </GestureHandlerRootView>
  );
}

const styles = StyleSheet.create({
  root: { flex: 1, backgroundColor: colors.bg },
});
