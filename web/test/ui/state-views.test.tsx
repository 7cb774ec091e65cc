import { act, fireEvent, render, screen } from '@testing-library/react';
import { AxiosError } from 'axios';

import { Delayed, EmptyState, ErrorState, GridSkeleton, LoadingState, SkeletonBlock, shimmerUsers } from '@/ui';

const reducedMotion = () =>
  window.matchMedia('(prefers-reduced-motion: reduce)') as MediaQueryList & { setMatches(matches: boolean): void };

afterEach(() => act(() => reducedMotion().setMatches(false)));

describe('error state', () => {
  it.each([
    ['an unreachable server', new AxiosError('Network Error', 'ERR_NETWORK'), 'lucide-wifi-off', 'Cannot reach the server'],
    ['a slow server', new AxiosError('timeout of 20000ms exceeded', 'ECONNABORTED'), 'lucide-wifi-off', 'The server is slow to answer'],
    ['a server error', Object.assign(new Error('x'), { response: { status: 500 } }), 'lucide-triangle-alert', 'Server error'],
  ])('for %s shows its icon and title', (_name, error, iconClass, title) => {
    const { container } = render(<ErrorState error={error} />);
    expect(container.querySelector('svg')!.getAttribute('class')).toContain(iconClass);
    expect(screen.getByRole('alert').textContent).toContain(title);
  });

  it.each([false, true])('offers a retry (compact: %s)', (compact) => {
    const onRetry = jest.fn();
    render(<ErrorState error={new Error('')} onRetry={onRetry} compact={compact} />);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
  });
});

describe('empty and loading states', () => {
  it('shows the action of an empty state as a button', () => {
    const onPress = jest.fn();
    render(<EmptyState icon="tray" title="Nothing here" message="Add something" action={{ title: 'Browse', onPress }} />);
    expect(screen.getByRole('heading').textContent).toBe('Nothing here');
    fireEvent.click(screen.getByRole('button', { name: 'Browse' }));
    expect(onPress).toHaveBeenCalled();
  });

  it('draws the asked number of placeholder rows, read out as loading', () => {
    render(<LoadingState rows={3} />);
    const loading = screen.getByRole('progressbar', { name: 'Loading' });
    expect(loading.querySelectorAll('[data-testid="skeleton-block"]')).toHaveLength(9);
  });
});

describe('skeletons', () => {
  it('share one sweep that stops with the last block', () => {
    const first = render(<SkeletonBlock width={10} height={10} />);
    const second = render(<SkeletonBlock width={10} height={10} />);
    expect(shimmerUsers()).toBe(2);
    first.unmount();
    expect(shimmerUsers()).toBe(1);
    second.unmount();
    expect(shimmerUsers()).toBe(0);
  });

  it('are plain blocks with reduced motion', async () => {
    act(() => reducedMotion().setMatches(true));
    render(<SkeletonBlock width={10} height={10} />);
    await act(async () => {});
    expect(screen.getByTestId('skeleton-block')).toBeTruthy();
    expect(screen.queryByTestId('skeleton-band')).toBeNull();
    expect(shimmerUsers()).toBe(0);
  });

  it('show nothing during the skeleton delay', () => {
    jest.useFakeTimers();
    try {
      render(
        <>
          <GridSkeleton shape="poster" width={400} />
          <Delayed>
            <span>late</span>
          </Delayed>
        </>,
      );
      act(() => jest.advanceTimersByTime(149));
      expect(screen.queryByRole('progressbar')).toBeNull();
      expect(screen.queryByText('late')).toBeNull();
      act(() => jest.advanceTimersByTime(1));
      expect(screen.getByRole('progressbar', { name: 'Loading' })).toBeTruthy();
      expect(screen.getByText('late')).toBeTruthy();
    } finally {
      jest.useRealTimers();
    }
  });
});
