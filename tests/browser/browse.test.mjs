// The home screen and the library browser of the built client in Chromium, against the Jellyfin
// test server holding a household's library.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { liveTvOnly, mediaIds, mediaLibrary, playlistsAndBoxSetsOnly } from '../jellyfin/media-library.mjs';
import { startServer } from '../jellyfin/server.mjs';
import { launchBrowser, seedStorage, serveDist, signedInTo } from './support.mjs';

const ids = mediaIds;
let site;
before(async () => {
  site = await serveDist();
});
after(() => site?.close());

/** The client signed in as anna on a server seeded with `seed`, open at `path`. */
async function open(seed, path = '/') {
  const jellyfin = await startServer({ serverName: 'Living room', seed });
  const browser = await launchBrowser({ viewport: { width: 1280, height: 900 } });
  await seedStorage(browser.context, signedInTo(jellyfin, 'anna', { userId: ids.anna, imageTag: 'anna-face' }));
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(site.origin + path);
  const visible = (locator) => locator.filter({ visible: true }).first();
  const gets = (p) => jellyfin.requests.filter((r) => r.method === 'GET' && r.path.toLowerCase() === p.toLowerCase());
  return {
    jellyfin,
    page,
    errors,
    gets,
    visible,
    heading: (name, level = 1) => visible(page.getByRole('heading', { level, name, exact: true })),
    button: (name) => visible(page.getByRole('button', { name, exact: true })),
    rowHeadings: () => page.getByRole('heading', { level: 2 }).filter({ visible: true }).allTextContents(),
    /** The tiles under a row's heading, as they read out. */
    rowTiles: (title) =>
      page.locator('[data-testid="item-row"]').filter({ has: page.getByRole('heading', { level: 2, name: title, exact: true }) }).getByTestId('tile').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
    async until(check, what) {
      const end = Date.now() + 15000;
      while (Date.now() < end) {
        if (await check()) return;
        await page.waitForTimeout(50);
      }
      throw new Error(`timed out waiting for ${what}`);
    },
    async close() {
      await browser.close();
      await jellyfin.stop();
    },
  };
}

