// The invite link as outside input: what round-trips, what each broken payload gives, the strict
// UTF-8 rule, links inside other text, user names and the one-time password.
import {
  base64UrlDecode,
  base64UrlEncode,
  decodeInvite,
  encodeInvite,
  inviteErrorText,
  inviteLink,
  inviteMessage,
  needsTunnel,
  payloadFromText,
  savedAddresses,
  type Invite,
} from '@/invites/codec';
import { makeOneTimePassword, PASSWORD_ALPHABET, PASSWORD_LENGTH, RANDOM_BROKEN, secureRandom, usernameFor } from '@/invites/making';
import { DEFAULT_INVITE_SITE, INVITE_SITE, usableInviteSite } from '@/invites/site';

const invite: Invite = {
  serverId: '0123456789ABCDEF-0123456789abcdef',
  serverName: 'Wohnzimmer – Jellyfin',
  addresses: [
    { url: 'https://jf.example.org', label: 'internet' },
    { url: 'http://100.101.102.103:8096', label: 'tailscale' },
    { url: 'http://10.8.0.2:8096', label: 'vpn' },
    { url: 'http://192.168.1.20:8096', label: 'home' },
  ],
  userName: 'Zoë',
  password: 'AbcdEfghJkmnPqrsTuvwXyz2',
  inviter: 'anna',
};

const wire = { v: 1, sid: 'abc-123', sn: 'Home', a: [['http://192.168.1.20:8096', 'h']], u: 'ben', p: 'twelve-chars', by: '' };
const bytesOf = (text: string) => Uint8Array.from(Buffer.from(text, 'utf8'));
const encodeJson = (value: unknown) => base64UrlEncode(bytesOf(JSON.stringify(value)));
const encodeBytes = (bytes: number[]) => base64UrlEncode(Uint8Array.from(bytes));

describe('encoding and decoding', () => {
  test.each<[string, Invite]>([
    ['every kind of address and text outside ASCII', invite],
    ['extensions', { ...invite, extensions: ['https://ext.example.org/quillmar-extension.json', 'http://192.168.1.9:8080'] }],
    ['an empty inviter and one address', { ...invite, inviter: '', addresses: [invite.addresses[3]] }],
    ['an emoji in the name', { ...invite, userName: 'Oma 👵' }],
  ])('round trip: %s', (_, value) => {
    const text = encodeInvite(value);
    expect(text).toMatch(/^[A-Za-z0-9_-]+$/);
    expect(decodeInvite(text)).toEqual({ ok: true, invite: value });
  });

  test('the payload keeps its keys in order and leaves out an empty extension list', () => {
    const json = Buffer.from(base64UrlDecode(encodeInvite({ ...invite, extensions: [] }))!).toString('utf8');
    expect(Object.keys(JSON.parse(json))).toEqual(['v', 'sid', 'sn', 'a', 'u', 'p', 'by']);
    expect(JSON.parse(json).a).toEqual([
      ['https://jf.example.org', 'i'],
      ['http://100.101.102.103:8096', 't'],
      ['http://10.8.0.2:8096', 'v'],
      ['http://192.168.1.20:8096', 'h'],
    ]);
  });

  test.each([
    ['the base64 test vectors', ['', 'f', 'fo', 'foo', 'foob', 'fooba', 'foobar'], ['', 'Zg', 'Zm8', 'Zm9v', 'Zm9vYg', 'Zm9vYmE', 'Zm9vYmFy']],
    ['the two url-safe characters', ['\u00fb\u00ff', '\u00ff\u00ff\u00fe'], ['-_8', '___-']],
  ])('base64url: %s', (_, plain, coded) => {
    const bytes = plain.map((p) => Uint8Array.from([...p].map((c) => c.charCodeAt(0))));
    expect(bytes.map(base64UrlEncode)).toEqual(coded);
    expect(coded.map((c) => Array.from(base64UrlDecode(c)!))).toEqual(bytes.map((b) => Array.from(b)));
  });

  test('a link is the invite page, "#" and the payload', () => {
    expect(inviteLink(invite)).toBe(`${INVITE_SITE}#${encodeInvite(invite)}`);
    expect(payloadFromText(inviteMessage({ inviter: ' anna ', serverName: 'Home' }, inviteLink(invite)))).toBe(encodeInvite(invite));
  });
});

