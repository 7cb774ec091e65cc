/// <reference types="node" />
// fetch for jest's page environment, which has none: each request is a real HTTP request through
// node:http, to this machine only. It answers what the client reads of a fetch answer (status,
// headers, the body as a stream of chunks, where a redirect led) and follows redirects only when
// asked, as the browser does; with "manual" the redirect itself is the answer.
import { request as httpRequest, type IncomingMessage } from 'node:http';

const LOOPBACK = /^(127\.\d+\.\d+\.\d+|localhost|\[::1\])$/;

export interface SentRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
}

/** Every request the fetch sent, in order, for tests that look at what left the client. */
export const sent: SentRequest[] = [];

function abortError(): Error {
  const error = new Error('The operation was aborted.');
  error.name = 'AbortError';
  return error;
}

function once(url: URL, init: RequestInit): Promise<IncomingMessage> {
  if (!LOOPBACK.test(url.hostname)) return Promise.reject(new TypeError(`refused to leave this machine for ${url.host}`));
  const headers = Object.fromEntries(Object.entries((init.headers ?? {}) as Record<string, string>));
  const body = typeof init.body === 'string' ? init.body : undefined;
  sent.push({ url: url.href, method: init.method ?? 'GET', headers, ...(body !== undefined ? { body } : null) });
  return new Promise((resolve, reject) => {
    const signal = init.signal ?? undefined;
    if (signal?.aborted) return reject(abortError());
    const req = httpRequest(url, { method: init.method ?? 'GET', headers }, resolve);
    req.on('error', (error) => reject(signal?.aborted ? abortError() : new TypeError(error.message)));
    signal?.addEventListener('abort', () => req.destroy(abortError()), { once: true });
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function answerOf(message: IncomingMessage, url: string, redirected: boolean, signal: AbortSignal | undefined): Response {
  const chunks: Buffer[] = [];
  let ended = false;
  let failed: Error | null = null;
  const waiting: (() => void)[] = [];
  const wake = () => waiting.splice(0).forEach((w) => w());
  message.on('data', (chunk: Buffer) => {
    chunks.push(chunk);
    wake();
  });
  message.on('end', () => {
    ended = true;
    wake();
  });
  message.on('error', (error) => {
    failed = error;
    wake();
  });
  signal?.addEventListener('abort', () => {
    failed = abortError();
    message.destroy();
    wake();
  });
  const reader = {
    async read(): Promise<{ done: boolean; value?: Uint8Array }> {
      for (;;) {
        if (chunks.length > 0) return { done: false, value: new Uint8Array(chunks.shift()!) };
        if (failed) throw failed;
        if (ended) return { done: true };
        await new Promise<void>((resolve) => waiting.push(resolve));
      }
    },
    async cancel() {
      message.destroy();
    },
  };
  const status = message.statusCode ?? 0;
  return {
    status,
    ok: status >= 200 && status < 300,
    type: 'basic',
    url,
    redirected,
    headers: { get: (name: string) => (message.headers[name.toLowerCase()] as string | undefined) ?? null },
    body: { getReader: () => reader, cancel: () => reader.cancel() },
  } as unknown as Response;
}

export async function loopbackFetch(input: string | URL | Request, init: RequestInit = {}): Promise<Response> {
  let url = new URL(String(input));
  let redirected = false;
  for (let hops = 0; ; hops++) {
    const message = await once(url, init);
    const status = message.statusCode ?? 0;
    const location = message.headers.location;
    if (init.redirect === 'follow' || init.redirect === undefined) {
      if (status >= 300 && status < 400 && location && hops < 5) {
        message.resume();
        url = new URL(location, url);
        redirected = true;
        continue;
      }
    }
    return answerOf(message, url.href, redirected, init.signal ?? undefined);
  }
}

/** Puts the fetch in place for the test file, and takes it away after. */
export function installLoopbackFetch(): void {
  const before = (globalThis as { fetch?: typeof fetch }).fetch;
  beforeAll(() => {
    globalThis.fetch = loopbackFetch as typeof fetch;
  });
  afterAll(() => {
    if (before === undefined) delete (globalThis as { fetch?: typeof fetch }).fetch;
    else globalThis.fetch = before;
  });
  beforeEach(() => {
    sent.length = 0;
  });
}
