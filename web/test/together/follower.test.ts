import { Follower, followerStep, initialFollowerState, type FollowerState } from '@/together/follower';
import { decode, encode, type SessionMessage, type SharedQueue } from '@/together/protocol';
import { HOST_CONTROLS, HostRoom } from '@/together/room';

import { ManualClock, SimPlayer, seeded } from './sim';

const anchor = (position: number, hostTime = 0, playing = true) => ({ playing, rate: 1, hostTime, position });
const welcome = (more: Partial<Extract<SessionMessage, { t: 'welcome' }>> = {}): SessionMessage => ({
  t: 'welcome',
  sessionId: 'sid',
  item: { id: 'm', name: 'Alpha', type: 'Movie' },
  stream: null,
  onlyHostControls: false,
  anchor: anchor(10),
  you: 'me',
  ...more,
});
const queue = (keys: string[], index = 0): SharedQueue => ({
  entries: keys.map((key) => ({ key, item: { id: key, name: key, type: 'Audio' } })),
  index,
  shuffle: false,
  repeat: 'off',
  longForm: false,
});

describe('one follower step', () => {
  const at = (s: Partial<FollowerState> = {}) => ({ ...initialFollowerState(), ...s });
  const cases: [what: string, state: FollowerState, message: SessionMessage, effects: string[], changes: Partial<FollowerState>][] = [
    ['a welcome sets the facts and the anchor without a track', at(), welcome(), ['anchor null', 'changed'], { selfId: 'me', facts: { sessionId: 'sid', key: null, epoch: 0, hostId: null, kind: 'video', selfId: 'me' } }],
    ['a welcome with a queue reports it and takes its track', at(), welcome({ kind: 'audio', queue: queue(['a', 'b'], 1), track: 'b', key: 'k', epoch: 2, hostId: 'h' }), ['queue', 'anchor b', 'changed'], { facts: { sessionId: 'sid', key: 'k', epoch: 2, hostId: 'h', kind: 'audio', selfId: 'me' } }],
    ['a state with a higher seq is taken', at({ seq: 3 }), { t: 'state', seq: 4, anchor: anchor(1), waiting: true }, ['anchor null', 'changed'], { seq: 4, waiting: true }],
    ['a state with the same seq is a late frame', at({ seq: 4 }), { t: 'state', seq: 4, anchor: anchor(1), waiting: true }, [], { seq: 4, waiting: false }],
    ['a state with a lower seq is a late frame', at({ seq: 4 }), { t: 'state', seq: 2, anchor: anchor(1), waiting: true }, [], { seq: 4 }],
    ['a state without a track keeps the track while a queue exists', at({ queue: queue(['a']) }), { t: 'state', seq: 1, anchor: anchor(1), waiting: false }, ['anchor keep', 'changed'], {}],
    ['a state with a track names it', at({ queue: queue(['a']) }), { t: 'state', seq: 1, anchor: anchor(1), waiting: false, track: 'a' }, ['anchor a', 'changed'], {}],
    ['a queue with a higher seq is stored and reported', at({ seq: 1 }), { t: 'queue', seq: 2, queue: queue(['x']) }, ['queue', 'changed'], { seq: 2, queue: queue(['x']) }],
    ['a queue with a lower seq is ignored', at({ seq: 5 }), { t: 'queue', seq: 2, queue: queue(['x']) }, [], { queue: null }],
    ['members list the others apart', at({ selfId: 'me' }), { t: 'members', members: [{ id: 'me', name: 'Me', local: false, buffering: false }, { id: 'o', name: 'O', local: true, buffering: true }], onlyHostControls: true }, ['changed'], { onlyHostControls: true }],
    ['a denied is reported with its reason', at(), { t: 'denied', reason: 'No.' }, ['denied No.'], {}],
    ['a pong nobody asked for is ignored', at({ unanswered: [1] }), { t: 'pong', id: 9, t0: 0, t1: 1, t2: 1 }, [], { samples: [] }],
    ['a welcome of an older epoch of the same session is stale', at({ facts: { sessionId: 'sid', key: null, epoch: 3, hostId: null, kind: 'video', selfId: 'me' } }), welcome({ epoch: 2 }), ['stale'], { selfId: null }],
    ['a welcome of another session may start at 0', at({ facts: { sessionId: 'old', key: null, epoch: 3, hostId: null, kind: 'video', selfId: 'me' } }), welcome({ epoch: 0 }), ['anchor null', 'changed'], { selfId: 'me' }],
    ['a ping is not for a guest', at(), { t: 'ping', id: 1, t0: 0 }, [], {}],
    ['a hello is not for a guest', at(), { t: 'hello', name: 'x', have: [] }, [], {}],
  ];

  test.each(cases)('%s', (_what, state, message, effects, changes) => {
    const result = followerStep(state, { type: 'receive', message, at: 100 });
    const names = result.effects.map((e) =>
      e.type === 'anchor' ? `anchor ${e.track === undefined ? 'keep' : e.track}` : e.type === 'denied' ? `denied ${e.reason}` : e.type,
    );
    expect(names).toEqual(effects);
    expect(result.state).toMatchObject(changes);
  });

  it('remembers at most 32 unanswered pings, the newest', () => {
    let s = initialFollowerState();
    for (let i = 0; i < 40; i++) s = followerStep(s, { type: 'ping', now: i }).state;
    expect(s.unanswered).toEqual(Array.from({ length: 32 }, (_, i) => i + 9));
    // The pong of a forgotten ping adds nothing.
    expect(followerStep(s, { type: 'receive', message: { t: 'pong', id: 3, t0: 2, t1: 50, t2: 51 }, at: 5 }).state.samples).toEqual([]);
  });

  it('follows with force when the third sample arrives, and only then', () => {
    let s = initialFollowerState();
    const forced: number[] = [];
    for (let i = 1; i <= 5; i++) {
      s = followerStep(s, { type: 'ping', now: i * 10 }).state;
      const r = followerStep(s, { type: 'receive', message: { t: 'pong', id: i, t0: i * 10, t1: 500, t2: 501 }, at: i * 10 + 4 });
      if (r.effects.some((e) => e.type === 'follow')) forced.push(i);
      s = r.state;
    }
    expect(forced).toEqual([3]);
  });

  it('a request is sent unless only the host controls', () => {
    const free = followerStep(initialFollowerState(), { type: 'request', control: { action: 'seek', position: 4 } });
    expect([free.sent, free.effects]).toEqual([true, [{ type: 'send', message: { t: 'control', action: 'seek', position: 4 } }]]);
    const locked = followerStep({ ...initialFollowerState(), onlyHostControls: true }, { type: 'request', control: { action: 'pause' } });
    expect([locked.sent, locked.effects]).toEqual([false, [{ type: 'denied', reason: HOST_CONTROLS }]]);
  });
});

