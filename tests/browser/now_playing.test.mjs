// The audio player screen and the mini player in Chromium, playing the Jellyfin test server's
// real MP3 files through the client's own audio session: the mini player opens the screen, the
// queue panel moves and removes entries from the keyboard, and the lyrics follow the song.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { ids, library } from '../jellyfin/fixtures.mjs';
import { startServer } from '../jellyfin/server.mjs';
import { exportedBy, launchBrowser, reachExports, seedStorage, serveDist, signedInTo } from './support.mjs';

const TICKS = 10_000_000;
const SONGS = ['30000000000000000000000000000113', '30000000000000000000000000000114'];

function seed() {
  const data = library();
  const opening = data.items.find((i) => i.Id === ids.track1);
  // Synced lyrics over the three-second song.
  opening.Lyrics = [{ Text: 'First line', Start: 0 }, { Text: 'Second line', Start: 1 * TICKS }, { Text: 'Third line', Start: 2 * TICKS }];
  data.items.push(
    ...SONGS.map((Id, n) => ({ ...data.items.find((i) => i.Id === ids.track2), Id, Name: ['Bridge', 'Coda'][n], IndexNumber: 3 + n, Lyrics: undefined })),
  );
  // Jellyfin names a song's artists as text too.
  for (const item of data.items) if (item.Type === 'Audio') Object.assign(item, { Artists: ['The Testers'], AlbumArtist: 'The Testers' });
  return data;
}

let site;
let jellyfin;
let found;
let browser;
let page;

before(async () => {
  site = await serveDist();
  jellyfin = await startServer({ serverName: 'Living room', version: '10.10.7', seed: seed() });
  found = await exportedBy(['audioSession', 'playerState', 'audioState']);
  browser = await launchBrowser({ viewport: { width: 1280, height: 800 } });
  await seedStorage(browser.context, signedInTo(jellyfin, 'anna', { userId: ids.anna }));
  page = await browser.context.newPage();
  await page.goto(site.origin);
  await page.getByRole('heading', { name: 'Home', level: 1 }).waitFor();
  await reachExports(page, found);
  // The album's songs as the server lists them, as a browsing screen would hand them over.
  const token = jellyfin.issueToken('anna');
  const answer = await fetch(`${jellyfin.url}/Items?userId=${ids.anna}&ids=${[ids.track1, ids.track2, ...SONGS].join(',')}&fields=MediaSources`, {
    headers: { Authorization: `MediaBrowser Token="${token}"` },
  });
  const byId = new Map((await answer.json()).Items.map((item) => [item.Id, item]));
  songs = [ids.track1, ids.track2, ...SONGS].map((id) => byId.get(id));
  assert.deepEqual(songs.map((song) => song.Name), ['Opening', 'Closing', 'Bridge', 'Coda']);
});
after(async () => {
  await browser?.close();
  await Promise.all([site?.close(), jellyfin?.stop()]);
});

const audio = () =>
  page.evaluate(() => {
    const st = window.__client.playerState();
    const a = window.__client.audioState();
    return {
      status: st.status,
      playing: st.playing,
      position: st.position,
      presentation: st.presentation,
      current: a.queue.entries[a.queue.index]?.item.Name ?? null,
      names: a.queue.entries.map((e) => e.item.Name),
    };
  });
