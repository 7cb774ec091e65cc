import {
  DECLINED,
  MAX_FRAME_BYTES,
  decode,
  decodeAdvert,
  decodeJoinContext,
  decodeLink,
  encode,
  encodeAdvert,
  encodeJoinContext,
  encodeLink,
  isQueue,
  type SessionMessage,
} from '@/together/protocol';

const anchor = { playing: true, rate: 1, hostTime: 5000, position: 12.5 };
const item = { id: 'movie-1', name: 'Alpha', type: 'Movie' };
const entry = (key: string) => ({ key, item: { id: `song-${key}`, name: key, type: 'Audio', path: null, art: '/art/1', album: 'A', artist: null } });
const queue = (n: number, index: number) => ({ entries: Array.from({ length: n }, (_, i) => entry(`k${i}`)), index, shuffle: false, repeat: 'off', longForm: false });
const text = (fields: Record<string, unknown>) => JSON.stringify({ v: 1, ...fields });

/** Decodes with the drops collected instead of logged. */
function decoded(input: unknown) {
  const drops: string[] = [];
  const message = decode(input, (reason) => drops.push(reason));
  return { message, drops };
}

describe('session messages that decode', () => {
  const valid: [what: string, fields: Record<string, unknown>][] = [
    ['hello', { t: 'hello', name: 'Anna', have: ['a', 'b'], memberId: 'm1', canHost: true, maker: false }],
    ['hello without memberId', { t: 'hello', name: 'Anna', have: [] }],
    ['hello with memberId null', { t: 'hello', name: 'Anna', have: [], memberId: null }],
    ['welcome', { t: 'welcome', sessionId: 's', item, stream: { service: 'svc', path: '/m/1' }, onlyHostControls: false, anchor, you: 'm1', kind: 'audio', queue: queue(2, 1), track: 'k1', key: 'ab', epoch: 2, hostId: 'h' }],
    ['a bare welcome', { t: 'welcome', sessionId: 's', item, stream: null, onlyHostControls: true, anchor }],
    ['ping', { t: 'ping', id: 1, t0: 5 }],
    ['pong', { t: 'pong', id: 1, t0: 5, t1: 6, t2: 7 }],
    ['state', { t: 'state', seq: 3, anchor, waiting: false, track: null }],
    ['state with a future start', { t: 'state', seq: 3, anchor: { ...anchor, hostTime: 1e12 }, waiting: true }],
    ['an empty queue at -1', { t: 'queue', seq: 1, queue: queue(0, -1) }],
    ['an empty queue at 0', { t: 'queue', seq: 1, queue: queue(0, 0) }],
    ['300 entries', { t: 'queue', seq: 1, queue: queue(300, 299) }],
    ['play without a position', { t: 'control', action: 'play' }],
    ['pause at a position', { t: 'control', action: 'pause', position: 3.5 }],
    ['seek to 0', { t: 'control', action: 'seek', position: 0 }],
    ['rate 0.25', { t: 'control', action: 'rate', rate: 0.25 }],
    ['rate 4', { t: 'control', action: 'rate', rate: 4 }],
    ['next', { t: 'control', action: 'next' }],
    ['jump', { t: 'control', action: 'jump', key: 'k1' }],
    ['shuffle', { t: 'control', action: 'shuffle', on: true }],
    ['repeat', { t: 'control', action: 'repeat', mode: 'one' }],
    ['buffering', { t: 'buffering', buffering: true, local: false, canHost: true }],
    ['members', { t: 'members', members: [{ id: 'm', name: 'A', local: false, buffering: false, joinedAt: 1, away: true }], onlyHostControls: false }],
    ['denied', { t: 'denied', reason: 'no' }],
    ['end', { t: 'end' }],
    ['leave', { t: 'leave' }],
  ];

  test.each(valid)('%s', (_what, fields) => {
    const { message, drops } = decoded(text(fields));
    expect(drops).toEqual([]);
    expect(message).toEqual(fields);
  });

  it('keeps fields it does not know', () => {
    expect(decoded(text({ t: 'ping', id: 1, t0: 2, later: 'x' })).message).toEqual({ t: 'ping', id: 1, t0: 2, later: 'x' });
  });

  it('writes "v" first, then "t", and reads its own text back', () => {
    const message: SessionMessage = { t: 'state', seq: 4, anchor, waiting: false, track: 'k' };
    const written = encode(message);
    expect(written.startsWith('{"v":1,"t":"state",')).toBe(true);
    expect(decoded(written).message).toEqual(message);
  });
});

