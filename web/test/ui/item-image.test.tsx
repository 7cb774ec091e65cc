import { fireEvent, render, screen } from '@testing-library/react';

import type { Item } from '@/api/calls';
import { ItemImage } from '@/ui/ItemImage';

const server = { baseUrl: 'http://127.0.0.1:9', token: 'tok', serverId: 'srv' };

describe('item image', () => {
  it('switches to generated art when the address fails, and back for a new image', () => {
    const item: Item = { Id: 'mov', Type: 'Movie', Name: 'Film', ImageTags: { Primary: 'p' } };
    const view = render(<ItemImage item={item} variant="poster" width={120} aspectRatio={2 / 3} server={server} />);
    const img = view.container.querySelector('img')!;
    expect(img.getAttribute('src')).toContain('/Items/mov/Images/Primary?tag=p');
    expect(screen.queryByTestId('generated-art')).toBeNull();

    fireEvent.error(img);
    expect(screen.getByTestId('generated-art').textContent).toBe('Film');
    expect(view.container.querySelector('img')).toBeNull();

    view.rerender(<ItemImage item={{ ...item, ImageTags: { Primary: 'q' } }} variant="poster" width={120} aspectRatio={2 / 3} server={server} />);
    expect(view.container.querySelector('img')!.getAttribute('src')).toContain('tag=q');
  });

  it('keeps the picture it shows when the next song of an album has the same one', () => {
    const song = (id: string): Item => ({ Id: id, Type: 'Audio', Name: id, AlbumId: 'alb', AlbumPrimaryImageTag: 'a' });
    const view = render(<ItemImage item={song('one')} variant="square" width={38} aspectRatio={1} server={server} />);
    const img = view.container.querySelector('img')!;
    view.rerender(<ItemImage item={song('two')} variant="square" width={38} aspectRatio={1} server={server} />);
    // A new element would fade the same picture in again from nothing.
    expect(view.container.querySelector('img')).toBe(img);
  });

  it('shows initials for a person without a photo in a circle', () => {
    render(<ItemImage item={{ Id: 'p', Type: 'Person', Name: 'ada king lovelace' }} variant="square" width={80} aspectRatio={1} server={server} circle />);
    expect(screen.getByTestId('generated-art').textContent).toBe('AK');
  });
});
