import {
  CODE_ALPHABET,
  isIpv4,
  isLocalIpv4,
  joinLink,
  keyMatches,
  newSessionKey,
  parseJoinLink,
  parseShortCode,
  pickCodeAddress,
  shortCode,
  wifiQr,
  type JoinPayload,
} from '@/together/codes';

const KEY = '0123456789abcdef0123';
const payload = (over: Partial<JoinPayload> = {}): JoinPayload => ({ v: 1, addrs: ['192.168.1.20'], port: 51234, session: 'a1b2c3d4', key: KEY, name: null, ...over });
const LINK = `quillmar://join?v=1&a=192.168.1.20&p=51234&s=a1b2c3d4&k=${KEY}`;

describe('the short-code alphabet', () => {
  test('is 32 symbols of Crockford base32, without I, L, O or U', () => {
    expect(CODE_ALPHABET).toHaveLength(32);
    expect(new Set(CODE_ALPHABET).size).toBe(32);
    for (const ch of 'ILOU') expect(CODE_ALPHABET).not.toContain(ch);
  });
});

describe('strict IPv4', () => {
  test.each([
    ['10.0.0.4', true],
    ['255.255.255.255', true],
    ['0.0.0.0', true],
    ['10.0.0.04', false],
    ['256.1.1.1', false],
    ['1.2.3', false],
    ['1.2.3.4.5', false],
    ['fe80::1', false],
    [' 1.2.3.4', false],
  ])('%s → %s', (text, ok) => expect(isIpv4(text)).toBe(ok));
});

describe('local addresses', () => {
  test.each([
    ['10.1.2.3', true],
    ['172.16.0.1', true],
    ['172.31.255.255', true],
    ['172.32.0.1', false],
    ['192.168.0.1', true],
    ['169.254.3.4', true],
    ['100.64.0.1', true],
    ['100.128.0.1', false],
    ['127.0.0.1', false],
    ['8.8.8.8', false],
    ['0.0.0.0', false],
  ])('%s → %s', (text, ok) => expect(isLocalIpv4(text)).toBe(ok));
});

