// Item pages of the built client in Chromium, against the Jellyfin test server holding one item
// of every kind a page shows.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { detailIds, detailLibrary } from '../jellyfin/detail-library.mjs';
import { mediaIds } from '../jellyfin/media-library.mjs';
import { startServer } from '../jellyfin/server.mjs';
import { contentLeft, launchBrowser, pixelAt, sameColour, seedStorage, serveDist, signedInTo, textLeft } from './support.mjs';

const d = detailIds;
let site;
let jellyfin;
before(async () => {
  site = await serveDist();
  jellyfin = await startServer({ serverName: 'Living room', seed: detailLibrary() });
});
after(async () => {
  await jellyfin?.stop();
  await site?.close();
});

/** The client signed in as anna, open on the page of the item `id`. */
async function openItem(id, viewport = { width: 1280, height: 900 }, { colorScheme = 'dark' } = {}) {
  const browser = await launchBrowser({ viewport, colorScheme });
  await seedStorage(browser.context, signedInTo(jellyfin, 'anna', { userId: mediaIds.anna }));
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${site.origin}/item/${id}`);
  const visible = (locator) => locator.filter({ visible: true }).first();
  return {
    page,
    errors,
    heading: (name, level = 1) => visible(page.getByRole('heading', { level, name, exact: true })),
    button: (name) => visible(page.getByRole('button', { name, exact: true })),
    meta: () => visible(page.getByTestId('detail-meta')).textContent(),
    rowTiles: (title) =>
      page
        .locator('[data-testid="item-row"]')
        .filter({ has: page.getByRole('heading', { level: 2, name: title, exact: true }) })
        .getByTestId('tile')
        .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
    roundButtons: () =>
      page.getByTestId('round-actions').first().locator('[data-testid^="round-"]').evaluateAll((els) => els.map((e) => e.dataset.testid.slice('round-'.length))),
    close: () => browser.close(),
  };
}

/** Polls `check` for up to 15 s and answers its first truthy value. */
async function until(check, what) {
  const end = Date.now() + 15000;
  while (Date.now() < end) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error(`timed out waiting for ${what}`);
}

describe('the movie page', () => {
  it('resumes a film at 40 % with its time and bar, offers Start over, and shows its meta, cast and similar films', async () => {
    // One column, so that every circular button fits.
    const p = await openItem(d.voyage, { width: 800, height: 900 });
    try {
      await p.heading('The Long Voyage').waitFor();
      await p.button('Resume 1:02:03').waitFor();
      await p.page.getByRole('progressbar', { name: '40 percent played' }).waitFor();
      await p.button('Start over').waitFor();
      assert.equal(await p.meta(), '2019 · Adventure · 2 h 35 min · PG-13 · 4K Dolby Vision');
      await p.heading('Cast & crew', 2).waitFor();
      assert.deepEqual(await p.rowTiles('Cast & crew'), ['Mara Quint, Captain Ives', 'Otto Lind, Director']);
      await p.heading('More like this', 2).waitFor();
      assert.ok((await p.rowTiles('More like this')).length > 0);
      // A browser has no downloads: neither button nor action is offered. SyncPlay can start a
      // group for the film, so Together is there.
      assert.deepEqual(await p.roundButtons(), ['startOver', 'playlist', 'played', 'favourite', 'together', 'more']);
      await p.button('More actions').click();
      const sheet = p.page.getByRole('dialog', { name: 'The Long Voyage' });
      await sheet.waitFor();
      const rows = await sheet.getByRole('button').allTextContents();
      assert.ok(rows.includes('Mark as played') && rows.includes('Add to favourites'), rows.join(' | '));
      assert.ok(!rows.some((r) => /download/i.test(r)), rows.join(' | '));
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('shows Play for a fully watched film, and its Played mark as a check in a disc', async () => {
    const p = await openItem(mediaIds.movie(1));
    try {
      await p.heading('Arrival at Dawn').waitFor();
      await p.button('Play').waitFor();
      assert.equal(await p.page.getByRole('button', { name: 'Start over' }).count(), 0);
      // On the icon's 24-point grid the check runs through (10.5, 14.5); (12, 5) is disc alone.
      const icon = await p.page.getByTestId('round-played').filter({ visible: true }).locator('svg').boundingBox();
      const at = (x, y) => pixelAt(p.page, icon.x + (icon.width * x) / 24, icon.y + (icon.height * y) / 24);
      const [disc, mark] = [await at(12, 5), await at(10.5, 14.5)];
      assert.ok(!sameColour(disc, mark, 40), `the check (${mark}) is lost in the disc (${disc})`);
    } finally {
      await p.close();
    }
  });

  it('drops Favourite, then Played, then Playlist as the window narrows, keeping Together and More', async () => {
    const p = await openItem(d.voyage, { width: 470, height: 900 });
    try {
      await p.button('Resume 1:02:03').waitFor();
      const seen = [];
      // The row is the window less its 16-point gutters: 438, 348, 288 and 218 points, room for
      // six, five, four and three buttons of 58 with the small gap of 8.
      for (const width of [470, 380, 320, 250]) {
        await p.page.setViewportSize({ width, height: 900 });
        const before = seen.at(-1)?.length ?? 7;
        await until(async () => (await p.roundButtons()).length < before, `fewer buttons at ${width}`);
        seen.push(await p.roundButtons());
      }
      assert.deepEqual(seen, [
        ['startOver', 'playlist', 'played', 'favourite', 'together', 'more'],
        ['startOver', 'playlist', 'played', 'together', 'more'],
        ['startOver', 'playlist', 'together', 'more'],
        ['startOver', 'together', 'more'],
      ]);
    } finally {
      await p.close();
    }
  });
});

describe('the header over the page', () => {
  const BACKGROUND = { dark: [11, 11, 14], light: [255, 255, 255] };
  for (const [what, id, name, part, colorScheme] of [
    ["a film's backdrop", d.voyage, 'The Long Voyage', 'detail-hero', 'light'],
    ["an album's art", d.doubleSet, 'Both Sides', 'detail-art', 'dark'],
  ]) {
    // At the window's first size and at the smallest the desktop window can be made.
    for (const viewport of [{ width: 1280, height: 800 }, { width: 900, height: 600 }]) {
      it(`lets ${what} show through at the top of a ${viewport.width}×${viewport.height} window`, async () => {
        const p = await openItem(id, viewport, { colorScheme });
        try {
          await p.heading(name).waitFor();
          const art = p.page.getByTestId(part).filter({ visible: true }).first();
          await art.locator('img').first().waitFor();
          const box = await art.boundingBox();
          // A few points into the art, inside the band of the stack's header (64 points high on
          // the web), which holds the back arrow and the action button.
          const y = box.y + 6;
          assert.ok(y < 64, `the art starts at ${box.y}, below the header`);
          assert.ok((await p.button('More actions').boundingBox()).y < 64);
          const seen = await pixelAt(p.page, box.x + box.width / 2, y);
          assert.ok(!sameColour(seen, BACKGROUND[colorScheme]), `the page colour ${seen} lies over the art`);
        } finally {
          await p.close();
        }
      });
    }
  }
});

describe('what the pointer and the keyboard show', () => {
  /** The element's text is all shown: nothing cut at its end or below its last line. */
  const wholeText = (locator) => locator.evaluate((el) => el.scrollWidth <= el.clientWidth && el.scrollHeight <= el.clientHeight);

  it('lights only the circle of a round button under the pointer, and gives its label two lines', async () => {
    const p = await openItem(d.voyage, { width: 800, height: 900 });
    try {
      const played = p.page.getByTestId('round-played').filter({ visible: true }).first();
      await played.waitFor();
      await played.hover();
      // What the hover lays over the button, found by its colour (white at 8 %).
      const lit = await until(
        () => played.evaluate((button) => [...button.querySelectorAll('*')].filter((el) => getComputedStyle(el).backgroundColor === 'rgba(255, 255, 255, 0.08)').map((el) => {
          const box = el.getBoundingClientRect();
          return { width: box.width, height: box.height, radius: getComputedStyle(el).borderRadius };
        })).then((found) => (found.length > 0 ? found : null)),
        'the hover',
      );
      assert.deepEqual(lit, [{ width: 48, height: 48, radius: '24px' }]);
    } finally {
      await p.close();
    }
    const artist = await openItem(mediaIds.artist(1), { width: 800, height: 900 });
    try {
      const label = artist.page.getByTestId('round-instantMix').filter({ visible: true }).first().getByText('Instant mix', { exact: true });
      await label.waitFor();
      assert.ok(await wholeText(label), 'the label "Instant mix" is cut');
    } finally {
      await artist.close();
    }
  });

  it('gives a long sheet title a second line before cutting it', async () => {
    const p = await openItem(d.voyage, { width: 420, height: 800 });
    try {
      await p.button('Add to playlist').click();
      const title = p.page.getByRole('dialog', { name: 'Add “The Long Voyage” to a playlist' }).getByRole('heading', { name: 'Add “The Long Voyage” to a playlist' });
      await title.waitFor();
      assert.ok(await wholeText(title), 'the sheet title is cut');
      assert.ok((await title.boundingBox()).height > 30, 'the title keeps to one line');
    } finally {
      await p.close();
    }
  });

  it("opens a row's or a tile's actions on a right click, and a row's from its More button", async () => {
    const album = await openItem(d.doubleSet);
    try {
      const sheet = (name) => album.page.getByRole('dialog', { name, exact: true });
      const track = album.page.getByRole('button', { name: /^Side A Opening/ }).first();
      await track.click({ button: 'right' });
      await sheet('Side A Opening').waitFor();
      await sheet('Side A Opening').getByRole('button', { name: 'Cancel', exact: true }).click();
      await sheet('Side A Opening').waitFor({ state: 'detached' });
      await album.button('More actions for Side B Closing').click();
      await sheet('Side B Closing').getByRole('button', { name: 'Play next' }).waitFor();
      assert.deepEqual(album.errors, []);
    } finally {
      await album.close();
    }
    const film = await openItem(d.voyage);
    try {
      const cast = film.page.locator('[data-testid="item-row"]').filter({ has: film.page.getByRole('heading', { level: 2, name: 'Cast & crew' }) }).getByTestId('tile').first();
      await cast.click({ button: 'right' });
      await film.page.getByRole('dialog', { name: 'Mara Quint', exact: true }).waitFor();
      // The page's own menu stays closed: the right click was taken.
      assert.equal(await film.page.getByRole('dialog', { name: 'The Long Voyage' }).count(), 0);
    } finally {
      await film.close();
    }
  });

  it("draws a tile's focus ring whole inside its scrolling row", async () => {
    const p = await openItem(d.voyage);
    try {
      const tile = p.page.locator('[data-testid="item-row"]').filter({ has: p.page.getByRole('heading', { level: 2, name: 'Cast & crew' }) }).getByTestId('tile').first();
      await tile.waitFor();
      // Focus that comes from the keyboard shows the ring.
      await tile.focus();
      await p.page.keyboard.press('Tab');
      await p.page.keyboard.press('Shift+Tab');
      const ring = tile.getByTestId('focus-ring');
      await ring.waitFor();
      const [box, clip] = await ring.evaluate((el) => {
        let scroller = el.parentElement;
        while (scroller && getComputedStyle(scroller).overflowX === 'visible' && getComputedStyle(scroller).overflowY === 'visible') scroller = scroller.parentElement;
        return [el.getBoundingClientRect().toJSON(), scroller.getBoundingClientRect().toJSON()];
      });
      assert.ok(box.top >= clip.top && box.bottom <= clip.bottom && box.left >= clip.left, `ring ${JSON.stringify(box)} outside ${JSON.stringify(clip)}`);
    } finally {
      await p.close();
    }
  });
});

describe('the show pages', () => {
  it('resumes a series at its half-watched next episode, S2 · E3', async () => {
    const p = await openItem(d.tidewater);
    try {
      await p.heading('Tidewater').waitFor();
      await p.button('Resume S2 · E3').waitFor();
      assert.equal(await p.meta(), '2015 · Drama · 2 seasons · TV-14 · ★ 8.3');
      await p.heading('Next up', 2).waitFor();
      assert.deepEqual(await p.rowTiles('Next up'), ['Tide 2.3, S2 · E3, 38 min left']);
      await until(async () => (await p.rowTiles('Seasons')).length === 2, 'the seasons');
    } finally {
      await p.close();
    }
  });

  it("lists an episode's season without the episode itself", async () => {
    const p = await openItem(d.tideEpisode(2, 3));
    try {
      await p.heading('Tide 2.3').waitFor();
      await p.page.getByText('Tidewater · S2 · E3', { exact: true }).first().waitFor();
      await p.heading('Season 2', 2).waitFor();
      await until(async () => (await p.rowTiles('Season 2')).length === 3, 'the other episodes');
      const tiles = await p.rowTiles('Season 2');
      assert.deepEqual(tiles.map((t) => t.split(',')[0]), ['Tide 2.1', 'Tide 2.2', 'Tide 2.4']);
      assert.equal(await p.page.getByRole('heading', { name: 'More like this' }).count(), 0);
    } finally {
      await p.close();
    }
  });
});

describe('the album page', () => {
  const discHeaders = (p) => p.page.getByRole('heading', { level: 3 }).filter({ hasText: /^DISC \d+$/ }).allTextContents();

  it('puts a disc header before the first track of each disc of a two-disc album', async () => {
    const p = await openItem(d.doubleSet);
    try {
      await p.heading('Both Sides').waitFor();
      await p.button('Shuffle').waitFor();
      await p.page.getByRole('button', { name: /^Side B Closing/ }).first().waitFor();
      assert.deepEqual(await discHeaders(p), ['DISC 1', 'DISC 2']);
      const order = await p.page.locator('[role="heading"][aria-level="3"], [aria-label^="Side "]').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')?.split(',')[0] ?? e.textContent));
      assert.deepEqual(order, ['DISC 1', 'Side A Opening', 'Side A Closing', 'DISC 2', 'Side B Opening', 'Side B Closing']);
      assert.equal(await p.meta(), 'Album · 2020 · 4 songs · 13 min');
    } finally {
      await p.close();
    }
  });

  it('lines its tracks up with the disc headers at the layout gutter', async () => {
    const p = await openItem(d.doubleSet, { width: 1280, height: 800 });
    try {
      const track = p.page.getByRole('button', { name: /^Side A Opening/ }).first();
      await track.waitFor();
      const disc = p.page.getByRole('heading', { level: 3, name: 'DISC 1', exact: true });
      // 40 points: the gutter of a window 1280 points wide.
      assert.deepEqual([await contentLeft(track), Math.round(await textLeft(disc))], [40, 40]);
    } finally {
      await p.close();
    }
  });

  it('shows no disc headers when every track is on disc 1', async () => {
    const p = await openItem(mediaIds.album(1));
    try {
      await p.heading('Field Recordings').waitFor();
      await p.page.getByRole('button', { name: /^Wire Fence/ }).first().waitFor();
      assert.deepEqual(await discHeaders(p), []);
    } finally {
      await p.close();
    }
  });
});

describe('people and collections', () => {
  it("lists a person's films and shows, and says so when there are none", async () => {
    const p = await openItem(d.mara);
    try {
      await p.heading('Mara Quint').waitFor();
      await p.heading('Movies', 2).waitFor();
      assert.deepEqual((await p.rowTiles('Movies')).map((t) => t.split(',')[0]).sort(), ['The Long Voyage', 'Wide Shore']);
      assert.deepEqual((await p.rowTiles('Shows')).map((t) => t.split(',')[0]), ['Tidewater']);
      assert.equal(await p.meta(), 'Born 1971 · 3 titles');
    } finally {
      await p.close();
    }
    const nobody = await openItem(d.nobody);
    try {
      await nobody.page.getByText('No titles in your libraries.').waitFor();
    } finally {
      await nobody.close();
    }
  });

  it('shows the items of a box set under "Collection"', async () => {
    const p = await openItem(mediaIds.boxSet);
    try {
      await p.heading('Sea Stories').waitFor();
      await p.page.getByText('Collection', { exact: true }).first().waitFor();
      await p.button('Play').waitFor();
      await until(async () => (await p.rowTiles('Items')).length === 2, 'the box set items');
      assert.equal(await p.meta(), '2 items');
    } finally {
      await p.close();
    }
  });
});