describe('texts that are dropped, with what the log says', () => {
  const bad: [what: string, input: unknown, reason: string][] = [
    ['the version as a text', JSON.stringify({ v: '1', t: 'ping', id: 1, t0: 5 }), 'another protocol version'],
    ['version 2', JSON.stringify({ v: 2, t: 'ping', id: 1, t0: 5 }), 'another protocol version'],
    ['no version', JSON.stringify({ t: 'ping', id: 1, t0: 5 }), 'another protocol version'],
    ['not JSON', '{"v":1,', 'not JSON'],
    ['null', 'null', 'not a JSON object'],
    ['an array', '[1]', 'not a JSON object'],
    ['a number', 42, 'not a text'],
    ['no type', text({ id: 1 }), 'no message type'],
    ['a type that is a number', text({ t: 7 }), 'no message type'],
    ['an unknown type', text({ t: 'stop' }), 'unknown message type "stop"'],
    ['a type from the prototype', text({ t: 'constructor' }), 'unknown message type "constructor"'],
    ['a hello whose have holds a number', text({ t: 'hello', name: 'A', have: ['a', 1] }), 'a hello message that breaks its rules'],
    ['a hello without a name', text({ t: 'hello', have: [] }), 'a hello message that breaks its rules'],
    ['a welcome whose anchor has rate 0', text({ t: 'welcome', sessionId: 's', item, stream: null, onlyHostControls: false, anchor: { ...anchor, rate: 0 } }), 'a welcome message that breaks its rules'],
    ['a welcome with an empty item id', text({ t: 'welcome', sessionId: 's', item: { ...item, id: '' }, stream: null, onlyHostControls: false, anchor }), 'a welcome message that breaks its rules'],
    ['a welcome whose item path is a number', text({ t: 'welcome', sessionId: 's', item: { ...item, path: 3 }, stream: null, onlyHostControls: false, anchor }), 'a welcome message that breaks its rules'],
    ['a welcome of a third kind', text({ t: 'welcome', sessionId: 's', item, stream: null, onlyHostControls: false, anchor, kind: 'photo' }), 'a welcome message that breaks its rules'],
    ['a ping with a text id', text({ t: 'ping', id: '1', t0: 5 }), 'a ping message that breaks its rules'],
    ['a pong without t2', text({ t: 'pong', id: 1, t0: 5, t1: 6 }), 'a pong message that breaks its rules'],
    ['a state whose anchor misses its position', text({ t: 'state', seq: 1, anchor: { playing: true, rate: 1, hostTime: 1 }, waiting: false }), 'a state message that breaks its rules'],
    ['a state with a number for a track', text({ t: 'state', seq: 1, anchor, waiting: false, track: 4 }), 'a state message that breaks its rules'],
    ['an empty queue at 1', text({ t: 'queue', seq: 1, queue: queue(0, 1) }), 'a queue message that breaks its rules'],
    ['3 entries at 3', text({ t: 'queue', seq: 1, queue: queue(3, 3) }), 'a queue message that breaks its rules'],
    ['3 entries at 1.5', text({ t: 'queue', seq: 1, queue: queue(3, 1.5) }), 'a queue message that breaks its rules'],
    ['301 entries', text({ t: 'queue', seq: 1, queue: queue(301, 0) }), 'a queue message that breaks its rules'],
    ['an entry without a key', text({ t: 'queue', seq: 1, queue: { ...queue(1, 0), entries: [{ item: entry('a').item }] } }), 'a queue message that breaks its rules'],
    ['repeat "twice"', text({ t: 'queue', seq: 1, queue: { ...queue(1, 0), repeat: 'twice' } }), 'a queue message that breaks its rules'],
    ['rate 0.2', text({ t: 'control', action: 'rate', rate: 0.2 }), 'a control message that breaks its rules'],
    ['rate 4.5', text({ t: 'control', action: 'rate', rate: 4.5 }), 'a control message that breaks its rules'],
    ['seek to -1', text({ t: 'control', action: 'seek', position: -1 }), 'a control message that breaks its rules'],
    ['seek without a position', text({ t: 'control', action: 'seek' }), 'a control message that breaks its rules'],
    ['jump with an empty key', text({ t: 'control', action: 'jump', key: '' }), 'a control message that breaks its rules'],
    ['the action "stop"', text({ t: 'control', action: 'stop' }), 'a control message that breaks its rules'],
    ['a member whose joinedAt is a text', text({ t: 'members', members: [{ id: 'm', name: 'A', local: false, buffering: false, joinedAt: '1' }], onlyHostControls: false }), 'a members message that breaks its rules'],
    ['buffering without local', text({ t: 'buffering', buffering: true }), 'a buffering message that breaks its rules'],
    ['a denied without a reason', text({ t: 'denied' }), 'a denied message that breaks its rules'],
  ];

  test.each(bad)('%s', (_what, input, reason) => {
    expect(decoded(input)).toEqual({ message: undefined, drops: [reason] });
  });

  it('a text larger than a frame is dropped before it is parsed', () => {
    const huge = text({ t: 'denied', reason: 'x'.repeat(MAX_FRAME_BYTES) });
    expect(decoded(huge).drops).toEqual(['larger than a frame']);
    // Close to the limit in units but over it in bytes: three bytes each.
    const wide = text({ t: 'denied', reason: '€'.repeat(Math.ceil(MAX_FRAME_BYTES / 3)) });
    expect(decoded(wide).drops).toEqual(['larger than a frame']);
    expect(decoded(text({ t: 'denied', reason: '€'.repeat(1000) })).drops).toEqual([]);
  });

  it('logs the first drop of each kind once and the rest not at all', () => {
    const warn = jest.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      for (let i = 0; i < 50; i++) decode('not json at all');
      decode(text({ t: 'flood' }));
      decode(text({ t: 'flood' }));
      expect(warn.mock.calls.map((c) => c[0])).toEqual([
        '[together] dropped a message: not JSON',
        '[together] dropped a message: unknown message type "flood"',
      ]);
    } finally {
      warn.mockRestore();
    }
  });
});

