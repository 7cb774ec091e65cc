import { createContext, useContext, useMemo } from 'react';

import { dark, elevation, light, type Colors, type Elevation, type ElevationLevel } from './tokens';

export type Scheme = 'dark' | 'light';

export interface Theme {
  scheme: Scheme;
  c: Colors;
  shadow(level: ElevationLevel): Elevation;
}

const makeTheme = (scheme: Scheme, c: Colors): Theme => ({ scheme, c, shadow: (level) => elevation[scheme][level] });

export const darkTheme: Theme = makeTheme('dark', dark);
export const lightTheme: Theme = makeTheme('light', light);

export const ThemeContext = createContext<Theme>(darkTheme);

export const useTheme = () => useContext(ThemeContext);

export function createStyles<T>(factory: (theme: Theme) => T): (theme: Theme) => T {
  return factory;
}

/** Styles from the current theme, rebuilt only when the theme changes. */
export function useStyles<T>(factory: (theme: Theme) => T): T {
  const theme = useTheme();
  // Factories are module-level constants, so in practice the theme alone decides.
  return useMemo(() => factory(theme), [factory, theme]);
}
