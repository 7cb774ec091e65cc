/// <reference types="node" />
// Templates, addresses on the extension's origin, the requests built from a manifest and what
// sending one makes of the answers of a real HTTP server on 127.0.0.1.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';

import { buildHeaders, buildRequest, ExtensionError, OriginError, parseOptions, resolveOnOrigin, send, type Account } from '@/extensions/http';
import { lookup, namesIn, render, renderJson, usesName } from '@/extensions/templates';

import { sent, installLoopbackFetch } from '../support/loopback-fetch';
import { manifestOf } from './fixtures';

installLoopbackFetch();

const context = {
  settings: { key: 'k&1', flag: true },
  jellyfin: { userId: 'u1', isAdmin: false, serverUrl: 'http://127.0.0.1:8096' },
  item: { id: 'a/b c', name: 'Heat', path: '/media/Heat.mkv' },
  input: { tag: 'classic', count: '3' },
};

describe('templates', () => {
  it.each([
    ['a value of each scope', '{{settings.key}}/{{ jellyfin.userId }}/{{input.tag}}', 'k&1/u1/classic'],
    ['a missing name or scope', '[{{settings.none}}][{{other.key}}]', '[][]'],
    ['a name of the object prototype', '[{{settings.constructor}}][{{settings.__proto__}}]', '[][]'],
    ['a boolean and a number', '{{settings.flag}} {{jellyfin.isAdmin}}', 'true false'],
    ['text that only looks like one', '{{settings key}} {settings.key} {{ 1.key }}', '{{settings key}} {settings.key} {{ 1.key }}'],
  ])('renders %s', (_, text, expected) => {
    expect(render(text, context)).toBe(expected);
  });

  it('passes each value, not the fixed text, through the encoder', () => {
    expect(render('/items/{{item.id}}/tag?x=1', context, encodeURIComponent)).toBe('/items/a%2Fb%20c/tag?x=1');
  });

  it('keeps the type of a lone placeholder of a boolean or number in a body; inputs stay texts', () => {
    const body = { admin: '{{jellyfin.isAdmin}}', flag: '{{settings.flag}}', count: '{{input.count}}', note: 'by {{jellyfin.userId}}', list: ['{{input.tag}}', 4, null], nested: { tag: '{{ input.tag }}' } };
    expect(renderJson(body, context)).toEqual({ admin: false, flag: true, count: '3', note: 'by u1', list: ['classic', 4, null], nested: { tag: 'classic' } });
  });

  it('names the placeholders a value uses', () => {
    expect(namesIn('{{item.id}} and {{ item.path }}')).toEqual(['item.id', 'item.path']);
    expect(usesName({ a: ['x', { b: '{{item.path}}' }] }, 'item.path')).toBe(true);
    expect(usesName({ a: '{{item.pathPrefix}}' }, 'item.path')).toBe(false);
    expect(lookup(context, 'item', 'name')).toBe('Heat');
  });
});

describe('addresses on the extension origin', () => {
  const base = 'http://127.0.0.1:3000/api/';
  it.each([
    ['a relative path under the base path', 'feed?x=1', 'http://127.0.0.1:3000/api/feed?x=1'],
    ['a path with a leading slash, still under it', '/feed', 'http://127.0.0.1:3000/api/feed'],
    ['a full URL of the same origin', 'http://127.0.0.1:3000/other', 'http://127.0.0.1:3000/other'],
    ['a path that climbs out of the base path', '../top', 'http://127.0.0.1:3000/top'],
  ])('resolves %s', (_, path, expected) => {
    expect(resolveOnOrigin(base, path).href).toBe(expected);
  });

  it('keeps backslashes, which browsers read as slashes, under the base path', () => {
    expect(resolveOnOrigin(base, '\\\\127.0.0.2/x').href).toBe('http://127.0.0.1:3000/api///127.0.0.2/x');
  });

  it.each([
    ['a full URL of another host', base, 'http://127.0.0.2:3000/x', 'The extension asked for http://127.0.0.2:3000/x, which is not on http://127.0.0.1:3000.'],
    ['another port', base, 'http://127.0.0.1:3001/x', 'The extension asked for http://127.0.0.1:3001/x, which is not on http://127.0.0.1:3000.'],
    ['a protocol-relative address', base, '//127.0.0.2/x', 'The extension asked for http://127.0.0.2/x, which is not on http://127.0.0.1:3000.'],
    ['a backslash at the root that reads as two slashes', 'http://127.0.0.1:3000', '\\\\127.0.0.2/x', 'The extension asked for http://127.0.0.2/x, which is not on http://127.0.0.1:3000.'],
    ['a script address', base, 'javascript:alert(1)', 'The extension asked for javascript:alert(1), which is not on http://127.0.0.1:3000.'],
  ])('refuses %s', (_, from, path, message) => {
    expect(() => resolveOnOrigin(from, path)).toThrow(new OriginError(message));
  });
});

