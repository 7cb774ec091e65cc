import type { Control, SessionMessage, SharedQueue } from '@/together/protocol';
import { AWAY_LIMIT, HOST_CONTROLS, HostRoom, PING_BURST, type HostQueue, type HostRoomOptions } from '@/together/room';

import { ManualClock, SimPlayer } from './sim';

const item = { id: 'movie-1', name: 'Alpha', type: 'Movie' };

function setup(options: Partial<HostRoomOptions> = {}, player: { position?: number; playing?: boolean } = {}) {
  const clock = new ManualClock(1000);
  const host = new SimPlayer(clock, player);
  const sent: [SessionMessage, string[] | undefined][] = [];
  const denied: string[] = [];
  const logs: string[] = [];
  let changes = 0;
  const room = new HostRoom(
    { sessionId: 'session', item, stream: null, onlyHostControls: false, key: 'k'.repeat(20), hostId: 'host', ...options },
    {
      send: (message, peers) => sent.push([message, peers]),
      now: clock.now,
      player: host,
      timers: clock,
      onChange: () => changes++,
      onDenied: (reason) => denied.push(reason),
      log: (m) => logs.push(m),
    },
  );
  const take = () => sent.splice(0);
  const to = (peer: string) => take().filter(([, peers]) => peers?.includes(peer)).map(([m]) => m);
  const hello = (peer: string, more: Partial<Extract<SessionMessage, { t: 'hello' }>> = {}) =>
    room.receive(peer, { t: 'hello', name: 'Guest A', have: [], ...more }, clock.now());
  const ready = (peer: string, buffering = false) => room.receive(peer, { t: 'buffering', buffering, local: false }, clock.now());
  const control = (peer: string, c: Control) => room.receive(peer, { t: 'control', ...c } as SessionMessage, clock.now());
  return { clock, host, room, sent, take, to, hello, ready, control, denied, logs, changes: () => changes };
}

const states = (messages: [SessionMessage, string[] | undefined][]) =>
  messages.flatMap(([m]) => (m.t === 'state' ? [m] : []));