async function until(what, ok) {
  let last;
  for (let i = 0; i < 150; i++) {
    last = await audio();
    if (ok(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${what}: last seen ${JSON.stringify(last)}`);
}
let songs;
const album = () => songs;

describe('the now-playing screen', () => {
  it('opens from the mini player and goes back to it on Escape', async () => {
    await page.evaluate((list) => window.__client.audioSession().play({ item: list[1], list, index: 1, context: { Id: list[0].AlbumId, Name: 'First Album', Type: 'MusicAlbum' } }), album());
    const st = await until('the song playing', (s) => s.status === 'ready' && s.current === 'Closing');
    assert.equal(st.presentation, 'mini');
    await page.evaluate(() => window.__client.audioSession().pause());
    const mini = page.getByRole('button', { name: 'Now playing: Closing. Opens the player' });
    await mini.waitFor();
    await mini.click();
    await page.getByRole('heading', { name: 'Closing', level: 1 }).waitFor();
    assert.equal((await audio()).presentation, 'full');
    // The wide window shows the queue beside the player from the start.
    await page.getByTestId('queue-panel').waitFor();
    await page.keyboard.press('Escape');
    await mini.waitFor();
    assert.equal((await audio()).presentation, 'mini');
  });

  it('moves and removes queue entries from the keyboard', async () => {
    await page.getByRole('button', { name: 'Now playing: Closing. Opens the player' }).click();
    const panel = page.getByTestId('queue-panel');
    await panel.waitFor();
    const rows = () => panel.getByTestId('queue-row').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    assert.deepEqual(await rows(), ['Closing, The Testers, now playing', 'Bridge, The Testers', 'Coda, The Testers']);
    assert.deepEqual(await panel.getByRole('heading').allTextContents(), ['Now playing', 'Playing from First Album']);

    // ArrowDown selects the first entry after the current one; with alt it moves one place down.
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Alt+ArrowDown');
    await until('Bridge moved after Coda', (s) => s.names.join() === 'Opening,Closing,Coda,Bridge');
    // It cannot leave the end of the queue.
    await page.keyboard.press('Alt+ArrowDown');
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Alt+ArrowUp');
    await until('Coda moved back up, still after the current song', (s) => s.names.join() === 'Opening,Closing,Coda,Bridge');
    await page.keyboard.press('Delete');
    await until('Coda removed', (s) => s.names.join() === 'Opening,Closing,Bridge');
    assert.deepEqual(await rows(), ['Closing, The Testers, now playing', 'Bridge, The Testers']);
    // The neighbour is selected: Enter plays it.
    await page.keyboard.press('Enter');
    await until('Bridge playing', (s) => s.current === 'Bridge');

    // q hides the queue (in the wide layout it stands beside the artwork).
    await page.keyboard.press('q');
    await panel.waitFor({ state: 'detached' });
    await page.keyboard.press('q');
    await panel.waitFor();
  });

  it('highlights the sung line of synced lyrics as the song plays', async () => {
    await page.evaluate((list) => window.__client.audioSession().play({ item: list[0], list, index: 0 }), album());
    await until('the song with lyrics', (s) => s.current === 'Opening' && s.status === 'ready');
    await page.evaluate(() => window.__client.audioSession().pause());
    await page.evaluate(() => window.__client.audioSession().seekTo(0));
    const lyricsButton = page.getByRole('button', { name: 'Lyrics' });
    await lyricsButton.waitFor();
    await lyricsButton.click();
    const active = page.getByTestId('lyrics-active');
    await active.waitFor();
    assert.equal(await active.textContent(), 'First line');
    await page.evaluate(() => window.__client.audioSession().seekTo(1.2));
    await page.waitForFunction(() => document.querySelector('[data-testid="lyrics-active"]')?.textContent === 'Second line');
    // A synced line is a button that plays from its start.
    await page.getByText('Third line').click();
    await until('the seek to the third line', (s) => s.position >= 2 && s.position < 2.6);
    await page.waitForFunction(() => document.querySelector('[data-testid="lyrics-active"]')?.textContent === 'Third line');
    // A song without lyrics has no lyrics button, and l does nothing.
    await page.evaluate(() => window.__client.audioSession().next());
    await until('the next song', (s) => s.current === 'Closing');
    await page.getByTestId('lyrics').waitFor({ state: 'detached' });
    assert.equal(await lyricsButton.count(), 0);
    await page.keyboard.press('l');
    assert.equal(await page.getByTestId('lyrics').count(), 0);
    await page.evaluate(() => window.__client.audioSession().stop());
  });

  it('keeps only the rows near the view of a long queue, and scrolled to its end shows the last listed song and the rest counted', async () => {
    // The album's first song, then 399 of its kind: 150 of them listed.
    const list = [songs[0], ...Array.from({ length: 399 }, (_, n) => ({ ...songs[1], Id: `3e${String(n + 1).padStart(30, '0')}`, Name: `Copy ${n + 1}` }))];
    await page.evaluate((list) => window.__client.audioSession().play({ item: list[0], list, index: 0 }), list);
    await until('the long queue', (s) => s.names.length === 400 && s.current === 'Opening');
    await page.evaluate(() => window.__client.audioSession().pause());
    await page.getByRole('button', { name: 'Now playing: Opening. Opens the player' }).click();
    const panel = page.getByTestId('queue-panel');
    await panel.getByRole('button', { name: 'Copy 1, The Testers' }).waitFor();
    const drawn = () => panel.getByTestId('queue-row').evaluateAll((els) => els.map((e) => e.getAttribute('aria-label')));
    const first = await drawn();
    assert.ok(first.length < 60, `${first.length} rows drawn`);
    assert.equal(first[0], 'Opening, The Testers, now playing');
    // The scroller is as long as all 150 rows: its end holds the last of them and the line under it.
    await panel.evaluate((el) => {
      const scroller = [...el.querySelectorAll('*')].find((e) => getComputedStyle(e).overflowY === 'auto' && e.scrollHeight > e.clientHeight);
      scroller.scrollTop = scroller.scrollHeight;
    });
    const last = panel.getByRole('button', { name: 'Copy 150, The Testers' });
    await last.waitFor();
    await panel.getByText('And 249 more', { exact: true }).waitFor();
    assert.ok(await last.isVisible());
    const end = await drawn();
    assert.ok(end.length < 60 && !end.includes('Copy 1, The Testers'), JSON.stringify(end));
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.__client.audioSession().stop());
  });
});