describe('reading errors', () => {
  const good = encodeJson(wire);
  test.each<[string, string, string]>([
    ['"=" padding', `${encodeJson({ ...wire, sn: 'Ho' })}==`, 'format'],
    ['a "+"', good.slice(0, 8) + '+' + good.slice(9), 'format'],
    ['a "/"', good.slice(0, 8) + '/' + good.slice(9), 'format'],
    ['a length that leaves 1 over', `${good.slice(0, good.length - (good.length % 4))}A`, 'format'],
    ['4097 characters', 'A'.repeat(4097), 'format'],
    ['text that is not JSON', base64UrlEncode(bytesOf('{"v":1,')), 'format'],
    ['a list instead of an object', encodeJson([wire]), 'format'],
    ['null', encodeJson(null), 'format'],
    ['version 2', encodeJson({ ...wire, v: 2 }), 'version'],
    ['version "1" as text', encodeJson({ ...wire, v: '1' }), 'version'],
    ['a password of 11 characters', encodeJson({ ...wire, p: 'eleven-char' }), 'field'],
    ['a password of 129 characters', encodeJson({ ...wire, p: 'x'.repeat(129) }), 'field'],
    ['a server id that is not hexadecimal', encodeJson({ ...wire, sid: 'server-one' }), 'field'],
    ['a server id of 65 characters', encodeJson({ ...wire, sid: 'a'.repeat(65) }), 'field'],
    ['an empty server name', encodeJson({ ...wire, sn: '' }), 'field'],
    ['a control character in the name', encodeJson({ ...wire, u: 'ben\u0007' }), 'field'],
    ['DEL in the inviter', encodeJson({ ...wire, by: 'an\u007fna' }), 'field'],
    ['an inviter of 101 characters', encodeJson({ ...wire, by: 'a'.repeat(101) }), 'field'],
    ['a user name that is a number', encodeJson({ ...wire, u: 7 }), 'field'],
    ['11 extensions', encodeJson({ ...wire, x: Array.from({ length: 11 }, (_, i) => `https://e${i}.example`) }), 'field'],
    ['an extension with a user part', encodeJson({ ...wire, x: ['https://me@ext.example/m.json'] }), 'field'],
    ['an extension with a blank in its path', encodeJson({ ...wire, x: ['https://ext.example/a b'] }), 'field'],
    ['an extension with a query in its host part', encodeJson({ ...wire, x: ['https://ext.example?x=/m'] }), 'field'],
    ['an extension over ftp', encodeJson({ ...wire, x: ['ftp://ext.example/m.json'] }), 'field'],
    ['9 addresses', encodeJson({ ...wire, a: Array.from({ length: 9 }, (_, i) => [`http://10.0.0.${i + 1}`, 'h']) }), 'address'],
    ['no address', encodeJson({ ...wire, a: [] }), 'address'],
    ['an ftp address', encodeJson({ ...wire, a: [['ftp://10.0.0.1', 'h']] }), 'address'],
    ['an unknown kind letter', encodeJson({ ...wire, a: [['http://10.0.0.1', 'x']] }), 'address'],
    ['an address with a user part', encodeJson({ ...wire, a: [['http://evil@10.0.0.1', 'h']] }), 'address'],
    ['an address of 513 characters', encodeJson({ ...wire, a: [[`http://h.example/${'p'.repeat(496)}`, 'i']] }), 'address'],
    ['an address that is not a pair', encodeJson({ ...wire, a: ['http://10.0.0.1'] }), 'address'],
  ])('%s gives its error', (_, text, error) => {
    expect(decodeInvite(text)).toEqual({ ok: false, error });
  });

  test('each error has its text', () => {
    expect(['format', 'version', 'field', 'address'].map((e) => inviteErrorText(e as never))).toEqual([
      'This invite link is not complete. Copy the full link and try again.',
      'This invite is from a newer version of Quillmar. Update the app, then open the link again.',
      'This invite link is not complete. Copy the full link and try again.',
      'The server address in this invite is not correct. Ask for a new invite.',
    ]);
  });

  test('addresses that normalise to one URL are kept once, and repeated extensions once', () => {
    const decoded = decodeInvite(
      encodeJson({
        ...wire,
        a: [['HTTP://Jf.Example:8096/web/', 'i'], ['http://jf.example:8096', 'h'], ['http://10.0.0.1/', 'h']],
        x: ['https://e.example/m.json', 'https://e.example/m.json'],
      }),
    );
    expect(decoded.ok && decoded.invite.addresses).toEqual([
      { url: 'http://jf.example:8096', label: 'internet' },
      { url: 'http://10.0.0.1', label: 'home' },
    ]);
    expect(decoded.ok && decoded.invite.extensions).toEqual(['https://e.example/m.json']);
  });
});

