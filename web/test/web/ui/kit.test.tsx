import { act, fireEvent, render, screen } from '@testing-library/react';

import { Button, Icon } from '@/ui';
import { OptionSheet } from '@/ui/kit';

describe('icons', () => {
  it.each([
    ['house.fill', 'lucide-house', '#FF7A59'],
    ['trash', 'lucide-trash-2', 'none'],
    ['no.such.symbol', 'lucide-circle', 'none'],
  ])('%s draws %s filled with %s', (name, className, fill) => {
    const { container } = render(<Icon name={name} color="#FF7A59" />);
    const svg = container.querySelector('svg')!;
    expect(svg.getAttribute('class')).toContain(className);
    expect(svg.getAttribute('fill')).toBe(fill);
    expect(svg.getAttribute('aria-hidden')).toBe('true');
  });

  it('fills the filled symbols with the colour', () => {
    const { container } = render(<Icon name="play.fill" color="#FF7A59" />);
    expect(container.querySelector('svg')!.getAttribute('fill')).toBe('#FF7A59');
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
});
