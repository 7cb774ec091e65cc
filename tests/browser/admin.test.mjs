// Server administration in the built client against the Jellyfin test server: an administrator
// opens the dashboard, changes one right of a user (the server receives the whole policy with that
// one change) and runs a scheduled task until it ends; administration works through a saved
// account that is not the active one; a user who administers nothing never sees it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startServer } from '../jellyfin/server.mjs';
import { launchBrowser, pageTools, seedStorage, serveDist, signedInUsers } from './support.mjs';

let site;
let jellyfin;
let ids;

const seed = () => ({
  users: [
    { Name: 'anna', Password: 'pw', IsAdministrator: true },
    { Name: 'ben', Password: 'pw' },
  ],
  libraries: [
    { Name: 'Movies', CollectionType: 'movies' },
    { Name: 'Music', CollectionType: 'music' },
  ],
  tokens: [{ User: 'ben', Token: 'ben-tv', Client: 'Jellyfin Web', Device: 'Living room TV', DeviceId: 'tv-1', Version: '10.10.7' }],
  tasks: [{ Key: 'CleanLogFiles', Name: 'Clean Log Directory', Category: 'Maintenance', DurationMs: 4000 }],
});

before(async () => {
  site = await serveDist();
  jellyfin = await startServer({ serverName: 'Living room', version: '10.10.7' });
});
after(async () => {
  await Promise.all([site?.close(), jellyfin?.stop()]);
});

/** Page storage with the server saved and `users` signed in from this browser, the first active. */
const signedIn = (users) =>
  signedInUsers(jellyfin, users, ids, { token: (name) => jellyfin.issueToken(name, { Token: `${name}-browser`, DeviceId: `browser-${name}`, Client: 'Quillmar', Device: 'Chromium' }) });

async function open(users, path) {
  ids = jellyfin.seed(seed()).users;
  jellyfin.requests.splice(0);
  const browser = await launchBrowser();
  await seedStorage(browser.context, signedIn(users));
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  page.on('dialog', (dialog) => void dialog.accept());
  await page.goto(site.origin + path);
  return { page, errors, ...pageTools(page, jellyfin), close: () => browser.close() };
}

const policyOf = (name) => jellyfin.requests.filter((r) => r.method === 'POST' && r.path === `/Users/${ids[name]}/Policy`);

describe('administration', () => {
  it('an administrator sees the server, changes one right of a user and runs a task', async () => {
    const p = await open(['anna'], '/settings');
    try {
      await p.heading('Settings').waitFor({ timeout: 15000 });
      await p.button('Admin').click();
      await p.heading('Admin').waitFor({ timeout: 15000 });
      // The dashboard shows the server and its sessions.
      await p.visible(p.page.getByText('Jellyfin 10.10.7', { exact: true })).waitFor({ timeout: 15000 });
      await p.until(async () => (await p.page.getByRole('button', { name: /^Sessions: \d+ active, 0 playing\. Open Now playing$/ }).count()) > 0, 'the sessions tile');

      await p.visible(p.page.getByRole('tab', { name: 'Users' })).click();
      await p.visible(p.page.getByRole('button', { name: /^ben\. Last active / })).click();
      const downloads = p.visible(p.page.getByRole('switch', { name: 'Downloads' }));
      await downloads.waitFor({ timeout: 15000 });
      const before = JSON.parse(
        await (await fetch(`${jellyfin.url}/Users/${ids.ben}`, { headers: { Authorization: 'MediaBrowser Token="anna-browser"' } })).text(),
      ).Policy;
      await downloads.click();
      await p.visible(p.page.getByText('Not saved: downloads', { exact: true })).waitFor();
      await p.button('Save changes').click();
      await p.visible(p.page.getByText('Saved downloads for ben', { exact: true })).waitFor({ timeout: 15000 });
      const [sent] = policyOf('ben');
      assert.deepEqual(JSON.parse(sent.body), { ...before, EnableContentDownloading: false });
      assert.equal(sent.auth.Token, 'anna-browser');

      await p.visible(p.page.getByRole('tab', { name: 'Scheduled tasks' })).click();
      await p.button('Run Clean Log Directory now').click();
      const bar = p.visible(p.page.getByRole('progressbar', { name: 'Clean Log Directory progress' }));
      await bar.waitFor({ timeout: 15000 });
      const first = Number(await bar.getAttribute('aria-valuenow'));
      await p.until(async () => Number(await bar.getAttribute('aria-valuenow').catch(() => '100')) > first, 'the progress to move on');
      await p.visible(p.page.getByText('Completed', { exact: true })).waitFor({ timeout: 15000 });
      assert.equal(await p.page.getByRole('progressbar', { name: 'Clean Log Directory progress' }).count(), 0);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('works through a saved administrator account that is not the active one', async () => {
    const p = await open(['ben', 'anna'], '/settings');
    try {
      await p.heading('Settings').waitFor({ timeout: 15000 });
      await p.button('Admin').click();
      await p.visible(p.page.getByRole('tab', { name: 'Devices' })).click();
      await p.visible(p.page.getByText('Living room TV', { exact: true })).waitFor({ timeout: 15000 });
      await p.button('Remove Living room TV').click();
      await p.visible(p.page.getByText('Living room TV is removed and signed out', { exact: true })).waitFor({ timeout: 15000 });
      const removed = jellyfin.requests.find((r) => r.method === 'DELETE' && r.path === '/Devices');
      assert.equal(removed.auth.Token, 'anna-browser');
      // Administration went with anna's token only; ben's session kept its own for its own screens.
      const admin = /^\/(Devices|Sessions|System|ScheduledTasks|Library|Users$)/i;
      const bens = jellyfin.requests.filter((x) => x.auth?.Token === 'ben-browser');
      assert.ok(bens.length > 1 && bens.every((r) => !admin.test(r.path)), bens.map((r) => r.path).join(' '));
      const annas = jellyfin.requests.filter((x) => x.auth?.Token === 'anna-browser');
      assert.ok(annas.every((r) => r.path === '/Users/Me' || admin.test(r.path)), annas.map((r) => r.path).join(' '));
      assert.equal((await fetch(`${jellyfin.url}/Users/Me`, { headers: { Authorization: 'MediaBrowser Token="ben-tv"' } })).status, 401);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('a user who administers nothing has no entry, and the address says there is no access', async () => {
    const p = await open(['ben'], '/settings');
    try {
      await p.heading('Settings').waitFor({ timeout: 15000 });
      await p.until(() => jellyfin.requests.some((r) => r.path === '/Users/Me' && r.auth?.Token === 'ben-browser'), 'the access question');
      await p.page.waitForTimeout(500);
      assert.equal(await p.page.getByRole('button', { name: 'Admin', exact: true }).count(), 0);
      assert.equal(await p.page.getByText('Sessions, users, libraries, scheduled tasks, logs and the server itself. Only for administrators.').count(), 0);
      await p.page.goto(`${site.origin}/admin/${jellyfin.serverId}`);
      await p.visible(p.page.getByText('No admin access', { exact: true })).waitFor({ timeout: 15000 });
      assert.ok(!jellyfin.requests.some((r) => ['/ScheduledTasks', '/Devices', '/System/Info'].includes(r.path)));
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});
