// Extensions in the built client in Chromium, against the Jellyfin test server and an extension's
// own HTTP service on 127.0.0.1 (tests/extensions/service.mjs): installed from its address, its
// Home row, its item action with a question, a confirmation and a followed task, a shared link,
// its page in a sandboxed frame talking to the client through the bridge, switching it off and
// removing it; and the manifests and answers that must not get through.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { ALL_PERMISSIONS, startExtension } from '../extensions/service.mjs';
import { mediaIds, mediaLibrary } from '../jellyfin/media-library.mjs';
import { startServer } from '../jellyfin/server.mjs';
import { launchBrowser, pageTools, serveDist, signedInTo } from './support.mjs';

const FILM = mediaIds.movie(1);
const FILM_NAME = 'Arrival at Dawn';
const FILM_PATH = '/media/films/Arrival at Dawn (2016)/Arrival at Dawn.mkv';

let site;
let jellyfin;
let extension;
let elsewhere;
before(async () => {
  site = await serveDist();
  const seed = mediaLibrary();
  seed.items.find((item) => item.Id === FILM).Path = FILM_PATH;
  jellyfin = await startServer({ serverName: 'Living room', seed });
  // Another host, where a manifest may point and a redirect may lead: nothing may reach it.
  elsewhere = await startExtension({ host: '127.0.0.2' });
  extension = await startExtension({ itemId: FILM, elsewhere: elsewhere.origin });
});
after(async () => {
  await extension?.stop();
  await elsewhere?.stop();
  await jellyfin?.stop();
  await site?.close();
});

async function openClient(path) {
  const browser = await launchBrowser();
  // Seeded in the client's own origin only: an init script runs in every frame, the panel's too,
  // and the panel must find its own storage as the extension left it.
  await browser.context.addInitScript(
    ({ origin, pairs }) => {
      if (location.origin !== origin || sessionStorage.getItem('__seeded') === '1') return;
      for (const [key, value] of Object.entries(pairs)) localStorage.setItem(key, value);
      sessionStorage.setItem('__seeded', '1');
    },
    { origin: site.origin, pairs: signedInTo(jellyfin, 'anna', { userId: mediaIds.anna }) },
  );
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // The removal asks through the browser's own confirmation.
  const dialogs = [];
  page.on('dialog', (dialog) => {
    dialogs.push(dialog.message());
    void dialog.accept();
  });
  await page.goto(`${site.origin}${path}`);
  return { page, errors, dialogs, close: () => browser.close(), ...pageTools(page, jellyfin) };
}

const toastText = (page, text) => page.getByRole('alert').filter({ hasText: text }).filter({ visible: true }).first();

/** Types the address on the Extensions screen and answers the install screen. */
async function addByAddress(p, address) {
  const { page } = p;
  await p.heading('Extensions').waitFor();
  await p.visible(page.getByLabel('Address', { exact: true })).fill(address);
  await p.button('Add').click();
  await p.visible(page.getByRole('heading', { name: /^Add extension/ })).waitFor();
}

const actionRequests = () => extension.requests.filter((r) => r.method === 'POST' && r.path.startsWith('/items/'));