describe('queues on their own', () => {
  test.each([
    [queue(0, -1), true],
    [queue(1, 0), true],
    [queue(1, -1), false],
    [{ ...queue(1, 0), longForm: 'no' }, false],
    [null, false],
  ])('%#', (value, valid) => {
    expect(isQueue(value)).toBe(valid);
  });
});

describe('link messages', () => {
  const drops: string[] = [];
  const link = (input: unknown) => decodeLink(input, (r) => drops.push(r));
  beforeEach(() => {
    drops.length = 0;
  });

  test.each([
    ['a join, rebuilt from its four fields', text({ l: 'join', name: 'Anna', have: true, key: 'k', memberId: 'm', extra: 1 }), { l: 'join', context: { v: 1, name: 'Anna', have: true, key: 'k', memberId: 'm' } }],
    ['a join without key and member id', text({ l: 'join', name: 'Anna', have: false }), { l: 'join', context: { v: 1, name: 'Anna', have: false } }],
    ['accept', text({ l: 'accept' }), { l: 'accept' }],
    ['decline with a reason', text({ l: 'decline', reason: 'Full.' }), { l: 'decline', reason: 'Full.' }],
    ['decline without a reason', text({ l: 'decline' }), { l: 'decline', reason: DECLINED }],
    ['decline with a number for a reason', text({ l: 'decline', reason: 3 }), { l: 'decline', reason: DECLINED }],
  ])('%s', (_what, input, message) => {
    expect(link(input)).toEqual(message);
    expect(drops).toEqual([]);
  });

  test.each([
    ['a session type as a link type', text({ l: 'hello' }), 'unknown link message "hello"'],
    ['no link type', text({ t: 'join' }), 'no link message type'],
    ['a join with a number for a name', text({ l: 'join', name: 1, have: true }), 'a join that breaks its rules'],
    ['a join whose have is a list', text({ l: 'join', name: 'A', have: [] }), 'a join that breaks its rules'],
    ['the version as a text', JSON.stringify({ v: '1', l: 'accept' }), 'another protocol version'],
  ])('%s is ignored', (_what, input, reason) => {
    expect(link(input)).toBeUndefined();
    expect(drops).toEqual([reason]);
  });

  it('writes each message so that it reads back', () => {
    const join = { l: 'join', context: { v: 1, name: 'Anna', have: true, memberId: 'm' } } as const;
    expect(JSON.parse(encodeLink(join))).toEqual({ v: 1, l: 'join', name: 'Anna', have: true, memberId: 'm' });
    for (const m of [join, { l: 'accept' } as const, { l: 'decline', reason: 'No.' } as const]) expect(link(encodeLink(m))).toEqual(m);
  });

  it('a join context travels on its own as well', () => {
    const written = encodeJoinContext({ name: 'Anna', have: false, key: 'code' });
    expect(JSON.parse(written)).toEqual({ v: 1, name: 'Anna', have: false, key: 'code' });
    expect(decodeJoinContext(written)).toEqual({ v: 1, name: 'Anna', have: false, key: 'code' });
    expect(decodeJoinContext(text({ name: 'Anna', have: 'yes' }), () => {})).toBeUndefined();
  });
});

