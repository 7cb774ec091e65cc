/// <reference types="node" />
// loadRuntimeConfig against a real HTTP server on 127.0.0.1.
import { createServer, get, type Server } from 'node:http';

type ConfigModule = typeof import('@/storage/runtimeConfig');

let server: Server;
let origin = '';
let answer: { status: number; body: string } = { status: 200, body: '{}' };
let hits = 0;

beforeAll(async () => {
  server = createServer((request, response) => {
    if (request.url === '/config.json') hits++;
    response.writeHead(answer.status, { 'content-type': 'application/json' });
    response.end(answer.body);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
});
afterAll(() => {
  server.closeAllConnections();
  return new Promise((resolve) => server.close(resolve));
});

// The native test environment's fetch is React Native's, which cannot reach a socket here, so
// requests go out through node:http. The page fetches "/config.json" relative to its origin.
function nodeFetch(input: string, init?: RequestInit): Promise<Response> {
  expect(init?.cache).toBe('no-store');
  return new Promise((resolve, reject) => {
    get(origin + input, (response) => {
      let body = '';
      response.setEncoding('utf8');
      response.on('data', (chunk: string) => (body += chunk));
      response.on('end', () => {
        const status = response.statusCode ?? 0;
        resolve({ ok: status >= 200 && status < 300, status, json: async () => JSON.parse(body) } as Response);
      });
    }).on('error', reject);
  });
}

const realFetch = globalThis.fetch;
beforeEach(() => {
  hits = 0;
  globalThis.fetch = nodeFetch as typeof fetch;
});
afterEach(() => {
  globalThis.fetch = realFetch;
});

function load(): ConfigModule {
  let loaded: ConfigModule | undefined;
  jest.isolateModules(() => {
    loaded = require('@/storage/runtimeConfig');
  });
  return loaded!;
}

describe('runtime configuration', () => {
  it.each([
    ['a trimmed address', 200, '{"defaultServerUrl":"  https://jf.example  "}', { defaultServerUrl: 'https://jf.example' }],
    ['blanks only', 200, '{"defaultServerUrl":"   "}', {}],
    ['a number', 200, '{"defaultServerUrl":8096}', {}],
    ['a missing file', 404, 'Not found', {}],
    ['the page itself, as the desktop answers', 200, '<!DOCTYPE html><html></html>', {}],
    ['a JSON array', 200, '["https://jf.example"]', {}],
  ])('gives %s', async (_, status, body, expected) => {
    answer = { status, body };
    expect(await load().loadRuntimeConfig()).toEqual(expected);
  });

  it('fetches once per page load', async () => {
    answer = { status: 200, body: '{"defaultServerUrl":"https://a"}' };
    const { loadRuntimeConfig } = load();
    const first = await Promise.all([loadRuntimeConfig(), loadRuntimeConfig()]);
    answer = { status: 200, body: '{"defaultServerUrl":"https://b"}' };
    expect(await loadRuntimeConfig()).toEqual({ defaultServerUrl: 'https://a' });
    expect(first).toEqual([{ defaultServerUrl: 'https://a' }, { defaultServerUrl: 'https://a' }]);
    expect(hits).toBe(1);
  });
});