describe('admission', () => {
  it('greets a newcomer with the current anchor and the session facts, then lists it', () => {
    const { room, hello, take, clock } = setup({ epoch: 2 }, { position: 30, playing: true });
    clock.advance(5000);
    hello('p1', { memberId: 'm1', have: ['movie-1'], canHost: true });
    const [[welcome, to], [members]] = take();
    expect(to).toEqual(['p1']);
    expect(welcome).toEqual({
      t: 'welcome',
      sessionId: 'session',
      item,
      stream: null,
      onlyHostControls: false,
      // Re-based to now from the host's playing player.
      anchor: { playing: true, rate: 1, hostTime: 6000, position: 35 },
      you: 'm1',
      kind: 'video',
      key: 'k'.repeat(20),
      epoch: 2,
      hostId: 'host',
    });
    expect(members).toMatchObject({ t: 'members', members: [{ id: 'm1', name: 'Guest A', local: true, buffering: true, joinedAt: 6000, canHost: true, maker: false, away: false }] });
    expect(room.memberOf('p1')?.id).toBe('m1');
  });

  test.each([
    ['member id given', { memberId: 'm1' }, 'm1'],
    ['no member id: the peer id', {}, 'p1'],
    ['member id null: the peer id', { memberId: null }, 'p1'],
    ['empty member id: the peer id', { memberId: '' }, 'p1'],
  ])('%s', (_what, more, id) => {
    const { room, hello } = setup();
    hello('p1', more);
    expect(room.memberList().map((m) => m.id)).toEqual([id]);
  });

  it('an empty name reads "Guest"', () => {
    const { room, hello } = setup();
    hello('p1', { name: '' });
    expect(room.memberList()[0].name).toBe('Guest');
  });

  it('a hello twice from two sockets stays one member; the first socket is unmapped', () => {
    const { room, hello, take, ready } = setup();
    hello('p1', { memberId: 'm1' });
    hello('p2', { memberId: 'm1' });
    expect(room.memberList()).toHaveLength(1);
    expect(room.peers()).toEqual(['p2']);
    take();
    ready('p1');
    expect(take()).toEqual([]);
    room.apply({ action: 'pause' });
    expect(take().map(([, peers]) => peers)).toEqual([['p2']]);
  });

  it('a guest that returns within the away limit keeps its joinedAt; later it is new', () => {
    const { room, hello, clock } = setup();
    hello('p1', { memberId: 'm1' });
    room.removeMember('p1');
    expect(room.memberList()[0]).toMatchObject({ away: true, buffering: false, joinedAt: 1000 });
    clock.advance(AWAY_LIMIT - 1);
    hello('p2', { memberId: 'm1' });
    expect(room.memberList()[0]).toMatchObject({ away: false, joinedAt: 1000 });
    room.removeMember('p2');
    clock.advance(AWAY_LIMIT);
    expect(room.memberList()).toEqual([]);
    hello('p3', { memberId: 'm1' });
    expect(room.memberList()[0].joinedAt).toBe(1000 + AWAY_LIMIT - 1 + AWAY_LIMIT);
  });

  it('the away timer of a member that came back does not forget it', () => {
    const { room, hello, clock } = setup();
    hello('p1', { memberId: 'm1' });
    room.removeMember('p1');
    clock.advance(1000);
    hello('p2', { memberId: 'm1' });
    clock.advance(AWAY_LIMIT);
    expect(room.memberList().map((m) => m.id)).toEqual(['m1']);
  });

  it('a leave forgets the member at once', () => {
    const { room, hello, take } = setup();
    hello('p1', { memberId: 'm1' });
    hello('p2', { memberId: 'm2' });
    take();
    room.receive('p1', { t: 'leave' }, 0);
    expect(room.memberList().map((m) => m.id)).toEqual(['m2']);
    expect(take()[0][0]).toMatchObject({ t: 'members', members: [{ id: 'm2' }] });
  });

  it('a takeover starts with the handed-over anchor and its guests away until they come back', () => {
    const anchor = { playing: true, rate: 1, hostTime: 900, position: 12 };
    const { room, hello, clock } = setup({ anchor, members: [{ id: 'm1', name: 'A', local: false, buffering: true, joinedAt: 5 }] });
    expect(room.state()).toEqual({ anchor, waiting: false, wantPlaying: true });
    expect(room.memberList()).toMatchObject([{ id: 'm1', away: true, buffering: false, joinedAt: 5 }]);
    hello('p9', { memberId: 'm1' });
    clock.advance(AWAY_LIMIT * 2);
    expect(room.memberList()).toMatchObject([{ id: 'm1', away: false, joinedAt: 5 }]);
  });
});

