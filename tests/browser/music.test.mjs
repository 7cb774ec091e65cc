// The Music tab of the built client in Chromium, against the Jellyfin test server holding a
// household's library: the library picker, the browser's tabs and sorts, the played rows and the
// genre screen, whose Play starts the audio session.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { mediaIds, mediaLibrary } from '../jellyfin/media-library.mjs';
import { startServer } from '../jellyfin/server.mjs';
import { launchBrowser, pageTools, seedStorage, serveDist, signedInTo } from './support.mjs';

const ids = mediaIds;
const CONCERTS = 'f1000000000000000000000000000009';
let site;
before(async () => {
  site = await serveDist();
});
after(() => site?.close());

/** The household library, with songs anna played to the end (so the played rows have something). */
function playedLibrary() {
  const seed = mediaLibrary();
  seed.userData = [
    ...seed.userData,
    { User: 'anna', ItemId: ids.track(1, 2), Played: true, PlayCount: 5, LastPlayedDate: '2024-06-01T08:00:00.000Z' },
    { User: 'anna', ItemId: ids.track(3, 1), Played: true, PlayCount: 1, LastPlayedDate: '2024-06-05T08:00:00.000Z' },
  ];
  return seed;
}

async function open(seed, path, storage = {}) {
  const jellyfin = await startServer({ serverName: 'Living room', seed });
  const browser = await launchBrowser({ viewport: { width: 1280, height: 900 } });
  await seedStorage(browser.context, { ...signedInTo(jellyfin, 'anna', { userId: ids.anna }), ...storage });
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(site.origin + path);
  const tools = pageTools(page, jellyfin);
  const { visible } = tools;
  const sections = () => page.getByRole('tablist', { name: 'Sections' });
  return {
    ...tools,
    jellyfin,
    page,
    errors,
    tab: (name) => visible(sections().getByRole('tab', { name, exact: true })),
    tabTitles: () => sections().filter({ visible: true }).first().getByRole('tab').allTextContents(),
    selectedTab: () => sections().filter({ visible: true }).first().locator('[aria-selected="true"]').allTextContents(),
    /** What the tiles of the page shown now read out, in order. */
    /** What the grid's own tiles of a tab read out, in order (not those of the rows above them). */
    pageTiles: (tab) =>
      page.getByTestId(`page-${tab}`).getByTestId('item-grid').getByTestId('tile').evaluateAll((els) => els.filter((e) => !e.closest('[data-testid="item-row"]')).map((e) => e.getAttribute('aria-label'))),
    rowTiles: (tab, title) =>
      page.getByTestId(`page-${tab}`).locator('[data-testid="item-row"]').filter({ has: page.getByRole('heading', { level: 2, name: title, exact: true }) }).getByTestId('tile').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))),
    /** What the list rows of a tab read out, in order; each song's "More actions" button beside its row left out. */
    listRows: (tab) =>
      page
        .getByTestId(`page-${tab}`)
        .getByTestId('music-list')
        .getByRole('button')
        .evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')).filter((label) => !label.startsWith('More actions for '))),
    stored: (key) => page.evaluate((k) => localStorage.getItem(k), key),
    async sortBy(label) {
      await visible(page.getByRole('button', { name: /^Sort by / })).click();
      await visible(page.getByRole('dialog', { name: 'Sort by' }).getByRole('radio', { name: label, exact: true })).click();
    },
    async close() {
      await browser.close();
      await jellyfin.stop();
    },
  };
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

