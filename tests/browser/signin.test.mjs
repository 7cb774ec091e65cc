// Signing in from the built client in Chromium against the Jellyfin test server: by address and
// password, by Quick Connect, the failures a user meets, a second account and a reload.
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { after, before, describe, it } from 'node:test';

import { startServer } from '../jellyfin/server.mjs';
import { launchBrowser, serveDist } from './support.mjs';

const USERS = [
  { Name: 'anna', Password: 'hunter2' },
  { Name: 'ben', Password: 'swordfish' },
];

let site;
let jellyfin;
let other;
before(async () => {
  site = await serveDist();
  jellyfin = await startServer({ serverName: 'Living room', version: '10.10.7', seed: { users: USERS } });
  other = await startServer({ serverName: 'Attic', version: '10.9.11', seed: { users: USERS } });
});
after(async () => {
  await Promise.all([site?.close(), jellyfin?.stop(), other?.stop()]);
});

async function open() {
  const browser = await launchBrowser();
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(site.origin + '/');
  const visible = (locator) => locator.filter({ visible: true }).first();
  const p = {
    page,
    errors,
    heading: (name) => visible(page.getByRole('heading', { level: 1, name, exact: true })),
    field: (label) => visible(page.getByLabel(label, { exact: true })),
    button: (name) => visible(page.getByRole('button', { name, exact: true })),
    alert: () => visible(page.getByRole('alert')),
    async screen(name) {
      await p.heading(name).waitFor({ timeout: 15000 });
    },
    /** From the address screen to the sign-in screen of the server at `address`. */
    async enterAddress(address) {
      await p.screen('quillmar');
      await p.field('Server address').fill(address);
      await p.button('Continue').click();
    },
    async signIn(address, user, password) {
      await p.enterAddress(address);
      await p.screen('Sign in');
      await p.field('Username').fill(user);
      await p.field('Password').fill(password);
      await p.button('Sign in').click();
    },
    stored: () => page.evaluate(() => ({ ...localStorage })),
    close: () => browser.close(),
  };
  return p;
}

const accountsOf = (stored) => JSON.parse(stored['quillmar:accounts']);

