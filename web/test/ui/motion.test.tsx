import { act, render, screen } from '@testing-library/react';

import { useReducedMotion } from '@/ui/motion';

type Query = MediaQueryList & { setMatches(matches: boolean): void };

function Shows({ n }: { n: number }) {
  return <span data-testid={`shows-${n}`}>{useReducedMotion() ? 'still' : 'moving'}</span>;
}

function Many({ count }: { count: number }) {
  return (
    <>
      {Array.from({ length: count }, (_, n) => (
        <Shows key={n} n={n} />
      ))}
    </>
  );
}

describe('reduced motion', () => {
  it('keeps one watch on the setting however many views come and go, and tells every view shown when it changes', async () => {
    const query = window.matchMedia('(prefers-reduced-motion: reduce)') as Query;
    const watching = new Set<EventListener>();
    const add = query.addEventListener.bind(query);
    const remove = query.removeEventListener.bind(query);
    query.addEventListener = ((type: string, listener: EventListener) => {
      watching.add(listener);
      add(type as 'change', listener);
    }) as Query['addEventListener'];
    query.removeEventListener = ((type: string, listener: EventListener) => {
      watching.delete(listener);
      remove(type as 'change', listener);
    }) as Query['removeEventListener'];

    // A grid scrolling: tiles mounted and unmounted by the dozen, each unmounted one forgotten.
    const view = render(<Many count={0} />);
    for (let round = 0; round < 5; round++) {
      view.rerender(<Many count={30} />);
      view.rerender(<Many count={0} />);
    }
    await act(async () => {});
    expect(watching.size).toBeLessThanOrEqual(1);

    view.rerender(<Many count={3} />);
    expect(screen.getByTestId('shows-2').textContent).toBe('moving');
    act(() => query.setMatches(true));
    expect([0, 1, 2].map((n) => screen.getByTestId(`shows-${n}`).textContent)).toEqual(['still', 'still', 'still']);
    act(() => query.setMatches(false));
    expect(screen.getByTestId('shows-0').textContent).toBe('moving');
  });
});
