import { DECLINE_CLOSE_MS, JOIN_TIMEOUT_MS, NearbyLink, NO_ANSWER, type PeerDown } from '@/together/link';
import { DECLINED, encodeLink, type JoinContext } from '@/together/protocol';

import { FakeNet } from './fakeNearby';
import { ManualClock } from './sim';

const KEY = 'a'.repeat(20);
const CODE = 'c'.repeat(20);

function setup(hostKey: string | null = KEY) {
  const clock = new ManualClock(1000);
  const net = new FakeNet(clock);
  const a = net.node('host');
  const b = net.node('guest');
  a.service = { name: 'qlm-host', txt: {} };
  const seen: string[] = [];
  const downs: [string, string, PeerDown][] = [];
  const requests: { peerId: string; ctx: JoinContext; code: boolean }[] = [];
  const make = (native: typeof a, who: string, key: string | null) => {
    const link = new NearbyLink(native, { sessionKey: () => key, isCodeKey: (k) => k === CODE, timers: clock });
    link.setHandlers({
      onRequest: (r) => requests.push(r),
      onPeerUp: (peer, ctx) => seen.push(`${who} up ${ctx?.name ?? '-'}`),
      onPeerDown: (peer, down) => downs.push([who, peer, down]),
      onMessage: (peer, m) => seen.push(`${who} got ${m.t}`),
    });
    link.open();
    return link;
  };
  const host = make(a, 'host', hostKey);
  const guest = make(b, 'guest', null);
  return { clock, net, a, b, host, guest, seen, downs, requests };
}

const ctx = (more: Partial<JoinContext> = {}): JoinContext => ({ v: 1, name: 'Bea', have: false, memberId: 'm-b', ...more });

beforeEach(() => {
  // The codec logs each kind of dropped text once; here dropping them is the point.
  jest.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('the join handshake', () => {
  test.each([
    ['without a key', undefined, false],
    ['with the code key, which only tells the host', CODE, true],
    ['with a wrong key', 'f'.repeat(20), false],
  ])('a join %s waits for the host', (_, key, code) => {
    const t = setup();
    t.guest.join({ serviceId: 'qlm-host' }, ctx(key ? { key } : {}));
    t.clock.advance(10);
    expect(t.requests).toHaveLength(1);
    expect(t.requests[0].code).toBe(code);
    expect(t.host.upPeers()).toEqual([]);
    expect(t.seen).toEqual([]);
  });

  test('a join with the session key is let in at once, as a member coming back', () => {
    const t = setup();
    t.guest.join({ serviceId: 'qlm-host' }, ctx({ key: KEY }));
    t.clock.advance(10);
    expect(t.requests).toEqual([]);
    expect(t.seen).toEqual(['host up Bea', 'guest up -']);
  });

  test('a host that hosts nothing has no key to match', () => {
    const t = setup(null);
    t.guest.join({ serviceId: 'qlm-host' }, ctx({ key: KEY }));
    t.clock.advance(10);
    expect(t.requests).toHaveLength(1);
  });

  test('accepting brings both ends up and session messages flow; a second join on the socket is ignored', () => {
    const t = setup();
    const socket = t.guest.join({ serviceId: 'qlm-host' }, ctx());
    t.clock.advance(10);
    const peer = t.requests[0].peerId;
    t.host.respond(peer, true);
    t.clock.advance(10);
    expect(t.seen).toEqual(['host up Bea', 'guest up -']);
    expect(t.guest.isUp(socket) && t.host.isUp(peer)).toBe(true);
    t.guest.send({ t: 'hello', name: 'Bea', have: [] });
    t.host.send({ t: 'end' });
    t.b.send(socket, encodeLink({ l: 'join', context: ctx({ name: 'Again' }) }));
    t.clock.advance(10);
    expect(t.seen.slice(2)).toEqual(['host got hello', 'guest got end']);
    expect(t.requests).toHaveLength(1);
  });

  test('declining tells the guest why and closes the socket a moment later', () => {
    const t = setup();
    const socket = t.guest.join({ serviceId: 'qlm-host' }, ctx());
    t.clock.advance(10);
    t.host.respond(t.requests[0].peerId, false);
    t.clock.advance(10);
    expect(t.downs).toEqual([['guest', socket, { declined: true, reason: DECLINED, wasUp: false }]]);
    expect(t.a.calls.filter((c) => c === 'close')).toHaveLength(0);
    t.clock.advance(DECLINE_CLOSE_MS);
    expect(t.a.calls.filter((c) => c === 'close')).toHaveLength(1);
  });

  test('a host that never answers: after the join timeout the guest hears so and the socket closes', () => {
    const t = setup();
    const socket = t.guest.join({ serviceId: 'qlm-host' }, ctx());
    t.clock.advance(JOIN_TIMEOUT_MS - 100);
    expect(t.downs).toEqual([]);
    t.clock.advance(200);
    expect(t.downs.filter((d) => d[0] === 'guest')).toEqual([['guest', socket, { declined: false, reason: NO_ANSWER, wasUp: false }]]);
    expect(t.b.calls).toContain('close');
    // The host's waiting request goes with it.
    expect(t.downs.filter((d) => d[0] === 'host')).toHaveLength(1);
  });

  test('an inbound socket closed before its join is no peer; one closed after it is', () => {
    const t = setup();
    const quiet = t.b.connect('qlm-host');
    t.clock.advance(10);
    t.b.close(quiet);
    t.clock.advance(10);
    expect(t.downs).toEqual([]);
    t.guest.join({ serviceId: 'qlm-host' }, ctx());
    t.clock.advance(10);
    const peer = t.requests[0].peerId;
    t.b.cut();
    t.clock.advance(10);
    expect(t.downs).toContainEqual(['host', peer, { declined: false, reason: 'The connection was lost.', wasUp: false }]);
  });

  test('a frame before the join, rubbish, and session messages before the link is up go nowhere', () => {
    const t = setup();
    const raw = t.b.connect('qlm-host');
    t.clock.advance(10);
    t.b.send(raw, '{"v":1,"t":"end"}');
    t.b.send(raw, 'not json');
    t.b.send(raw, encodeLink({ l: 'accept' }));
    t.clock.advance(10);
    expect(t.seen).toEqual([]);
    expect(t.requests).toEqual([]);
    expect(t.host.upPeers()).toEqual([]);
  });

  test('closing drops every peer and stops hearing the module', () => {
    const t = setup();
    t.guest.join({ serviceId: 'qlm-host' }, ctx({ key: KEY }));
    t.clock.advance(10);
    t.host.close();
    t.clock.advance(10);
    expect(t.host.upPeers()).toEqual([]);
    expect(t.host.isOpen).toBe(false);
    expect(t.downs.map((d) => d[0])).toEqual(['guest']);
  });
});