describe('the music browser', () => {
  it('pages through its tabs, each with its own sort, and remembers both', async () => {
    const p = await open(playedLibrary(), '/music');
    try {
      await p.heading('Music').waitFor();
      // The title shows before the tab strip is laid out.
      await p.until(async () => same(await p.tabTitles(), ['Albums', 'Artists', 'Playlists', 'Songs', 'Genres']), 'the tabs in order');
      await p.until(async () => same(await p.pageTiles('albums'), ['Field Recordings, Marrow & Pine', 'Hymns for Nobody, Juniper Choir', 'Night Ferry, Marrow & Pine']), 'the albums by name');
      // Sorted by name: the played songs above the albums, newest and most played first.
      await p.until(async () => (await p.rowTiles('albums', 'Most played')).length === 2, 'the played rows');
      assert.deepEqual(await p.rowTiles('albums', 'Recently played'), ['Opening Hymn, Juniper Choir', 'Low Fields, Marrow & Pine']);
      assert.deepEqual(await p.rowTiles('albums', 'Most played'), ['Low Fields, Marrow & Pine', 'Opening Hymn, Juniper Choir']);

      // By year, A to Z: the rows go, the order chip stays.
      await p.sortBy('Year');
      await p.until(async () => same(await p.pageTiles('albums'), ['Hymns for Nobody, Juniper Choir', 'Field Recordings, Marrow & Pine', 'Night Ferry, Marrow & Pine']), 'the albums by year');
      assert.deepEqual(await p.rowTiles('albums', 'Recently played'), []);
      await p.button('Ascending').waitFor();
      // Date added starts newest first.
      await p.sortBy('Date added');
      await p.until(async () => same(await p.pageTiles('albums'), ['Hymns for Nobody, Juniper Choir', 'Night Ferry, Marrow & Pine', 'Field Recordings, Marrow & Pine']), 'the newest albums first');
      await p.button('Descending').waitFor();
      const asked = p.gets('/Items').at(-1).query;
      assert.deepEqual([asked.list('sortBy'), asked.list('sortOrder'), asked.get('parentId')], [['DateCreated', 'SortName'], ['Descending', 'Ascending'], ids.music]);
      assert.deepEqual(JSON.parse(await p.stored(`quillmar:music.options.${ids.music}.albums`)), { sortBy: 'DateCreated', sortOrder: 'Descending', favorites: false });

      // Songs: rows that read out their artist and length; "Date added", then "Name" sorts A to Z again.
      await p.tab('Songs').click();
      await p.until(async () => (await p.selectedTab())[0] === 'Songs', 'the songs tab');
      await p.until(async () => (await p.listRows('songs')).length === 7, 'the songs');
      assert.equal((await p.listRows('songs'))[0], 'Departure, Marrow & Pine, 3:00');
      await p.sortBy('Date added');
      await p.until(async () => (await p.listRows('songs'))[0] === 'Second Verse, Juniper Choir, 3:10', 'the newest song first');
      await p.sortBy('Name');
      await p.until(async () => (await p.listRows('songs'))[0] === 'Departure, Marrow & Pine, 3:00', 'the songs A to Z');
      await p.button('Ascending').waitFor();
      assert.equal(await p.stored(`quillmar:music.tab.${ids.music}`), 'songs');

      // Artists with their counts; genres have no favourites chip.
      await p.tab('Artists').click();
      await p.until(async () => (await p.listRows('artists')).length === 2, 'the artists');
      assert.deepEqual(await p.listRows('artists'), ['Juniper Choir, 1 album · 2 songs', 'Marrow & Pine, 2 albums · 5 songs']);
      await p.tab('Genres').click();
      await p.until(async () => same(await p.pageTiles('genres'), ['Ambient', 'Choral', 'Folk']), 'the genres');
      assert.equal(await p.page.getByTestId('page-genres').getByRole('button', { name: 'Favourites' }).count(), 0);
      assert.equal(await p.page.getByTestId('page-genres').getByRole('button', { name: /^Sort by/ }).count(), 0);

      // A new page load opens the last tab, and the albums keep their sort.
      await p.page.reload();
      await p.heading('Music').waitFor();
      await p.until(async () => (await p.selectedTab())[0] === 'Genres', 'the stored tab');
      await p.tab('Albums').click();
      await p.until(async () => same(await p.pageTiles('albums'), ['Hymns for Nobody, Juniper Choir', 'Night Ferry, Marrow & Pine', 'Field Recordings, Marrow & Pine']), 'the stored sort');
      assert.equal(p.errors.length, 0, p.errors.join('\n'));
    } finally {
      await p.close();
    }
  });

  it("opens a genre's albums, and its Play starts the audio session on the genre's songs", async () => {
    const p = await open(mediaLibrary(), '/music', { [`quillmar:music.tab.${ids.music}`]: 'genres' });
    try {
      await p.until(async () => same(await p.pageTiles('genres'), ['Ambient', 'Choral', 'Folk']), 'the genres');
      await p.visible(p.page.getByTestId('page-genres').getByRole('button', { name: 'Folk', exact: true })).click();
      await p.heading('Folk').waitFor();
      await p.until(
        async () => same(await p.visible(p.page.getByTestId('item-grid')).getByTestId('tile').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label'))), ['Field Recordings, Marrow & Pine', 'Night Ferry, Marrow & Pine']),
        "the genre's albums",
      );
      await p.button('Shuffle').waitFor();
      await p.button('Instant mix').waitFor();
      await p.button('Play').click();
      // The session asks for the genre's songs in the library, then streams the first of them.
      const first = ids.track(1, 1);
      await p.until(() => p.gets(`/Audio/${first}/universal`).length > 0, 'the first song streaming');
      const songs = p.gets('/Items').find((r) => r.query.list('includeItemTypes').includes('Audio') && r.query.list('genreIds').length === 1);
      assert.ok(songs, 'a request for the genre songs');
      assert.equal(songs.query.get('parentId'), ids.music);
      await p.until(() => p.jellyfin.playbackReports().some((r) => r.kind === 'start' && r.body.ItemId === first), 'the start report');
    } finally {
      await p.close();
    }
  });

  it('falls back to the first audio library when the stored one was removed, and offers the picker', async () => {
    const seed = mediaLibrary();
    seed.libraries = [...seed.libraries, { Id: CONCERTS, Name: 'Concerts', CollectionType: 'music' }];
    const p = await open(seed, '/music', { 'quillmar:music.library': 'f10000000000000000000000000000ff' });
    try {
      // The first audio library of the server, under its own name.
      await p.heading('Music').waitFor();
      await p.until(async () => (await p.pageTiles('albums')).length === 3, 'the albums of the first library');
      await p.button('Choose music library').click();
      await p.visible(p.page.getByRole('dialog', { name: 'Music library' }).getByRole('radio', { name: 'Concerts', exact: true })).click();
      await p.heading('Concerts').waitFor();
      await p.visible(p.page.getByText('No albums', { exact: true })).waitFor();
      assert.equal(await p.stored('quillmar:music.library'), CONCERTS);
    } finally {
      await p.close();
    }
  });

  it('offers no picker with one audio library', async () => {
    const p = await open(mediaLibrary(), '/music');
    try {
      await p.heading('Music').waitFor();
      await p.until(async () => (await p.pageTiles('albums')).length === 3, 'the albums');
      assert.equal(await p.page.getByRole('button', { name: 'Choose music library' }).count(), 0);
    } finally {
      await p.close();
    }
  });
});
