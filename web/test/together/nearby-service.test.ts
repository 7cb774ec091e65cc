// Nearby sessions between pages, each with its own service, players and downloads, over the
// stand-in nearby module of fakeNearby.ts on one virtual clock. The player behind each page is a
// simulated one: the real players and module are driven by the e2e suite.
import { createStore, type StoreApi } from 'zustand/vanilla';

import type { DownloadRecord } from '@/media/records';
import type { AudioQueueView } from '@/together/hostQueue';
import { joinLink, parseJoinLink, parseShortCode, shortCode, shortSession } from '@/together/codes';
import { createNearby, DOWNLOAD_FIRST, MAX_REQUESTS, NOW_HOST, BACK_IN, UNREACHABLE, type NearbyService } from '@/together/nearby';
import { encode, encodeLink } from '@/together/protocol';
import { ELECTION_GRACE, REJOIN_WINDOW } from '@/together/reconnect';
import { createRendezvous, decodeInfo, encodeInfo, generateKeyPair, type RendezvousAction } from '@/together/rendezvous';
import { initialTogether, type SavedSession, type TogetherState } from '@/together/state';

import { FakeNet, SERVER_PORT, type FakeNearby } from './fakeNearby';
import { ManualClock, SimPlayer } from './sim';

const FILM = { Id: 'film-1', ServerId: 'srv-1', Name: 'The Film', Type: 'Movie', RunTimeTicks: 60 * 60 * 10_000_000 };

const SONGS = [
  { Id: 'song-1', ServerId: 'srv-1', Name: 'One', Type: 'Audio', Album: 'The Album', AlbumId: 'album-1' },
  { Id: 'song-2', ServerId: 'srv-1', Name: 'Two', Type: 'Audio', Album: 'The Album', AlbumId: 'album-1' },
];

const songRecord = (id: string): DownloadRecord =>
  ({ itemId: id, serverId: 'srv-1', kind: 'audio', state: 'completed', dir: `downloads/${id}`, mediaFile: 'song.flac', mediaSourceId: id, images: {}, item: SONGS.find((s) => s.Id === id) }) as unknown as DownloadRecord;

const filmRecord = (): DownloadRecord =>
  ({ itemId: FILM.Id, serverId: 'srv-1', state: 'completed', dir: 'downloads/film-1', mediaFile: 'film.mkv', mediaSourceId: 'ms1', images: { primary: 'p.jpg' }, item: FILM }) as unknown as DownloadRecord;

interface Page {
  name: string;
  native: FakeNearby;
  service: NearbyService;
  store: StoreApi<TogetherState>;
  player: SimPlayer;
  toasts: string[];
  played: string[];
  saved: { value: unknown };
  records: Map<string, DownloadRecord>;
  state(): TogetherState;
}