describe('controls', () => {
  it('with only the host in control a guest is denied and the host keeps playing', () => {
    const { room, hello, ready, control, to, host, denied, clock } = setup({ onlyHostControls: true }, { playing: true });
    hello('p1');
    ready('p1');
    clock.advance(300);
    to('p1');
    control('p1', { action: 'pause' });
    expect(to('p1')).toEqual([{ t: 'denied', reason: HOST_CONTROLS }]);
    expect(denied).toEqual([HOST_CONTROLS]);
    expect(host.isPlaying()).toBe(true);
    room.setOnlyHostControls(false);
    expect(to('p1')).toMatchObject([{ t: 'members', onlyHostControls: false }]);
    control('p1', { action: 'pause' });
    expect(host.isPlaying()).toBe(false);
  });

  it('a control from a peer that never said hello is ignored', () => {
    const { control, take, host } = setup({}, { playing: true });
    control('stranger', { action: 'pause' });
    expect(take()).toEqual([]);
    expect(host.isPlaying()).toBe(true);
  });

  it('play starts the group 300 ms ahead and the host on the moment', () => {
    const { room, hello, ready, take, host, clock } = setup({}, { position: 10 });
    hello('p1');
    ready('p1');
    take();
    host.take();
    room.apply({ action: 'play', position: 42 });
    expect(states(take())).toEqual([{ t: 'state', seq: expect.any(Number), anchor: { playing: true, rate: 1, hostTime: 1300, position: 42 }, waiting: false }]);
    expect(host.take()).toEqual(['seek 42.000', 'pause', 'seek 42.000']);
    clock.advance(299);
    expect(host.isPlaying()).toBe(false);
    clock.advance(1);
    expect(host.take()).toEqual(['play']);
  });

  it('a pause cancels a pending start and tells the paused position', () => {
    const { room, host, clock } = setup({}, { position: 10 });
    room.apply({ action: 'play' });
    expect(room.state().anchor).toEqual({ playing: true, rate: 1, hostTime: 1300, position: 10 });
    clock.advance(100);
    room.apply({ action: 'pause', position: 11 });
    clock.advance(1000);
    expect(host.isPlaying()).toBe(false);
    expect(host.position()).toBe(11);
    expect(room.state()).toEqual({ anchor: { playing: false, rate: 1, hostTime: 1100, position: 11 }, waiting: false, wantPlaying: false });
  });

  it('a pause the host player carries out late still holds it where the group holds', () => {
    const { room, host, clock } = setup({}, { position: 10, playing: true });
    // A busy player carries out its commands in order, 600 ms after they are sent.
    for (const name of ['play', 'pause', 'seek'] as const) {
      const now = host[name].bind(host) as (...args: unknown[]) => void;
      host[name] = ((...args: unknown[]) => void clock.after(600, () => now(...args))) as never;
    }
    room.apply({ action: 'pause' });
    clock.advance(1000);
    expect(host.isPlaying()).toBe(false);
    expect(host.position()).toBeCloseTo(room.state().anchor.position, 9);
  });

  test.each([
    ['a running group restarts at the new position', true, { playing: true, hostTime: 1300, position: 50 }],
    ['a paused group stays paused there', false, { playing: false, hostTime: 1000, position: 50 }],
  ])('seek: %s', (_what, playing, anchor) => {
    const { room } = setup({}, { position: 10, playing });
    room.apply({ action: 'seek', position: 50 });
    expect(room.state().anchor).toEqual({ rate: 1, ...anchor });
  });

  it('a rate change keeps the position of the running clock', () => {
    const { room, host, clock } = setup({}, { position: 10, playing: true });
    clock.advance(2000);
    room.apply({ action: 'rate', rate: 1.5 });
    expect(host.rate).toBe(1.5);
    expect(room.state().anchor).toEqual({ playing: true, rate: 1.5, hostTime: 3000, position: 12 });
  });

  it('queue controls go to the queue binding, and nowhere without one', () => {
    const applied: Control[] = [];
    const queue: HostQueue = {
      snapshot: (): SharedQueue => ({ entries: [], index: -1, shuffle: false, repeat: 'off', longForm: false }),
      track: () => null,
      onTrack: () => () => {},
      onQueue: () => () => {},
      apply: (c) => applied.push(c),
      dispose: () => {},
    };
    const withQueue = setup({ queue, kind: 'audio' });
    const controls: Control[] = [{ action: 'next' }, { action: 'previous' }, { action: 'jump', key: 'k' }, { action: 'shuffle', on: true }, { action: 'repeat', mode: 'all' }];
    for (const c of controls) withQueue.room.apply(c);
    expect(applied).toEqual(controls);
    const without = setup();
    for (const c of controls) without.room.apply(c);
    expect(without.take()).toEqual([]);
  });
});

describe('holding the group while somebody loads', () => {
  it('play while a guest loads waits with a paused anchor, and starts 300 ms after it is ready', () => {
    const { room, hello, ready, take, host, clock } = setup({}, { position: 10 });
    hello('p1');
    take();
    room.apply({ action: 'play' });
    expect(states(take())).toMatchObject([{ waiting: true, anchor: { playing: false, position: 10 } }]);
    expect(host.isPlaying()).toBe(false);
    clock.advance(4000);
    take();
    ready('p1');
    expect(states(take())).toMatchObject([{ waiting: false, anchor: { playing: true, hostTime: 5300, position: 10 } }]);
    clock.advance(300);
    expect(host.isPlaying()).toBe(true);
  });

  it('a newcomer holds a playing group; the host pauses until it is ready', () => {
    const { hello, ready, take, host, clock } = setup({}, { position: 10, playing: true });
    clock.advance(1000);
    hello('p1');
    expect(states(take())).toMatchObject([{ waiting: true, anchor: { playing: false, position: 11 } }]);
    expect(host.isPlaying()).toBe(false);
    ready('p1');
    clock.advance(300);
    expect(host.isPlaying()).toBe(true);
  });

  it('a guest rejoining while the group plays does not hold it, even while it loads', () => {
    const { room, hello, ready, take, host, clock } = setup({}, { position: 10, playing: true });
    hello('p1', { memberId: 'm1' });
    ready('p1');
    clock.advance(300);
    expect(host.isPlaying()).toBe(true);
    room.removeMember('p1');
    take();
    hello('p2', { memberId: 'm1' });
    ready('p2', true);
    expect(states(take())).toEqual([]);
    expect(host.isPlaying()).toBe(true);
    // Once it has loaded, a later load of its own holds the group like anybody's.
    ready('p2', false);
    ready('p2', true);
    expect(states(take())).toMatchObject([{ waiting: true }]);
  });

  it('an away guest holds nobody, and the host buffering holds everybody', () => {
    const { room, hello, host, clock } = setup({}, { position: 10, playing: true });
    hello('p1');
    room.removeMember('p1');
    clock.advance(300);
    expect(host.isPlaying()).toBe(true);
    host.setBuffering(true);
    expect(room.state()).toMatchObject({ waiting: true, anchor: { playing: false } });
    expect(host.isPlaying()).toBe(false);
    host.setBuffering(false);
    expect(room.state()).toMatchObject({ waiting: false, anchor: { playing: true } });
  });
});

