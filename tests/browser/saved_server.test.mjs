// The settings and saved server screens of the built client in Chromium against the Jellyfin test
// server: a server with three signed-in users, its addresses added, ordered and probed, and a
// switch between its users.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startServer } from '../jellyfin/server.mjs';
import { launchBrowser, seedStorage, serveDist, signedInUsers } from './support.mjs';

const NAMES = ['anna', 'ben', 'carl'];

let site;
let jellyfin;
let other;
let ids;
before(async () => {
  site = await serveDist();
  jellyfin = await startServer({ serverName: 'Living room', version: '10.10.7' });
  ids = jellyfin.seed({ users: NAMES.map((Name) => ({ Name, Password: 'pw', IsAdministrator: Name === 'anna' })) }).users;
  other = await startServer({ serverName: 'Attic', version: '10.9.11', seed: { users: [{ Name: 'anna' }] } });
});
after(async () => {
  await Promise.all([site?.close(), jellyfin?.stop(), other?.stop()]);
});

/** Page storage of a page where all three users signed in to the server and anna is active. */
const signedInThree = () => signedInUsers(jellyfin, NAMES, ids);

async function open(path) {
  const browser = await launchBrowser();
  await seedStorage(browser.context, signedInThree());
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // The page's confirmation dialogs (sign out, remove) are answered yes.
  page.on('dialog', (dialog) => void dialog.accept());
  await page.goto(site.origin + path);
  const visible = (locator) => locator.filter({ visible: true }).first();
  return {
    page,
    errors,
    visible,
    heading: (name) => visible(page.getByRole('heading', { level: 1, name, exact: true })),
    button: (name) => visible(page.getByRole('button', { name, exact: true })),
    /** The address rows, as their read-out labels, in list order. */
    addressRows: () =>
      page
        .getByRole('button', { name: /^\d+\. .*\. Edit$/ })
        .filter({ visible: true })
        .evaluateAll((rows) => rows.map((r) => r.getAttribute('aria-label'))),
    accounts: () => page.evaluate(() => JSON.parse(localStorage.getItem('quillmar:accounts'))),
    close: () => browser.close(),
  };
}

async function until(what, read, ok) {
  let last;
  for (let i = 0; i < 150; i++) {
    last = await read();
    if (ok(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${what}: last seen ${JSON.stringify(last)}`);
}

describe('saved server screen', () => {
  it('lists the server in the settings with its addresses and users, and opens its page', async () => {
    const p = await open('/settings');
    try {
      await p.heading('Settings').waitFor({ timeout: 15000 });
      await p.visible(p.page.getByText('1 address · 3 users', { exact: true })).waitFor();
      // anna administers the server: its row carries the shield, and the Admin group has one row.
      await p.button('Admin').waitFor({ timeout: 15000 });
      await p.button('Living room, 1 address · 3 users, administrator, active').click();
      await p.heading('Living room').waitFor({ timeout: 15000 });
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('adds an address, moves it first and marks which addresses answer', async () => {
    const p = await open(`/server/${jellyfin.serverId}`);
    const first = jellyfin.url;
    const second = `http://localhost:${jellyfin.port}`;
    const dead = 'http://127.0.0.1:9';
    try {
      await p.heading('Living room').waitFor({ timeout: 15000 });
      await until('the first check', p.addressRows, (rows) => rows.length === 1 && /Answers in \d+ ms\. In use\. Edit$/.test(rows[0]));
      assert.match((await p.addressRows())[0], new RegExp(`^1\\. ${first}, Internal\\. Answers in \\d+ ms\\. In use\\. Edit$`));

      // A second address of the same server: asked first, then saved where it answered.
      await p.button('Add address').click();
      await p.visible(p.page.getByRole('dialog', { name: 'Add address' })).waitFor();
      await p.visible(p.page.getByLabel('Address', { exact: true })).fill(second);
      assert.equal(await p.visible(p.page.getByRole('radio', { name: 'Internal: home network' })).getAttribute('aria-checked'), 'true');
      await p.button('Add').click();
      await until('the added address', p.addressRows, (rows) => rows.length === 2 && rows[1].startsWith(`2. ${second}, Internal. Answers in`));

      // Moved up, it becomes the first address and the one in use.
      await p.visible(p.page.getByRole('button', { name: new RegExp(`^2\\. ${second}`) })).click();
      await p.visible(p.page.getByRole('dialog', { name: 'Edit address' })).waitFor();
      await p.button('Move up').click();
      await until('the new order', p.addressRows, (rows) => rows.length === 2 && rows[0].startsWith(`1. ${second}`) && rows[0].includes('. In use.'));
      assert.deepEqual((await p.accounts()).servers[0].addresses.map((a) => a.url), [second, first]);

      // An address where nothing answers is offered for saving without a check, and marked.
      await p.button('Add address').click();
      await p.visible(p.page.getByLabel('Address', { exact: true })).fill(dead);
      await p.button('Add').click();
      await p.visible(p.page.getByText('No answer from this address now. You can save it, and the app uses it when it answers as this server.', { exact: true })).waitFor({ timeout: 15000 });
      await p.button('Save without a check').click();
      const rows = await until('the marks', p.addressRows, (r) => r.length === 3 && r.every((row) => !row.includes('Not checked yet')));
      assert.match(rows[0], /Answers in \d+ ms\. In use\. Edit$/);
      assert.match(rows[1], /Answers in \d+ ms\. Edit$/);
      assert.equal(rows[2], `3. ${dead}, Internal. Cannot connect. Edit`);

      // Another Jellyfin server's address is refused with its name.
      await p.button('Add address').click();
      await p.visible(p.page.getByLabel('Address', { exact: true })).fill(other.url);
      await p.button('Add').click();
      await p.visible(p.page.getByText('A different Jellyfin server (Attic) answers at this address. The app does not send your sign-in there.', { exact: true })).waitFor({ timeout: 15000 });
      assert.equal((await p.accounts()).servers[0].addresses.length, 3);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('switches between the server\'s users', async () => {
    const p = await open(`/server/${jellyfin.serverId}`);
    try {
      await p.heading('Living room').waitFor({ timeout: 15000 });
      await p.button('anna, active').waitFor();
      await p.button('Switch to ben').click();
      await until('ben active', async () => (await p.accounts()).active, (active) => active?.userId === ids.ben);
      await p.page.goto(`${site.origin}/server/${jellyfin.serverId}`);
      await p.button('ben, active').waitFor({ timeout: 15000 });
      assert.equal(await p.button('Switch to anna').count(), 1);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
