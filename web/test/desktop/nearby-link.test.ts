// The page's nearby bridge over a recorded shell bridge: what reaches the shell, in which order and
// when. The real module behind `nearby_call` is driven by the e2e suite.
import type { DesktopLink } from '@/desktop/nearby';

import { clearPageGlobals, installFakeShell, type Call } from '../support/shell-fixture';

type NearbyModule = typeof import('@/desktop/nearby');

interface Deferred {
  resolve(value: unknown): void;
  reject(error: unknown): void;
}

/**
 * A page load with the desktop glue installed and the nearby bridge loaded. Each nearby command
 * waits for the test to settle it, except the ones `auto` answers at once.
 */
function loadLink(auto: Record<string, (args: unknown[]) => unknown> = { monotonicNow: () => 0 }) {
  const pending: { cmd: string; args: unknown[]; settle: Deferred }[] = [];
  const calls: Call[] = installFakeShell({
    answer: (name, args) => {
      if (name !== 'nearby_call') return Promise.resolve(null);
      const { cmd, args: list } = args as { cmd: string; args: unknown[] };
      if (auto[cmd]) return Promise.resolve(auto[cmd](list));
      return new Promise((resolve, reject) => pending.push({ cmd, args: list, settle: { resolve, reject } }));
    },
  });
  let nearby!: NearbyModule;
  jest.isolateModules(() => {
    require('@/desktop').installDesktop();
    nearby = require('@/desktop/nearby');
  });
  const sent = () => calls.filter(([name]) => name === 'nearby_call').map(([, a]) => a as { cmd: string; args: unknown[] });
  const commands = () => sent().map((c) => c.cmd).filter((c) => c !== 'monotonicNow');
  const emit = (event: string, body: unknown) => window.__quillmarDesktop!.nearby({ event, body });
  const settle = async (cmd: string, how: (d: Deferred) => void) => {
    const i = pending.findIndex((p) => p.cmd === cmd);
    if (i < 0) throw new Error(`${cmd} is not waiting`);
    const [p] = pending.splice(i, 1);
    how(p.settle);
    await flush();
  };
  return { link: nearby.desktopLink as DesktopLink, nearby, sent, commands, emit, settle, pending };
}

const flush = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

beforeEach(() => {
  jest.useFakeTimers({ doNotFake: ['performance', 'queueMicrotask'] });
});
afterEach(() => {
  jest.useRealTimers();
  clearPageGlobals();
});

it('is null in a browser, and its readiness settles at once', async () => {
  let nearby!: NearbyModule;
  jest.isolateModules(() => {
    nearby = require('@/desktop/nearby');
  });
  expect(nearby.desktopLink).toBeNull();
  await expect(nearby.desktopLinkReady).resolves.toBeUndefined();
});

it('does not touch the module before the glue is installed', () => {
  const calls = installFakeShell();
  jest.isolateModules(() => {
    require('@/desktop/nearby');
  });
  expect(calls).toEqual([]);
});

describe('sockets', () => {
  it('names each socket itself, with one prefix a load, and passes the name last', async () => {
    const { link, sent } = loadLink({ monotonicNow: () => 0, connect: () => null, connectAddress: () => null });
    const a = link.connect('Living room');
    const b = link.connectAddress('127.0.0.1', 4242);
    expect(a).toMatch(/^d-[0-9a-z]{6}-1$/);
    expect(b).toBe(a.replace(/-1$/, '-2'));
    await flush();
    expect(sent().filter((c) => c.cmd.startsWith('connect'))).toEqual([
      { cmd: 'connect', args: ['Living room', a] },
      { cmd: 'connectAddress', args: ['127.0.0.1', 4242, b] },
    ]);
  });

  it('sends only on a socket it saw open, and on none after stopAll', async () => {
    const { link, emit, commands } = loadLink({ monotonicNow: () => 0, connect: () => null, send: () => true, stopAll: () => null });
    const id = link.connect('Den');
    expect(link.send(id, 'early')).toBe(false);
    emit('onSocketOpen', { socketId: id, inbound: false });
    emit('onSocketOpen', { socketId: 'inbound-1', inbound: true });
    expect(link.send(id, 'now')).toBe(true);
    link.stopAll();
    expect(link.send(id, 'late')).toBe(false);
    expect(link.send('inbound-1', 'late')).toBe(false);
    await flush();
    expect(commands()).toEqual(['connect', 'send', 'stopAll']);
  });

  it('a send that names a stamp field asks the module to stamp it; others carry no options', async () => {
    const { link, emit, sent } = loadLink({ monotonicNow: () => 0, send: () => true });
    emit('onSocketOpen', { socketId: 's', inbound: true });
    link.send('s', '{"t":"ping","t0":1}', 't0');
    link.send('s', '{"t":"state"}');
    await flush();
    expect(sent().filter((c) => c.cmd === 'send').map((c) => c.args)).toEqual([
      ['s', '{"t":"ping","t0":1}', { stamp: 't0' }],
      ['s', '{"t":"state"}'],
    ]);
  });

  it('a closed socket takes no more sends', () => {
    const { link, emit } = loadLink();
    emit('onSocketOpen', { socketId: 's', inbound: true });
    emit('onSocketClosed', { socketId: 's', reason: null });
    expect(link.send('s', 'x')).toBe(false);
  });
});

