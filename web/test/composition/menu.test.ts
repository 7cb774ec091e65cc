// The application menu's navigation: the shell's menu channel, as a fresh page load evaluates
// it, with the router's operations recorded.
import { clearPageGlobals, installFakeShell } from '../support/shell-fixture';

type Desktop = typeof import('@/desktop');
type Menu = typeof import('@/composition/menu');

// Ids that are not the menu's are dropped with a warning.
beforeEach(() => jest.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => {
  jest.restoreAllMocks();
  clearPageGlobals();
});

/** A page load with the menu followed by a navigator that can or cannot go back. */
function followed(canGoBack: boolean) {
  installFakeShell();
  let desktop: Desktop | undefined;
  let menu: Menu | undefined;
  jest.isolateModules(() => {
    desktop = require('@/desktop');
    menu = require('@/composition/menu');
  });
  desktop!.installDesktop();
  const log: string[] = [];
  const stop = menu!.followMenu({
    navigate: (path) => void log.push(`navigate ${path}`),
    canGoBack: () => canGoBack,
    back: () => void log.push('back'),
  });
  return { desktop: desktop!, log, stop };
}

it.each([
  ['settings', true, ['navigate /settings']],
  ['search', true, ['navigate /search']],
  ['home', true, ['navigate /']],
  ['library', true, ['navigate /libraries']],
  ['music', true, ['navigate /music']],
  ['back', true, ['back']],
  ['back', false, []],
  ['check-updates', true, []],
  ['Settings', true, []],
  ['toString', true, []],
])('%j (router can go back: %s) gives %j', (id, canGoBack, expected) => {
  const { log } = followed(canGoBack);
  window.__quillmarDesktop!.menu(id);
  expect(log).toEqual(expected);
});

it('leaves the other menu listeners their commands', () => {
  const { desktop, log } = followed(true);
  desktop.onMenuCommand((id) => void log.push(`listener ${id}`));
  window.__quillmarDesktop!.menu('settings');
  window.__quillmarDesktop!.menu('check-updates');
  expect(log).toEqual(['navigate /settings', 'listener settings', 'listener check-updates']);
});

it('stops navigating once it is stopped', () => {
  const { log, stop } = followed(true);
  stop();
  window.__quillmarDesktop!.menu('settings');
  window.__quillmarDesktop!.menu('back');
  expect(log).toEqual([]);
});