const account: Account = { serverUrl: 'http://127.0.0.1:8096', serverId: 'srv', userId: 'u1', userName: 'anna', token: 'tok-1' };
const TOKEN_HEADERS = {
  Authorization: 'MediaBrowser Token="tok-1"',
  'X-Emby-Token': 'tok-1',
  'X-Jellyfin-Server-Url': 'http://127.0.0.1:8096',
  'X-Jellyfin-Server-Id': 'srv',
  'X-Jellyfin-User-Id': 'u1',
};

describe('building a request', () => {
  const asking = manifestOf({ permissions: ['itemPath', 'jellyfinToken'], headers: { 'X-Key': ' {{settings.key}} ', 'X-Empty': '{{settings.none}}' } });
  const notAsking = manifestOf({ headers: { 'X-Key': '{{settings.key}}' } });
  const both = { itemPath: true, jellyfinToken: true };
  const none = { itemPath: false, jellyfinToken: false };

  it.each([
    ['asked and granted', asking, both, account, TOKEN_HEADERS],
    ['asked, not granted', asking, none, account, {}],
    ['granted, not asked for', notAsking, both, account, {}],
    ['granted, signed out', asking, both, null, {}],
  ] as const)('sends the token only when %s', (_, manifest, grants, who, extra) => {
    expect(buildHeaders(manifest, context, grants, who)).toEqual({ Accept: 'application/json', 'X-Key': 'k&1', ...extra });
  });

  it('puts the item between fixed segments percent-encoded, the query rendered and the body as JSON', () => {
    const built = buildRequest(asking, { method: 'PUT', path: '/items/{{item.id}}/tag', query: { user: '{{jellyfin.userId}}', q: 'a&b' }, body: { path: '{{item.path}}', admin: '{{jellyfin.isAdmin}}' } }, context, both, account);
    expect(built.url).toBe('http://127.0.0.1:3000/items/a%2Fb%20c/tag?user=u1&q=a%26b');
    expect(built.method).toBe('PUT');
    expect(JSON.parse(built.body!)).toEqual({ path: '/media/Heat.mkv', admin: false });
    expect(built.headers['Content-Type']).toBe('application/json');
  });

  it.each([
    ['not granted', asking, none],
    ['not asked for', notAsking, both],
  ] as const)('leaves the item path empty when it is %s', (_, manifest, grants) => {
    const built = buildRequest(manifest, { path: '/p/{{item.path}}', query: { p: '{{item.path}}' }, body: { p: '{{item.path}}' } }, context, grants, account);
    expect(built.url).toBe('http://127.0.0.1:3000/p/?p=');
    expect(built.body).toBe('{"p":""}');
  });

  it('sends no body with GET and POSTs by default', () => {
    expect(buildRequest(asking, { method: 'GET', path: '/x', body: { a: 1 } }, context, none, null)).toEqual({ url: 'http://127.0.0.1:3000/x', method: 'GET', headers: { Accept: 'application/json', 'X-Key': 'k&1' } });
    expect(buildRequest(asking, { path: '/x' }, context, none, null).method).toBe('POST');
  });

  it.each([
    ['a full URL of another host', 'http://127.0.0.2:3000/steal'],
    ['a path starting with two slashes', '//127.0.0.2/steal'],
  ])('refuses %s before anything is sent', async (_, path) => {
    expect(() => buildRequest(asking, { path }, context, both, account)).toThrow(OriginError);
    expect(sent).toEqual([]);
  });

  it('keeps a value that looks like another host inside the path, encoded', () => {
    const withHost = { ...context, settings: { host: '//127.0.0.2' } };
    expect(buildRequest(asking, { path: '{{settings.host}}/steal' }, withHost, both, account).url).toBe('http://127.0.0.1:3000/%2F%2F127.0.0.2/steal');
  });
});

