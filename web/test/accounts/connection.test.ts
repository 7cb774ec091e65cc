// Choosing an address, on jest's clock. The probe here is a stand-in for the HTTP request (the
// real one is tested against the Jellyfin test server in connection.test.tsx), so that
// answer times are exact.
import {
  connectionLine,
  orderFor,
  pickAddress,
  probeOne,
  UNKNOWN_CONNECTION,
  type ConnectionState,
  type Probe,
  type ProbeResult,
  type ServerAddress,
} from '@/accounts';

const SERVER = '0123456789abcdef0123456789abcdef';

type Script = { after: number; id?: string | null; code?: string };

/** A probe that answers each URL after its scripted time, with its id or a failure code. */
function scripted(script: Record<string, Script>) {
  const asked: string[] = [];
  const probe: Probe = (url) => {
    asked.push(url);
    const step = script[url];
    return new Promise((resolve, reject) => {
      setTimeout(() => {
        if (step.code !== undefined) reject(Object.assign(new Error(step.code), { code: step.code }));
        else resolve({ id: step.id === undefined ? SERVER : step.id });
      }, step.after);
    });
  };
  return { probe, asked };
}

const address = (url: string, kind: ServerAddress['kind'] = 'internal'): ServerAddress => ({ url, kind });
const A = address('http://a.lan');
const B = address('http://b.example.com', 'external');
const C = address('https://c.example.com', 'external');

beforeEach(() => jest.useFakeTimers({ now: 1_000_000 }));
afterEach(() => jest.useRealTimers());

/** Runs a promise on the fake clock and tells when it settled. */
function watch<T>(promise: Promise<T>) {
  const out: { done: boolean; value?: T; at?: number } = { done: false };
  void promise.then((value) => Object.assign(out, { done: true, value, at: Date.now() - 1_000_000 }));
  return out;
}

describe('one probe', () => {
  test.each([
    [{ after: 120 }, { ok: true, ms: 120 }],
    [{ after: 0, id: '01234567-89AB-CDEF-0123-456789ABCDEF' }, { ok: true, ms: 0 }],
    [{ after: 10, id: 'ffffffffffffffffffffffffffffffff' }, { ok: false, reason: 'wrong-server' }],
    [{ after: 10, id: null }, { ok: false, reason: 'not-jellyfin' }],
    [{ after: 10, id: '' }, { ok: false, reason: 'not-jellyfin' }],
    [{ after: 10, code: 'ECONNABORTED' }, { ok: false, reason: 'timeout' }],
    [{ after: 10, code: 'ETIMEDOUT' }, { ok: false, reason: 'timeout' }],
    [{ after: 10, code: 'ERR_NETWORK' }, { ok: false, reason: 'unreachable' }],
    [{ after: 10, code: 'ERR_BAD_RESPONSE' }, { ok: false, reason: 'unreachable' }],
    [{ after: 5000 }, { ok: false, reason: 'timeout' }],
  ])('%j gives %j', async (step, want) => {
    const { probe } = scripted({ [A.url]: step });
    const result = watch(probeOne(A.url, SERVER, probe, 1500));
    await jest.advanceTimersByTimeAsync(1500);
    expect(result.value).toEqual({ url: A.url, ...want });
    expect(jest.getTimerCount()).toBe(step.after > 1500 ? 1 : 0);
  });

  test('a probe that throws at once is a failure, not an exception', async () => {
    const probe: Probe = () => {
      throw new Error('no');
    };
    await expect(probeOne(A.url, SERVER, probe, 1500)).resolves.toEqual({ url: A.url, ok: false, reason: 'unreachable' });
  });
});

