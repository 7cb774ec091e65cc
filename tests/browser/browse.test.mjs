// The home screen and the library browser of the built client in Chromium, against the Jellyfin
// test server holding a household's library.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { liveTvOnly, mediaIds, mediaLibrary, playlistsAndBoxSetsOnly } from '../jellyfin/media-library.mjs';
import { startServer } from '../jellyfin/server.mjs';
import { launchBrowser, seedStorage, serveDist, SIGNED_IN, signedInTo } from './support.mjs';

const ids = mediaIds;
let site;
before(async () => {
  site = await serveDist();
});
after(() => site?.close());

/** The client signed in as anna on a server seeded with `seed`, open at `path`. */
async function open(seed, path = '/', { before = () => {}, storage = null } = {}) {
  const jellyfin = await startServer({ serverName: 'Living room', seed });
  before(jellyfin);
  const browser = await launchBrowser({ viewport: { width: 1280, height: 900 } });
  await seedStorage(browser.context, storage ?? signedInTo(jellyfin, 'anna', { userId: ids.anna, imageTag: 'anna-face' }));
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
      // Jellyfin serves images without a session: their addresses, which the browser keeps in its cache, carry no token.
      assert.ok(images.every((image) => image.query.get('ApiKey') === undefined && image.query.get('api_key') === undefined));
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
      // Every row has had its answer once no request of the page is waiting; a busy page may
      // draw the last empty answers a moment later.
      await p.page.waitForLoadState('networkidle');
      await p.until(async () => (await p.rowHeadings()).length === 0, 'the rows without items to go');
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

  it('moves a row that runs past the window on and back by the arrows it shows under the pointer', async () => {
    const p = await open(mediaLibrary({ extraMovies: 20 }));
    try {
      const title = 'Recently added in Movies';
      await p.heading(title, 2).waitFor();
      const row = p.page.locator('[data-testid="item-row"]').filter({ has: p.page.getByRole('heading', { level: 2, name: title, exact: true }) });
      await row.getByTestId('tile').first().waitFor();
      const arrow = (name) => row.getByRole('button', { name: `${name} items in ${title}`, exact: true });
      const scrolled = () =>
        row.evaluate((el) => [...el.querySelectorAll('*')].find((e) => ['auto', 'scroll'].includes(getComputedStyle(e).overflowX))?.scrollLeft ?? -1);

      assert.equal(await arrow('Next').count(), 0, 'an arrow without the pointer over the row');
      await row.hover();
      await arrow('Next').waitFor();
      assert.equal(await arrow('Previous').count(), 0, 'a way back at the start');
      await arrow('Next').click();
      await p.until(async () => (await scrolled()) > 600, 'the row to move on by about a window');
      await arrow('Previous').click();
      await p.until(async () => (await scrolled()) === 0, 'the row to move back');
      await p.page.mouse.move(640, 5);
      await p.until(async () => (await arrow('Next').count()) === 0, 'the arrows to go with the pointer');
    } finally {
      await p.close();
    }
  });

  describe('without the server', () => {
    const CANNOT_REACH = 'Cannot reach the server';
    const settled = (p) =>
      p.until(async () => (await p.page.getByRole('progressbar', { name: 'Loading' }).filter({ visible: true }).count()) === 0, 'the rows to settle');

    it('says once, not once a row, that the server cannot be reached, and tries every row again from there', async () => {
      // The server answers its reachability check, but the rows' requests lose their connection.
      const rows = ['/UserItems/Resume', '/Shows/NextUp', '/UserViews'];
      const p = await open(mediaLibrary(), '/', { before: (jellyfin) => rows.forEach((row) => jellyfin.knobs.set(row, { drop: true })) });
      try {
        const notice = p.page.getByText(CANNOT_REACH, { exact: true }).filter({ visible: true });
        await notice.first().waitFor();
        await settled(p);
        assert.equal(await notice.count(), 1);
        assert.deepEqual(await p.rowHeadings(), []);
        p.jellyfin.knobs.clear();
        await p.button('Retry').click();
        await p.heading('Recently added in Music', 2).waitFor();
        await p.heading('Continue watching', 2).waitFor();
        assert.equal(await notice.count(), 0);
      } finally {
        await p.close();
      }
    });

    it('leaves it to the offline banner while the server is away', async () => {
      const p = await open(mediaLibrary(), '/', { storage: SIGNED_IN });
      try {
        const banner = p.visible(p.page.getByText('Offline. Showing downloaded and cached items.', { exact: true }));
        await banner.waitFor();
        // The banner keeps to the layout gutter (40 points) on both sides, as the rows do.
        const box = await banner.evaluate((text) => text.closest('[role="alert"]').parentElement.parentElement.getBoundingClientRect().toJSON());
        assert.deepEqual([box.left, 1280 - box.right], [40, 40]);
        await p.page.waitForTimeout(500);
        await settled(p);
        assert.equal(await p.page.getByText(CANNOT_REACH, { exact: true }).filter({ visible: true }).count(), 0);
        assert.deepEqual(await p.rowHeadings(), []);
      } finally {
        await p.close();
      }
    });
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
  it('says when the genres and years could not be loaded, and loads them on asking again', async () => {
    const p = await open(mediaLibrary(), '/libraries', { before: (jellyfin) => jellyfin.knobs.set('/Items/Filters', { status: 500 }) });
    try {
      await p.button('Movies').click();
      await p.heading('Movies').waitFor();
      for (const [chip, sheet, what] of [
        ['Genre', 'Genres', 'genres'],
        ['Year', 'Years', 'years'],
      ]) {
        await p.button(chip).click();
        const dialog = p.visible(p.page.getByRole('dialog', { name: sheet }));
        await dialog.getByText(`The ${what} could not be loaded.`, { exact: true }).waitFor();
        assert.equal(await dialog.getByText('No options').count(), 0);
        await dialog.getByRole('button', { name: 'Done', exact: true }).click();
      }
      p.jellyfin.knobs.clear();
      await p.button('Genre').click();
      const genres = p.visible(p.page.getByRole('dialog', { name: 'Genres' }));
      await genres.getByRole('button', { name: 'Try again', exact: true }).click();
      await genres.getByRole('checkbox').first().waitFor();
      assert.equal(await genres.getByText('The genres could not be loaded.').count(), 0);
    } finally {
      await p.close();
    }
  });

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
