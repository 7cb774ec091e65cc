// What the desktop glue does to the page's document.
import { type Call, clearPageGlobals, importDesktop, installFakeShell, loadDesktop } from '../support/shell-fixture';

function setHeights(inner: number, screenHeight: number) {
  Object.defineProperty(window, 'innerHeight', { value: inner, configurable: true });
  Object.defineProperty(window.screen, 'height', { value: screenHeight, configurable: true });
}

const byId = (id: string) => document.getElementById(id)!;
const rootClasses = () => [...document.documentElement.classList];

// Every evaluation of the glue adds its resize handler to the one window the tests share;
// the earlier ones are taken off again so that each case sees only its own.
let resizeHandlers: EventListenerOrEventListenerObject[] = [];
beforeEach(() => {
  const add = window.addEventListener.bind(window);
  jest.spyOn(window, 'addEventListener').mockImplementation((type, handler, options) => {
    if (type === 'resize' && handler) resizeHandlers.push(handler);
    add(type, handler, options);
  });
  document.documentElement.className = '';
  document.head.innerHTML = '';
  document.body.innerHTML = '<div id="root"></div>';
  setHeights(760, 1080);
});
afterEach(() => {
  for (const handler of resizeHandlers) window.removeEventListener('resize', handler);
  resizeHandlers = [];
  jest.restoreAllMocks();
  clearPageGlobals();
});

it('in a browser leaves the page alone', () => {
  loadDesktop();
  expect(rootClasses()).toEqual([]);
  expect(document.querySelectorAll('style, #qm-titlebar')).toHaveLength(0);
  expect(window.__quillmarDesktop).toBeUndefined();
});

describe('in the desktop', () => {
  it('marks the page, adds its one style sheet and the drag strip, and resets the native player', () => {
    const calls = installFakeShell();
    loadDesktop();

    expect(rootClasses()).toEqual(['qm-desktop']);
    expect(document.querySelectorAll('style')).toHaveLength(1);
    expect(document.head.querySelector('style')).not.toBeNull();
    const strip = byId('qm-titlebar');
    expect(strip.parentElement).toBe(document.body);
    expect(strip.tagName).toBe('DIV');
    expect(strip.getAttribute('data-shell-drag-region')).toBe('');
    expect(calls).toEqual<Call[]>([
      ['mpv_command', { args: ['stop'] }],
      ['mpv_set_video_visible', { visible: false }],
      ['now_playing_clear', undefined],
    ]);
  });

  it('does nothing when imported, everything once when installed, and nothing more the second time', () => {
    const calls = installFakeShell();
    const desktop = importDesktop();
    expect(desktop.isDesktop).toBe(true);
    expect(rootClasses()).toEqual([]);
    expect(document.querySelectorAll('style, #qm-titlebar')).toHaveLength(0);
    expect(window.__quillmarDesktop).toBeUndefined();
    expect(calls).toEqual([]);

    desktop.installDesktop();
    const channels = window.__quillmarDesktop;
    desktop.installDesktop();
    expect(rootClasses()).toEqual(['qm-desktop']);
    expect(document.querySelectorAll('style')).toHaveLength(1);
    expect(document.querySelectorAll('#qm-titlebar')).toHaveLength(1);
    expect(window.__quillmarDesktop).toBe(channels);
    expect(calls).toHaveLength(3);
    expect(resizeHandlers).toHaveLength(1);
  });

  it('adds the drag strip once the content has loaded when the body does not exist yet', () => {
    installFakeShell();
    document.body.remove();
    loadDesktop();
    expect(document.getElementById('qm-titlebar')).toBeNull();

    document.documentElement.appendChild(document.createElement('body'));
    document.dispatchEvent(new Event('DOMContentLoaded'));
    document.dispatchEvent(new Event('DOMContentLoaded'));
    expect(document.querySelectorAll('body > #qm-titlebar')).toHaveLength(1);
  });

  it.each([
    [1080, 1080, true],
    [1079, 1080, true],
    [1078, 1080, false],
    [760, 1080, false],
  ])('with an inner height of %i on a screen %i high, fullscreen is %s', (inner, screenHeight, fullscreen) => {
    installFakeShell();
    setHeights(inner, screenHeight);
    loadDesktop();
    expect(document.documentElement.classList.contains('qm-fullscreen')).toBe(fullscreen);
    // In fullscreen the drag strip is gone and the content starts at the top.
    expect(getComputedStyle(byId('qm-titlebar')).display).toBe(fullscreen ? 'none' : 'block');
    expect(getComputedStyle(byId('root')).top).toBe(fullscreen ? '0px' : '28px');
  });

  it('follows fullscreen on every resize', () => {
    installFakeShell();
    loadDesktop();
    const states: boolean[] = [];
    for (const inner of [1079, 760, 1080]) {
      setHeights(inner, 1080);
      window.dispatchEvent(new Event('resize'));
      states.push(document.documentElement.classList.contains('qm-fullscreen'));
    }
    expect(states).toEqual([true, false, true]);
  });
});

describe('showVideoThrough', () => {
  // A player screen above the home screen in the stack, with controls drawn after the video.
  const page = `
    <div id="root"><div id="app">
      <div id="stack">
        <div id="home"><p id="home-row">Continue watching</p></div>
        <div id="player"><div id="stage"><div id="placeholder"></div></div><div id="controls"></div></div>
      </div>
      <div id="tab-bar"></div>
    </div></div>`;

  it('opens a see-through path from the placeholder to the body, and closes it again', async () => {
    const calls = installFakeShell({
      answer: (name) => (name === 'mpv_set_video_visible' ? Promise.reject('no video view') : Promise.resolve(null)),
    });
    document.body.innerHTML = page;
    const { showVideoThrough } = loadDesktop();
    calls.length = 0;

    const marked = () => [...document.querySelectorAll('[data-qm-mpv-path]')].map((element) => element.id);
    const hidden = () =>
      [...document.body.querySelectorAll('[id]')].filter((e) => getComputedStyle(e).visibility === 'hidden').map((e) => e.id);

    const undo = showVideoThrough(byId('placeholder'));
    expect(marked()).toEqual(['root', 'app', 'stack', 'player', 'stage', 'placeholder']);
    expect(rootClasses()).toContain('qm-mpv-video');
    // Only what comes before the video's branch, at each level, is hidden; the drag strip,
    // after the root, stays.
    expect(hidden()).toEqual(['home', 'home-row']);

    undo();
    expect(marked()).toEqual([]);
    expect(rootClasses()).not.toContain('qm-mpv-video');
    expect(hidden()).toEqual([]);
    expect(calls).toEqual<Call[]>([
      ['mpv_set_video_visible', { visible: true }],
      ['mpv_set_video_visible', { visible: false }],
    ]);
  });
});