describe('choosing an address', () => {
  test.each([
    ['the earlier address wins although the later one answered first', { [A.url]: { after: 900 }, [B.url]: { after: 50 } }, A, 900],
    ['a silent first address gives way after one time-out', { [A.url]: { after: 9000 }, [B.url]: { after: 50 } }, B, 1500],
    ['another server at the first address is passed over at once', { [A.url]: { after: 0, id: 'ffff' }, [B.url]: { after: 300 } }, B, 300],
    ['a refused first address is passed over at once', { [A.url]: { after: 5, code: 'ERR_NETWORK' }, [B.url]: { after: 40 } }, B, 40],
  ])('%s', async (_name, script, chosen, at) => {
    const { probe, asked } = scripted(script);
    const seen: ProbeResult[] = [];
    const pick = watch(pickAddress([A, B], SERVER, probe, { pageIsHttps: false, onResult: (r) => seen.push(r) }));
    expect(asked).toEqual([A.url, B.url]);
    await jest.advanceTimersByTimeAsync(at - 1);
    expect(pick.done).toBe(false);
    await jest.advanceTimersByTimeAsync(1);
    expect(pick.value!.address).toBe(chosen);
    expect(pick.at).toBe(at);
    expect(Object.keys(pick.value!.results).sort()).toEqual(seen.map((r) => r.url).sort());
  });

  test('the reasons of every address are kept when none answers', async () => {
    const { probe } = scripted({ [A.url]: { after: 9000 }, [B.url]: { after: 10, id: 'ffff' }, [C.url]: { after: 20, id: null } });
    const pick = watch(pickAddress([A, B, C], SERVER, probe, { pageIsHttps: false }));
    await jest.advanceTimersByTimeAsync(1500);
    expect(pick.value).toEqual({
      address: null,
      results: {
        [A.url]: { url: A.url, ok: false, reason: 'timeout' },
        [B.url]: { url: B.url, ok: false, reason: 'wrong-server' },
        [C.url]: { url: C.url, ok: false, reason: 'not-jellyfin' },
      },
    });
  });

  test('on an https page http addresses are never asked', async () => {
    const { probe, asked } = scripted({ [C.url]: { after: 30 } });
    const seen: ProbeResult[] = [];
    const pick = watch(pickAddress([A, B, C], SERVER, probe, { pageIsHttps: true, onResult: (r) => seen.push(r) }));
    expect(asked).toEqual([C.url]);
    expect(seen.map((r) => [r.url, !r.ok && r.reason])).toEqual([
      [A.url, 'mixed-content'],
      [B.url, 'mixed-content'],
    ]);
    await jest.advanceTimersByTimeAsync(30);
    expect(pick.value!.address).toBe(C);
    const none = await pickAddress([A], SERVER, probe, { pageIsHttps: true });
    expect(none).toEqual({ address: null, results: { [A.url]: { url: A.url, ok: false, reason: 'mixed-content' } } });
  });

  test('no addresses, no probes', async () => {
    const { probe, asked } = scripted({});
    await expect(pickAddress([], SERVER, probe)).resolves.toEqual({ address: null, results: {} });
    expect(asked).toEqual([]);
  });
});

describe('orderFor', () => {
  const I1 = address('http://i1');
  const E1 = address('http://e1', 'external');
  const I2 = address('http://i2');
  const list = [E1, I1, I2];
  test.each([
    ['auto', null, [E1, I1, I2]],
    ['auto', 'internal', [I1, I2, E1]],
    ['auto', 'external', [E1, I1, I2]],
    ['internal', 'external', [I1, I2]],
    ['external', null, [E1]],
  ] as const)('mode %s, wanted %s', (mode, wanted, order) => {
    expect(orderFor(list, mode, wanted)).toEqual(order);
  });
});

describe('the status line', () => {
  const state = (over: Partial<ConnectionState>): ConnectionState => ({ ...UNKNOWN_CONNECTION, ...over });
  const fail = (url: string, reason: 'timeout' | 'wrong-server' | 'mixed-content'): ProbeResult => ({ url, ok: false, reason });
  const results = (...list: ProbeResult[]) => Object.fromEntries(list.map((r) => [r.url, r]));
  test.each([
    ['never checked', null, 'Not checked yet', null, 'muted'],
    ['first check running', state({ checking: true }), 'Checking the addresses', null, 'muted'],
    ['connected at home', state({ status: 'connected', kind: 'internal', url: 'http://a' }), 'Connected through Home network (internal)', null, 'ok'],
    [
      'connected, but not as the rule asks',
      state({ status: 'connected', kind: 'external', wanted: 'internal' }),
      'Connected through Internet (external)',
      'The Wi-Fi rule asks for the internal address, but it does not answer. The app uses the external address.',
      'warning',
    ],
    ['connected as the rule asks', state({ status: 'connected', kind: 'internal', wanted: 'internal' }), 'Connected through Home network (internal)', null, 'ok'],
    ['nothing answers, nothing asked', state({ status: 'unreachable' }), 'No address answers', 'Check that this device is online and that the server runs.', 'warning'],
    [
      'only blocked addresses',
      state({ status: 'unreachable', results: results(fail('http://a', 'mixed-content'), fail('http://b', 'mixed-content')) }),
      'No address answers',
      'This page uses https, and the browser blocks http addresses (mixed content). Add an https address, or open the web app over http.',
      'warning',
    ],
    [
      'some blocked, the others silent',
      state({ status: 'unreachable', results: results(fail('http://a', 'mixed-content'), fail('https://b', 'wrong-server')) }),
      'No address answers',
      'The browser blocks the http addresses on this https page (mixed content). The other addresses do not answer.',
      'warning',
    ],
    [
      'another server at one address',
      state({ status: 'unreachable', results: results(fail('http://a', 'timeout'), fail('https://b', 'wrong-server')) }),
      'No address answers',
      'A different Jellyfin server answers at one address. The app does not send your sign-in there.',
      'warning',
    ],
    [
      'only silence',
      state({ status: 'unreachable', results: results(fail('http://a', 'timeout')) }),
      'No address answers',
      'Check that this device is online and that the server runs.',
      'warning',
    ],
  ])('%s', (_name, s, text, detail, tone) => {
    expect(connectionLine(s)).toEqual({ text, detail, tone });
  });
});
