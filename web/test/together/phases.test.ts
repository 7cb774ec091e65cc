import { transition, type Phase, type PhaseEvent } from '@/together/state';

const idle: Phase = { name: 'idle' };
const hosting: Phase = { name: 'hosting', sessionId: 's1' };
const browsing: Phase = { name: 'browsing', notice: 'old notice' };
const requesting: Phase = { name: 'requesting', hostPeerId: 'p1', hostName: 'Ann' };
const syncing: Phase = { name: 'syncing', hostPeerId: 'p1', hostName: 'Ann' };
const joined: Phase = { name: 'joined', hostPeerId: 'p1', hostName: 'Ann', sessionId: 's1' };
const reconnecting: Phase = { name: 'reconnecting', hostName: 'Ann', sessionId: 's1', since: 5, waitingForHost: false };
const ended: Phase = { name: 'ended', reason: 'lost', message: 'gone' };
const phases: Record<string, Phase> = { idle, hosting, browsing, requesting, syncing, joined, reconnecting, ended };

const events: Record<string, PhaseEvent> = {
  HOST: { type: 'HOST', sessionId: 's2' },
  BROWSE: { type: 'BROWSE' },
  REQUEST: { type: 'REQUEST', hostPeerId: 'p9', hostName: 'Bo' },
  CONNECTED: { type: 'CONNECTED', peerId: 'p1' },
  CONNECTED_OTHER: { type: 'CONNECTED', peerId: 'p2' },
  DISCONNECTED: { type: 'DISCONNECTED', peerId: 'p1' },
  DISCONNECTED_OTHER: { type: 'DISCONNECTED', peerId: 'p2' },
  WELCOME: { type: 'WELCOME', sessionId: 's1' },
  HOST_ENDED: { type: 'HOST_ENDED' },
  FAIL: { type: 'FAIL', message: 'broke' },
  LINK_LOST: { type: 'LINK_LOST', at: 77 },
  RELINKED: { type: 'RELINKED', hostPeerId: 'p3', hostName: 'Cy' },
  WAITING_TRUE: { type: 'WAITING_FOR_HOST', waiting: true },
  WAITING_FALSE: { type: 'WAITING_FOR_HOST', waiting: false },
  PROMOTED: { type: 'PROMOTED' },
  GIVE_UP: { type: 'GIVE_UP', message: 'The connection to Ann was lost.' },
};

// Every event in every phase: what changes, and "same" where the phase stays the very record it was.
const table: Record<string, Partial<Record<string, Phase>>> = {
  HOST: { idle: { name: 'hosting', sessionId: 's2' }, ended: { name: 'hosting', sessionId: 's2' } },
  BROWSE: { idle: { name: 'browsing', notice: null }, ended: { name: 'browsing', notice: null }, browsing: { name: 'browsing', notice: null } },
  REQUEST: { browsing: { name: 'requesting', hostPeerId: 'p9', hostName: 'Bo' } },
  CONNECTED: { requesting: { name: 'syncing', hostPeerId: 'p1', hostName: 'Ann' } },
  CONNECTED_OTHER: {},
  DISCONNECTED: {
    requesting: { name: 'browsing', notice: 'Ann did not let you join.' },
    syncing: { name: 'ended', reason: 'lost', message: 'The connection to Ann was lost.' },
    joined: { name: 'ended', reason: 'lost', message: 'The connection to Ann was lost.' },
  },
  DISCONNECTED_OTHER: {},
  WELCOME: { syncing: { name: 'joined', hostPeerId: 'p1', hostName: 'Ann', sessionId: 's1' } },
  HOST_ENDED: {
    syncing: { name: 'ended', reason: 'host-ended', message: 'Ann ended the session.' },
    joined: { name: 'ended', reason: 'host-ended', message: 'Ann ended the session.' },
  },
  FAIL: Object.fromEntries(Object.keys(phases).map((p) => [p, { name: 'ended', reason: 'error', message: 'broke' } as Phase])),
  LINK_LOST: { joined: { name: 'reconnecting', hostName: 'Ann', sessionId: 's1', since: 77, waitingForHost: false } },
  RELINKED: { reconnecting: { name: 'joined', hostPeerId: 'p3', hostName: 'Cy', sessionId: 's1' } },
  WAITING_TRUE: { reconnecting: { ...reconnecting, waitingForHost: true } as Phase },
  WAITING_FALSE: {},
  PROMOTED: { reconnecting: { name: 'hosting', sessionId: 's1' } },
  GIVE_UP: { reconnecting: { name: 'ended', reason: 'lost', message: 'The connection to Ann was lost.' } },
};

const cases = Object.entries(events).flatMap(([e, event]) => Object.entries(phases).map(([p, phase]) => [e, p, event, phase] as const));

describe('transition', () => {
  test.each(cases)('%s in %s', (e, p, event, phase) => {
    const expected = table[e][p];
    const next = transition(phase, event);
    if (expected === undefined) expect(next).toBe(phase);
    else expect(next).toEqual(expected);
  });

  test('waiting for the host flips back and forth, and a repeat of the same flag keeps the record', () => {
    const waiting = transition(reconnecting, events.WAITING_TRUE);
    expect(transition(waiting, events.WAITING_TRUE)).toBe(waiting);
    expect(transition(waiting, events.WAITING_FALSE)).toEqual(reconnecting);
  });
});
