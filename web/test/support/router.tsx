// Routes rendered as the page renders them: expo-router's own root over an in-memory route table,
// drawn by React DOM through React Native for Web. Expo's testing library does the same over the
// native renderer, which the program never uses.
import { render, type RenderOptions } from '@testing-library/react';
import { ExpoRoot } from 'expo-router/build/ExpoRoot';
import { store } from 'expo-router/build/global-state/router-store';
import { getMockContext } from 'expo-router/build/testing-library/mock-config';

type Routes = Parameters<typeof getMockContext>[0];

export function renderRouter(routes: Routes, { initialUrl = '/', ...options }: { initialUrl?: string } & RenderOptions = {}) {
  // Route modules load synchronously, so the first render already shows the screen.
  process.env.EXPO_ROUTER_IMPORT_MODE = 'sync';
  const result = render(<ExpoRoot context={getMockContext(routes)} location={initialUrl} />, options);
  return Object.assign(result, {
    getPathname: () => store.getRouteInfo().pathname,
    getRouterState: () => store.state,
  });
}