function world() {
  const clock = new ManualClock(10_000);
  const net = new FakeNet(clock);
  let wall = 1_800_000_000_000;
  const pages: Page[] = [];

  const page = (name: string, opts: { download?: boolean; saved?: unknown; songs?: typeof SONGS; ownSongs?: string[] } = {}): Page => {
    const native = net.node(name);
    const store = createStore<TogetherState>(() => ({ ...initialTogether }));
    const player = new SimPlayer(clock);
    const toasts: string[] = [];
    const played: string[] = [];
    const saved = { value: opts.saved ?? null };
    const records = new Map<string, DownloadRecord>(opts.download ? [[FILM.Id, filmRecord()]] : []);
    for (const id of opts.ownSongs ?? []) records.set(id, songRecord(id));
    const queue = { entries: (opts.songs ?? []).map((item, i) => ({ key: `k${i}`, item })), index: 0, shuffle: false, repeat: 'off' as const };
    const service = createNearby({
      native,
      enabled: () => true,
      userName: () => name,
      deviceName: () => 'Desk',
      downloads: {
        record: (id) => records.get(id) ?? null,
        mediaUri: (r) => `file:///data/${r.dir}/${r.mediaFile}`,
        artUri: (r) => (r.images.primary ? `file:///data/${r.dir}/${r.images.primary}` : null),
        resumeSeconds: () => 0,
      },
      saved: { read: () => saved.value, write: (s) => (saved.value = s), remove: () => (saved.value = null) },
      player: { shows: () => false, whenReady: async () => true, bind: () => player },
      video: {
        playDownload: async (r, at) => void played.push(`download ${r.itemId} @${Math.round(at)}`),
        playStream: async (uri, _item, at) => void played.push(`stream ${uri} @${Math.round(at)}`),
        pause: () => player.pause(),
        stop: async () => void played.push('stop'),
      },
      audio: {
        now: () => (queue.entries.length === 0 ? null : { queue, sourceName: 'The Album', current: queue.entries[0].item, playing: true }),
        queueSource: (shared) => ({
          read: () => ({ queue: queue as unknown as AudioQueueView, longForm: false }),
          subscribe: () => () => {},
          onTrackChange: () => () => {},
          currentKey: () => 'k0',
          direct: { next() {}, previous() {}, jump() {}, shuffle() {}, repeat() {} },
          shared: (item) => shared(item),
        }),
        load: async (q, resolve, at, autoplay) => void played.push(`queue ${q.entries.map((e) => resolve(e.item)).join(' ')} @${Math.round(at)} ${autoplay ? 'playing' : 'paused'}`),
        update: async () => {},
        move: async () => {},
        remaining: () => null,
        release: () => {},
        stop: async () => {},
      },
      gates: { control: () => {}, queue: () => {} },
      navigate: () => {},
      leavePlayer: () => void played.push('left player'),
      toast: (t) => void toasts.push(t),
      closeSheetElsewhere: () => false,
      openSheet: () => {},
      together: store,
      wallNow: () => wall,
      timers: clock,
      log: () => {},
    });
    const p: Page = { name, native, service, store, player, toasts, played, saved, records, state: () => store.getState() };
    pages.push(p);
    return p;
  };

  const flush = async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  };
  /** Moves both clocks on, letting every promise in between settle. */
  const run = async (ms: number, step = 10) => {
    for (let t = 0; t < ms; t += step) {
      clock.advance(step);
      wall += step;
      await flush();
    }
    await flush();
  };

  /** Browses, joins the first session found, and has the host accept. */
  const joinUp = async (guest: Page, host: Page) => {
    guest.service.browse();
    await run(50);
    const found = guest.state().hosts[0];
    expect(found?.advert.hostName).toBe(`${host.name} · Desk`);
    guest.service.join(found.peerId);
    await run(50);
    const request = host.state().requests.find((r) => r.name === `${guest.name} · Desk`);
    if (request) host.service.respond(request.inviteId, true);
    await run(1500);
  };

  return { clock, net, page, run, joinUp, addWall: (ms: number) => (wall += ms), wall: () => wall };
}

