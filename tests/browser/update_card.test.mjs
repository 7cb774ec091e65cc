// The update card of the built client in Chromium. Only the desktop program checks for updates,
// so the test writes the update state into the page's own update store (taken from its module
// table) and looks at what the card shows and does.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { exportedBy, launchBrowser, reachExports, serveDist } from './support.mjs';

let site;
let found;
before(async () => {
  site = await serveDist();
  found = await exportedBy(['useUpdateStore']);
});
after(async () => {
  await site?.close();
});

const OFFER = { version: '1.4.0', notes: ['One', 'Two', 'Three', 'Four', 'Five', 'Six'], date: null };

async function open() {
  const browser = await launchBrowser();
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.clock.install();
  await page.goto(site.origin + '/');
  await page.getByRole('heading', { level: 1, name: 'quillmar', exact: true }).filter({ visible: true }).first().waitFor({ timeout: 15000 });
  await reachExports(page, found);
  const card = page.getByRole('dialog').filter({ has: page.getByRole('heading', { level: 2 }) });
  return {
    page,
    errors,
    card,
    /** Replaces the store's update state, on top of a closed idle state at version 1.3.0. */
    show: (state) =>
      page.evaluate((changes) => {
        const store = window.__client.useUpdateStore;
        const base = { current: '1.3.0', phase: { kind: 'idle' }, offer: null, open: false, manual: false, later: null, checkedAt: null };
        store.setState({ state: { ...base, ...changes } });
      }, state),
    state: () => page.evaluate(() => window.__client.useUpdateStore.getState().state),
    button: (name) => card.getByRole('button', { name, exact: true }),
    close: () => browser.close(),
  };
}

describe('update card', () => {
  it('says a requested check found nothing newer, then closes itself after 4 s', async () => {
    const p = await open();
    try {
      await p.page.clock.pauseAt(Date.now() + 60_000);
      await p.show({ phase: { kind: 'current' }, open: true, manual: true, checkedAt: 1 });
      await p.card.getByText('Quillmar is up to date', { exact: true }).waitFor();
      await p.card.getByText('Version 1.3.0 is the newest version.', { exact: true }).waitFor();
      await p.page.clock.runFor(3900);
      assert.equal(await p.card.count(), 1, 'still shown before 4 s have passed');
      await p.page.clock.runFor(200);
      await p.card.waitFor({ state: 'detached' });
      assert.deepEqual((await p.state()).phase, { kind: 'idle' });
      assert.deepEqual(p.errors, []);
    } finally {
      await p.close();
    }
  });

  it('offers Later and Try again after a failed download; Later puts the version off for good', async () => {
    const p = await open();
    try {
      await p.show({ phase: { kind: 'error', step: 'download', message: 'The server closed the connection.' }, offer: OFFER, open: true });
      await p.card.getByText('The download failed', { exact: true }).waitFor();
      await p.card.getByText('You have version 1.3.0. Nothing changed.', { exact: true }).waitFor();
      await p.card.getByText('The server closed the connection.', { exact: true }).waitFor();
      assert.equal(await p.button('Later').count(), 1);
      assert.equal(await p.button('Try again').count(), 1);
      assert.equal(await p.button('Install and restart').count(), 0);
      await p.button('Later').click();
      await p.card.waitFor({ state: 'detached' });
      const after = await p.state();
      assert.equal(after.later, '1.4.0');
      assert.equal(after.phase.kind, 'available');
      assert.equal(await p.page.evaluate(() => localStorage.getItem('qm:update-later')), '1.4.0');
    } finally {
      await p.close();
    }
  });

  it('shows four of six release notes with "Show all (6)", and all six after it', async () => {
    const p = await open();
    try {
      await p.show({ phase: { kind: 'available' }, offer: OFFER, open: true });
      await p.card.getByText('Quillmar 1.4.0 is available', { exact: true }).waitFor();
      const notes = p.card.getByLabel('What is new: One. Two. Three. Four. Five. Six', { exact: true });
      await notes.waitFor();
      const lines = async () => (await notes.innerText()).split('\n').map((l) => l.replace('•', '').trim()).filter(Boolean);
      assert.deepEqual(await lines(), ['One', 'Two', 'Three', 'Four']);
      await p.button('Show all (6)').click();
      await p.button('Show less').waitFor();
      assert.deepEqual(await lines(), ['One', 'Two', 'Three', 'Four', 'Five', 'Six']);
      assert.equal(await p.button('Install and restart').count(), 1);
      // Escape inside the card puts the offer off.
      await p.button('Install and restart').focus();
      await p.page.keyboard.press('Escape');
      await p.card.waitFor({ state: 'detached' });
      assert.equal((await p.state()).later, '1.4.0');
    } finally {
      await p.close();
    }
  });
});
