// The built client in Chromium: routes, guards, feature gates and the tab bar.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { launchBrowser, pretendDesktop, SIGNED_IN, seedStorage, serveDist, tabNames } from './support.mjs';

let server;
before(async () => {
  server = await serveDist();
});
after(() => server.close());

/** A browser with a fresh profile, seeded and opened at `path`; errors of the page fail the test. */
async function open(path, { storage = {}, desktop = false, viewport } = {}) {
  const browser = await launchBrowser({ viewport });
  if (desktop) await pretendDesktop(browser.context);
  await seedStorage(browser.context, storage);
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(server.origin + path);
  return {
    page,
    errors,
    heading: () => page.getByRole('heading', { level: 1 }).filter({ visible: true }).first(),
    /** Waits for the named screen; a timeout says what the page showed instead. */
    async screen(name) {
      try {
        await page.getByRole('heading', { name }).filter({ visible: true }).waitFor();
      } catch (error) {
        const shown = await page
          .evaluate(() => [...document.querySelectorAll('[role="heading"]')].map((h) => h.textContent))
          .catch(() => []);
        throw new Error(`no "${name}" screen at ${page.url()}; headings ${JSON.stringify(shown)}; errors ${JSON.stringify(errors)}`, {
          cause: error,
        });
      }
    },
    async load(next) {
      await page.goto(server.origin + next);
    },
    close: () => browser.close(),
  };
}

const records = (states) =>
  JSON.stringify({
    schemaVersion: 2,
    records: Object.fromEntries(
      states.map((state, i) => {
        const itemId = `item${i}`;
        const group = { id: itemId, name: itemId, type: 'Single' };
        return [itemId, { schemaVersion: 2, itemId, state, dir: `downloads/${itemId}`, item: { Id: itemId, Name: itemId, Type: 'Movie' }, group, sort: 0, order: i, bytesDone: 0 }];
      }),
    ),
    collections: {},
  });