beforeEach(() => {
  jest.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('hosting and joining', () => {
  test('an item that is not downloaded is not hosted', async () => {
    const w = world();
    const a = w.page('Ann');
    await a.service.host(FILM);
    expect(a.toasts).toEqual([DOWNLOAD_FIRST]);
    expect(a.native.calls).toEqual([]);
    expect(a.service.canHostNearby(FILM)).toBe(false);
  });

  test('a guest without the film streams it through the relay; one with it plays its own', async () => {
    const w = world();
    const host = w.page('Ann', { download: true });
    const streamer = w.page('Bea');
    const owner = w.page('Cy', { download: true });
    await host.service.host(FILM);
    await w.run(50);
    expect(host.state().phase).toMatchObject({ name: 'hosting' });
    expect(host.native.calls.slice(0, 4)).toEqual(['startServer', 'shareFile', 'shareFile', 'addresses']);
    const [media] = [...host.native.shared.keys()];
    expect(media).toMatch(/^\/[0-9a-f]{24}\/1\.mkv$/);
    expect((host.saved.value as SavedSession).role).toBe('host');

    await w.joinUp(streamer, host);
    expect(host.toasts).toContain('Bea · Desk wants to join you');
    expect(streamer.state().phase).toMatchObject({ name: 'joined', hostName: 'Ann · Desk' });
    expect(streamer.state().source).toBe('stream');
    expect(streamer.played).toEqual([`stream http://127.0.0.1:45000${media} @0`]);
    expect(streamer.native.calls).toEqual(expect.arrayContaining(['stopBrowsing', 'mediaBase']));
    expect((streamer.saved.value as SavedSession).role).toBe('guest');

    await w.joinUp(owner, host);
    expect(owner.state().source).toBe('local');
    expect(owner.played).toEqual(['download film-1 @0']);
    expect(host.state().members.map((m) => [m.name, m.local])).toEqual([
      ['Bea · Desk', false],
      ['Cy · Desk', true],
    ]);
  });

  test('a declined guest goes back to browsing with the reason', async () => {
    const w = world();
    const host = w.page('Ann', { download: true });
    const guest = w.page('Bea');
    await host.service.host(FILM);
    guest.service.browse();
    await w.run(50);
    guest.service.join(guest.state().hosts[0].peerId);
    await w.run(50);
    host.service.respond(host.state().requests[0].inviteId, false);
    await w.run(500);
    expect(guest.state().phase).toEqual({ name: 'browsing', notice: 'Ann · Desk did not let you join.' });
    expect(guest.state().notice).toBe('The host did not let you join.');
    expect(host.state().requests).toEqual([]);
  });

  test('a guest leaves and the host sees it; the host ends and a guest closes with its text', async () => {
    const w = world();
    const host = w.page('Ann', { download: true });
    const leaver = w.page('Bea');
    const stayer = w.page('Cy', { download: true });
    await host.service.host(FILM);
    await w.joinUp(leaver, host);
    await w.joinUp(stayer, host);
    expect(host.state().members).toHaveLength(2);

    const left = leaver.service.stopAll();
    await w.run(300);
    await left;
    expect(leaver.state()).toMatchObject({ mode: 'none', phase: { name: 'idle' } });
    expect(leaver.played).toContain('stop');
    expect(leaver.saved.value).toBeNull();
    expect(host.state().members.map((m) => m.name)).toEqual(['Cy · Desk']);

    stayer.player.play();
    const ended = host.service.stopAll();
    await w.run(500);
    await ended;
    expect(stayer.toasts).toContain('Ann · Desk ended the session.');
    expect(stayer.state().mode).toBe('none');
    // Its own download stays, paused.
    expect(stayer.played).not.toContain('stop');
    expect(stayer.player.isPlaying()).toBe(false);
    expect(host.native.calls).toEqual(expect.arrayContaining(['unshareAll', 'stopAll', 'bleStopAll']));
  });

});

describe("the guest's estimate of the host's clock", () => {
  // Sends wait for a busy page's bridge before the module writes them; the guest's module clock
  // runs 7 s behind the host's. Every round trip is then slow, but no leg is longer than the other.
  test.each([
    ['neither page is busy', 0, 0],
    ['the host page is busy', 400, 0],
    ['the guest page is busy', 0, 900],
    ['both pages are busy, unevenly', 250, 1600],
  ])('%s: the estimate is the true offset', async (_, hostDelay, guestDelay) => {
    const w = world();
    const host = w.page('Ann', { download: true });
    const guest = w.page('Bea');
    guest.native.clockOffset = -7000;
    await host.service.host(FILM);
    await w.run(50);
    await w.joinUp(guest, host);
    host.native.bridgeDelay = hostDelay;
    guest.native.bridgeDelay = guestDelay;
    // Long enough for every kept sample to be one of the busy round trips.
    await w.run(40_000, 50);
    const sync = guest.state().sync;
    expect(sync?.rtt).toBeGreaterThanOrEqual(2);
    expect(sync?.offset).toBeCloseTo(7000, 0);
  });
});

describe('listening together', () => {
  test('a host shares its queue; a guest plays its own copies and streams the rest, and cannot host', async () => {
    const w = world();
    const host = w.page('Ann', { songs: SONGS, ownSongs: ['song-1', 'song-2'] });
    const guest = w.page('Bea', { ownSongs: ['song-2'] });
    expect(host.service.canHostAudio()).toBe(true);
    await host.service.hostAudio();
    await w.run(50);
    expect(host.state()).toMatchObject({ role: 'host', kind: 'audio', phase: { name: 'hosting' } });
    expect(host.saved.value).toMatchObject({ kind: 'audio', title: 'The Album', itemId: null });
    await w.joinUp(guest, host);
    // Each entry is shared once, when the queue is first told to somebody.
    const paths = [...host.native.shared].map(([path, f]) => [path.replace(/^\/[0-9a-f]{24}\//, ''), f.mime]);
    expect(paths).toEqual([
      ['1.flac', 'audio/flac'],
      ['2.flac', 'audio/flac'],
    ]);
    const [first] = [...host.native.shared.keys()];
    // Playing video stops first.
    expect(guest.played).toEqual(['stop', `queue http://127.0.0.1:45000${first} file:///data/downloads/song-2/song.flac @0 paused`]);
    expect(guest.state()).toMatchObject({ kind: 'audio', source: 'stream', phase: { name: 'joined' } });
    const buffering = guest.native.sent.map((x) => JSON.parse(x.text)).filter((m) => m.t === 'buffering');
    expect(buffering.at(-1)).toMatchObject({ local: false, canHost: false });
  });

  test('without audio playing there is nothing to host', async () => {
    const w = world();
    const p = w.page('Ann');
    await p.service.hostAudio();
    expect(p.toasts).toEqual(['Play some music or an audiobook first.']);
  });
});

describe('joins from somebody else', () => {
  test('a flood of joins is bounded and the admitted guest plays on', async () => {
    const w = world();
    const host = w.page('Ann', { download: true });
    const guest = w.page('Bea');
    const flooder = w.page('Zed');
    await host.service.host(FILM);
    await w.joinUp(guest, host);
    const service = host.native.service!.name;
    for (let i = 0; i < MAX_REQUESTS + 10; i++) {
      const socket = flooder.native.connect(service);
      await w.run(5, 1);
      flooder.native.send(socket, encodeLink({ l: 'join', context: { v: 1, name: `z${i}`, have: false, key: 'f'.repeat(20) } }));
      // A second join on the same socket changes nothing.
      flooder.native.send(socket, encodeLink({ l: 'join', context: { v: 1, name: `again${i}`, have: false } }));
    }
    await w.run(1000);
    expect(host.state().requests).toHaveLength(MAX_REQUESTS);
    expect(host.state().requests.every((r) => r.name.startsWith('z') && !r.code)).toBe(true);
    expect(host.state().members.map((m) => m.name)).toEqual(['Bea · Desk']);
    expect(guest.state().phase.name).toBe('joined');
  });
});

describe('a guest that left', () => {
  test('keeping its link open, it cannot come back through it nor pause the host, and the session goes on', async () => {
    const w = world();
    const host = w.page('Ann', { download: true });
    const rogue = w.page('Bea');
    const stayer = w.page('Cy', { download: true });
    await host.service.host(FILM);
    await w.joinUp(rogue, host);
    await w.joinUp(stayer, host);
    host.player.play();
    await w.run(500);
    const hello = rogue.native.sent.find((x) => JSON.parse(x.text).t === 'hello')!;
    const link = hello.socket;
    const memberId = JSON.parse(hello.text).memberId;
    rogue.native.send(link, encode({ t: 'leave' }));
    await w.run(50);
    expect(host.state().members.map((m) => m.name)).toEqual(['Cy · Desk']);
    rogue.native.send(link, encode({ t: 'hello', name: 'Bea', have: [FILM.Id], memberId, canHost: true }));
    rogue.native.send(link, encode({ t: 'control', action: 'pause', position: 0 }));
    rogue.native.send(link, encode({ t: 'buffering', buffering: true, local: false }));
    await w.run(2500);
    expect(host.state().members.map((m) => m.name)).toEqual(['Cy · Desk']);
    expect(host.state()).toMatchObject({ phase: { name: 'hosting' }, waiting: false });
    expect(host.player.isPlaying()).toBe(true);
    expect(stayer.state().phase.name).toBe('joined');
  });
});

describe('links that drop', () => {
  test('the guest plays on and reconnects after the link comes back', async () => {
    const w = world();
    const host = w.page('Ann', { download: true });
    const guest = w.page('Bea');
    await host.service.host(FILM);
    await w.joinUp(guest, host);
    guest.native.cut();
    await w.run(100);
    expect(guest.state().phase).toMatchObject({ name: 'reconnecting', waitingForHost: false });
    expect(guest.toasts).toContain('Lost the link to Ann · Desk. Playing on and reconnecting…');
    guest.native.down = false;
    guest.native.startBrowsing();
    await w.run(2000);
    expect(guest.state().phase).toMatchObject({ name: 'joined' });
    expect(guest.toasts).toContain(BACK_IN);
    expect(host.state().members.filter((m) => !m.away)).toHaveLength(1);
  });

  test('when the host is gone the earliest guest with a copy takes over, and the other follows it', async () => {
    const w = world();
    const host = w.page('Ann', { download: true });
    const owner = w.page('Bea', { download: true });
    const streamer = w.page('Cy');
    await host.service.host(FILM);
    await w.joinUp(owner, host);
    await w.joinUp(streamer, host);
    const sessionId = (host.saved.value as SavedSession).sessionId;
    host.native.cut();
    await w.run(ELECTION_GRACE - 1000, 50);
    expect(owner.state().phase.name).toBe('reconnecting');
    await w.run(4000, 50);
    expect(owner.toasts).toContain(NOW_HOST);
    expect(owner.state()).toMatchObject({ role: 'host', phase: { name: 'hosting', sessionId } });
    const saved = owner.saved.value as SavedSession;
    expect(saved).toMatchObject({ sessionId, epoch: 1, role: 'host' });
    await w.run(3000, 50);
    expect(streamer.state().phase).toMatchObject({ name: 'joined', hostName: 'Bea · Desk' });
    // The stream now comes from the new host's own share.
    const [ownShare] = [...owner.native.shared.keys()];
    expect(streamer.played.at(-1)).toContain(`stream http://127.0.0.1:45000${ownShare} @`);
  });

  test('a guest that streamed waits for the host, then gives up after two minutes', async () => {
    const w = world();
    const host = w.page('Ann', { download: true });
    const streamer = w.page('Cy');
    await host.service.host(FILM);
    await w.joinUp(streamer, host);
    host.native.cut();
    await w.run(ELECTION_GRACE + 2000, 100);
    expect(streamer.state().phase).toMatchObject({ name: 'reconnecting', waitingForHost: true });
    await w.run(120_000, 500);
    expect(streamer.toasts).toContain('The connection to Ann · Desk was lost.');
    expect(streamer.state().mode).toBe('none');
  });
});

describe('resuming', () => {
  const saved = (at: number, role: 'host' | 'guest' = 'guest'): SavedSession => ({
    sessionId: 's-1',
    key: 'k'.repeat(20),
    epoch: 0,
    role,
    hostName: 'Ann · Desk',
    title: 'The Film',
    kind: 'video',
    memberId: 'me',
    itemId: FILM.Id,
    at,
  });

  test.each([
    ['a session saved a minute ago is offered', 60_000, true],
    ['one of eleven minutes ago is removed', 11 * 60_000, false],
    ['one just past the window is removed', REJOIN_WINDOW, false],
  ])('%s', async (_, age, offered) => {
    const w = world();
    const p = w.page('Bea', { saved: saved(w.wall() - age) });
    await p.service.loadSaved();
    expect(p.state().rejoin !== null).toBe(offered);
    expect(p.saved.value !== null).toBe(offered);
  });

  test('something not a saved session is removed', async () => {
    const w = world();
    const p = w.page('Bea', { saved: { sessionId: 7 } });
    await p.service.loadSaved();
    expect(p.state().rejoin).toBeNull();
    expect(p.saved.value).toBeNull();
  });

  test('a saved guest finds nothing and is told so; a saved host resumes hosting the same session', async () => {
    const w = world();
    const guest = w.page('Bea', { saved: saved(w.wall() - 1000) });
    await guest.service.loadSaved();
    guest.service.rejoin();
    expect(guest.state().notice).toBe('Looking for “The Film”…');
    await w.run(6500, 100);
    expect(guest.state().notice).toBe('“The Film” is not nearby.');

    const host = w.page('Ann', { download: true, saved: saved(w.wall() - 1000, 'host') });
    await host.service.loadSaved();
    host.service.rejoin();
    await w.run(6500, 100);
    expect(host.state()).toMatchObject({ role: 'host', phase: { name: 'hosting', sessionId: 's-1' } });
    expect(host.saved.value).toMatchObject({ sessionId: 's-1', key: 'k'.repeat(20), memberId: 'me' });
  });
});

describe('over Bluetooth', () => {
  const random = (n: number) => crypto.getRandomValues(new Uint8Array(n));
  /** An Android phone that makes hotspots, a bare rendezvous machine behind one page's Bluetooth. */
  const phone = (native: FakeNearby, role: 'host' | 'guest', session: string, o: { rejoinKey?: string; hostName?: string; addrs?: string[] } = {}) => {
    const connects: unknown[] = [];
    const m = createRendezvous({ role, self: { name: 'Pixel', memberId: 'm-pixel', platform: 'android', canHotspot: true, canJoinWifi: true }, session, hostName: o.hostName, rejoinKey: o.rejoinKey, keyPair: generateKeyPair(random), random });
    const act = (actions: RendezvousAction[]) => {
      for (const a of actions) {
        if (a.type === 'send') native.emit('onBleMessage', { peerId: 'PHONE', text: a.text });
        if (a.type === 'askApproval') act(m.handle({ type: 'APPROVE' }));
        if (a.type === 'startHotspot') act(m.handle({ type: 'HOTSPOT_READY', ssid: 'Pixel AP', password: 'hotspot-pw' }));
        if (a.type === 'needAddresses') act(m.handle({ type: 'ADDRESSES', addrs: o.addrs ?? [], port: 40000 }));
        if (a.type === 'connect') connects.push(a);
      }
    };
    native.onBleSend = (_peer, text) => act(m.handle({ type: 'MESSAGE', text }));
    act(m.start());
    return { m, connects };
  };

  test('a guest joins a phone’s session through its hotspot, trying the addresses in order', async () => {
    const w = world();
    // The session the phone's addresses lead to; a page here stands in for the phone's server.
    const server = w.page('Cy', { download: true });
    await server.service.host(FILM);
    await w.run(50);
    w.net.listening.set('192.168.49.1:40000', server.native);
    const bob = w.page('Bob');
    bob.native.bleAnswer = 'on';
    bob.service.browse();
    await w.run(50);
    bob.native.emit('onBlePeer', { peerId: 'PHONE', info: encodeInfo({ session: 'abcdef12', host: 'Ann', title: 'Film', kind: 'video', platform: 'android', canHotspot: true, canJoinWifi: true }), rssi: -40 });
    expect(bob.state().hosts.filter((h) => h.via === 'ble').map((h) => h.peerId)).toEqual(['PHONE']);

    const host = phone(bob.native, 'host', 'abcdef12', { rejoinKey: (server.saved.value as SavedSession).key, addrs: ['10.9.9.9', '192.168.49.1'] });
    bob.service.join('PHONE');
    expect(bob.state().phase).toEqual({ name: 'requesting', hostPeerId: 'ble:PHONE', hostName: 'Ann' });
    await w.run(2000);
    expect(bob.native.wifiJoins).toEqual(['Pixel AP']);
    expect(bob.native.calls.filter((c) => c.startsWith('connectAddress'))).toHaveLength(2);
    expect(bob.state().phase).toMatchObject({ name: 'joined', hostName: 'Ann' });
    expect(bob.state().rendezvous).toBeNull();
    expect(host.m.state).toBe('waiting-guest');
    // The session's own key let the guest in without a request.
    expect(server.state().requests).toEqual([]);
    expect(server.state().members.map((m) => m.name)).toEqual(['Bob · Desk']);
  });

  test('a guest whose host cannot be reached over the Wi-Fi goes back to browsing and tells the phone', async () => {
    const w = world();
    const bob = w.page('Bob');
    bob.native.bleAnswer = 'on';
    bob.service.browse();
    await w.run(50);
    bob.native.emit('onBlePeer', { peerId: 'PHONE', info: encodeInfo({ session: 'abcdef12', host: 'Ann', title: 'Film', kind: 'video', platform: 'android', canHotspot: true, canJoinWifi: true }), rssi: -40 });
    const host = phone(bob.native, 'host', 'abcdef12', { rejoinKey: '0123456789abcdef0123', addrs: ['10.9.9.9', '10.9.9.8'] });
    bob.service.join('PHONE');
    await w.run(2000);
    expect(bob.native.calls.filter((c) => c.startsWith('connectAddress'))).toHaveLength(2);
    expect(bob.state().phase.name).toBe('browsing');
    expect(bob.state().notice).toBe(UNREACHABLE);
    expect(bob.state().rendezvous).toEqual({ text: 'Cannot connect to Ann.', failed: true });
    expect(host.m.failure).toEqual({ reason: 'connect', message: 'Bob · Desk cannot connect.' });
  });

  test('a phone asks to join a hosted session and gets the addresses once the user lets it in', async () => {
    const w = world();
    const ann = w.page('Ann', { download: true });
    ann.native.bleAnswer = 'on';
    ann.native.addressList = [
      { name: 'lo', address: '127.0.0.1', kind: 'other' },
      { name: 'wlan0', address: '192.168.1.5', kind: 'wifi' },
      { name: 'wlan0', address: '192.168.1.5', kind: 'wifi' },
      { name: 'wlan0', address: 'fe80::1', kind: 'wifi' },
      { name: 'ap0', address: '10.42.0.1', kind: 'hotspot' },
    ];
    await ann.service.host(FILM);
    await w.run(50);
    expect(ann.native.advertised?.name).toBe('Quillmar');
    const info = decodeInfo(ann.native.advertised?.info)!;
    expect(info).toMatchObject({ host: 'Ann · Desk', title: 'The Film', platform: 'apple', canHotspot: false, canJoinWifi: true });

    ann.native.emit('onBleConnected', { peerId: 'PHONE', role: 'peripheral' });
    const guest = phone(ann.native, 'guest', info.session, { hostName: info.host });
    await w.run(100);
    expect(ann.state().requests).toEqual([{ inviteId: 'PHONE', peerId: 'PHONE', name: 'Pixel', have: false, code: false, ble: true }]);
    expect(ann.toasts).toContain('Pixel wants to join you');

    ann.service.respond('PHONE', true);
    await w.run(200);
    expect(ann.native.wifiJoins).toEqual(['Pixel AP']);
    expect(guest.connects).toEqual([{ type: 'connect', addrs: ['10.42.0.1', '192.168.1.5'], port: 40000, rejoinKey: (ann.saved.value as SavedSession).key }]);
    expect(ann.state().rendezvous).toEqual({ text: 'Connecting…', failed: false });

    const stopped = ann.service.stopAll();
    await w.run(500);
    await stopped;
    expect(ann.native.calls).toContain('bleStopAll');
    expect(ann.state().rendezvous).toBeNull();
  });

  test('without Bluetooth, or with it off, a session is hosted and found over the network alone', async () => {
    const w = world();
    const ann = w.page('Ann', { download: true });
    ann.native.bleAnswer = 'off';
    const bob = w.page('Bob');
    await ann.service.host(FILM);
    await w.run(50);
    expect(ann.state()).toMatchObject({ ble: 'off', phase: { name: 'hosting' } });
    expect(ann.native.advertised).toBeNull();
    await w.joinUp(bob, ann);
    expect(bob.state()).toMatchObject({ ble: 'unsupported', phase: { name: 'joined' } });
  });

  test('a phone the user turns away is told so', async () => {
    const w = world();
    const ann = w.page('Ann', { download: true });
    ann.native.bleAnswer = 'on';
    await ann.service.host(FILM);
    await w.run(50);
    const info = decodeInfo(ann.native.advertised?.info)!;
    ann.native.emit('onBleConnected', { peerId: 'PHONE', role: 'peripheral' });
    const guest = phone(ann.native, 'guest', info.session, { hostName: info.host });
    await w.run(100);
    ann.service.respond('PHONE', false);
    await w.run(100);
    expect(guest.m.failure).toEqual({ reason: 'declined', message: 'Ann · Desk did not let you in.' });
    expect(ann.state().rendezvous).toEqual({ text: 'You did not let Pixel in.', failed: true });
    expect(ann.state().requests).toEqual([]);
  });
});

describe('joining by code', () => {
  const WIFI = { name: 'wlan0', address: '192.168.1.5', kind: 'wifi' };

  const hostWithCode = async (w: ReturnType<typeof world>, addresses: { name: string; address: string; kind: string }[]) => {
    const host = w.page('Ann', { download: true });
    host.native.addressList = addresses;
    await host.service.host(FILM);
    await w.run(50);
    return host;
  };

  test('the host offers a link and a short code for its local addresses', async () => {
    const w = world();
    const host = await hostWithCode(w, [{ name: 'lo', address: '127.0.0.1', kind: 'other' }, { name: 'wlan0', address: 'fe80::2', kind: 'wifi' }, WIFI]);
    const code = host.state().joinCode!;
    const link = parseJoinLink(code.link)!;
    expect(link).toMatchObject({ addrs: ['192.168.1.5'], port: SERVER_PORT, session: shortSession((host.saved.value as SavedSession).sessionId), name: 'Ann · Desk' });
    expect(parseShortCode(code.short)).toEqual({ addr: '192.168.1.5', port: SERVER_PORT, keyPrefix: link.key.slice(0, 8) });
    // The code key is not the session key: a code lets a guest ask, never walk in.
    expect(link.key).not.toBe((host.saved.value as SavedSession).key);
  });

  test('without a local address there is no code', async () => {
    const w = world();
    const host = await hostWithCode(w, [{ name: 'lo', address: '127.0.0.1', kind: 'other' }]);
    expect(host.state().joinCode).toBeNull();
  });

  test('a typed short code asks the host, which sees "Has your code", and joins once accepted', async () => {
    const w = world();
    const host = await hostWithCode(w, [WIFI]);
    const guest = w.page('Bea');
    expect(guest.service.joinWithCode(host.state().joinCode!.short.toLowerCase().replace(/-/g, ' '))).toBe(true);
    await w.run(50);
    expect(guest.native.calls).toContain(`connectAddress 192.168.1.5:${SERVER_PORT}`);
    expect(guest.state().phase).toMatchObject({ name: 'requesting', hostName: 'the host' });
    expect(host.state().requests).toEqual([expect.objectContaining({ name: 'Bea · Desk', code: true })]);
    host.service.respond(host.state().requests[0].inviteId, true);
    await w.run(1500);
    expect(guest.state().phase).toMatchObject({ name: 'joined' });
  });

  test('a link whose first address does not answer goes on to the next', async () => {
    const w = world();
    const host = await hostWithCode(w, [WIFI]);
    const link = parseJoinLink(host.state().joinCode!.link)!;
    const guest = w.page('Bea');
    expect(guest.service.joinWithCode(joinLink({ ...link, addrs: ['10.9.9.9', '192.168.1.5'] }))).toBe(true);
    await w.run(100);
    expect(guest.native.calls.filter((c) => c.startsWith('connectAddress'))).toEqual([`connectAddress 10.9.9.9:${SERVER_PORT}`, `connectAddress 192.168.1.5:${SERVER_PORT}`]);
    expect(guest.state().phase).toMatchObject({ name: 'requesting', hostName: 'Ann · Desk' });
    expect(host.state().requests).toEqual([expect.objectContaining({ code: true })]);
  });

  test('when no address answers, the guest is asked to check the Wi-Fi', async () => {
    const w = world();
    const guest = w.page('Bea');
    const text = joinLink({ v: 1, addrs: ['10.9.9.9', '10.9.9.8'], port: 5000, session: 'a1b2c3d4', key: '0'.repeat(20) });
    expect(guest.service.joinWithCode(text)).toBe(true);
    await w.run(100);
    expect(guest.native.calls.filter((c) => c.startsWith('connectAddress'))).toHaveLength(2);
    expect(guest.state().phase.name).toBe('browsing');
    expect(guest.state().notice).toBe(UNREACHABLE);
  });

  test('a code with another key is still only a request, without "Has your code"', async () => {
    const w = world();
    const host = await hostWithCode(w, [WIFI]);
    const guest = w.page('Bea');
    const link = parseJoinLink(host.state().joinCode!.link)!;
    guest.service.joinWithCode(shortCode({ ...link, key: 'f'.repeat(20) }));
    await w.run(100);
    expect(host.state().requests).toEqual([expect.objectContaining({ code: false })]);
  });

  test.each([
    ['a code of the wrong length', 'ABCD-EFGH-JKMN-PQRS'],
    ['wrong characters', 'ABCD-EFGH-JKMN-PQRS-*'],
    ['a mistyped symbol', '0000-0000-0000-0001-0'],
    ['an address off the local network form', 'quillmar://join?v=1&a=host.example&p=5000&s=a1b2c3d4&k=00000000000000000000'],
    ['an address that is not on a local network', 'quillmar://join?v=1&a=8.8.8.8,127.0.0.1&p=5000&s=a1b2c3d4&k=00000000000000000000'],
    ['a port out of range', 'quillmar://join?v=1&a=10.0.0.4&p=70000&s=a1b2c3d4&k=00000000000000000000'],
    ['a link of 8,192 bytes', `quillmar://join?v=1&a=10.0.0.4&p=5000&s=a1b2c3d4&k=00000000000000000000&n=${'x'.repeat(8192)}`.slice(0, 8192)],
    ['nothing', ''],
  ])('%s is refused and nothing is contacted', (_, text) => {
    const w = world();
    const guest = w.page('Bea');
    expect(guest.service.joinWithCode(text)).toBe(false);
    expect(guest.native.calls).toEqual([]);
    expect(guest.state().mode).toBe('none');
  });
});