describe('the advert', () => {
  it('cuts its texts to their limits and leaves out what is usual', () => {
    const txt = encodeAdvert({ sessionId: 's'.repeat(40), hostName: 'H'.repeat(70), itemId: 'i'.repeat(70), itemName: 'N'.repeat(61) });
    expect(txt).toEqual({ v: '1', s: 's'.repeat(36), h: 'H'.repeat(60), i: 'i'.repeat(64), n: 'N'.repeat(60) });
  });

  it('an audio session at epoch 3 of a known server says so, and reads back', () => {
    const advert = { sessionId: 'sid', hostName: 'Mac', itemId: 'queue', itemName: 'Mix', serverId: 'srv', kind: 'audio', epoch: 3 } as const;
    const txt = encodeAdvert(advert);
    expect(txt).toMatchObject({ sv: 'srv', k: 'a', e: '3' });
    expect(decodeAdvert(txt)).toEqual(advert);
  });

  test.each([
    ['no host name', { v: '1', s: 'sid', i: 'it' }, { hostName: 'Nearby device', itemName: '', serverId: null, kind: 'video', epoch: 0 }],
    ['epoch "2.5"', { v: '1', s: 'sid', i: 'it', e: '2.5' }, { epoch: 0 }],
    ['epoch "-1"', { v: '1', s: 'sid', i: 'it', e: '-1' }, { epoch: 0 }],
    ['epoch "12"', { v: '1', s: 'sid', i: 'it', e: '12' }, { epoch: 12 }],
    ['kind "x"', { v: '1', s: 'sid', i: 'it', k: 'x' }, { kind: 'video' }],
  ])('%s', (_what, txt, read) => {
    expect(decodeAdvert(txt)).toMatchObject(read);
  });

  test.each([
    ['v the number 1', { v: 1, s: 'sid', i: 'it' }],
    ['v "2"', { v: '2', s: 'sid', i: 'it' }],
    ['an empty session id', { v: '1', s: '', i: 'it' }],
    ['no item id', { v: '1', s: 'sid' }],
    ['no dictionary', null],
  ])('%s is ignored', (_what, txt) => {
    expect(decodeAdvert(txt)).toBeUndefined();
  });
});