describe('ordering', () => {
  it('runs queued commands one at a time, each after the one before has replied', async () => {
    const { link, commands, settle } = loadLink();
    link.startBrowsing();
    link.connect('Den');
    link.stopBrowsing();
    await flush();
    expect(commands()).toEqual(['startBrowsing']);
    await settle('startBrowsing', (d) => d.resolve(null));
    expect(commands()).toEqual(['startBrowsing', 'connect']);
    await settle('connect', (d) => d.resolve(null));
    expect(commands()).toEqual(['startBrowsing', 'connect', 'stopBrowsing']);
  });

  it('a failing command is logged and does not hold up or fail the next', async () => {
    const warn = jest.spyOn(console, 'warn').mockImplementation(() => {});
    const { link, commands, settle } = loadLink();
    link.stopBrowsing();
    link.unshareAll();
    await flush();
    await settle('stopBrowsing', (d) => d.reject('no browser'));
    expect(warn).toHaveBeenCalledWith('[nearby] stopBrowsing failed:', 'no browser');
    expect(commands()).toEqual(['stopBrowsing', 'unshareAll']);
    warn.mockRestore();
  });

  it('an awaited command follows the queue but does not hold it: a join held 40 s lets a send through', async () => {
    const { link, commands, settle, emit } = loadLink({ monotonicNow: () => 0, send: () => true });
    emit('onSocketOpen', { socketId: 's', inbound: true });
    link.stopAdvertising();
    const joined = link.joinWifi('Cafe', 'secret');
    link.send('s', 'hello');
    await flush();
    expect(commands()).toEqual(['stopAdvertising']);
    await settle('stopAdvertising', (d) => d.resolve(null));
    expect(commands()).toEqual(['stopAdvertising', 'joinWifi', 'send']);
    jest.advanceTimersByTime(40_000);
    await settle('joinWifi', (d) => d.resolve(null));
    await expect(joined).resolves.toBeUndefined();
  });

  it('an awaited command rejects with the native text', async () => {
    const { link, settle } = loadLink();
    const started = link.startServer('Quillmar', { v: '1' });
    await flush();
    await settle('startServer', (d) => d.reject('Address in use'));
    await expect(started).rejects.toBe('Address in use');
  });

  it('answers the server and relay with the module’s values, and passes a missing port as 0', async () => {
    const { link, settle, sent } = loadLink();
    const server = link.startServer('Q', {});
    await flush();
    await settle('startServer', (d) => d.resolve({ port: 5000, service: 'Q' }));
    await expect(server).resolves.toEqual({ port: 5000, service: 'Q' });
    const base = link.mediaBase('Q', null, null);
    await flush();
    expect(sent().find((c) => c.cmd === 'mediaBase')).toEqual({ cmd: 'mediaBase', args: ['Q', null, 0] });
    await settle('mediaBase', (d) => d.resolve('http://127.0.0.1:6000'));
    await expect(base).resolves.toBe('http://127.0.0.1:6000');
  });
});

