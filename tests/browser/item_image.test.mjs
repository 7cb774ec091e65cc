// Item artwork in Chromium, from the built client's own image view and the test server's real
// images: a working address shows the picture; a broken one, and an item without images, show
// generated art. No screen draws item artwork yet, so the test mounts the built view itself,
// taken from the page's module table, beside the signed-in page.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { ids, library } from '../jellyfin/fixtures.mjs';
import { startServer } from '../jellyfin/server.mjs';
import { exportedBy, launchBrowser, reachExports, serveDist, signInThroughScreens } from './support.mjs';

const delta = '10000000000000000000000000000004';
let site;
let jellyfin;
let found;
before(async () => {
  site = await serveDist();
  // Delta has no image of its own, only trickplay sheets of 10 × 10 thumbnails.
  const seed = library();
  seed.items.push({ Id: delta, Name: 'Delta', Type: 'Movie', ParentId: ids.movies, Trickplay: { [delta]: { 320: { Width: 320, Height: 180, TileWidth: 10, TileHeight: 10, ThumbnailCount: 100, Interval: 10000, Bandwidth: 4000 } } } });
  jellyfin = await startServer({ serverName: 'Living room', version: '10.10.7', seed });
  found = await exportedBy(['ItemImage', 'createElement', 'createRoot', 'apiForSession', 'getSession']);
});
after(async () => {
  await Promise.all([site?.close(), jellyfin?.stop()]);
});

/** Draws a poster for each item on top of the page; the address of each image is the view's own. */
function mountPosters(page, items) {
  return page.evaluate((list) => {
    const { ItemImage, createElement: h, createRoot, apiForSession, getSession } = window.__client;
    const { server } = apiForSession(getSession());
    const host = document.createElement('div');
    host.style.cssText = 'position:fixed;top:0;left:0;z-index:2147483647;display:flex;gap:8px';
    document.body.appendChild(host);
    const posters = list.map((item) =>
      h('div', { key: item.Id, 'data-poster': item.Id }, h(ItemImage, { item, variant: 'poster', width: 120, aspectRatio: 2 / 3, server })),
    );
    createRoot(host).render(h('div', { style: { display: 'flex', gap: 8 } }, posters));
  }, items);
}

/**
 * What a poster shows: a loaded picture (its pixel width), generated art (its title), or nothing
 * yet. The picture is the one from `origin`: the server's, or memory for one fetched there.
 */
function poster(page, id, origin = jellyfin.url) {
  return page.evaluate(({ itemId, origin }) => {
    const box = document.querySelector(`[data-poster="${itemId}"]`);
    if (!box) return null;
    const art = box.querySelector('[data-testid="generated-art"]');
    if (art) return { art: art.textContent };
    // The blur hash shows first, drawn from a blob; the picture is the one from the server.
    const img = [...box.querySelectorAll('img')].find((one) => one.src.startsWith(origin));
    if (img && img.complete && img.naturalWidth > 0) {
      const drawn = img.closest('[data-expoimage]').getBoundingClientRect();
      return { picture: img.naturalWidth, src: img.getAttribute('src'), drawn: [drawn.width, drawn.height] };
    }
    return null;
  }, { itemId: id, origin });
}

describe('item artwork', () => {
  it('shows a working image or the first trickplay frame, and generated art for a broken address or no image', async () => {
    const browser = await launchBrowser();
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    try {
      await page.goto(site.origin + '/');
      await signInThroughScreens(page, jellyfin.url, 'anna', 'secret');
      await reachExports(page, found);

      // The items as the server lists them, blur hashes and all.
      const token = jellyfin.issueToken('anna');
      const answer = await fetch(`${jellyfin.url}/Items?ids=${ids.alpha},${ids.gamma},${ids.beta},${delta}`, {
        headers: { Authorization: `MediaBrowser Token="${token}"` },
      });
      const items = (await answer.json()).Items;
      assert.ok(items.find((i) => i.Id === ids.alpha).ImageBlurHashes.Primary.pa);

      // Gamma's backdrop, the only image it has, is broken on the server.
      jellyfin.knobs.set(`/Items/${ids.gamma}/Images/*`, { status: 404 });
      await mountPosters(page, items);

      const table = [
        [ids.alpha, (shown) => shown.picture === 400 && shown.src.includes(`/Items/${ids.alpha}/Images/Primary?tag=pa`)],
        [ids.gamma, (shown) => shown.art === 'Gamma'],
        [ids.beta, (shown) => shown.art === 'Beta'],
        // The first frame of the sheet, shown from memory: drawn ten tiles wide and high from the top-left corner.
        [delta, (shown) => shown.src.startsWith('blob:') && shown.drawn[0] === 1200 && shown.drawn[1] === 1800],
      ];
      for (const [id, expected] of table) {
        let shown = null;
        for (let i = 0; i < 100 && shown === null; i++) {
          shown = await poster(page, id, id === delta ? 'blob:' : jellyfin.url);
          if (shown === null) await page.waitForTimeout(100);
        }
        assert.ok(shown && expected(shown), `${id}: ${JSON.stringify(shown)}`);
      }
      // The sheet needs the session: it was asked for with the token in a header, not in its address.
      const sheets = jellyfin.requests.filter((r) => r.method === 'GET' && r.path === `/Videos/${delta}/Trickplay/320/0.jpg`);
      assert.ok(sheets.length > 0 && sheets.every((r) => r.auth?.Token && !r.query.has('ApiKey')), JSON.stringify(sheets.map((r) => r.url)));
      // The broken address was really asked for before the art replaced it.
      assert.ok(jellyfin.requests.some((r) => r.path === `/Items/${ids.gamma}/Images/Backdrop/0`));
      assert.equal(errors.length, 0, errors.join('\n'));
    } finally {
      await browser.close();
    }
  });
});