describe('routes and guards', () => {
  it('opens /settings in a fresh page above the Home screen of the Home tab', async () => {
    const p = await open('/settings', { storage: SIGNED_IN, desktop: true });
    try {
      await p.heading().waitFor();
      assert.equal(await p.heading().textContent(), 'Settings');
      const selected = p.page.getByRole('tablist', { name: 'Main' }).getByRole('tab', { selected: true });
      assert.equal(await selected.textContent(), 'Home');
      // The Home screen is mounted beneath, hidden; its chunk may still be on its way.
      await p.page.getByRole('heading', { name: 'Home', includeHidden: true }).waitFor({ state: 'attached' });
      assert.equal(await p.page.getByRole('heading', { name: 'Home' }).filter({ visible: true }).count(), 0);
      // The window menu's Back goes back inside the tab, to the screen beneath.
      await p.page.evaluate(() => window.__quillmarDesktop.menu('back'));
      await p.page.waitForURL(server.origin + '/');
      await p.screen('Home');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('takes a tab back to its first screen when the chosen tab is pressed, and keeps its screens when another tab is', async () => {
    const p = await open('/settings', { storage: SIGNED_IN });
    const tab = (name) => p.page.getByRole('tablist', { name: 'Main' }).getByRole('tab', { name, exact: true });
    try {
      await p.screen('Settings');
      // Away and back keeps the screen the tab was on.
      await tab('Library').click();
      await p.screen('Library');
      await tab('Home').click();
      await p.screen('Settings');
      await tab('Home').click();
      await p.screen('Home');
      await p.page.waitForURL(server.origin + '/');
      // An item page opened in the tab goes the same way, by mouse or by keyboard.
      await p.load('/item/item1');
      const home = p.page.getByRole('heading', { name: 'Home' }).filter({ visible: true });
      // The item's page, loading or failing: the signed-in server of these tests never answers.
      await p.page.getByRole('progressbar', { name: 'Loading' }).or(p.page.getByRole('alert')).filter({ visible: true }).first().waitFor();
      assert.equal(await home.count(), 0);
      await tab('Home').focus();
      await p.page.keyboard.press('Enter');
      await p.screen('Home');
      // The anchor screen beneath a page opened by its address carries that page's parameters.
      await p.page.waitForURL((url) => url.pathname === '/');
      // Pressing it again on the first screen changes nothing.
      await tab('Home').click();
      await p.screen('Home');
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('shows sign-in instead of /search without a session', async () => {
    const p = await open('/search');
    try {
      await p.screen('quillmar');
      assert.equal(await p.page.getByRole('heading', { name: 'Search', includeHidden: true }).count(), 0);
      assert.equal(await p.page.getByRole('tablist').count(), 0);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('opens the page the desktop shell opens, /index.html, as Home', async () => {
    const p = await open('/index.html', { storage: SIGNED_IN, desktop: true });
    try {
      await p.page.waitForURL(server.origin + '/');
      assert.equal(await p.heading().textContent(), 'Home');
    } finally {
      await p.close();
    }
  });

  it('answers an administration address of no section with its empty state, which leads back', async () => {
    const p = await open('/admin/srv1/nothing', { storage: SIGNED_IN });
    try {
      await p.screen('This page does not exist');
      assert.equal(await p.page.locator('svg.lucide-shield-check').filter({ visible: true }).count(), 1);
      await p.page.getByRole('button', { name: 'Go back', exact: true }).filter({ visible: true }).click();
      await p.screen('Home');
    } finally {
      await p.close();
    }
  });
});

describe('screens not in this version', () => {
  const NOTE = 'This screen is not in this version of Quillmar.';
  const back = (p) => p.page.getByRole('button', { name: 'Go back', exact: true }).filter({ visible: true });
  const note = (p) => p.page.getByText(NOTE, { exact: true }).filter({ visible: true });

  it('a join page opened by its address with no usable link says the code is not correct and lands on Home', async () => {
    const p = await open('/', { storage: SIGNED_IN });
    try {
      await p.screen('Home');
      await p.load('/join');
      await p.screen('Home');
      await p.page.getByText('This code is not correct.', { exact: true }).filter({ visible: true }).waitFor();
      assert.equal(await note(p).count(), 0);
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('takes the sign-in screen’s invite link to the invite page and back to the sign-in screen', async () => {
    const p = await open('/sign-in');
    try {
      await p.screen('quillmar');
      await p.page.getByRole('button', { name: 'I have an invite link', exact: true }).filter({ visible: true }).click();
      await p.screen('Join with an invite');
      await p.page.getByRole('button', { name: 'Cancel', exact: true }).filter({ visible: true }).click();
      await p.screen('quillmar');
      assert.equal(await note(p).count(), 0);
    } finally {
      await p.close();
    }
  });
});

describe('feature gates', () => {
  it('hides the Downloads tab in a browser and shows it in the desktop window', async () => {
    for (const [desktop, tabs] of [
      [false, ['Home', 'Library', 'Music', 'Search']],
      [true, ['Home', 'Library', 'Music', 'Downloads', 'Search']],
    ]) {
      const p = await open('/', { storage: SIGNED_IN, desktop });
      try {
        await p.heading().waitFor();
        assert.deepEqual(await tabNames(p.page), tabs, `desktop: ${desktop}`);
      } finally {
        await p.close();
      }
    }
  });

  it('keeps TV preview on for the browser session after ?tv=1 until ?tv=0', async () => {
    // In the desktop window the Downloads tab is the visible sign of TV mode: TV hides it.
    const p = await open('/?tv=1', { storage: SIGNED_IN, desktop: true, viewport: { width: 1280, height: 720 } });
    const state = async () => {
      await p.heading().waitFor();
      return {
        downloads: (await tabNames(p.page)).includes('Downloads'),
        flag: await p.page.evaluate(() => sessionStorage.getItem('quillmar:tvPreview')),
        // Type grows by 1.6 times the window's share of 1920 points: 34 × 1.6 × 2/3 ≈ 36.
        titleSize: await p.heading().evaluate((el) => getComputedStyle(el).fontSize),
      };
    };
    try {
      assert.deepEqual(await state(), { downloads: false, flag: '1', titleSize: '36px' });
      await p.load('/');
      assert.deepEqual(await state(), { downloads: false, flag: '1', titleSize: '36px' });
      await p.load('/?tv=0');
      assert.deepEqual(await state(), { downloads: true, flag: null, titleSize: '34px' });
      await p.load('/');
      assert.deepEqual(await state(), { downloads: true, flag: null, titleSize: '34px' });
    } finally {
      await p.close();
    }
  });
});

describe('Downloads badge', () => {
  for (const [states, badge] of [
    [['queued', 'downloading', 'failed', 'completed'], '2'],
    [['failed', 'completed', 'paused'], '!'],
    [['completed', 'cancelled'], ''],
    [[], ''],
  ]) {
    it(`shows ${JSON.stringify(badge)} for ${states.join(', ') || 'no records'}`, async () => {
      const storage = { ...SIGNED_IN, 'quillmar:downloads.records': records(states) };
      const p = await open('/', { storage, desktop: true });
      try {
        await p.heading().waitFor();
        const tab = p.page.getByRole('tab', { name: /^Downloads/ });
        assert.equal(await tab.textContent(), 'Downloads' + badge);
      } finally {
        await p.close();
      }
    });
  }
});

describe('theme', () => {
  it('paints the page in the scheme of the system and carries the Arabic faces', async () => {
    const p = await open('/', { storage: SIGNED_IN });
    try {
      await p.heading().waitFor();
      const page = await p.page.evaluate(() => ({
        body: getComputedStyle(document.body).backgroundColor,
        meta: document.querySelector('meta[name="theme-color"]').content,
        faces: [...document.fonts].filter((f) => f.family.includes('Noto Sans Arabic')).map((f) => f.weight),
        pill: getComputedStyle(document.querySelector('[role="tablist"][aria-label="Main"]')).borderRadius,
      }));
      assert.deepEqual(page, { body: 'rgb(11, 11, 14)', meta: '#0B0B0E', faces: ['400', '600', '700'], pill: '999px' });
      // The font files themselves are served from the build.
      const urls = await p.page.evaluate(() =>
        [...document.getElementById('quillmar-web-styles').textContent.matchAll(/url\('([^']+)'\)/g)].map((m) => m[1]),
      );
      assert.equal(urls.length, 3);
      for (const url of urls) {
        const response = await p.page.request.get(server.origin + url);
        assert.equal(response.headers()['content-type'], 'font/ttf', url);
      }
    } finally {
      await p.close();
    }
  });
});
