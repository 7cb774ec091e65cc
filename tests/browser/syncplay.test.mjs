// Two clients in one SyncPlay group on the Jellyfin test server: two Chromium profiles (two
// devices), each signed in as its own user, each with the client's video session on the page's
// own video element, the player ports and the SyncPlay service. Anna starts a group with a film,
// Ben joins; both must play, pause, seek and resume as one, and no seek may be one the server had
// to send twice because a member reported itself ready somewhere else.
import assert from 'node:assert/strict';
import { after, before, it } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

import { startServer } from '../jellyfin/server.mjs';
import { serveModules } from './modules.mjs';
import { gap, ids, seedFilmNight, syncPlayClient } from './syncplay_clients.mjs';

let jellyfin;
let modules;
const clients = [];

async function client(user, userId) {
  const c = await syncPlayClient({ jellyfin, modules, user, userId });
  clients.push(c);
  return c;
}

before(async () => {
  jellyfin = await startServer({});
  await seedFilmNight(jellyfin);
  modules = await serveModules();
});

after(async () => {
  await Promise.all(clients.map((c) => c.browser.close()));
  await modules?.close();
  await jellyfin?.stop();
});

// A player that starts late on a fresh seek is brought back by small changes of speed, which
// take some seconds to close a gap of a few hundred milliseconds.
async function closeWithin(a, b, seconds = 0.15) {
  let apart = Infinity;
  for (let i = 0; i < 80 && apart > seconds; i++) {
    await sleep(250);
    apart = await gap(a, b);
  }
  if (apart > seconds) console.log(`# still ${Math.round(apart * 1000)} ms apart`);
  return apart;
}

const seekCommands = () => jellyfin.syncPlay.messages().filter((m) => m.MessageType === 'SyncPlayCommand' && m.Data.Command === 'Seek');

it('two clients watch a film together: join, pause, seek and resume follow the group', async () => {
  const anna = await client('anna', ids.anna);
  const ben = await client('ben', ids.ben);

  await anna.page.evaluate((id) => window.sp.create({ Id: id, Type: 'Movie', Name: 'Film' }), ids.film);
  await anna.until(() => window.at().playing && window.at().position > 0.5, null, "anna's film to play");
  const groupId = await anna.page.evaluate(() => window.together().syncplay.group.id);

  await ben.page.evaluate((id) => window.sp.join(id), groupId);
  await ben.until(() => window.at().playing && window.at().position > 0.5, null, "ben's film to play");
  await anna.until(() => window.at().playing, null, 'anna to play on after ben joined');
  await anna.until(() => window.toasts.includes('ben joined the group'), null, 'the join toast');
  assert.ok((await closeWithin(anna, ben)) <= 0.15, 'both play within 150 ms of each other');

  // Anna presses pause in her player: the group pauses both at one place.
  await anna.page.evaluate(() => window.video.pause());
  await ben.until(() => !window.at().playing, null, 'ben to pause');
  await anna.until(() => !window.at().playing, null, 'anna to pause');
  await sleep(500);
  assert.ok((await gap(anna, ben)) < 0.3, 'paused at one place');

  // Anna seeks: both land there, each told once.
  const seeksBefore = seekCommands().length;
  await anna.page.evaluate(() => window.video.seekTo(25));
  for (const c of [anna, ben]) await c.until(() => Math.abs(window.at().position - 25) < 0.3 && window.state().status === 'ready', null, 'the seek');
  await sleep(1500);
  assert.equal(seekCommands().length - seeksBefore, 2, 'one Seek for each member, none sent again');
  assert.equal(jellyfin.syncPlay.groups()[0].State, 'Paused');

  // Ben resumes: both play on from there, together.
  await ben.page.evaluate(() => window.video.resume());
  for (const c of [anna, ben]) await c.until(() => window.at().playing && window.at().position > 25.2, null, 'playing on after the seek');
  assert.ok((await closeWithin(anna, ben)) <= 0.15, 'in step after resuming');

  await ben.page.evaluate(() => window.sp.leave());
  await anna.until(() => window.toasts.includes('ben left the group'), null, 'the leave toast');
  assert.equal(await ben.page.evaluate(() => window.together().mode), 'none');
});