describe('the Extensions screen', () => {
  it('opens from Settings inside the Home tab and goes back there', async () => {
    const p = await openClient('/settings');
    try {
      await p.heading('Settings').waitFor();
      await p.button('Extensions').click();
      await p.heading('Extensions').waitFor();
      await p.visible(p.page.getByRole('link', { name: 'Settings, back', exact: true })).click();
      await p.heading('Settings').waitFor();
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });
});

describe('an extension', () => {
  it('is installed by its address, adds its row, action, task, share target and page, then goes away', async () => {
    extension.feed = [{ itemId: FILM }, { id: 'board', title: 'Board entry', subtitle: 'Open the board', panel: 'board' }];
    const p = await openClient('/extensions');
    const { page } = p;
    try {
      await page.getByText('No extensions yet.').filter({ visible: true }).first().waitFor();
      const host = extension.origin.replace('http://', '');
      // Without a scheme, as a user types it.
      await addByAddress(p, host);
      const card = p.visible(page.getByTestId('extension-card'));
      await card.getByText(`Version 1.0.0 · ${host}`).waitFor();
      for (const line of [
        `Connect to ${host}`,
        'Read file paths',
        'Tagger can act as you on your Jellyfin server',
        'Buttons on items: Tag it',
        'Home rows: Tagger picks',
        'Shared links: Save for later',
        'Pages: Board',
        '3 settings, filled in for you',
      ]) {
        await card.getByText(line, { exact: true }).waitFor();
      }
      assert.equal(await card.getByRole('switch', { name: 'Tagger can act as you on your Jellyfin server' }).isChecked(), true);
      await p.button('Add').click();
      await toastText(page, 'Tagger is on').waitFor();
      await p.heading('Extensions').waitFor();
      await p.visible(page.getByRole('button', { name: 'Tagger' })).waitFor();

      // Its Home row: the film as a normal tile and its own entry.
      await page.goto(`${site.origin}/`);
      await p.heading('Tagger picks', 2).waitFor();
      const row = p.visible(page.getByTestId('extension-row'));
      await row.getByRole('button', { name: new RegExp(`^${FILM_NAME}`) }).waitFor();
      await row.getByRole('button', { name: 'Board entry' }).waitFor();

      // Its item action asks for a tag, confirms, and the request reaches the service.
      await page.goto(`${site.origin}/item/${FILM}`);
      await p.heading(FILM_NAME).waitFor();
      await p.button('More actions').click();
      const sheet = p.visible(page.getByRole('dialog', { name: FILM_NAME }));
      await sheet.getByRole('button', { name: 'Tag it' }).click();
      const ask = p.visible(page.getByRole('dialog', { name: 'Tag' }));
      await ask.getByText('A word for Arrival at Dawn').waitFor();
      const field = ask.getByLabel('Tag', { exact: true });
      assert.equal(await field.inputValue(), 'classic');
      await field.fill('  noir ');
      await ask.getByRole('button', { name: 'Continue' }).click();
      const confirm = p.visible(page.getByRole('dialog', { name: `Tag ${FILM_NAME}?` }));
      await confirm.getByText('It gets the tag noir.').waitFor();
      extension.holdTasks = true;
      await confirm.getByRole('button', { name: 'Tag', exact: true }).click();
      const [sent] = await p.until(() => (actionRequests().length > 0 ? actionRequests() : null), 'the action request');
      assert.equal(sent.path, `/items/${FILM}/tag`);
      assert.deepEqual(sent.query, { library: 'films' });
      assert.deepEqual(JSON.parse(sent.body), { tag: 'noir', name: FILM_NAME, path: FILM_PATH, libraryName: 'Movies', admin: true });
      assert.match(sent.headers.authorization, /^MediaBrowser Token="[^"]+"$/);
      assert.equal(sent.headers['x-jellyfin-user-id'], mediaIds.anna);
      assert.equal(sent.headers['x-tagger-user'], 'anna');
      // The page's own sign-in token is the one the extension got.
      const token = await page.evaluate((key) => localStorage.getItem(key), `quillmar:secure.token.${jellyfin.serverId}.${mediaIds.anna}`);
      assert.equal(sent.headers['x-emby-token'], token);

      // The task it started is followed on Home until it is done.
      await page.goto(`${site.origin}/`);
      await p.heading('Tasks', 2).waitFor();
      await p.visible(page.getByLabel(`Tagging ${FILM_NAME}, 50%`)).waitFor();
      extension.holdTasks = false;
      await toastText(page, 'Tagged').waitFor({ timeout: 15000 });
      await p.visible(page.getByLabel(`Tagging ${FILM_NAME}, done`)).waitFor();

      // A shared link goes to its share target.
      await page.goto(`${site.origin}/share`);
      await p.visible(page.getByLabel('Link', { exact: true })).fill('Look at this: https://video.media.localhost/watch?v=7.');
      await p.visible(page.getByRole('button', { name: 'Save for later' })).click();
      await toastText(page, 'Saved https://video.media.localhost/watch?v=7').waitFor();
      const share = extension.requests.find((r) => r.path === '/share' && r.method === 'POST');
      assert.deepEqual(JSON.parse(share.body), { url: 'https://video.media.localhost/watch?v=7' });

      // Its page opens from the Home row, in a sandboxed frame on the extension's origin.
      await page.goto(`${site.origin}/`);
      await p.visible(page.getByTestId('extension-row')).getByRole('button', { name: 'Board entry' }).click();
      await p.visible(page.getByRole('heading', { name: 'Board' })).waitFor();
      const frame = page.locator('iframe[title="Extension panel"]');
      assert.equal(await frame.getAttribute('sandbox'), 'allow-scripts allow-same-origin allow-forms allow-popups allow-downloads');
      assert.equal(await frame.getAttribute('src'), `${extension.origin}/panel?user=anna&open=${FILM}`);
      const report = await p.until(() => extension.reports[0], "the panel's report");
      assert.deepEqual(
        { parentShell: report.parentShell, topHandlers: report.topHandlers, parentStorage: report.parentStorage, parentDocument: report.parentDocument, ownShell: report.ownShell, ownToken: report.ownToken },
        { parentShell: 'blocked', topHandlers: 'blocked', parentStorage: 'blocked', parentDocument: 'blocked', ownShell: 'undefined', ownToken: '' },
      );
      assert.equal(report.unknownMethod, 'no reply');
      assert.equal(report.objectId, 'no reply');
      assert.deepEqual(report.badItem, { quillmar: 1, id: report.badItem.id, error: 'itemId is not valid' });
      assert.deepEqual(report.toast, { quillmar: 1, id: report.toast.id, result: true });
      const context = report.context.result;
      assert.deepEqual(context.extension, { id: 'tagger', name: 'Tagger', version: '1.0.0' });
      assert.deepEqual(context.settings, { user: 'anna', apiKey: '', library: 'films' });
      assert.equal(context.jellyfin.userId, mediaIds.anna);
      assert.equal(context.jellyfin.token, token);
      assert.equal(context.platform, 'web');
      await toastText(page, 'Hello from the board').waitFor();
      // The panel asks for the film last: the panel closes and the film's page opens.
      await p.heading(FILM_NAME).waitFor();
      assert.equal(await page.locator('iframe[title="Extension panel"]').count(), 0);
      assert.equal(await page.getByText('Forged toast').count(), 0);

      // Off, its row and action go.
      await page.goto(`${site.origin}/extensions/tagger`);
      await p.heading('Tagger').waitFor();
      await p.visible(page.getByRole('switch', { name: 'On' })).click();
      await page.goto(`${site.origin}/item/${FILM}`);
      await p.button('More actions').click();
      const offSheet = p.visible(page.getByRole('dialog', { name: FILM_NAME }));
      await offSheet.getByRole('button', { name: 'Add to favourites' }).or(offSheet.getByRole('button', { name: 'Remove from favourites' })).first().waitFor();
      assert.equal(await offSheet.getByRole('button', { name: 'Tag it' }).count(), 0);
      await page.goto(`${site.origin}/`);
      await p.heading('Home').waitFor();
      await page.waitForTimeout(500);
      assert.equal(await page.getByRole('heading', { name: 'Tagger picks' }).count(), 0);

      // Removed from its screen, opened from the list, which it is gone from then.
      await page.goto(`${site.origin}/extensions`);
      await p.visible(page.getByRole('button', { name: 'Tagger' })).click();
      await p.visible(page.getByRole('button', { name: 'Remove Tagger' })).click();
      await page.getByText('No extensions yet.').filter({ visible: true }).first().waitFor();
      assert.deepEqual(p.dialogs, ['Remove Tagger?\n\nIts buttons, Home rows and pages go away. Nothing changes on its server.']);
      assert.equal(await page.evaluate(() => localStorage.getItem('quillmar:extensions.v1').includes('tagger')), false);
      assert.deepEqual(elsewhere.requests, []);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('refuses a manifest of 5 MB, one of wrong types and one naming another host, and never follows a redirect with the token', async () => {
    const p = await openClient('/extensions');
    const { page } = p;
    try {
      for (const [mode, text] of [
        ['huge', 'The manifest is not valid: it is too large.'],
        ['wrong', 'The manifest is not valid: name: Invalid input: expected string, received number'],
        ['elsewhere', 'The manifest is not valid: baseUrl: The base URL must be on 127.0.0.1, where the manifest is'],
      ]) {
        extension.mode = mode;
        await page.goto(`${site.origin}/extensions`);
        await addByAddress(p, extension.origin);
        await p.visible(page.getByRole('alert').filter({ hasText: text })).waitFor();
        assert.equal(await page.getByRole('button', { name: 'Add', exact: true }).filter({ visible: true }).count(), 0);
        await p.button('Cancel').click();
      }
      extension.mode = 'normal';
      await page.goto(`${site.origin}/extensions`);
      await addByAddress(p, extension.origin);
      await p.button('Add').click();
      await toastText(page, 'Tagger is on').waitFor();

      // The action's request is answered with a redirect to another host: it is not followed.
      extension.redirect = `${elsewhere.origin}/collect`;
      const before = actionRequests().length;
      await page.goto(`${site.origin}/item/${FILM}`);
      await p.heading(FILM_NAME).waitFor();
      await p.button('More actions').click();
      await p.visible(page.getByRole('dialog', { name: FILM_NAME })).getByRole('button', { name: 'Tag it' }).click();
      await p.visible(page.getByRole('dialog', { name: 'Tag' })).getByRole('button', { name: 'Continue' }).click();
      await p.visible(page.getByRole('dialog', { name: `Tag ${FILM_NAME}?` })).getByRole('button', { name: 'Tag', exact: true }).click();
      await toastText(page, 'The extension answered with a redirect, which the app does not follow.').waitFor();
      assert.equal(actionRequests().length, before + 1);
      assert.ok(actionRequests().at(-1).headers['x-emby-token'], 'the request itself carried the token');
      assert.deepEqual(elsewhere.requests, []);
      assert.deepEqual(p.errors, []);
    } finally {
      extension.redirect = null;
      extension.mode = 'normal';
      await p.close();
    }
  });

  it('checks for an update: the same version, a new one, another extension, and a new permission asked again', async () => {
    extension.permissions = ['network', 'itemPath'];
    const p = await openClient('/extensions');
    const { page } = p;
    try {
      await addByAddress(p, extension.origin);
      const card = p.visible(page.getByTestId('extension-card'));
      assert.equal(await card.getByText('Tagger can act as you on your Jellyfin server').count(), 0);
      await p.button('Add').click();
      await toastText(page, 'Tagger is on').waitFor();
      await page.goto(`${site.origin}/extensions/tagger`);
      await p.heading('Tagger').waitFor();
      const check = () => p.visible(page.getByRole('button', { name: 'Check for an update' })).click();

      await check();
      await toastText(page, 'Tagger is up to date').waitFor();
      extension.version = '1.1.0';
      await check();
      await toastText(page, 'Tagger updated to 1.1.0').waitFor();
      await p.visible(page.getByText('1.1.0', { exact: true })).waitFor();
      // Another extension at the same address replaces nothing.
      extension.id = 'stranger';
      await check();
      await toastText(page, 'The address now serves another extension.').waitFor();
      extension.id = 'tagger';
      const stored = () => page.evaluate(() => JSON.parse(localStorage.getItem('quillmar:extensions.v1')).list);
      assert.deepEqual((await stored()).map((r) => [r.manifest.id, r.manifest.version]), [['tagger', '1.1.0']]);

      // A release that asks for more goes through the install screen again, which says so.
      extension.permissions = ALL_PERMISSIONS;
      extension.version = '2.0.0';
      await check();
      await p.visible(page.getByRole('heading', { name: 'Add extension' })).waitFor();
      const again = p.visible(page.getByTestId('extension-card'));
      await again.getByText(`Version 2.0.0 · ${extension.origin.replace('http://', '')} · installed 1.1.0`).waitFor();
      const token = again.getByRole('switch', { name: 'Tagger can act as you on your Jellyfin server' });
      // The switch shows the installed grant, which was off: the user turns it on.
      assert.equal(await token.isChecked(), false);
      assert.deepEqual((await stored()).map((r) => r.manifest.version), ['1.1.0'], 'nothing changes before the user agrees');
      await token.click();
      assert.equal(await token.isChecked(), true);
      await p.button('Update').click();
      await toastText(page, 'Tagger is on').waitFor();
      const [record] = await stored();
      assert.equal(record.manifest.version, '2.0.0');
      assert.deepEqual(record.manifest.permissions, ALL_PERMISSIONS);
      assert.deepEqual(record.grants, { itemPath: true, jellyfinToken: true });
      assert.deepEqual(p.errors, []);
    } finally {
      Object.assign(extension, { permissions: ALL_PERMISSIONS, version: '1.0.0', id: 'tagger' });
      await p.close();
    }
  });

  it('keeps Home usable with a failing, huge or silent feed, in the failure\'s own words, and keeps the last rows', async () => {
    extension.feed = [{ id: 'board', title: 'Board entry', panel: 'board' }];
    const p = await openClient('/extensions');
    const { page } = p;
    const section = () => page.getByRole('heading', { name: 'Tagger picks', level: 2 }).filter({ visible: true }).locator('xpath=..');
    try {
      await addByAddress(p, extension.origin);
      await p.button('Add').click();
      await toastText(page, 'Tagger is on').waitFor();
      for (const [mode, text, timeout] of [
        ['fail', 'The picks are being rebuilt.', 15000],
        ['huge', "The extension's answer is too large.", 15000],
        // Two tries of 8 s each.
        ['silent', 'The extension did not answer in time.', 30000],
      ]) {
        extension.feedMode = mode;
        await page.goto(`${site.origin}/`);
        await p.heading('Home').waitFor();
        await section().getByText(text, { exact: true }).waitFor({ timeout });
        // The rest of Home is there and answers.
        await p.visible(page.getByRole('heading', { name: /^Recently added in Movies/, level: 2 })).waitFor();
        assert.equal(await page.getByRole('button', { name: 'Board entry' }).filter({ visible: true }).count(), 0, mode);
      }

      // Once the feed has answered, a later failure leaves its rows as they were.
      extension.feedMode = 'ok';
      await page.goto(`${site.origin}/`);
      await p.visible(page.getByRole('button', { name: 'Board entry' })).waitFor();
      extension.feedMode = 'fail';
      const failed = extension.requests.filter((r) => r.path === '/feed').length;
      // The row refreshes every 5 s, with one retry after a failure.
      await p.until(() => extension.requests.filter((r) => r.path === '/feed').length >= failed + 2, 'two failed refreshes', 30000);
      await page.waitForTimeout(500);
      await p.visible(page.getByRole('button', { name: 'Board entry' })).waitFor();
      assert.equal(await page.getByText('The picks are being rebuilt.').filter({ visible: true }).count(), 0);
      assert.deepEqual(p.errors, []);
    } finally {
      extension.feedMode = 'ok';
      await p.close();
    }
  });
});
