// A row of tiles while it loads, fails, is empty or has items.
import { act, render, screen } from '@testing-library/react';

import type { Item } from '@/api/calls';
import { ItemRow } from '@/items/ItemRow';

const items: Item[] = [
  { Id: 'a', Type: 'Movie', Name: 'Arrival', ProductionYear: 2016 },
  { Id: 'b', Type: 'Movie', Name: 'Brass Harbour', ProductionYear: 2009 },
];
const onPress = () => {};

beforeEach(() => jest.useFakeTimers());
afterEach(() => jest.useRealTimers());

describe('a row', () => {
  it('shows cached items while it loads again, not placeholders', () => {
    render(<ItemRow title="Recently added" items={items} shape="poster" isLoading onPress={onPress} />);
    act(() => jest.advanceTimersByTime(1000));
    expect(screen.getAllByTestId('tile').map((t) => t.getAttribute('aria-label'))).toEqual(['Arrival, 2016', 'Brass Harbour, 2009']);
    expect(screen.queryAllByTestId('skeleton-block')).toHaveLength(0);
  });

  it('shows five placeholder tiles once the skeleton delay has passed when it has nothing yet', () => {
    render(<ItemRow title="Recently added" items={undefined} shape="square" isLoading onPress={onPress} />);
    expect(screen.getByRole('heading', { name: 'Recently added' })).toBeTruthy();
    expect(screen.queryAllByTestId('skeleton-block')).toHaveLength(0);
    act(() => jest.advanceTimersByTime(200));
    // Each placeholder tile is its block and two text bars.
    expect(screen.getAllByTestId('skeleton-block')).toHaveLength(15);
  });

  it('hides itself when empty, unless told not to', () => {
    const view = render(<ItemRow title="Next up" items={[]} shape="thumb" onPress={onPress} />);
    expect(view.container.textContent).toBe('');
    view.rerender(<ItemRow title="Next up" items={[]} shape="thumb" hideWhenEmpty={false} onPress={onPress} />);
    expect(screen.getByRole('heading', { name: 'Next up' })).toBeTruthy();
  });

  it('keeps its header over a compact error with Retry when it failed without items', () => {
    const retry = jest.fn();
    render(<ItemRow title="Next up" items={undefined} shape="thumb" error={new Error('boom')} onRetry={retry} onSeeAll={() => {}} onPress={onPress} />);
    // The header still opens the full list.
    expect(screen.getByRole('button', { name: 'Next up' })).toBeTruthy();
    expect(screen.getByRole('alert')).toBeTruthy();
    act(() => screen.getByRole('button', { name: 'Retry' }).click());
    expect(retry).toHaveBeenCalledTimes(1);
  });
});