describe('broadcasts', () => {
  it('with nobody connected seq still rises, and the first welcome carries the current anchor', () => {
    const { room, hello, to, clock } = setup({}, { position: 0 });
    room.apply({ action: 'play' });
    room.apply({ action: 'seek', position: 20 });
    expect(room.seq).toBe(2);
    clock.advance(10_300);
    hello('p1');
    const [welcome] = to('p1');
    expect(welcome).toMatchObject({ t: 'welcome', anchor: { playing: true, hostTime: 11_300, position: 30 } });
  });

  it('the heartbeat re-bases the anchor every 2 s while somebody is there', () => {
    // The heartbeat runs from the room's start at 1000: it beats at 3000, 5000, …
    const { hello, ready, take, clock, host } = setup({}, { position: 0, playing: true });
    hello('p1');
    ready('p1');
    clock.advance(300);
    take();
    clock.advance(1700);
    const [beat] = states(take());
    expect(beat.anchor).toEqual({ playing: true, rate: 1, hostTime: 3000, position: host.position() });
    clock.advance(2000);
    expect(states(take()).map((m) => m.anchor.hostTime)).toEqual([5000]);
  });

  it('state and queue share seq and carry the current track with a queue binding', () => {
    let track: string | null = 'k1';
    const listeners: { queue?: () => void; track?: () => void } = {};
    const queue: HostQueue = {
      snapshot: () => ({ entries: [{ key: 'k1', item: { id: 's1', name: 'One', type: 'Audio' } }], index: 0, shuffle: false, repeat: 'off', longForm: false }),
      track: () => track,
      onTrack: (l) => ((listeners.track = l), () => {}),
      onQueue: (l) => ((listeners.queue = l), () => {}),
      apply: () => {},
      dispose: () => {},
    };
    const { hello, ready, take, clock } = setup({ queue, kind: 'audio' }, { position: 30 });
    hello('p1');
    const [[welcome]] = take();
    expect(welcome).toMatchObject({ kind: 'audio', track: 'k1', queue: { index: 0 } });
    ready('p1');
    take();
    listeners.queue!();
    track = 'k2';
    clock.advance(500);
    listeners.track!();
    const seen = take().map(([m]) => m);
    expect(seen.map((m) => [m.t, 'seq' in m ? m.seq : null])).toEqual([
      ['queue', 1],
      ['state', 2],
    ]);
    expect(seen[1]).toMatchObject({ track: 'k2', anchor: { hostTime: 1500, position: 0 } });
  });

  it('end tells every up link and stops the heartbeat', () => {
    const { room, hello, take, clock } = setup();
    hello('p1');
    take();
    room.end();
    expect(take()).toEqual([[{ t: 'end' }, undefined]]);
    clock.advance(10_000);
    hello('p2');
    expect(take()).toEqual([]);
    expect(clock.armed).toBe(0);
  });
});