describe('strict UTF-8', () => {
  // Each payload is a JSON object whose user name holds the bytes between the quotes.
  const withName = (bytes: number[]) => {
    const json = bytesOf(JSON.stringify({ ...wire, u: 'a#' }));
    const at = json.indexOf(0x23);
    return encodeBytes([...json.slice(0, at), ...bytes, ...json.slice(at + 1)]);
  };
  test.each<[string, number[], boolean]>([
    ['a two-byte letter', [0xc3, 0xa9], true],
    ['a three-byte letter', [0xe2, 0x82, 0xac], true],
    ['a four-byte emoji', [0xf0, 0x9f, 0x98, 0x80], true],
    ['U+10FFFF, the last scalar value', [0xf4, 0x8f, 0xbf, 0xbf], true],
    ['an overlong "/" in two bytes', [0xc0, 0xaf], false],
    ['an overlong two-byte lead 0xC1', [0xc1, 0xbf], false],
    ['an overlong three-byte form', [0xe0, 0x80, 0xaf], false],
    ['an overlong four-byte form', [0xf0, 0x80, 0x80, 0xaf], false],
    ['a high surrogate', [0xed, 0xa0, 0x80], false],
    ['a low surrogate', [0xed, 0xbf, 0xbf], false],
    ['a sequence cut after its lead', [0xe2, 0x82], false],
    ['a lone continuation byte', [0x80], false],
    ['above U+10FFFF', [0xf4, 0x90, 0x80, 0x80], false],
    ['lead byte 0xF5', [0xf5, 0x80, 0x80, 0x80], false],
    ['lead byte 0xFF', [0xff], false],
  ])('%s: accepted %s', (_, bytes, accepted) => {
    expect(decodeInvite(withName(bytes)).ok).toBe(accepted);
  });

  test('a sequence cut at the very end of the payload', () => {
    expect(decodeInvite(encodeBytes([...bytesOf(JSON.stringify(wire)), 0xf0, 0x9f]))).toEqual({ ok: false, error: 'format' });
  });
});

describe('links in other text', () => {
  const p = encodeJson(wire);
  test.each<[string, string, string | null]>([
    ['the invite message around the link', `anna invited you to watch on Home. Open this link to join: ${INVITE_SITE}#${p} See you!`, p],
    ['the page in capitals with "/#"', `${INVITE_SITE.toUpperCase()}/#${p}`, p],
    ['the scheme with "/" in brackets', `(quillmar://join/${p})`, p],
    ['the scheme with "#" and a full stop after', `quillmar://join#${p}.`, p],
    ['the scheme in capitals with "/#"', `QUILLMAR://JOIN/#${p}`, p],
    ['the scheme with "?"', `quillmar://join?${p}`, null],
    ['another site', `https://elsewhere.example/join#${p}`, null],
    ['the page without "#"', `${INVITE_SITE}${p}`, null],
    ['no link at all', 'no link at all', null],
  ])('%s', (_, text, payload) => {
    expect(payloadFromText(text)).toBe(payload);
  });
});

