// Where the video shows in a browser: the page's own video element moves into the surface.
import { render } from '@testing-library/react';

import { getEngine, getWebEngine } from '@/player/engine';
import { VideoSurface } from '@/player/VideoSurface';

test('the engine element moves in, follows fill, and leaves on unmount', () => {
  const video = getWebEngine().video!;
  const view = render(<VideoSurface fill={false} style={{ width: 10 }} />);
  const host = view.container.firstElementChild!;
  expect(video.parentNode).toBe(host);
  expect(video.style.objectFit).toBe('contain');
  view.rerender(<VideoSurface fill style={{ width: 10 }} />);
  expect(video.style.objectFit).toBe('cover');
  expect(getEngine()).toBe(getWebEngine());
  view.unmount();
  expect(video.parentNode).toBeNull();
});
