// The client inside the real desktop program (under Xvfb, driven by WebKitWebDriver): it starts
// from the asset table with the desktop gates on. Runs only when QUILLMAR_BINARY names the
// program; run.sh sets up the display and the session bus.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';

import { startServer } from '../jellyfin/server.mjs';

const binary = process.env.QUILLMAR_BINARY;
const skip = binary ? false : 'QUILLMAR_BINARY is not set';

let s;
let jellyfin;
before(async () => {
  if (skip) return;
  jellyfin = await startServer({ serverName: 'Living room', version: '10.10.7', seed: { users: [{ Name: 'anna', Password: 'hunter2' }] } });
  const { launch } = await import('../e2e/driver.mjs');
  s = await launch();
});
after(async () => {
  if (!s) return;
  // Ends the WebDriver session, the driver and this session's program, and removes its data.
  await s.close();
  await jellyfin.stop();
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
  await until(`return ${visibleHeadings} === 'quillmar'`, 'the server address screen');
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

// The first visible element that matches, as a WebDriver element reference.
async function element(selector) {
  const end = Date.now() + 20000;
  while (Date.now() < end) {
    const found = await s.exec(`return [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent !== null) ?? null`, [selector]);
    if (found) return Object.values(found)[0];
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${selector}`);
}
const type = async (selector, text) => s.cmd('POST', `/element/${await element(selector)}/value`, { text });
const click = async (selector) => s.cmd('POST', `/element/${await element(selector)}/click`, {});

/** What the keyring holds under the program's own schema: key → secret. */
function keyringItems() {
  const script = `
import gi, json
gi.require_version('Secret', '1')
from gi.repository import Secret
schema = Secret.Schema.new('com.marovex.quillmar.desktop.Secret', Secret.SchemaFlags.NONE, {'key': Secret.SchemaAttributeType.STRING})
items = Secret.password_search_sync(schema, {}, Secret.SearchFlags.ALL | Secret.SearchFlags.UNLOCK | Secret.SearchFlags.LOAD_SECRETS, None)
print(json.dumps({i.get_attributes()['key']: i.retrieve_secret_sync().get_text() for i in items}))
`;
  return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script], { encoding: 'utf8' }));
}

test('signs in by address and password, with the token in the keyring and not in page storage', { skip }, async () => {
  await type('input[aria-label="Server address"]', jellyfin.url);
  await click('[role="button"][aria-label="Continue"]');
  await until(`return ${visibleHeadings} === 'Sign in'`, 'the sign-in screen of the server');
  await type('input[aria-label="Username"]', 'anna');
  await type('input[aria-label="Password"]', 'hunter2');
  await click('[role="button"][aria-label="Sign in"]');

  await until(`return ${visibleHeadings} === 'Home'`, 'the Home screen');
  const tabs = await s.exec(
    `return [...document.querySelectorAll('[role="tablist"][aria-label="Main"] [role="tab"]')].map((t) => t.textContent)`,
  );
  assert.deepEqual(tabs, ['Home', 'Library', 'Music', 'Downloads', 'Search']);
  const selected = await s.exec(`return document.querySelector('[role="tablist"][aria-label="Main"] [role="tab"][aria-selected="true"]')?.textContent`);
  assert.equal(selected, 'Home');

  const accounts = JSON.parse(await s.exec(`return localStorage.getItem('quillmar:accounts')`));
  const userId = accounts.active.userId;
  const secrets = keyringItems();
  const token = secrets[`token.${jellyfin.serverId}.${userId}`];
  assert.ok(token, `the keyring holds the session's token: ${JSON.stringify(Object.keys(secrets))}`);
  const pageStorage = await s.exec(`return JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage })`);
  assert.ok(!pageStorage.includes(token), 'the token is nowhere in page storage');
  assert.ok(!pageStorage.includes('quillmar:secure.'), 'no secret is kept in page storage');

  // One frame for the page to be painted before the display is captured.
  await s.execAsync('await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 300)));');
  const dir = process.env.QUILLMAR_E2E_SCREENSHOTS ?? mkdtempSync(join(tmpdir(), 'quillmar-shots-'));
  const file = join(dir, 'desktop-home.png');
  execFileSync('import', ['-window', 'root', file]);
  assert.ok(existsSync(file) && statSync(file).size > 0);
  console.log(`screenshot: ${file}`);
});

test('a reload keeps the session, its token read back from the keyring', { skip }, async () => {
  await s.exec('location.reload()');
  await until(`return document.readyState === 'complete' && ${visibleHeadings} === 'Home'`, 'the Home screen after a reload');
  // Page storage holds no token, so the session could only be rebuilt from the keyring.
  const pageStorage = await s.exec(`return Object.keys(localStorage).join(' ')`);
  assert.ok(!pageStorage.includes('quillmar:secure.'), pageStorage);
});
