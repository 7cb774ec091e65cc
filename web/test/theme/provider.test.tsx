import { act, render } from '@testing-library/react';
import { Text } from 'react-native';

import { useAppearance } from '@/theme/appearance';
import { AppThemeProvider, useTheme } from '@/theme';

const darkQuery = () => window.matchMedia('(prefers-color-scheme: dark)') as MediaQueryList & { setMatches(m: boolean): void };

function Scheme() {
  return <Text>{useTheme().scheme}</Text>;
}

const pageColours = () => ({
  body: document.body.style.backgroundColor,
  meta: document.querySelector('meta[name="theme-color"]')!.getAttribute('content'),
  variable: /--qm-bg: (#[0-9A-F]{6});/.exec(document.getElementById('quillmar-web-styles')!.textContent!)?.[1],
});

beforeEach(() => {
  document.head.innerHTML = '<meta name="theme-color" content="#0B0B0E">';
  darkQuery().setMatches(false);
  act(() => useAppearance.setState({ choice: 'system' }));
});

describe('theme provider', () => {
  it('follows the system scheme without a reload', () => {
    const { container } = render(
      <AppThemeProvider>
        <Scheme />
      </AppThemeProvider>,
    );
    expect(container.textContent).toBe('light');
    expect(pageColours()).toEqual({ body: 'rgb(255, 255, 255)', meta: '#FFFFFF', variable: '#FFFFFF' });
    expect(document.documentElement.style.colorScheme).toBe('light');

    act(() => darkQuery().setMatches(true));
    expect(container.textContent).toBe('dark');
    expect(pageColours()).toEqual({ body: 'rgb(11, 11, 14)', meta: '#0B0B0E', variable: '#0B0B0E' });
    expect(document.querySelectorAll('#quillmar-web-styles')).toHaveLength(1);
  });

  it('lets a stored choice override the system', () => {
    darkQuery().setMatches(true);
    const { container } = render(
      <AppThemeProvider>
        <Scheme />
      </AppThemeProvider>,
    );
    act(() => useAppearance.getState().setChoice('light'));
    expect(container.textContent).toBe('light');
    expect(pageColours().meta).toBe('#FFFFFF');
  });

  it('writes the three Arabic faces and the floating tab list', () => {
    render(
      <AppThemeProvider>
        <Scheme />
      </AppThemeProvider>,
    );
    const css = document.getElementById('quillmar-web-styles')!.textContent!;
    expect(css.match(/font-family: 'Noto Sans Arabic'/g)).toHaveLength(3);
    expect(css.match(/font-weight: (\d+)/g)).toEqual(['font-weight: 400', 'font-weight: 600', 'font-weight: 700']);
    expect(css).toContain('unicode-range: U+0600-06FF, U+0750-077F, U+0870-08FF, U+FB50-FDFF, U+FE70-FEFF, U+200C-200F');
    expect(css).toContain('[role="tablist"][aria-label="Main"]');
  });
});