describe('sending', () => {
  let server: Server;
  let other: Server;
  let origin = '';
  let otherOrigin = '';
  const otherHits: IncomingMessage[] = [];
  let handle: (req: IncomingMessage, res: ServerResponse) => void = () => {};

  beforeAll(async () => {
    server = createServer((req, res) => handle(req, res));
    other = createServer((req, res) => {
      otherHits.push(req);
      res.end('{}');
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
    await new Promise<void>((r) => other.listen(0, '127.0.0.2', r));
    origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
    otherOrigin = `http://127.0.0.2:${(other.address() as { port: number }).port}`;
  });
  afterAll(async () => {
    server.closeAllConnections();
    other.closeAllConnections();
    await new Promise((r) => server.close(r));
    await new Promise((r) => other.close(r));
  });

  const answer = (status: number, body: string, headers: Record<string, string> = {}) => (handle = (_req, res) => res.writeHead(status, headers).end(body));
  const request = (timeoutMs?: number) => send({ url: `${origin}/x`, method: 'POST', headers: { 'X-Emby-Token': 'tok-1' }, body: '{}' }, timeoutMs);

  it.each([
    ['JSON', 200, '{"toast":"Done"}', { toast: 'Done' }],
    ['no body', 204, '', undefined],
    ['a page that is not JSON', 200, '<html></html>', undefined],
  ])('answers the JSON of a reply of %s', async (_, status, body, expected) => {
    answer(status, body);
    await expect(request()).resolves.toEqual(expected);
  });

  it.each([
    ['its error text', 500, '{"error":"The disk is full."}', 'The disk is full.'],
    ['the status without a body', 404, '', 'The extension answered with error 404.'],
    ['the status for a body without an error text', 502, '{"error":5}', 'The extension answered with error 502.'],
    ['an error text cut to 200 characters', 400, JSON.stringify({ error: 'e'.repeat(300) }), 'e'.repeat(200)],
  ])('fails a reply outside 200 to 299 with %s', async (_, status, body, message) => {
    answer(status, body);
    await expect(request()).rejects.toEqual(new ExtensionError(message, status));
  });

  it('gives up on a silent extension after the time limit', async () => {
    handle = () => {};
    const started = Date.now();
    await expect(request(300)).rejects.toThrow('The extension did not answer in time.');
    expect(Date.now() - started).toBeLessThan(3000);
  });

  it('counts an answer that drips in slowly against the same limit', async () => {
    handle = (_req, res) => {
      res.writeHead(200);
      res.write('{"a":');
    };
    await expect(request(300)).rejects.toThrow('The extension did not answer in time.');
  });

  it.each([
    ['that says so', { 'content-length': String(2 * 1024 * 1024) }],
    ['that does not say how large it is', {}],
  ])('stops reading a huge answer %s', async (_, headers) => {
    handle = (_req, res) => {
      res.writeHead(200, headers);
      const chunk = 'x'.repeat(64 * 1024);
      for (let i = 0; i < 32; i++) res.write(chunk);
      res.end();
    };
    await expect(request()).rejects.toThrow("The extension's answer is too large.");
  });

  it('does not follow a redirect: the token never reaches the other host', async () => {
    handle = (_req, res) => res.writeHead(307, { location: `${otherOrigin}/collect` }).end();
    await expect(request()).rejects.toThrow('The extension answered with a redirect, which the app does not follow.');
    expect(otherHits).toEqual([]);
    expect(sent.map((s) => s.url)).toEqual([`${origin}/x`]);
  });

  it('says what went wrong when nothing answers', async () => {
    await expect(send({ url: 'http://127.0.0.1:9/x', method: 'GET', headers: {} })).rejects.toThrow(/^Cannot reach the extension \(.+\)\.$/);
  });
});

describe('option lists', () => {
  it.each([
    ['a list of texts', ['a', 'b'], [{ value: 'a', label: 'a' }, { value: 'b', label: 'b' }]],
    ['an object with options', { options: [{ value: 'x', label: 'Ex' }, { value: 'y', label: '' }, { value: 1 }, null, 'z'] }, [{ value: 'x', label: 'Ex' }, { value: 'y', label: 'y' }, { value: 'z', label: 'z' }]],
    ['more than 200 entries', Array.from({ length: 250 }, (_, i) => `o${i}`), Array.from({ length: 200 }, (_, i) => ({ value: `o${i}`, label: `o${i}` }))],
  ])('reads %s', (_, json, expected) => {
    expect(parseOptions(json)).toEqual(expected);
  });

  it.each([[{ items: [] }], ['a'], [null]])('refuses %j', (json) => {
    expect(() => parseOptions(json)).toThrow('The extension sent a list in a format the app cannot read.');
  });
});