describe('the home screen', () => {
  it('shows the rows of a household library with their items and images', async () => {
    const p = await open(mediaLibrary());
    try {
      await p.heading('Home').waitFor();
      await p.heading('Recently added in Music', 2).waitFor();
      assert.deepEqual(await p.rowHeadings(), [
        'Continue watching',
        'Next up',
        'Continue listening',
        'Recently added in Movies',
        'Recently added in Shows',
        'Recently added in Music',
      ]);
      assert.deepEqual(await p.rowTiles('Continue watching'), [
        'Copper Sky, 2021, 1 h 31 min left',
        'Northern Lights, S1 · E2 · The Long Night, 33 min left',
      ]);
      assert.deepEqual(await p.rowTiles('Next up'), ['Northern Lights, S1 · E3 · Thaw', 'Harbour Watch, S1 · E2 · High Water']);
      assert.deepEqual(await p.rowTiles('Continue listening'), ['Departure, Marrow & Pine, 2 min left']);
      assert.deepEqual(await p.rowTiles('Recently added in Music'), ['Hymns for Nobody, Juniper Choir', 'Night Ferry, Marrow & Pine', 'Field Recordings, Marrow & Pine']);
      // The newest films first; the one that was watched is read out as such.
      const movies = await p.rowTiles('Recently added in Movies');
      assert.equal(movies[0], 'Hollow Pines, 2003');
      assert.ok(movies.includes('Arrival at Dawn, 2016, played'), movies.join(' | '));

      // The artwork came from the server and was drawn; the film without any is drawn by the client.
      await p.until(
        async () => (await p.page.locator('img[src*="/Items/"]').evaluateAll((imgs) => imgs.filter((i) => i.complete && i.naturalWidth > 0).length)) >= 10,
        'the row images',
      );
      const images = p.gets(`/Items/${ids.movie(3)}/Images/Backdrop/0`).concat(p.gets(`/Items/${ids.album(2)}/Images/Primary`));
      assert.equal(images.length, 2, 'the thumb of a resumed film and the cover of an album');
      assert.equal(images[0].query.get('ApiKey') !== undefined, true);
      const hollow = p.page.locator('[data-testid="item-row"]').getByRole('button', { name: 'Hollow Pines, 2003' });
      assert.equal(await hollow.getByTestId('generated-art').count(), 1);
      // The avatar opens the account switcher.
      await p.button('Accounts and settings').waitFor();
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });

  it('shows no rows and no empty state for a server with only playlists and collections', async () => {
    const p = await open(playlistsAndBoxSetsOnly());
    try {
      await p.heading('Home').waitFor();
      await p.until(() => p.gets('/UserViews').length > 0 && p.gets('/Shows/NextUp').length > 0, 'the rows asking');
      // Every row has had its answer once no request of the page is waiting.
      await p.page.waitForLoadState('networkidle');
      assert.deepEqual(await p.rowHeadings(), []);
      assert.equal(await p.page.getByText('No libraries yet').count(), 0);
      assert.equal(p.gets('/Items/Latest').length, 0);
    } finally {
      await p.close();
    }
  });

  it('says "No libraries yet" for a server with only live TV', async () => {
    const p = await open(liveTvOnly());
    try {
      await p.heading('No libraries yet', 1).or(p.visible(p.page.getByText('No libraries yet', { exact: true }))).first().waitFor();
      await p.visible(p.page.getByText('Add a library on the server, then pull to refresh.', { exact: true })).waitFor();
      assert.deepEqual(await p.rowHeadings(), []);
    } finally {
      await p.close();
    }
  });

  it('marks every row stale on a pull and shows what the server now says', async () => {
    const p = await open(mediaLibrary());
    try {
      await p.heading('Recently added in Music', 2).waitFor();
      await p.page.waitForLoadState('networkidle');
      const views = p.gets('/UserViews').length;
      // Watched to the end elsewhere: it leaves "Continue watching" on the next refresh.
      const token = p.jellyfin.issueToken('anna');
      const done = await fetch(`${p.jellyfin.url}/UserPlayedItems/${ids.movie(3)}?userId=${ids.anna}`, {
        method: 'POST',
        headers: { Authorization: `MediaBrowser Token="${token}"` },
      });
      assert.equal(done.status, 200);

      await p.page.mouse.move(640, 400);
      await p.page.mouse.wheel(0, -400);
      await p.until(async () => (await p.rowTiles('Continue watching')).length === 1, 'the refreshed row');
      // The libraries had not gone stale by age (they keep for five minutes): the pull did it.
      assert.equal(p.gets('/UserViews').length, views + 1);
      assert.deepEqual(await p.rowTiles('Continue watching'), ['Northern Lights, S1 · E2 · The Long Night, 33 min left']);
    } finally {
      await p.close();
    }
  });
});

describe('the library browser', () => {
  // The query of the `index`th request for items, by default the last one.
  const lastItemsQuery = (p, index = p.gets('/Items').length - 1) => {
    const q = p.gets('/Items')[index].query;
    const pick = (name) => q.list(name);
    return {
      parentId: q.get('parentId'),
      includeItemTypes: pick('includeItemTypes'),
      sortBy: pick('sortBy'),
      sortOrder: pick('sortOrder'),
      filters: pick('filters'),
      genres: pick('genres'),
      years: pick('years'),
      startIndex: q.get('startIndex'),
      limit: q.get('limit'),
    };
  };
  const base = { parentId: ids.movies, includeItemTypes: ['Movie'], filters: [], genres: [], years: [], startIndex: '0', limit: '60' };

  it('asks the server for each filter and sort, pages on to the second page and clears', async () => {
    const p = await open(mediaLibrary({ extraMovies: 70 }), '/libraries');
    try {
      await p.heading('Library').waitFor();
      await p.button('Movies').click();
      await p.heading('Movies').waitFor();
      await p.button('Arrival at Dawn, 2016, played').waitFor();
      assert.deepEqual(lastItemsQuery(p), { ...base, sortBy: ['SortName'], sortOrder: ['Ascending'] });

      // To the end of the grid: the second page starts after the first 60.
      const itemsBefore = p.gets('/Items').length;
      await p.visible(p.page.locator('[data-testid="item-grid"]')).evaluate((grid) => {
        grid.scrollTop = grid.scrollHeight;
      });
      await p.until(() => p.gets('/Items').length > itemsBefore, 'the second page');
      assert.deepEqual(lastItemsQuery(p), { ...base, sortBy: ['SortName'], sortOrder: ['Ascending'], startIndex: '60' });
      await p.button('Reel 070, 2010').waitFor();

      // The changed query asks for its first page. A grid that reaches its end asks for a next
      // page too, of the query before or of this one, which may come before or after it.
      const step = async (action, expected) => {
        const count = p.gets('/Items').length;
        const firstPage = () => p.gets('/Items').findIndex((r, i) => i >= count && r.query.get('startIndex') === '0');
        await action();
        await p.until(() => firstPage() >= 0, 'the changed query');
        assert.deepEqual(lastItemsQuery(p, firstPage()), { ...base, ...expected });
      };
      const choose = async (sheet, option) => {
        await p.visible(p.page.getByRole('dialog', { name: sheet })).waitFor();
        await p.visible(p.page.getByRole('dialog', { name: sheet }).getByRole(sheet === 'Genres' || sheet === 'Years' ? 'checkbox' : 'radio', { name: option, exact: true })).click();
      };

      await step(async () => {
        await p.button('Sort by Name, ascending').click();
        await choose('Sort by', 'Random');
      }, { sortBy: ['Random', 'SortName'], sortOrder: ['Ascending'] });
      await step(() => p.button('Ascending').click(), { sortBy: ['Random', 'SortName'], sortOrder: ['Descending'] });
      await p.button('Sort by Random, descending').waitFor();
      // A sort alone is no filter: nothing to clear yet.
      assert.equal(await p.page.getByRole('button', { name: 'Clear filters' }).count(), 0);

      const sorted = { sortBy: ['Random', 'SortName'], sortOrder: ['Descending'] };
      await step(async () => {
        await p.button('All').click();
        await choose('Show', 'Unplayed');
      }, { ...sorted, filters: ['IsUnplayed'] });
      await step(() => p.button('Favourites').click(), { ...sorted, filters: ['IsUnplayed', 'IsFavorite'] });
      // Nothing anna has not seen is among her favourites but one.
      await p.button('Glass Orchard, 2021').waitFor();

      await step(async () => {
        await p.button('Genre').click();
        await choose('Genres', 'Drama');
      }, { ...sorted, filters: ['IsUnplayed', 'IsFavorite'], genres: ['Drama'] });
      await step(() => choose('Genres', 'Adventure'), { ...sorted, filters: ['IsUnplayed', 'IsFavorite'], genres: ['Adventure', 'Drama'] });
      await p.visible(p.page.getByRole('dialog', { name: 'Genres' })).getByRole('button', { name: 'Done' }).click();
      await p.button('Genres · 2').waitFor();

      await step(async () => {
        await p.button('Year').click();
        await choose('Years', '2016');
      }, { ...sorted, filters: ['IsUnplayed', 'IsFavorite'], genres: ['Adventure', 'Drama'], years: ['2016'] });
      await p.visible(p.page.getByRole('dialog', { name: 'Years' })).getByRole('button', { name: 'Done' }).click();
      await p.visible(p.page.getByText('Nothing matches these filters', { exact: true })).waitFor();
      await p.visible(p.page.getByText('Clear a filter to see more.', { exact: true })).waitFor();

      // Clear takes back every filter and the sort; the first query's page comes from the cache.
      await p.button('Clear filters').click();
      await p.button('Sort by Name, ascending').waitFor();
      await p.button('Arrival at Dawn, 2016, played').waitFor();
      assert.equal(await p.page.getByRole('button', { name: 'Clear filters' }).count(), 0);
      const stored = JSON.parse(await p.page.evaluate(() => localStorage.getItem('quillmar:library.filters')));
      assert.deepEqual(stored, {});
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });
});
