// The client inside the real desktop program (under Xvfb, driven by WebKitWebDriver): it starts
// from the asset table with the desktop gates on. Runs only when QUILLMAR_BINARY names the
// program; run.sh sets up the display and the session bus.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { SIGNED_IN } from './support.mjs';

const binary = process.env.QUILLMAR_BINARY;
const skip = binary ? false : 'QUILLMAR_BINARY is not set';

let s;
before(async () => {
  if (skip) return;
  const { launch } = await import('../e2e/driver.mjs');
  s = await launch();
});
after(async () => {
  if (!s) return;
  // Ending the WebDriver session closes the program's window, which ends the program.
  await fetch(`${s.base}/session/${s.id}`, { method: 'DELETE' }).catch(() => {});
  s.driver.kill('SIGTERM');
  await new Promise((resolve) => (s.driver.exitCode !== null ? resolve() : s.driver.once('exit', resolve)));
  rmSync(s.dataHome, { recursive: true, force: true });
});

async function until(script, what) {
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    if (await s.exec(script).catch(() => false)) return;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The screen titles on show, as one text.
const visibleHeadings = `[...document.querySelectorAll('[role="heading"][aria-level="1"]')]
  .filter((h) => h.offsetParent !== null).map((h) => h.textContent).join('|')`;

test('starts signed out on the sign-in screen, in the desktop window', { skip }, async () => {
  await until(`return ${visibleHeadings} === 'Sign in'`, 'the sign-in screen');
  const page = await s.exec(`return {
    desktop: document.documentElement.classList.contains('qm-desktop'),
    background: getComputedStyle(document.body).backgroundColor,
    systemDark: matchMedia('(prefers-color-scheme: dark)').matches,
    styles: !!document.getElementById('quillmar-web-styles'),
  }`);
  // The appearance follows the system until the user picks one.
  const background = page.systemDark ? 'rgb(11, 11, 14)' : 'rgb(255, 255, 255)';
  assert.deepEqual(page, { desktop: true, background, systemDark: page.systemDark, styles: true });
});

test('shows all five tabs, Downloads included, once a session exists', { skip }, async () => {
  // The token starts in page storage; with a keyring the page moves it there at load.
  await s.exec(`for (const [key, value] of Object.entries(arguments[0])) localStorage.setItem(key, value);
    location.reload();`, [SIGNED_IN]);
  await until(`return !!document.querySelector('[role="tablist"][aria-label="Main"]')`, 'the tab bar');
  const tabs = await s.exec(
    `return [...document.querySelectorAll('[role="tablist"][aria-label="Main"] [role="tab"]')].map((t) => t.textContent)`,
  );
  assert.deepEqual(tabs, ['Home', 'Library', 'Music', 'Downloads', 'Search']);
  await until(`return ${visibleHeadings} === 'Home'`, 'the Home screen');
  // One frame for the page to be painted before the display is captured.
  await s.execAsync('await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300)));');

  const dir = process.env.QUILLMAR_E2E_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'quillmar-shots-'));
  const file = join(dir, 'desktop-home.png');
  execFileSync('import', ['-window', 'root', file]);
  assert.ok(existsSync(file) && statSync(file).size > 0);
  console.log(`screenshot: ${file}`);
});