describe('events', () => {
  it('hands each event to the listeners of its name; one that throws is logged and the others still run', () => {
    const warn = jest.spyOn(console, 'warn').mockImplementation(() => {});
    const { link, emit } = loadLink();
    const heard: string[] = [];
    link.on('onFrame', () => {
      throw new Error('bad listener');
    });
    const handle = link.on('onFrame', (b) => heard.push(b.text));
    link.on('onServiceLost', (b) => heard.push(`lost ${b.serviceId}`));
    emit('onFrame', { socketId: 's', text: 'one', receivedAt: 1 });
    emit('onServiceLost', { serviceId: 'Den' });
    handle.remove();
    emit('onFrame', { socketId: 's', text: 'two', receivedAt: 2 });
    expect(heard).toEqual(['one', 'lost Den']);
    expect(warn.mock.calls.filter(([t]) => t === '[nearby] onFrame listener failed:')).toHaveLength(2);
    warn.mockRestore();
  });
});

describe('the clock', () => {
  it('takes the offset of the fastest of five calibration round trips, and again every minute', async () => {
    // Round trips of 4, 1, 3, 1 and 2 ms on the page's clock; the module's clock runs 1000 ms ahead,
    // read at the start of each trip. The first of the two 1 ms trips wins.
    const page = [0, 4, 10, 11, 20, 23, 30, 31, 40, 42];
    const native = [1000, 1010, 1020.3, 1030, 1040];
    let p = 0;
    let n = 0;
    const now = jest.spyOn(performance, 'now').mockImplementation(() => page[p++ % page.length]);
    const { link, nearby, sent } = loadLink({ monotonicNow: () => native[n++ % native.length] });
    await nearby.desktopLinkReady;
    expect(sent().filter((c) => c.cmd === 'monotonicNow')).toHaveLength(5);
    now.mockReturnValue(500);
    expect(link.monotonicNow()).toBe(500 + 1010 - 10.5);
    jest.advanceTimersByTime(60_000);
    await flush();
    expect(sent().filter((c) => c.cmd === 'monotonicNow').length).toBeGreaterThan(5);
    now.mockRestore();
  });

  it('a failing calibration is logged and the link is ready all the same', async () => {
    const warn = jest.spyOn(console, 'warn').mockImplementation(() => {});
    const { nearby, link } = loadLink({ monotonicNow: () => 'soon' });
    await expect(nearby.desktopLinkReady).resolves.toBeUndefined();
    expect(warn.mock.calls[0][0]).toBe('[nearby] clock calibration failed:');
    expect(link.monotonicNow()).toBeCloseTo(performance.now(), -1);
    warn.mockRestore();
  });

  test.each([
    [[{ t0: 0, native: 100, t1: 2 }], 99],
    [[{ t0: 0, native: 100, t1: 4 }, { t0: 10, native: 200, t1: 12 }, { t0: 20, native: 300, t1: 22 }], 189],
  ])('bestCalibration %#', (samples, offset) => {
    let nearby!: NearbyModule;
    jest.isolateModules(() => {
      nearby = require('@/desktop/nearby');
    });
    expect(nearby.bestCalibration(samples)).toBe(offset);
  });
});

describe('small members', () => {
  test.each([
    [0, 1],
    [-5, 1],
    [NaN, 1],
    [16.9, 16],
    [5000, 1024],
  ])('randomBytes(%p) gives %p bytes', (count, bytes) => {
    const { link } = loadLink();
    expect(atob(link.randomBytes(count))).toHaveLength(bytes);
  });

  it('randomBytes pads its base64 to a multiple of four', () => {
    const { link } = loadLink();
    expect(link.randomBytes(1)).toMatch(/^[A-Za-z0-9+/]{2}==$/);
  });

  it('mediaStats answers the cached counters at once and starts one refresh at a time', async () => {
    const { link, settle, sent } = loadLink();
    expect(link.platform).toBe('apple');
    expect(link.mediaStats()).toEqual({ served: 0, requests: 0, relayed: 0 });
    expect(link.mediaStats()).toEqual({ served: 0, requests: 0, relayed: 0 });
    expect(sent().filter((c) => c.cmd === 'mediaStats')).toHaveLength(1);
    await settle('mediaStats', (d) => d.resolve({ served: 10, requests: 2, relayed: 5 }));
    expect(link.mediaStats()).toEqual({ served: 10, requests: 2, relayed: 5 });
    expect(sent().filter((c) => c.cmd === 'mediaStats')).toHaveLength(2);
  });

  it('bleSend answers true at once', async () => {
    const { link, commands } = loadLink();
    expect(link.bleSend('peer', 'x')).toBe(true);
    await flush();
    expect(commands()).toEqual(['bleSend']);
  });
});
