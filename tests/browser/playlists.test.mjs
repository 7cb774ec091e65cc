// A playlist's page in the built client in Chromium, against the Jellyfin test server: its entries
// are dragged into a new order by their handles or by a held row, a move the server refuses shows
// the old order again with a warning, and the rename sheet changes the name.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { startServer } from '../jellyfin/server.mjs';
import { contentLeft, launchBrowser, seedStorage, serveDist, signedInTo, textLeft } from './support.mjs';

const ids = {
  anna: 'a0000000000000000000000000000001',
  music: 'f0000000000000000000000000000002',
  one: '20000000000000000000000000000001',
  two: '20000000000000000000000000000002',
  three: '20000000000000000000000000000003',
  mix: '30000000000000000000000000000001',
};
const seed = {
  users: [{ Id: ids.anna, Name: 'anna' }],
  libraries: [{ Id: ids.music, Name: 'Music', CollectionType: 'music' }],
  items: [
    { Id: ids.one, Name: 'One', Type: 'Audio', ParentId: ids.music, RunTimeTicks: 1_200_000_000 },
    { Id: ids.two, Name: 'Two', Type: 'Audio', ParentId: ids.music, RunTimeTicks: 1_200_000_000 },
    { Id: ids.three, Name: 'Three', Type: 'Audio', ParentId: ids.music, RunTimeTicks: 1_200_000_000 },
    { Id: ids.mix, Name: 'Mix', Type: 'Playlist', MediaType: 'Audio', PlaylistEntries: [ids.one, ids.two, ids.three] },
  ],
};

let site;
before(async () => {
  site = await serveDist();
});
after(() => site?.close());

