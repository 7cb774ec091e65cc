// Two members of one SyncPlay group on the test server, which runs the group as Jellyfin does:
// each member's service hears the server over its own WebSocket and keeps its player on the
// group clock; the server's commands are counted to catch a seek that the server had to repeat.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { TestServers, quietFailedRequests, type TestServer } from '../support/jellyfin';

import { member, until, type Member } from './members';

const ids = {
  anna: 'a0000000000000000000000000000001',
  ben: 'a0000000000000000000000000000002',
  carl: 'a0000000000000000000000000000003',
  movies: 'f0000000000000000000000000000001',
  music: 'f0000000000000000000000000000002',
  film: '10000000000000000000000000000001',
  album: '30000000000000000000000000000010',
  t1: '30000000000000000000000000000011',
  t2: '30000000000000000000000000000012',
  t3: '30000000000000000000000000000013',
};
const SECOND = 10_000_000;
const seed = {
  users: [
    { Id: ids.anna, Name: 'anna' },
    { Id: ids.ben, Name: 'ben' },
    // Carl may see the music only.
    { Id: ids.carl, Name: 'carl', Policy: { EnableAllFolders: false, EnabledFolders: [ids.music] } },
  ],
  libraries: [
    { Id: ids.movies, Name: 'Movies', CollectionType: 'movies' },
    { Id: ids.music, Name: 'Music', CollectionType: 'music' },
  ],
  items: [
    { Id: ids.film, Name: 'Film', Type: 'Movie', ParentId: ids.movies, RunTimeTicks: 600 * SECOND },
    { Id: ids.album, Name: 'Album', Type: 'MusicAlbum', ParentId: ids.music },
    ...[ids.t1, ids.t2, ids.t3].map((Id, i) => ({ Id, Name: `Track ${i + 1}`, Type: 'Audio', AlbumId: ids.album, IndexNumber: i + 1, RunTimeTicks: 200 * SECOND })),
  ],
};

// A member's last reads of its group may meet the server between tests.
quietFailedRequests();

let servers: TestServers;
let server: TestServer;
let members: Member[] = [];

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef', seed });
});
afterAll(() => servers.close());
beforeEach(() => server.seed(seed));
afterEach(async () => {
  for (const m of members) await m.service.leave();
  members = [];
});

async function two(): Promise<[Member, Member]> {
  const anna = await member(server, 'anna', ids.anna);
  const ben = await member(server, 'ben', ids.ben);
  members = [anna, ben];
  return [anna, ben];
}

const playing = (m: Member) => m.player.store.getState().playing;
const commands = async (name: string) => (await server.syncPlayMessages()).filter((m) => m.MessageType === 'SyncPlayCommand' && m.Data.Command === name);
const groupState = async () => (await server.syncPlayGroups())[0]?.State;

async function inStep(a: Member, b: Member, within = 0.15): Promise<void> {
  await until(() => Math.abs(a.player.position - b.player.position) < within, `positions within ${within} s`);
}

it('two members follow a film: the joiner waits, both start together, pause, seek and resume as one', async () => {
  const [anna, ben] = await two();
  await anna.service.create({ Id: ids.film, Type: 'Movie', Name: 'Film', UserData: { PlaybackPositionTicks: 30 * SECOND } } as BaseItemDto);
  await until(() => anna.together.syncplay.group !== null, "anna's group");
  expect(anna.together.mode).toBe('syncplay');
  expect(anna.together.syncplay.group?.name).toBe("anna's group");
  await until(() => playing(anna), 'anna to play');
  expect(anna.routes).toContain('/player');
  expect(Math.abs(anna.player.position - 30)).toBeLessThan(0.5);

  await ben.service.join(anna.together.syncplay.group!.id);
  await until(() => playing(anna) && playing(ben), 'both to play');
  await inStep(anna, ben);
  await until(() => anna.toasts.includes('ben joined the group'), 'the join toast');
  expect(ben.together.syncplay.group?.participants).toEqual(['anna', 'ben']);
  await until(() => anna.together.sync !== null && ben.together.sync !== null, 'both clocks');

  // Anna pauses in her player: the group pauses both at one position.
  expect(anna.press({ type: 'pause' })).toBe(true);
  await until(() => !playing(anna) && !playing(ben), 'both to pause');
  const [pause] = await commands('Pause');
  const pausedAt = (pause.Data.PositionTicks as number) / SECOND;
  await until(() => Math.abs(anna.player.position - pausedAt) < 0.3 && Math.abs(ben.player.position - pausedAt) < 0.3, 'both at the pause position');

  // A seek waits for everyone at the new place; neither is sent there twice.
  const seeksBefore = (await commands('Seek')).length;
  anna.press({ type: 'seek', position: 120 });
  await until(async () => (await groupState()) === 'Paused' && (await commands('Seek')).length > seeksBefore, 'the seek to settle');
  expect(anna.player.position).toBeCloseTo(120, 1);
  expect(ben.player.position).toBeCloseTo(120, 1);
  await new Promise((r) => setTimeout(r, 600));
  expect((await commands('Seek')).length - seeksBefore).toBe(2);

  ben.press({ type: 'play' });
  await until(() => playing(anna) && playing(ben), 'both to resume');
  await inStep(anna, ben, 0.1);
  expect(anna.player.position).toBeGreaterThanOrEqual(119.9);

  // A speed change is not sent: a group plays at normal speed.
  expect(ben.press({ type: 'rate', rate: 1.5 })).toBe(true);
  expect(ben.toasts).toContain('SyncPlay groups play at normal speed.');

  await ben.service.leave();
  await until(() => anna.toasts.includes('ben left the group'), 'the leave toast');
  expect(ben.together.mode).toBe('none');
  expect(ben.together.syncplay.group).toBeNull();
  await until(() => anna.together.syncplay.group?.participants.length === 1, "anna's group read again");
});

