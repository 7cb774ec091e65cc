// Where the video shows in the desktop with libmpv: the page turns see-through down to the
// surface and the native view beneath it is shown. The shell's bridge records here; the real
// one is the desktop program's (its own suite shows frames through the page).
import { act, render } from '@testing-library/react';

import { installFakeShell } from '../support/shell-fixture';

const calls = installFakeShell();
window.__QUILLMAR_MPV__ = true;
// The glue reads the shell's globals when first loaded, so it is loaded only now.
const { installDesktop } = require('@/desktop') as typeof import('@/desktop');
const { VideoSurface } = require('@/player/VideoSurface') as typeof import('@/player/VideoSurface');
const { getEngine } = require('@/player/engine') as typeof import('@/player/engine');

test('the path to the surface is marked, panscan follows fill, and all is undone on unmount', async () => {
  installDesktop();
  calls.length = 0;
  const screen = (fill: boolean) => (
    <div id="screen">
      <VideoSurface fill={fill} />
    </div>
  );
  const view = render(screen(true));
  const host = view.container.querySelector('#screen')!.firstElementChild!;
  expect(host.hasAttribute('data-qm-mpv-path')).toBe(true);
  expect(document.documentElement.classList.contains('qm-mpv-video')).toBe(true);
  expect(host.querySelector('video')).toBeNull();
  await act(async () => {
    view.rerender(screen(false));
  });
  view.unmount();
  expect(host.hasAttribute('data-qm-mpv-path')).toBe(false);
  expect(document.documentElement.classList.contains('qm-mpv-video')).toBe(false);
  expect(calls).toEqual([
    ['mpv_set_video_visible', { visible: true }],
    ['mpv_set_property', { name: 'panscan', value: '1' }],
    ['mpv_set_property', { name: 'panscan', value: '0' }],
    ['mpv_set_video_visible', { visible: false }],
  ]);
  expect(getEngine().pipSupported).toBe(false);
});
