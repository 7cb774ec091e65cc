import {
  AnchorFollower,
  followStep,
  initialFollowState,
  type FollowCommand,
  type FollowSample,
  type FollowState,
  type PortView,
} from '@/together/anchorFollower';
import { DEFAULT_DRIFT, SEEK_ONLY_DRIFT, type Anchor } from '@/together/drift';

import { ManualClock, SimPlayer } from './sim';

// The host's clock runs 50 s ahead of this one.
const OFFSET = 50_000;
const NOW = 10_000;
const playingAt = (position: number, hostTime = NOW + OFFSET, rate = 1): Anchor => ({ playing: true, rate, hostTime, position });
const pausedAt = (position: number): Anchor => ({ playing: false, rate: 1, hostTime: NOW + OFFSET, position });
const port = (position: number, playing: boolean, more: Partial<PortView> = {}): PortView => ({ position, playing, buffering: false, ...more });

describe('one follow', () => {
  const state = (anchor: Anchor | null, more: Partial<FollowState> = {}): FollowState => ({ ...initialFollowState(), anchor, ...more });
  const cases: [what: string, s: FollowState, p: PortView | null, remote: number | null, force: boolean, commands: FollowCommand[]][] = [
    ['nothing without a port', state(playingAt(10)), null, NOW + OFFSET, false, []],
    ['nothing without an anchor', state(null), port(0, false), NOW + OFFSET, false, []],
    ['nothing while the host clock is unknown', state(playingAt(10)), port(0, false), null, false, []],
    ['a paused group pauses the player and leaves a near position', state(pausedAt(10)), port(10.2, true), NOW + OFFSET, false, [{ type: 'pause' }]],
    ['a paused group moves a far player to its position', state(pausedAt(10)), port(10.3, false), NOW + OFFSET, false, [{ type: 'seek', position: 10 }]],
    ['a paused group sets its rate', state({ ...pausedAt(10), rate: 1.5 }), port(10, false), NOW + OFFSET, false, [{ type: 'rate', rate: 1.5 }]],
    [
      'a group 300 ms ahead holds the player at its position and starts it then',
      state(playingAt(10, NOW + OFFSET + 300)),
      port(4, true),
      NOW + OFFSET,
      false,
      [{ type: 'pause' }, { type: 'seek', position: 10 }, { type: 'startIn', ms: 300 }],
    ],
    ['a running player is not stopped for a refresh of its clock that seems 200 ms ahead', state(playingAt(10, NOW + OFFSET + 200)), port(9.85, true), NOW + OFFSET, false, []],
    ['nor for a new anchor of a clock it already runs with', state(playingAt(10, NOW + OFFSET + 400)), port(9.5, true), NOW + OFFSET, true, []],
    ['a group only 10 ms ahead starts at once', state(playingAt(10, NOW + OFFSET + 10)), port(9.99, false), NOW + OFFSET, false, [{ type: 'play' }]],
    [
      'a stopped player far from a running group seeks 0.1 s ahead and plays',
      state(playingAt(10, NOW + OFFSET - 2000)),
      port(3, false),
      NOW + OFFSET,
      false,
      [{ type: 'seek', position: 12.1 }, { type: 'play' }],
    ],
    [
      'a seek-only player starts with its learnt lead',
      state(playingAt(10, NOW + OFFSET - 2000), { tuning: SEEK_ONLY_DRIFT, drift: { ...initialFollowState(SEEK_ONLY_DRIFT).drift, lead: 0.7 } }),
      port(3, false),
      NOW + OFFSET,
      false,
      [{ type: 'seek', position: 12.7 }, { type: 'play' }],
    ],
    ['a pending start is left to run', state(playingAt(10, NOW + OFFSET + 300), { pending: true }), port(10, false), NOW + OFFSET, false, []],
    ['a player that buffers is left alone', state(playingAt(10)), port(3, true, { buffering: true }), NOW + OFFSET, false, []],
    [
      'another track is reported and nothing else is done',
      state(playingAt(10), { track: 'b', pending: true }),
      port(3, true, { track: 'a' }),
      NOW + OFFSET,
      false,
      [{ type: 'cancelStart' }, { type: 'mismatch', track: 'b', anchor: playingAt(10) }],
    ],
  ];

  test.each(cases)('%s', (_what, s, p, remote, force, commands) => {
    const { commands: got } = followStep(s, { now: NOW, remoteNow: remote, port: p }, force);
    expect(got.filter((c) => c.type !== 'sample')).toEqual(commands);
  });

  test.each([
    ['0.2 s behind nudges and counts a correction', 9.8, false, [{ type: 'rate', rate: 1.03 }], { rate: 1, seek: 0 }],
    ['1.5 s behind seeks and counts a seek', 8.5, false, [{ type: 'rate', rate: 1 }, { type: 'seek', position: 10.1 }], { rate: 0, seek: 1 }],
    ['on time, a forced follow sets the group rate', 10, true, [{ type: 'rate', rate: 1 }], { rate: 0, seek: 0 }],
    ['on time, an ordinary follow does nothing', 10, false, [], { rate: 0, seek: 0 }],
  ])('%s', (_what, actual, force, commands, corrections) => {
    // The last rate sent was a nudge, so a return to the group rate is a command of its own.
    const s = state(playingAt(10), { appliedRate: 1.01 });
    const { state: next, commands: got } = followStep(s, { now: NOW, remoteNow: NOW + OFFSET, port: port(actual, true) }, force);
    expect(got.filter((c) => c.type !== 'sample')).toEqual(commands);
    expect(next.corrections).toEqual(corrections);
    expect(next.lastDrift).toBeCloseTo(10 - actual, 9);
  });

  it('a rate within half a thousandth of the applied one is not sent again', () => {
    const s = state({ ...pausedAt(10), rate: 1.0004 });
    expect(followStep(s, { now: NOW, remoteNow: NOW + OFFSET, port: port(10, false) }, true).commands).toEqual([]);
  });

  it('an anchor far in the future is not followed, and is reported once', () => {
    const s = state(playingAt(10, NOW + OFFSET + 3_600_000));
    const view = { now: NOW, remoteNow: NOW + OFFSET, port: port(3, true) };
    const first = followStep(s, view, true);
    expect(first.commands.map((c) => c.type)).toEqual(['refused']);
    expect(followStep(first.state, view, true).commands).toEqual([]);
  });
});