describe('outside input', () => {
  it('answers pings with the arrival and sending times, and a flood only as fast as a guest pings', () => {
    const { room, take, clock, logs } = setup();
    clock.advance(500);
    room.receive('p1', { t: 'ping', id: 7, t0: 12 }, 1400);
    expect(take()).toEqual([[{ t: 'pong', id: 7, t0: 12, t1: 1400, t2: 1500 }, ['p1']]]);
    for (let i = 0; i < 1000; i++) room.receive('p1', { t: 'ping', id: i, t0: 0 }, clock.now());
    expect(take()).toHaveLength(PING_BURST - 1);
    expect(logs).toHaveLength(1);
    clock.advance(1000);
    for (let i = 0; i < 100; i++) room.receive('p1', { t: 'ping', id: i, t0: 0 }, clock.now());
    expect(take()).toHaveLength(8);
    // Another peer has a budget of its own.
    room.receive('p2', { t: 'ping', id: 1, t0: 0 }, clock.now());
    expect(take()).toHaveLength(1);
  });

  test.each<[string, SessionMessage]>([
    ['a welcome', { t: 'welcome', sessionId: 'x', item, stream: null, onlyHostControls: false, anchor: { playing: true, rate: 1, hostTime: 0, position: 0 } }],
    ['a state', { t: 'state', seq: 99, anchor: { playing: true, rate: 1, hostTime: 0, position: 0 }, waiting: false }],
    ['an end', { t: 'end' }],
    ['a pong', { t: 'pong', id: 1, t0: 1, t1: 1, t2: 1 }],
    ['a buffering from a stranger', { t: 'buffering', buffering: true, local: false }],
    ['a leave from a stranger', { t: 'leave' }],
  ])('%s is ignored', (_what, message) => {
    const { room, take, host } = setup({}, { playing: true });
    room.receive('p1', message, 0);
    expect(take()).toEqual([]);
    expect(host.isPlaying()).toBe(true);
    expect(room.memberList()).toEqual([]);
  });

  // A guest that left, or whose link went down, may keep sending on the link it had: none of it
  // acts for the member it was, and the group and the host's player go on.
  const afterwards: [string, SessionMessage][] = [
    ['a hello', { t: 'hello', name: 'Guest A', have: [], memberId: 'm1' }],
    ['a pause', { t: 'control', action: 'pause', position: 3 }],
    ['a seek', { t: 'control', action: 'seek', position: 40 }],
    ['buffering', { t: 'buffering', buffering: true, local: false }],
    ['a ping', { t: 'ping', id: 1, t0: 0 }],
    ['another leave', { t: 'leave' }],
  ];
  test.each(afterwards)('%s on the link of a member that left is dropped', (_what, message) => {
    const { room, take, host, hello, ready, control, clock } = setup();
    hello('p1', { memberId: 'm1' });
    hello('p2', { memberId: 'm2' });
    ready('p1');
    ready('p2');
    control('p2', { action: 'play' });
    clock.advance(1000);
    room.receive('p1', { t: 'leave' }, clock.now());
    take();
    room.receive('p1', message, clock.now());
    clock.advance(100);
    expect(take().filter(([m]) => m.t !== 'state')).toEqual([]);
    expect(room.memberList().map((m) => m.id)).toEqual(['m2']);
    expect(room.state()).toMatchObject({ waiting: false, wantPlaying: true, anchor: { playing: true } });
    expect(host.isPlaying()).toBe(true);
    // The member itself may come back, on a link of its own.
    hello('p3', { memberId: 'm1' });
    expect(room.memberList().map((m) => m.id)).toEqual(['m2', 'm1']);
  });

  test.each(afterwards.filter(([what]) => what !== 'a hello' && what !== 'a ping'))('%s on the link of a member that was removed is dropped', (_what, message) => {
    const { room, take, host, hello, ready, control, clock } = setup();
    hello('p1', { memberId: 'm1' });
    hello('p2', { memberId: 'm2' });
    ready('p1');
    ready('p2');
    control('p2', { action: 'play' });
    clock.advance(1000);
    room.removeMember('p1');
    take();
    room.receive('p1', message, clock.now());
    clock.advance(100);
    expect(take().filter(([m]) => m.t !== 'state')).toEqual([]);
    expect(room.memberList()).toMatchObject([{ id: 'm1', away: true, buffering: false }, { id: 'm2', away: false }]);
    expect(room.state()).toMatchObject({ waiting: false, wantPlaying: true, anchor: { playing: true } });
    expect(host.isPlaying()).toBe(true);
  });
});
