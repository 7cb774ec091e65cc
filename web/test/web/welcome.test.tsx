import { render, screen } from '@testing-library/react';

import WelcomeScreen from '../../app/(tabs)/(home)/index';

describe('start screen', () => {
  it('names the product, says what it is for and draws its icon', () => {
    const { container } = render(<WelcomeScreen />);

    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Quillmar');
    expect(screen.getByText('A client for Jellyfin servers.')).toBeTruthy();
    // The icon comes from its own module file, so this also covers the icon mapping.
    expect(container.querySelector('svg.lucide-server')).not.toBeNull();
  });
});
