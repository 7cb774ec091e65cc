import { act, fireEvent, render, screen } from '@testing-library/react';

import { Button, Icon } from '@/ui';
import { OptionSheet } from '@/ui/kit';

/**
 * What an icon draws, part by part in drawing order: each shape with the colour it is filled
 * with (null for a line), and the shapes a mask cuts out of it, so that the page shows through.
 */
function drawing(svg: SVGSVGElement) {
  const SHAPES = 'circle, ellipse, line, path, polygon, polyline, rect';
  const inherited = (el: Element, name: string): string | null => {
    for (let e: Element | null = el; e !== null; e = e === svg ? null : e.parentElement) {
      const value = e.getAttribute(name);
      if (value !== null) return value;
    }
    return null;
  };
  return [...svg.querySelectorAll(SHAPES)]
    .filter((el) => el.closest('mask') === null)
    .map((el) => {
      const fill = inherited(el, 'fill');
      const masked = /url\(#(.+)\)/.exec(inherited(el, 'mask') ?? '')?.[1];
      const mask = masked === undefined ? null : svg.querySelector(`mask[id="${masked}"]`);
      const cut = mask === null ? [] : [...mask.querySelectorAll(SHAPES)].filter((m) => inherited(m, 'stroke') === 'black').map((m) => m.tagName);
      return { part: el.tagName, fill: fill === 'none' ? null : fill, ...(cut.length > 0 ? { cut } : null) };
    });
}

describe('icons', () => {
  const C = '#FF7A59';
  const svgOf = (name: string) => render(<Icon name={name} color={C} />).container.querySelector('svg')!;

  it.each([
    ['house.fill', 'lucide-house'],
    ['trash', 'lucide-trash-2'],
    ['checkmark.circle.fill', 'lucide-circle-check'],
    ['no.such.symbol', 'lucide-circle'],
  ])('%s draws %s, hidden from assistive technology', (name, className) => {
    const svg = svgOf(name);
    expect(svg.getAttribute('class')).toContain(className);
    expect(svg.getAttribute('aria-hidden')).toBe('true');
  });

  // A filled disc with its mark painted in the same colour on top reads as a blank disc.
  it.each([
    ['checkmark.circle.fill', [{ part: 'circle', fill: C, cut: ['path'] }]],
    ['arrow.down.circle.fill', [{ part: 'circle', fill: C, cut: ['path', 'path'] }]],
    ['xmark.circle.fill', [{ part: 'circle', fill: C, cut: ['path', 'path'] }]],
    ['house.fill', [{ part: 'path', fill: C, cut: ['path'] }]],
    ['lock.fill', [{ part: 'rect', fill: C }, { part: 'path', fill: null }]],
    ['speaker.wave.2.fill', [{ part: 'path', fill: C }, { part: 'path', fill: null }, { part: 'path', fill: null }]],
    ['play.fill', [{ part: 'path', fill: C }]],
    ['heart', [{ part: 'path', fill: null }]],
    ['circle', [{ part: 'circle', fill: null }]],
  ])('%s is drawn as %j', (name, parts) => {
    expect(drawing(svgOf(name))).toEqual(parts);
  });

  it('gives every icon on a page a cut of its own', () => {
    const { container } = render(
      <>
        <Icon name="checkmark.circle.fill" color={C} />
        <Icon name="checkmark.circle.fill" color={C} />
      </>,
    );
    const ids = [...container.querySelectorAll('mask')].map((m) => m.id);
    expect(new Set(ids).size).toBe(2);
  });
});

describe('buttons', () => {
  it('cannot be pressed while loading and reports busy', () => {
    const onPress = jest.fn();
    render(<Button title="Sign in" loading onPress={onPress} />);
    const button = screen.getByRole('button', { name: 'Sign in' });
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.getAttribute('aria-disabled')).toBe('true');
    fireEvent.click(button);
    expect(onPress).not.toHaveBeenCalled();
  });

  it('shows the focus ring only for keyboard focus', () => {
    render(<Button title="Play" onPress={() => {}} />);
    const button = screen.getByRole('button', { name: 'Play' });

    act(() => {
      fireEvent.mouseDown(document.body);
      fireEvent.focus(button);
    });
    expect(screen.queryByTestId('focus-ring')).toBeNull();

    act(() => {
      fireEvent.blur(button);
      fireEvent.keyDown(document, { key: 'Tab' });
      fireEvent.focus(button);
    });
    expect(screen.queryByTestId('focus-ring')).not.toBeNull();

    act(() => void fireEvent.mouseDown(document.body));
    expect(screen.queryByTestId('focus-ring')).toBeNull();
  });
});

describe('option sheets', () => {
  const options = [
    { value: 'a', label: 'Action' },
    { value: 'd', label: 'Drama' },
    { value: 'c', label: 'Comedy' },
  ];

  it.each([
    ['any of several', 'checkbox', true],
    ['one of several', 'radio', false],
  ] as const)('offers %s as %s rows that report their checked state', (_, role, multiple) => {
    const onSelect = jest.fn();
    render(<OptionSheet visible title="Genres" options={options} selected={['d']} multiple={multiple} onSelect={onSelect} onClose={() => {}} />);
    const rows = screen.getAllByRole(role);
    expect(rows.map((row) => [row.getAttribute('aria-label'), row.getAttribute('aria-checked')])).toEqual([
      ['Action', 'false'],
      ['Drama', 'true'],
      ['Comedy', 'false'],
    ]);
    fireEvent.click(rows[2]);
    expect(onSelect).toHaveBeenCalledWith('c');
  });

  const empty = (source?: Parameters<typeof OptionSheet>[0]['source']) =>
    render(<OptionSheet visible title="Genres" options={[]} selected={[]} multiple onSelect={() => {}} onClose={() => {}} source={source} />);

  it('says that options from the server could not be loaded, with a way to ask again, instead of offering none', () => {
    const onRetry = jest.fn();
    empty({ failure: { text: 'The genres could not be loaded.', onRetry } });
    expect(screen.getByRole('alert').textContent).toContain('The genres could not be loaded.');
    expect(screen.queryByText('No options')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(onRetry).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['while they load', { loading: true }, 'Loading'],
    ['once the server has none', { loading: false }, 'No options'],
  ])('shows %s: %s', (_, source, shown) => {
    empty(source);
    expect(screen.queryByLabelText('Loading') !== null ? 'Loading' : screen.getByText('No options').textContent).toBe(shown);
  });
});
