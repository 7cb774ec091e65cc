import type { Member } from '@/together/protocol';
import { afterHostLoss, ELECTION_GRACE, electHost, handoverAnchor, handoverJump, RECONNECT_WINDOW, retryDelay, shouldRetry } from '@/together/reconnect';

const member = (id: string, more: Partial<Member> = {}): Member => ({ id, name: id, local: true, buffering: false, canHost: true, ...more });

describe('retryDelay', () => {
  test.each([
    [0, 500],
    [1, 1000],
    [2, 2000],
    [3, 4000],
    [4, 8000],
    [5, 10_000],
    [12, 10_000],
    [-3, 500],
    [1.9, 1000],
  ])('attempt %p waits %p ms', (attempt, ms) => expect(retryDelay(attempt)).toBe(ms));
});

test('shouldRetry holds for the reconnect window and not a moment after', () => {
  expect(shouldRetry(1000, 1000 + RECONNECT_WINDOW - 1)).toBe(true);
  expect(shouldRetry(1000, 1000 + RECONNECT_WINDOW)).toBe(false);
});

describe('electHost', () => {
  test.each<[string, Member[], string | null, string | null]>([
    ['the earliest joined with a copy', [member('b', { joinedAt: 20 }), member('a', { joinedAt: 10 })], null, 'a'],
    ['never the old host', [member('old', { joinedAt: 1 }), member('b', { joinedAt: 5 })], 'old', 'b'],
    ['not one without a copy', [member('a', { joinedAt: 1, canHost: false }), member('b', { joinedAt: 5 })], null, 'b'],
    ['not one that is away', [member('a', { joinedAt: 1, away: true }), member('b', { joinedAt: 5 })], null, 'b'],
    ['an equal time goes to the smaller id', [member('b2', { joinedAt: 3 }), member('b10', { joinedAt: 3 })], null, 'b10'],
    ['a missing time counts as the latest', [member('a'), member('z', { joinedAt: 99 })], null, 'z'],
    ['nobody when no one can host', [member('a', { canHost: false }), member('b', { canHost: undefined })], null, null],
  ])('%s', (_, members, oldHost, expected) => expect(electHost(members, oldHost)?.id ?? null).toBe(expected));
});

describe('afterHostLoss', () => {
  const members = [member('me', { joinedAt: 10 }), member('other', { joinedAt: 20 }), member('streamer', { joinedAt: 1, canHost: false })];
  test.each<[string, string, Member[], number, ReturnType<typeof afterHostLoss>]>([
    ['retries within the grace', 'me', members, ELECTION_GRACE - 1, { kind: 'retry' }],
    ['becomes host when elected', 'me', members, ELECTION_GRACE, { kind: 'become-host' }],
    ['follows the one elected', 'other', members, ELECTION_GRACE, { kind: 'follow', hostId: 'me' }],
    ['waits when nobody holds a copy', 'streamer', [member('streamer', { canHost: false })], 60_000, { kind: 'wait-for-host' }],
  ])('%s', (_, selfId, list, elapsed, expected) => expect(afterHostLoss({ selfId, oldHostId: 'host', members: list, elapsed })).toEqual(expected));
});

describe('handover', () => {
  const anchor = { playing: true, rate: 1, hostTime: 1000, position: 10 };
  test('the old anchor carried to now on the old host clock, unless a position is given', () => {
    // The follower's clock plus 500 ms is the old host's clock.
    expect(handoverAnchor(anchor, 500, 3500)).toEqual({ playing: true, rate: 1, hostTime: 3500, position: 13 });
    expect(handoverAnchor(anchor, 500, 3500, { position: 12.8 })).toEqual({ playing: true, rate: 1, hostTime: 3500, position: 12.8 });
    expect(handoverAnchor({ ...anchor, playing: false }, 500, 3500).position).toBe(10);
  });

  test('the jump is where the new anchor stands against where the group was', () => {
    const next = handoverAnchor(anchor, 500, 3500, { position: 12.8 });
    expect(handoverJump(anchor, 500, next, 3500)).toBeCloseTo(-0.2, 9);
    expect(handoverJump(anchor, 500, handoverAnchor(anchor, 500, 3500), 4000)).toBeCloseTo(0, 9);
  });
});
