import { act, render, screen } from '@testing-library/react';
import { SafeAreaProvider } from 'react-native-safe-area-context';

import { toast, ToastHost, useToastStore } from '@/ui';

const metrics = { frame: { x: 0, y: 0, width: 390, height: 800 }, insets: { top: 0, left: 0, right: 0, bottom: 0 } };
const Host = ({ overlay = false }: { overlay?: boolean }) => (
  <SafeAreaProvider initialMetrics={metrics}>
    <ToastHost overlay={overlay} />
  </SafeAreaProvider>
);

const shownText = () => screen.queryByRole('alert')?.textContent ?? null;
const advance = (ms: number) => act(() => void jest.advanceTimersByTime(ms));

beforeEach(() => {
  jest.useFakeTimers();
  useToastStore.setState({ current: null, overlays: 0 });
});
afterEach(() => {
  jest.useRealTimers();
});

describe('toasts', () => {
  it.each([
    ['without an action', undefined, 3200],
    ['with an action', { label: 'Undo', onPress() {} }, 6000],
  ])('%s stay %i ms and then fade out', (_, action, duration) => {
    render(<Host />);
    act(() => void toast('Saved', { action }));
    advance(duration - 1);
    expect(useToastStore.getState().current?.text).toBe('Saved');
    expect(shownText()).toContain('Saved');
    advance(1);
    expect(useToastStore.getState().current).toBeNull();
    advance(200);
    expect(shownText()).toBeNull();
  });

  it('replaces the shown toast at once, and the first timer leaves the second alone', () => {
    render(<Host />);
    act(() => void toast('First'));
    advance(2000);
    act(() => void toast('Second'));
    expect(shownText()).toBe('Second');
    advance(1500); // the first toast's 3200 ms are over
    expect(shownText()).toBe('Second');
    advance(1700);
    expect(useToastStore.getState().current).toBeNull();
  });

  it('ignores a late hide of an older toast', () => {
    const first = toast('First');
    toast('Second');
    useToastStore.getState().hide(first);
    expect(useToastStore.getState().current?.text).toBe('Second');
  });

  it('runs the action and hides the toast when the action is pressed', () => {
    const onPress = jest.fn();
    render(<Host />);
    act(() => void toast('Removed', { action: { label: 'Undo', onPress } }));
    act(() => screen.getByText('Undo').click());
    expect(onPress).toHaveBeenCalledTimes(1);
    expect(useToastStore.getState().current).toBeNull();
  });

  it('shows a toast only in the overlay host while one is mounted', () => {
    const page = render(<Host />);
    const overlay = render(<Host overlay />);
    act(() => void toast('From the player'));
    expect(page.container.querySelector('[role="alert"]')).toBeNull();
    expect(overlay.container.querySelector('[role="alert"]')?.textContent).toBe('From the player');

    overlay.unmount();
    expect(useToastStore.getState().overlays).toBe(0);
    expect(page.container.querySelector('[role="alert"]')?.textContent).toBe('From the player');
  });
});