describe('signing in', () => {
  it('signs in with a password, keeps the session over a reload and never stores the password', async () => {
    const p = await open();
    try {
      await p.signIn(jellyfin.url, 'anna', 'hunter2');
      await p.screen('Home');
      const stored = await p.stored();
      const accounts = accountsOf(stored);
      assert.equal(accounts.servers.length, 1);
      assert.equal(accounts.servers[0].id, jellyfin.serverId);
      assert.equal(accounts.servers[0].name, 'Living room');
      assert.deepEqual(accounts.servers[0].users.map((u) => u.userName), ['anna']);
      assert.equal(stored['quillmar:server.lastUrl'], jellyfin.url);
      assert.ok(!JSON.stringify(stored).includes('hunter2'), 'the password is not kept');
      // The server saw the sign-in as this client, and knows the token the page keeps.
      const auth = jellyfin.requests.find((r) => r.method === 'POST' && r.path === '/Users/AuthenticateByName');
      assert.equal(auth.auth.Client, 'Quillmar');
      assert.equal(auth.auth.Token, undefined);

      await p.page.reload();
      await p.screen('Home');
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });

  it('finds the server from its web page address, and shows its name and version', async () => {
    const p = await open();
    try {
      await p.enterAddress(`${jellyfin.url.replace('http://', '')}/web/index.html`);
      await p.screen('Sign in');
      assert.equal(await p.page.getByText('Living room · Jellyfin 10.10.7').count(), 1);
      assert.ok(p.page.url().includes(encodeURIComponent(jellyfin.url)) || p.page.url().includes(jellyfin.url));
    } finally {
      await p.close();
    }
  });

  it('tells a wrong password apart from addresses that are not Jellyfin, refuse or answer too late', async () => {
    const notJellyfin = createServer((_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html', 'access-control-allow-origin': '*' });
      res.end('<html>a router page</html>');
    });
    await new Promise((resolve) => notJellyfin.listen(0, '127.0.0.1', resolve));
    const p = await open();
    try {
      await p.enterAddress(`http://127.0.0.1:${notJellyfin.address().port}`);
      await p.alert().waitFor();
      assert.equal(await p.alert().textContent(), 'This address does not look like a Jellyfin server.');

      // Nothing listens on the discard port.
      await p.field('Server address').fill('http://127.0.0.1:9');
      await p.button('Continue').click();
      await p.page.getByRole('alert').filter({ hasText: 'Cannot reach the server' }).waitFor();
      assert.equal(await p.alert().textContent(), 'Cannot reach the server. Check that this computer is online and the server is running.');

      // A server that takes longer than the check waits.
      other.knobs.set('/System/Info/Public', { delay: 12000, times: 1 });
      await p.field('Server address').fill(other.url);
      await p.button('Continue').click();
      await p.page.getByRole('alert').filter({ hasText: 'slow to answer' }).waitFor({ timeout: 15000 });
      assert.equal(await p.alert().textContent(), 'The server is slow to answer. The request took too long. Check the connection and try again.');

      await p.field('Server address').fill(jellyfin.url);
      await p.button('Continue').click();
      await p.screen('Sign in');
      await p.field('Username').fill('anna');
      await p.field('Password').fill('wrong');
      await p.button('Sign in').click();
      await p.alert().waitFor();
      assert.equal(await p.alert().textContent(), 'Wrong username or password.');
      // The form stays filled for another try.
      assert.equal(await p.field('Username').inputValue(), 'anna');
      assert.equal(accountsOf({ 'quillmar:accounts': (await p.stored())['quillmar:accounts'] ?? '{"servers":[]}' }).servers.length, 0);
    } finally {
      await p.close();
      notJellyfin.close();
    }
  });

  it('returns to the address screen from a sign-in screen without an address, and from a reloaded one', async () => {
    const p = await open();
    const posts = [];
    p.page.on('request', (request) => {
      if (request.method() !== 'GET') posts.push(`${request.method()} ${request.url()}`);
    });
    try {
      for (const [route, back] of [
        ['/sign-in/login', '/sign-in'],
        ['/sign-in/login?url=%2F&serverName=Den', '/sign-in'],
        [`/sign-in/login?url=${encodeURIComponent('javascript:alert(1)')}`, '/sign-in'],
      ]) {
        await p.page.goto(site.origin + route);
        await p.screen('quillmar');
        assert.equal(new URL(p.page.url()).pathname, back, route);
        assert.equal(await p.heading('Sign in').count(), 0, route);
        assert.equal(await p.page.getByText('Jellyfin', { exact: true }).count(), 0, route);
      }
      assert.deepEqual(posts, [], 'nothing is sent anywhere');

      await p.enterAddress(jellyfin.url);
      await p.screen('Sign in');
      await p.page.reload();
      await p.screen('Sign in');
      assert.equal(await p.page.getByText('Living room · Jellyfin 10.10.7').count(), 1);
      await p.button('Go back').click();
      await p.screen('quillmar');
      assert.equal(new URL(p.page.url()).pathname, '/sign-in');
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });

  it('signs in with Quick Connect once the code is approved elsewhere, and not after Cancel', async () => {
    const p = await open();
    try {
      await p.enterAddress(jellyfin.url);
      await p.screen('Sign in');
      await p.button('Use Quick Connect').click();
      const code = p.page.getByTestId('quick-connect-code');
      await code.waitFor();
      const cancelled = (await code.textContent()).trim();
      assert.equal(await code.getAttribute('aria-label'), `Code ${[...cancelled].join(' ')}`);
      await p.button('Cancel').click();
      await p.field('Username').waitFor();
      jellyfin.authorizeQuickConnect(cancelled, 'ben');
      // Two poll periods pass without a sign-in: the cancelled code is no longer watched.
      await p.page.waitForTimeout(4500);
      assert.equal(await p.heading('Sign in').count(), 1);

      await p.button('Use Quick Connect').click();
      await code.waitFor();
      const approved = (await code.textContent()).trim();
      assert.notEqual(approved, cancelled);
      assert.ok(jellyfin.authorizeQuickConnect(approved, 'anna'));
      await p.screen('Home');
      const accounts = accountsOf(await p.stored());
      assert.deepEqual(accounts.servers[0].users.map((u) => u.userName), ['anna']);
    } finally {
      await p.close();
    }
  });

  it('adds a second server and a second user of a saved server through the add-account flow', async () => {
    const p = await open();
    try {
      await p.signIn(jellyfin.url, 'anna', 'hunter2');
      await p.screen('Home');

      await p.page.goto(site.origin + '/add-account');
      await p.screen('quillmar');
      // The add-account flow starts empty and offers no invite entry.
      assert.equal(await p.field('Server address').inputValue(), '');
      assert.equal(await p.page.getByText('Got an invite?').count(), 0);
      await p.signIn(other.url, 'ben', 'swordfish');
      await p.screen('Home');

      await p.page.goto(site.origin + '/add-account');
      await p.signIn(jellyfin.url, 'ben', 'swordfish');
      await p.screen('Home');

      const accounts = accountsOf(await p.stored());
      assert.deepEqual(
        accounts.servers.map((s) => [s.name, s.users.map((u) => u.userName)]),
        [
          ['Living room', ['anna', 'ben']],
          ['Attic', ['ben']],
        ],
      );
      assert.equal(accounts.active.serverId, jellyfin.serverId);
      await p.page.reload();
      await p.screen('Home');
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });
});