it('two members follow an album: next and previous move both, and the queue is the group’s', async () => {
  const tracks = [ids.t1, ids.t2, ids.t3].map((Id) => ({ Id, Type: 'Audio' }) as BaseItemDto);
  const anna = await member(server, 'anna', ids.anna, { tracks });
  const ben = await member(server, 'ben', ids.ben);
  members = [anna, ben];
  await anna.service.create(null);
  await until(() => anna.together.syncplay.group !== null, 'the group');
  await ben.service.join(anna.together.syncplay.group!.id);
  await until(() => ben.together.syncplay.group !== null, 'ben in the group');
  await anna.service.playInGroup({ Id: ids.album, Type: 'MusicAlbum', Name: 'Album' } as BaseItemDto);
  await until(() => playing(anna) && playing(ben), 'both to play the first track');
  expect(ben.routes).toContain('/now-playing');
  expect(ben.queueLock).toBe('The group plays the queue. Use Next, Previous or the queue rows.');
  const entries = (await server.syncPlayGroups())[0].Queue as { PlaylistItemId: string }[];
  const on = (m: Member) => m.player.currentKey;
  expect([on(anna), on(ben)]).toEqual([entries[0].PlaylistItemId, entries[0].PlaylistItemId]);

  await ben.service.next();
  await until(() => on(anna) === entries[1].PlaylistItemId && on(ben) === entries[1].PlaylistItemId && playing(anna) && playing(ben), 'both on the second track');
  expect(anna.player.store.getState().now?.item.Id).toBe(ids.t2);

  anna.press({ type: 'previous' });
  await until(() => on(anna) === entries[0].PlaylistItemId && on(ben) === entries[0].PlaylistItemId && playing(anna) && playing(ben), 'both back on the first');
  await inStep(anna, ben);
});

it('a member whose stream stalls while the group plays holds the others, and all play on together from where it stalled', async () => {
  const [anna, ben] = await two();
  await anna.service.create({ Id: ids.film, Type: 'Movie', Name: 'Film' } as BaseItemDto);
  await until(() => anna.together.syncplay.group !== null, 'the group');
  await ben.service.join(anna.together.syncplay.group!.id);
  // Both have started on the group's last start, and nothing else is on its way to them.
  const startedAt = async () => Date.parse((await commands('Unpause')).at(-1)?.Data.When as string);
  await until(async () => playing(anna) && playing(ben) && (await groupState()) === 'Playing' && Date.now() > (await startedAt()) + 100, 'both to play');
  await inStep(anna, ben);
  const pausesBefore = (await commands('Pause')).length;

  ben.player.stall(1500);
  await until(async () => (await commands('Pause')).length > pausesBefore && !playing(anna), 'anna held while ben loads');
  await until(() => playing(anna) && ben.player.store.getState().status === 'ready', 'anna to play on once ben has caught up');
  await inStep(anna, ben);
});