describe('join links', () => {
  test('are made in the fixed order and parse back', () => {
    const link = joinLink(payload({ addrs: ['192.168.1.20', '10.0.0.4'], name: 'Ann · Desk' }));
    expect(link).toBe(`quillmar://join?v=1&a=192.168.1.20,10.0.0.4&p=51234&s=a1b2c3d4&k=${KEY}&n=Ann%20%C2%B7%20Desk`);
    expect(parseJoinLink(link)).toEqual(payload({ addrs: ['192.168.1.20', '10.0.0.4'], name: 'Ann · Desk' }));
  });

  test.each([
    ['five addresses', payload({ addrs: ['1.1.1.1', '1.1.1.2', '1.1.1.3', '1.1.1.4', '1.1.1.5'] })],
    ['no address', payload({ addrs: [] })],
    ['a port of 0', payload({ port: 0 })],
    ['a port above 65535', payload({ port: 65536 })],
    ['an upper-case key', payload({ key: KEY.toUpperCase().replace(/\d/g, 'A') })],
    ['a short session of 7 characters', payload({ session: 'a1b2c3d' })],
  ])('raise for %s', (_, p) => {
    expect(() => joinLink(p)).toThrow('joinLink: invalid payload');
    expect(() => shortCode(p)).toThrow('shortCode: invalid payload');
  });

  test('cut the name to 30 code points, then further until the link fits 300 characters', () => {
    const forty = '😀'.repeat(40);
    const long = joinLink(payload({ addrs: ['192.168.100.200', '192.168.100.201', '192.168.100.202', '192.168.100.203'], name: forty }));
    expect(long.length).toBeLessThanOrEqual(300);
    const name = parseJoinLink(long)!.name!;
    expect(Array.from(name).length).toBeLessThan(30);
    // One more code point would not have fitted.
    expect(long.length + encodeURIComponent('😀').length).toBeGreaterThan(300);
    expect(parseJoinLink(joinLink(payload({ name: 'x'.repeat(40) })))!.name).toBe('x'.repeat(30));
  });

  test.each([
    ['an upper-case scheme', LINK.replace('quillmar', 'QUILLMAR')],
    ['a third slash', LINK.replace('://', ':///')],
    ['a fragment and unknown parameters', `${LINK}&zz=1#anything`],
    ['blanks around it', `  ${LINK}\n`],
    ['an empty part', LINK.replace('&p=', '&&p=')],
  ])('parse with %s', (_, text) => expect(parseJoinLink(text)).toEqual(payload()));

  test.each([
    ['an address with a leading zero', LINK.replace('192.168.1.20', '192.168.01.20')],
    ['a port with a leading zero', LINK.replace('p=51234', 'p=051234')],
    ['a port above 65535', LINK.replace('p=51234', 'p=65536')],
    ['a port of 0', LINK.replace('p=51234', 'p=0')],
    ['version 2', LINK.replace('v=1', 'v=2')],
    ['the port given twice', `${LINK}&p=51234`],
    ['a part without "="', `${LINK}&flag`],
    ['an upper-case key', LINK.replace(KEY, KEY.toUpperCase().replace(/\d/g, 'F'))],
    ['an IPv6 address', LINK.replace('192.168.1.20', 'fe80::1')],
    ['five addresses', LINK.replace('192.168.1.20', '1.1.1.1,1.1.1.2,1.1.1.3,1.1.1.4,1.1.1.5')],
    ['a value that does not decode', `${LINK}&n=%E0%A4%A`],
    ['a name of 31 characters', `${LINK}&n=${'x'.repeat(31)}`],
    ['another scheme', LINK.replace('quillmar', 'https')],
    ['8,192 bytes', `${LINK}&n=${'x'.repeat(8192 - LINK.length - 3)}`],
    ['no text at all', 42],
  ])('refuse %s', (_, text) => expect(parseJoinLink(text)).toBeNull());

  test('take "+" as a blank and an empty name as none', () => {
    expect(parseJoinLink(`${LINK}&n=Ann+B`)!.name).toBe('Ann B');
    expect(parseJoinLink(`${LINK}&n=`)!.name).toBeNull();
  });
});

describe('short codes', () => {
  const code = shortCode(payload({ addrs: ['10.0.0.4'], port: 51234, key: '00000000' + 'f'.repeat(12) }));

  test('are four groups of four and a check symbol, and decode back', () => {
    expect(code).toMatch(/^([0-9A-HJKMNP-TV-Z]{4}-){4}[0-9A-HJKMNP-TV-Z]$/);
    expect(parseShortCode(code)).toEqual({ addr: '10.0.0.4', port: 51234, keyPrefix: '00000000' });
  });

  test.each([
    ['lower case', (c: string) => c.toLowerCase()],
    ['blanks for dashes', (c: string) => c.replace(/-/g, ' ')],
    ['no separators', (c: string) => c.replace(/-/g, '')],
    ['O for 0 and I or L for 1', (c: string) => c.replace(/0/g, 'O').replace(/1/, 'I').replace(/1/g, 'l')],
  ])('decode typed in %s', (_, typed) => expect(parseShortCode(typed(code))).toEqual({ addr: '10.0.0.4', port: 51234, keyPrefix: '00000000' }));

  test('with one symbol changed fail the check', () => {
    for (let i = 0; i < code.length; i++) {
      if (code[i] === '-') continue;
      const other = CODE_ALPHABET[(CODE_ALPHABET.indexOf(code[i]) + 1) % 32];
      expect(parseShortCode(code.slice(0, i) + other + code.slice(i + 1))).toBeNull();
    }
  });

  test('of every address byte and port round-trip', () => {
    for (const [addr, port] of [
      ['255.255.255.255', 65535],
      ['0.0.0.0', 1],
      ['172.16.254.3', 256],
    ] as const) {
      expect(parseShortCode(shortCode(payload({ addrs: [addr], port, key: 'deadbeef' + '0'.repeat(12) })))).toEqual({ addr, port, keyPrefix: 'deadbeef' });
    }
  });

  test.each([
    ['16 symbols', code.replace(/-/g, '').slice(0, 16)],
    ['18 symbols', `${code}0`],
    ['a U', code.replace(/^./, 'U')],
    ['punctuation', code.replace(/^./, '*')],
    ['65 characters', ' '.repeat(48) + code],
    ['a number', 12345],
  ])('refuse %s', (_, text) => expect(parseShortCode(text)).toBeNull());

  test('refuse a code whose bytes give port 0', () => {
    // All ten bytes zero: address 0.0.0.0, port 0, and a check of 0 that is right.
    expect(parseShortCode('0000-0000-0000-0000-0')).toBeNull();
  });
});

