// The built client in Chromium against the Jellyfin test server made to answer garbage: a list
// that is a text, a name that is a number, a list cut short, a user whose policy is a text.
// The window never goes blank: the screen shows its error with a retry, nothing of the broken
// answer is kept, and once the server answers right a reload shows the content.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { ids, library } from '../jellyfin/fixtures.mjs';
import { startServer } from '../jellyfin/server.mjs';
import { launchBrowser, seedStorage, serveDist, signedInTo } from './support.mjs';

const UNREADABLE = "The server's answer cannot be read";

let site;
let jellyfin;
before(async () => {
  site = await serveDist();
  jellyfin = await startServer({ serverName: 'Living room', seed: library() });
});
after(async () => {
  await Promise.all([site?.close(), jellyfin?.stop()]);
});

async function open(path) {
  const browser = await launchBrowser();
  await seedStorage(browser.context, signedInTo(jellyfin, 'anna', { userId: ids.anna }));
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(site.origin + path);
  const visible = (locator) => locator.filter({ visible: true }).first();
  return {
    page,
    errors,
    browser,
    heading: (name) => visible(page.getByRole('heading', { name, exact: true })),
    button: (name) => visible(page.getByRole('button', { name, exact: true })),
    /** Whether the account's stored cache holds an answer of this kind. */
    stored: (kind) =>
      page.evaluate(
        ([key, wanted]) => {
          const text = localStorage.getItem(key);
          return text !== null && JSON.parse(text).clientState.queries.some((q) => q.queryKey[3] === wanted);
        },
        [`quillmar-query-cache:rq.${jellyfin.serverId}.${ids.anna}`, kind],
      ),
  };
}

describe('a broken answer', () => {
  for (const [name, knob] of [
    ['the libraries as a text', { body: { Items: 'Movies' } }],
    ['a library whose name is a number', { body: { Items: [{ Id: ids.movies, Name: 7, Type: 'CollectionFolder', CollectionType: 'movies' }] } }],
    ['the list of libraries cut short', { body: '{"Items":[{"Id":"f00000000000000000000000000000', contentType: 'text/plain' }],
  ]) {
    it(`${name}: the Library tab shows its error and a retry, and a reload shows the libraries once the server answers right`, async () => {
      jellyfin.knobs.set('/UserViews', knob);
      const p = await open('/libraries');
      try {
        await p.heading(UNREADABLE).waitFor();
        await p.button('Retry').waitFor();
        assert.ok(await p.heading('Library').isVisible(), 'the screen keeps its title');
        // Past the cache's write throttle: the broken answer is not what it keeps.
        await p.page.waitForTimeout(2500);
        assert.equal(await p.stored('views'), false);

        jellyfin.knobs.clear('/UserViews');
        await p.page.reload();
        await p.heading('Movies').or(p.page.getByText('Movies', { exact: true })).first().waitFor();
        assert.equal(await p.page.getByText(UNREADABLE).count(), 0);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.browser.close();
        jellyfin.knobs.clear();
      }
    });
  }

  it('a user whose policy is a text leaves the home screen drawn, and a list that is a text leaves the rest of it', async () => {
    jellyfin.knobs.set('/Users/Me', { body: { Id: ids.anna, Name: 'anna', Policy: 'admin' } });
    jellyfin.knobs.set('/UserItems/Resume', { body: { Items: 'none' } });
    const p = await open('/');
    try {
      await p.heading('Home').waitFor();
      await p.heading('Recently added in Movies').waitFor();
      assert.deepEqual(p.errors, []);
    } finally {
      await p.browser.close();
      jellyfin.knobs.clear();
    }
  });
});