it('a group that plays a film and then an album starts both members at the first track’s start, not the film’s place', async () => {
  const tracks = [ids.t1, ids.t2, ids.t3].map((Id) => ({ Id, Type: 'Audio' }) as BaseItemDto);
  const anna = await member(server, 'anna', ids.anna, { tracks });
  const ben = await member(server, 'ben', ids.ben);
  members = [anna, ben];
  await anna.service.create({ Id: ids.film, Type: 'Movie', Name: 'Film', UserData: { PlaybackPositionTicks: 90 * SECOND } } as BaseItemDto);
  await until(() => anna.together.syncplay.group !== null, 'the group');
  await ben.service.join(anna.together.syncplay.group!.id);
  await until(() => playing(anna) && playing(ben), 'both to play the film');
  const seeksBefore = (await commands('Seek')).length;

  await anna.service.playInGroup({ Id: ids.album, Type: 'MusicAlbum', Name: 'Album' } as BaseItemDto);
  const onTrack = (m: Member) => m.player.store.getState().now?.item.Id === ids.t1 && playing(m);
  await until(() => onTrack(anna) && onTrack(ben), 'both to play the first track');
  for (const m of [anna, ben]) expect(m.player.position).toBeLessThan(5);
  await inStep(anna, ben);
  expect((await commands('Seek')).length).toBe(seeksBefore);
});

it('on a server whose clock runs 5 s ahead, both members start on the moment the server names', async () => {
  await server.syncPlayClockOffset(5000);
  try {
    const [anna, ben] = await two();
    await anna.service.create({ Id: ids.film, Type: 'Movie', Name: 'Film' } as BaseItemDto);
    await until(() => anna.together.sync !== null, "anna's clock");
    await ben.service.join(anna.together.syncplay.group!.id);
    await until(() => playing(anna) && playing(ben) && ben.together.sync !== null, 'both to play');
    // A round trip bounds how far off its offset can be: half of it, on a busy machine more than 25 ms.
    for (const m of [anna, ben]) expect(Math.abs(m.together.sync!.offset - 5000)).toBeLessThan(Math.max(25, m.together.sync!.rtt / 2 + 1));
    const when = Date.parse((await commands('Unpause')).at(-1)!.Data.When as string) - 5000;
    // Ignoring the server's clock would start them 5 s off; a busy machine fires timers some 100 ms late.
    for (const m of [anna, ben]) expect(Math.abs(m.player.starts.at(-1)! - when)).toBeLessThan(500);
    await inStep(anna, ben, 0.06);
  } finally {
    await server.syncPlayClockOffset(0);
  }
});

it.each([
  ['10.10.7', ['/SyncPlay/{id}', '/SyncPlay/List']],
  ['10.11.3', ['/SyncPlay/{id}']],
])('a %s server is asked for the group again when someone joins, by id where it can be', async (version, asked) => {
  const own = version === '10.10.7' ? server : await servers.start({ version, seed });
  try {
    const anna = await member(own, 'anna', ids.anna);
    const ben = await member(own, 'ben', ids.ben);
    members = [anna, ben];
    await anna.service.create(null);
    await until(() => anna.together.syncplay.group !== null, 'the group');
    const id = anna.together.syncplay.group!.id;
    await own.clearRequests();
    await ben.service.join(id);
    await until(() => anna.together.syncplay.group?.participants.length === 2, "anna's view of the group");
    const reads = (await own.requests()).filter((r) => r.method === 'GET' && r.path.startsWith('/SyncPlay/')).map((r) => r.path.replace(id, '{id}'));
    expect(reads).toEqual(asked);
  } finally {
    if (own !== server) {
      for (const m of members) await m.service.leave();
      members = [];
      await own.stop();
    }
  }
});

it('a queue of 600 songs goes to the group as its first 500, with the place kept inside them', async () => {
  const itemIds = Array.from({ length: 600 }, (_, i) => `4${String(i).padStart(31, '0')}`);
  const anna = await member(server, 'anna', ids.anna, { playing: { itemIds, index: 550, sourceId: null, position: 12 } });
  members = [anna];
  await anna.service.createForAudio();
  const sent = async () => (await server.requests()).find((r) => r.method === 'POST' && r.path === '/SyncPlay/SetNewQueue');
  await until(async () => (await sent()) !== undefined, 'the new queue');
  const body = JSON.parse((await sent())!.body);
  expect(body.PlayingQueue).toEqual(itemIds.slice(0, 500));
  expect(body.PlayingItemPosition).toBe(499);
  expect(body.StartPositionTicks).toBe(12 * SECOND);
});

it('a member who may not see what the group plays is told so and stays out', async () => {
  const anna = await member(server, 'anna', ids.anna);
  const carl = await member(server, 'carl', ids.carl);
  members = [anna, carl];
  await anna.service.create({ Id: ids.film, Type: 'Movie', Name: 'Film' } as BaseItemDto);
  await until(() => playing(anna), 'the film');
  await carl.service.join(anna.together.syncplay.group!.id);
  await until(() => carl.toasts.includes('You cannot play what this group plays.'), 'the refusal');
  expect(carl.together.mode).toBe('none');
  expect(carl.player.store.getState().now).toBeNull();
});