describe('key match', () => {
  test.each([
    [KEY, KEY, true],
    [KEY.slice(0, 8), KEY, true],
    ['ffffffff', KEY, false],
    [KEY.slice(0, 10), KEY, false],
    [`${KEY.slice(0, 19)}f`, KEY, false],
    [KEY, KEY.slice(0, 8), false],
    [null, KEY, false],
  ])('%s against %s → %s', (presented, codeKey, ok) => expect(keyMatches(presented, codeKey)).toBe(ok));
});

describe('choosing code addresses', () => {
  test('keeps IPv4 off the loopback, once each, hotspot first, at most four', () => {
    const chosen = pickCodeAddress([
      { name: 'lo', address: '127.0.0.1', kind: 'other' },
      { name: 'wlan0', address: '192.168.1.5', kind: 'wifi' },
      { name: 'wlan0', address: 'fe80::1', kind: 'wifi' },
      { name: 'veth', address: '192.168.1.5', kind: 'other' },
      { name: 'tun0', address: '10.8.0.2', kind: 'other' },
      { name: 'br0', address: '10.42.0.1', kind: 'hotspot' },
      { name: 'wlan1', address: '192.168.2.5', kind: 'wifi' },
      { name: 'docker0', address: '172.17.0.1', kind: 'other' },
    ]);
    expect(chosen.map((a) => a.address)).toEqual(['10.42.0.1', '192.168.1.5', '192.168.2.5', '10.8.0.2']);
  });

  test('puts Ethernet after Wi-Fi and before the rest', () => {
    const chosen = pickCodeAddress([
      { name: 'x', address: '10.0.0.9', kind: 'other' },
      { name: 'eth0', address: '10.0.0.2', kind: 'ethernet' },
      { name: 'wlan0', address: '10.0.0.3', kind: 'wifi' },
    ]);
    expect(chosen.map((a) => a.kind)).toEqual(['wifi', 'ethernet', 'other']);
  });
});

describe('the Wi-Fi QR text', () => {
  test.each([
    ['Home', 'secret', 'WIFI:T:WPA;S:Home;P:secret;;'],
    ['Cafe;1', '', 'WIFI:T:nopass;S:Cafe\\;1;;'],
    ['Cafe;1', null, 'WIFI:T:nopass;S:Cafe\\;1;;'],
    ['a\\b,c:d"e', 'p;w,:"\\', 'WIFI:T:WPA;S:a\\\\b\\,c\\:d\\"e;P:p\\;w\\,\\:\\"\\\\;;'],
  ])('%s / %s', (ssid, password, text) => expect(wifiQr(ssid, password)).toBe(text));
});

describe('new code keys', () => {
  test('are 20 hexadecimal characters of the first 10 bytes', () => {
    expect(newSessionKey(() => [0, 1, 2, 3, 4, 5, 6, 7, 8, 255, 9])).toBe('000102030405060708ff');
  });
  test('need 10 random bytes', () => {
    expect(() => newSessionKey(() => [1, 2, 3])).toThrow('newSessionKey: random() gave fewer than 10 bytes');
  });
});