describe('AnchorFollower on a simulated player', () => {
  function setup(options: { position?: number; playing?: boolean; drift?: typeof SEEK_ONLY_DRIFT; track?: string | null } = {}) {
    const clock = new ManualClock(NOW);
    const player = new SimPlayer(clock, options);
    const samples: FollowSample[] = [];
    const mismatches: [string, Anchor][] = [];
    const logs: string[] = [];
    const follower = new AnchorFollower({
      now: clock.now,
      remoteNow: () => clock.now() + OFFSET,
      timers: clock,
      onSample: (s) => samples.push(s),
      onTrackMismatch: (track, anchor) => mismatches.push([track, anchor]),
      log: (m) => logs.push(m),
    });
    return { clock, player, follower, samples, mismatches, logs };
  }

  it('an anchor 300 ms ahead pauses at its position and starts the player after 300 ms', () => {
    const { clock, player, follower } = setup({ position: 2, playing: true });
    follower.attach(player);
    player.take();
    follower.setAnchor(playingAt(20, NOW + OFFSET + 300));
    expect(player.take()).toEqual(['pause', 'seek 20.000']);
    clock.advance(299);
    expect(player.isPlaying()).toBe(false);
    clock.advance(1);
    expect(player.take()).toEqual(['play']);
    clock.advance(1000);
    follower.follow();
    expect(player.position()).toBeCloseTo(21, 6);
    expect(follower.lastDrift()).toBeCloseTo(0, 6);
  });

  it('a new clock cancels a pending start; a refresh of the same clock does not', () => {
    const { clock, player, follower } = setup();
    follower.attach(player);
    const start = playingAt(20, NOW + OFFSET + 300);
    follower.setAnchor(start);
    clock.advance(100);
    // The same clock, told again from a later host time.
    follower.setAnchor({ ...start, hostTime: start.hostTime + 100, position: 20.1 });
    clock.advance(200);
    expect(player.isPlaying()).toBe(true);
    follower.setAnchor(playingAt(50, clock.now() + OFFSET + 300));
    clock.advance(100);
    follower.setAnchor(pausedAt(50));
    clock.advance(1000);
    expect(player.isPlaying()).toBe(false);
    expect(player.position()).toBe(50);
  });

  it('attaching a new port takes its tuning and follows at once; a track key is kept until replaced', () => {
    const { player, follower, mismatches } = setup({ drift: SEEK_ONLY_DRIFT, track: 'a', position: 0 });
    follower.setAnchor(playingAt(10, NOW + OFFSET - 1000), 'a');
    expect(player.calls).toEqual([]);
    follower.attach(player);
    // Started with the seek-only lead of 0.43 s.
    expect(player.take()).toEqual(['seek 11.430', 'play']);
    follower.setAnchor(playingAt(11, NOW + OFFSET));
    expect(follower.currentTrack()).toBe('a');
    follower.setAnchor(playingAt(11, NOW + OFFSET), 'b');
    expect(mismatches).toEqual([['b', playingAt(11, NOW + OFFSET)]]);
    expect(follower.seekLead()).toBe(0.43);
  });

  it('a detached port hears nothing more, not even a pending start', () => {
    const { clock, player, follower } = setup();
    follower.attach(player);
    follower.setAnchor(playingAt(20, NOW + OFFSET + 300));
    follower.detach();
    player.take();
    clock.advance(1000);
    follower.follow(true);
    expect(player.take()).toEqual([]);
    expect(follower.attached()).toBeNull();
  });

  it('follows a player that runs 2 % fast back onto the group with nudges alone', () => {
    const { clock, follower, samples } = setup();
    const player = new SimPlayer(clock, { skew: 1.02 });
    follower.attach(player);
    follower.setAnchor(playingAt(0, NOW + OFFSET));
    for (let i = 0; i < 240; i++) {
      clock.advance(500);
      follower.follow();
    }
    const late = samples.slice(-100);
    expect(Math.max(...late.map((s) => Math.abs(s.drift)))).toBeLessThan(DEFAULT_DRIFT.rateAbove + 0.02);
    expect(follower.corrections().seek).toBe(0);
    expect(follower.corrections().rate).toBeGreaterThan(0);
  });

  it('logs an anchor far in the future once, and leaves the player', () => {
    const { player, follower, logs } = setup({ position: 5, playing: true });
    follower.attach(player);
    player.take();
    follower.setAnchor(playingAt(10, NOW + OFFSET + 3_600_000));
    follower.follow();
    follower.follow(true);
    expect(logs).toHaveLength(1);
    expect(player.take()).toEqual([]);
  });
});