describe('Follower', () => {
  function setup() {
    const clock = new ManualClock(0);
    const sent: SessionMessage[] = [];
    const denied: string[] = [];
    const follower = new Follower({ send: (m) => sent.push(m), now: clock.now, timers: clock, onDenied: (r) => denied.push(r), log: () => {} });
    return { clock, sent, follower, denied };
  }

  it('says hello, pings 8 times 120 ms apart, then every 2 s', () => {
    const { clock, sent, follower } = setup();
    follower.start('Anna', ['m'], { memberId: 'me', canHost: true });
    expect(sent[0]).toEqual({ t: 'hello', name: 'Anna', have: ['m'], memberId: 'me', canHost: true });
    clock.advance(840);
    const pings = () => sent.filter((m) => m.t === 'ping') as Extract<SessionMessage, { t: 'ping' }>[];
    expect(pings().map((p) => p.t0)).toEqual([0, 120, 240, 360, 480, 600, 720, 840]);
    clock.advance(3160);
    expect(pings().map((p) => p.t0).slice(8)).toEqual([2000, 4000]);
    expect(pings().map((p) => p.id)).toEqual([1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
  });

  it('tells the host when its player loads, and relinks with a fresh hello and burst', () => {
    const { clock, sent, follower } = setup();
    follower.start('Anna', [], { memberId: 'me' });
    const player = new SimPlayer(clock);
    follower.attach(player, true);
    player.setBuffering(true);
    expect(sent.filter((m) => m.t === 'buffering')).toEqual([
      { t: 'buffering', buffering: false, local: true },
      { t: 'buffering', buffering: true, local: true },
    ]);
    follower.receive({ t: 'state', seq: 9, anchor: anchor(0), waiting: false }, 0);
    sent.length = 0;
    const after: SessionMessage[] = [];
    follower.relink((m) => after.push(m), true, { canHost: true });
    expect(after.slice(0, 2)).toEqual([
      { t: 'hello', name: 'Anna', have: [], memberId: 'me', canHost: true },
      { t: 'buffering', buffering: true, local: true, canHost: true },
    ]);
    clock.advance(840);
    expect(after.filter((m) => m.t === 'ping')).toHaveLength(8);
    expect(sent.filter((m) => m.t === 'ping')).toEqual([]);
    // After the relink any seq counts again.
    follower.receive({ t: 'state', seq: 1, anchor: anchor(0), waiting: true }, 0);
    expect(follower.isWaiting()).toBe(true);
  });

  it('says leave and then nothing more', () => {
    const { clock, sent, follower } = setup();
    follower.start('Anna', []);
    sent.length = 0;
    follower.leave();
    clock.advance(10_000);
    expect(sent).toEqual([{ t: 'leave' }]);
    expect(clock.armed).toBe(0);
  });

  it('a stale welcome is logged once and changes nothing', () => {
    const logs: string[] = [];
    const clock = new ManualClock();
    const follower = new Follower({ send: () => {}, now: clock.now, timers: clock, log: (m) => logs.push(m) });
    follower.receive(welcome({ epoch: 2, you: 'a' }), 0);
    follower.receive(welcome({ epoch: 1, you: 'b' }), 0);
    follower.receive(welcome({ epoch: 1, you: 'c' }), 0);
    expect(follower.facts()?.selfId).toBe('a');
    expect(logs).toHaveLength(1);
  });
});

// A host room and a follower joined through a link that carries every message as its text, with
// a delay each way; the host's clock runs 7 s ahead of the guest's. Both players run on the same
// virtual time, so the guest's offset from the host can be read off directly.
describe('a host and a guest over a jittery link', () => {
  const HOST_AHEAD = 7000;

  function pair(seed: number, options: { skew?: number; jitter?: number } = {}) {
    const clock = new ManualClock(0);
    const random = seeded(seed);
    const delay = () => random() * (options.jitter ?? 20);
    const hostNow = () => clock.now() + HOST_AHEAD;
    const hostPlayer = new SimPlayer(clock, { position: 0 });
    const guestPlayer = new SimPlayer(clock, { skew: options.skew });
    let follower: Follower | null = null;
    // Each way is one ordered stream, as a socket is: a frame never overtakes the one before it.
    const lastArrival = { up: 0, down: 0 };
    const carry = (way: 'up' | 'down', message: SessionMessage, deliver: (m: SessionMessage) => void) => {
      const text = encode(message);
      const at = Math.max(lastArrival[way], clock.now() + delay());
      lastArrival[way] = at;
      clock.after(at - clock.now(), () => {
        const m = decode(text);
        if (m) deliver(m);
      });
    };
    const room = new HostRoom(
      { sessionId: 'sid', item: { id: 'm', name: 'Alpha', type: 'Movie' }, stream: null, onlyHostControls: false },
      { send: (m) => carry('down', m, (x) => follower?.receive(x, clock.now())), now: hostNow, player: hostPlayer, timers: clock },
    );
    follower = new Follower({ send: (m) => carry('up', m, (x) => room.receive('guest', x, hostNow())), now: clock.now, timers: clock });
    follower.start('Guest', []);
    follower.attach(guestPlayer, false);
    const offset = () => guestPlayer.position() - hostPlayer.position();
    return { clock, room, follower, hostPlayer, guestPlayer, offset };
  }

  it('learns the host clock to within a few ms and follows play, seek and pause', () => {
    const { clock, room, follower, hostPlayer, guestPlayer, offset } = pair(1);
    clock.advance(1000);
    expect(Math.abs(follower.offset()! - HOST_AHEAD)).toBeLessThan(10);
    room.apply({ action: 'play', position: 5 });
    clock.advance(3000);
    expect(hostPlayer.isPlaying() && guestPlayer.isPlaying()).toBe(true);
    expect(Math.abs(offset())).toBeLessThan(0.05);
    room.apply({ action: 'seek', position: 60 });
    clock.advance(3000);
    expect(hostPlayer.position()).toBeGreaterThan(62);
    expect(Math.abs(offset())).toBeLessThan(0.05);
    room.apply({ action: 'pause' });
    clock.advance(1000);
    expect(guestPlayer.isPlaying()).toBe(false);
    expect(Math.abs(offset())).toBeLessThanOrEqual(0.25);
  });

  it('a guest control goes through the host and comes back as the group clock', () => {
    const { clock, follower, hostPlayer, guestPlayer } = pair(2);
    clock.advance(1000);
    expect(follower.request({ action: 'play', position: 30 })).toBe(true);
    clock.advance(2000);
    expect(hostPlayer.isPlaying()).toBe(true);
    expect(Math.abs(guestPlayer.position() - hostPlayer.position())).toBeLessThan(0.05);
  });

  it('a guest whose player runs 1 % fast stays within 0.2 s over ten minutes without seeking', () => {
    const { clock, room, follower, offset } = pair(3, { skew: 1.01 });
    clock.advance(1000);
    room.apply({ action: 'play' });
    clock.advance(5000);
    let worst = 0;
    for (let i = 0; i < 1200; i++) {
      clock.advance(500);
      worst = Math.max(worst, Math.abs(offset()));
    }
    expect(worst).toBeLessThan(0.2);
    expect(follower.stats().corrections.seek).toBe(0);
    expect(follower.stats().corrections.rate).toBeGreaterThan(0);
  });
});