describe('the invite page address', () => {
  test.each<[string | null, string | null]>([
    ['https://invite.example.org/join', 'https://invite.example.org/join'],
    ['https://example.org:8443/quillmar/join', 'https://example.org:8443/quillmar/join'],
    ['http://invite.example.org/join', null],
    ['https://invite.example.org/join/', null],
    ['https://invite.example.org/join?x=1', null],
    ['https://user@invite.example.org/join', null],
    [null, null],
  ])('%s is usable: %s', (value, usable) => {
    expect(usableInviteSite(value)).toBe(usable);
  });

  test('outside the program the maker’s own page is used', () => {
    expect(INVITE_SITE).toBe(DEFAULT_INVITE_SITE);
  });
});

test.each<[string, string]>([
  ['  Maria   Lopez ', 'Maria Lopez'],
  ['Zoe\u0308', 'Zoë'],
  ['ben+tv@home', 'ben+tv@home'],
  ["O'Brien-Smith Jr.", "O'Brien-Smith Jr."],
  ['Anna\t\nB', 'Anna B'],
  ['<script>alert(1)</script>', 'scriptalert1script'],
  ['!!! ??? ***', ''],
  ['😀 only', 'only'],
  ['山田 太郎', '山田 太郎'],
  ['a'.repeat(70), 'a'.repeat(64)],
  [`${'a'.repeat(63)} b`, 'a'.repeat(63)],
])('usernameFor(%j) is %j', (text, name) => {
  expect(usernameFor(text)).toBe(name);
});

describe('the one-time password', () => {
  test('has 57 characters, none of I, O, l, 0 or 1', () => {
    expect(PASSWORD_ALPHABET).toHaveLength(57);
    expect(new Set(PASSWORD_ALPHABET).size).toBe(57);
    expect(PASSWORD_ALPHABET).not.toMatch(/[IOl01]/);
    expect(PASSWORD_ALPHABET).toBe([...'ABCDEFGHJKLMNPQRSTUVWXYZ', ...'abcdefghijkmnopqrstuvwxyz', ...'23456789'].join(''));
  });

  test('is 24 characters from the platform source, and every character of the alphabet can come', () => {
    const random = secureRandom()!;
    const seen = new Set<string>();
    for (let i = 0; i < 200; i++) {
      const password = makeOneTimePassword(random);
      expect(password).toHaveLength(PASSWORD_LENGTH);
      for (const c of password) seen.add(c);
    }
    expect([...seen].sort().join('')).toBe([...PASSWORD_ALPHABET].sort().join(''));
  });

  test.each<[string, (n: number) => number[], string | Error]>([
    ['bytes map to the alphabet by their rest', (n) => Array.from({ length: n }, (_, i) => i % 57), PASSWORD_ALPHABET.slice(0, 24)],
    ['bytes of 228 and above are skipped', (n) => Array.from({ length: n }, (_, i) => (i % 2 === 0 ? 228 + (i % 28) : 57 + 1)), 'B'.repeat(24)],
    ['a source that gives only such bytes fails', (n) => Array(n).fill(255), new Error(RANDOM_BROKEN)],
  ])('%s', (_, source, expected) => {
    const random = (n: number) => Uint8Array.from(source(n));
    if (expected instanceof Error) expect(() => makeOneTimePassword(random)).toThrow(expected.message);
    else expect(makeOneTimePassword(random)).toBe(expected);
  });
});

test.each<[string, Invite['addresses'], 'tailscale' | 'vpn' | null]>([
  ['no addresses', [], null],
  ['an internet address', [{ url: 'https://a', label: 'internet' }, { url: 'http://b', label: 'tailscale' }], null],
  ['a home address', [{ url: 'http://a', label: 'home' }], null],
  ['only Tailscale', [{ url: 'http://a', label: 'tailscale' }], 'tailscale'],
  ['Tailscale and VPN', [{ url: 'http://a', label: 'tailscale' }, { url: 'http://b', label: 'vpn' }], 'vpn'],
])('the tunnel for %s', (_, addresses, tunnel) => {
  expect(needsTunnel(addresses)).toBe(tunnel);
});

test('home addresses are saved as internal, the others as external', () => {
  expect(savedAddresses(invite).map((a) => a.kind)).toEqual(['external', 'external', 'external', 'internal']);
});