async function open(path = `/item/${ids.mix}?type=Playlist&name=Mix`) {
  const jellyfin = await startServer({ seed });
  const browser = await launchBrowser({ viewport: { width: 1280, height: 900 } });
  await seedStorage(browser.context, signedInTo(jellyfin, 'anna', { userId: ids.anna }));
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await page.goto(site.origin + path);
  const handles = () => page.getByRole('button', { name: /^Drag / }).filter({ visible: true });
  const entryNames = async () => (await handles().evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')))).map((l) => l.slice(5));
  const token = jellyfin.issueToken('anna');
  const serverOrder = async () => {
    const answer = await fetch(`${jellyfin.url}/Playlists/${ids.mix}/Items`, { headers: { Authorization: `MediaBrowser Token="${token}"` } });
    return (await answer.json()).Items.map((i) => i.Name);
  };
  /**
   * Drags the entry at `index` by `rows` rows, in small steps as a hand would: by its handle, or
   * by the row itself after holding it down past the long press.
   */
  async function drag(index, rows, { byRow = false } = {}) {
    const box = await handles().nth(index).boundingBox();
    const x = byRow ? box.x - 400 : box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    if (byRow) await page.waitForTimeout(500);
    for (let step = 1; step <= 10; step++) await page.mouse.move(x, y + (rows * 64 * step) / 10);
    await page.mouse.up();
  }
  async function until(check, what) {
    const end = Date.now() + 15000;
    while (Date.now() < end) {
      if (await check()) return;
      await page.waitForTimeout(50);
    }
    throw new Error(`timed out waiting for ${what}`);
  }
  return {
    jellyfin,
    page,
    handles,
    entryNames,
    serverOrder,
    drag,
    until,
    async close() {
      await browser.close();
      await jellyfin.stop();
    },
  };
}

describe('reordering a playlist', () => {
  it('moves an entry dragged by its handle or held and dragged, and puts it back when the server refuses the move', async () => {
    const p = await open();
    try {
      // The rows, the hint and the rows being moved all start at the layout gutter (40 points).
      const row = p.page.getByRole('button', { name: /^One, / }).filter({ visible: true }).first();
      assert.equal(await contentLeft(row), 40);
      await p.page.getByRole('button', { name: 'Reorder', exact: true }).filter({ visible: true }).first().click();
      const hint = p.page.getByText('Drag the handles to change the order. Tap the bin to remove an entry.');
      await hint.waitFor();
      assert.equal(Math.round(await textLeft(hint)), 40);
      assert.equal(await contentLeft(p.page.getByRole('button', { name: /^One, / }).filter({ visible: true }).first()), 40);
      assert.deepEqual(await p.entryNames(), ['One', 'Two', 'Three']);

      await p.drag(0, 2);
      await p.until(async () => (await p.serverOrder()).join() === 'Two,Three,One', 'the server to hold the new order');
      assert.deepEqual(await p.entryNames(), ['Two', 'Three', 'One']);

      p.jellyfin.knobs.set(/\/Move\//, { method: 'POST', status: 500, times: 1 });
      await p.drag(2, -2);
      await p.page.getByText('Could not move One: Server error', { exact: true }).filter({ visible: true }).first().waitFor();
      await p.until(async () => (await p.entryNames()).join() === 'Two,Three,One', 'the old order again');
      assert.deepEqual(await p.serverOrder(), ['Two', 'Three', 'One']);

      await p.drag(1, 1, { byRow: true });
      await p.until(async () => (await p.serverOrder()).join() === 'Two,One,Three', 'the row held and dragged to move');
      assert.deepEqual(await p.entryNames(), ['Two', 'One', 'Three']);
    } finally {
      await p.close();
    }
  });

  it('renames from its sheet, whose field starts focused with the whole name selected', async () => {
    const p = await open();
    try {
      await p.page.getByRole('button', { name: 'Rename', exact: true }).filter({ visible: true }).first().click();
      await p.page.getByRole('dialog', { name: 'Rename playlist' }).waitFor();
      await p.until(
        () => p.page.evaluate(() => document.activeElement?.getAttribute('aria-label') === 'Playlist name'),
        'the name field to take the focus',
      );
      const field = await p.page.evaluate(() => {
        const input = document.activeElement;
        return [input.value, input.selectionStart, input.selectionEnd];
      });
      assert.deepEqual(field, ['Mix', 0, 3]);
      await p.page.keyboard.type('  Road   trip ');
      await p.page.keyboard.press('Enter');
      await p.page.getByText('Renamed to Road trip').waitFor();
      await p.page.getByRole('heading', { name: 'Road trip', exact: true }).waitFor();
      assert.equal(await p.page.getByRole('dialog', { name: 'Rename playlist' }).count(), 0);
    } finally {
      await p.close();
    }
  });
});

describe('the add-to-playlist sheet', () => {
  it('shows a refused create in a toast above the sheet, saying what failed', async () => {
    const p = await open(`/item/${ids.one}?type=Audio&name=One`);
    try {
      await p.page.getByRole('button', { name: 'Add to playlist', exact: true }).filter({ visible: true }).first().click();
      const sheet = p.page.getByRole('dialog', { name: 'Add “One” to a playlist' });
      await sheet.waitFor();
      await sheet.getByRole('button', { name: 'New playlist', exact: true }).click();
      await sheet.getByLabel('Playlist name', { exact: true }).fill('Road trip');
      p.jellyfin.knobs.set('/Playlists', { method: 'POST', status: 404, times: 1 });
      await sheet.getByRole('button', { name: 'Create', exact: true }).click();
      const toast = p.page.getByRole('alert').filter({ hasText: 'Could not create “Road trip”: Not found' }).filter({ visible: true }).first();
      await toast.waitFor();
      await sheet.waitFor();
      // Nothing lies over the middle of the toast: neither the sheet nor its dimming layer.
      const box = await toast.boundingBox();
      const onTop = await p.page.evaluate(([x, y]) => document.elementFromPoint(x, y)?.closest('[role="alert"]')?.textContent ?? null, [box.x + box.width / 2, box.y + box.height / 2]);
      assert.equal(onTop, 'Could not create “Road trip”: Not found');
    } finally {
      await p.close();
    }
  });
});
