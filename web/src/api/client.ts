// One API client per (server address, token), the hooks that react to failed requests, and the
// texts the screens show for a failure.
import { AxiosError, create as createHttp, isAxiosError, type AxiosInstance, type InternalAxiosRequestConfig } from 'axios';
import { Jellyfin, type Api } from '@jellyfin/sdk';

import { serviceSlot } from '@/services/registry';

import { buildAuthHeader, clientIdentity } from './identity';

export const API_TIMEOUT_MS = 20_000;
/** No answer the client reads comes near this; one past it is refused before it is read whole. */
export const MAX_ANSWER_BYTES = 32 * 1024 * 1024;

const UNREADABLE_TITLE = "The server's answer cannot be read";
const UNREADABLE_TEXT = 'It was cut short, or it is not what a Jellyfin server sends. Try again in a moment.';
export const TOO_LARGE_TITLE = "The server's answer is too large";
export const TOO_LARGE_TEXT = `It is larger than ${MAX_ANSWER_BYTES / 1024 / 1024} MiB, far more than any answer this app reads.`;

/** An answer the client cannot use: cut short, of the wrong shape, or too large. */
export class AnswerError extends Error {
  constructor(
    readonly title: string,
    message: string,
  ) {
    super(message);
    this.name = 'AnswerError';
  }
}

export const unreadableAnswer = () => new AnswerError(UNREADABLE_TITLE, UNREADABLE_TEXT);

/** A request that failed, as opposed to a fault of the page's own. */
export const isRequestFailure = (error: unknown) => error instanceof AnswerError || isAxiosError(error);

/** What the 401 hook learns about the request that was refused. */
export interface UnauthorizedInfo {
  baseUrl: string;
  /** The token the refused request carried. */
  token: string;
  status: 401;
}

export type UnauthorizedHandler = (info: UnauthorizedInfo) => void;
export type NetworkErrorHandler = (info: { baseUrl: string; code: string | undefined }) => void;

/** What the page does when a request with a token fails: refused (401), or no answer at all. */
export interface RequestFailureHooks {
  unauthorized: UnauthorizedHandler;
  networkError: NetworkErrorHandler;
}

const unheard = () => {};
export const requestFailureHooks = serviceSlot<RequestFailureHooks>('request failure hooks', () => ({ unauthorized: unheard, networkError: unheard }));

let sdk: Jellyfin | null = null;

function sdkRoot(): Jellyfin {
  if (sdk === null) {
    const id = clientIdentity();
    // No languages: the server then gets no Accept-Language header.
    sdk = new Jellyfin({ clientInfo: { name: id.client, version: id.version }, deviceInfo: { id: id.deviceId, name: id.device } });
  }
  return sdk;
}

interface Target {
  baseUrl: string;
}

interface Entry {
  api: Api;
  target: Target;
}

const cache = new Map<string, Entry>();

const trimBase = (url: string) => url.replace(/\/+$/, '');
const cacheKey = (baseUrl: string, token: string | null | undefined) => (token ? `t|${token}` : `u|${trimBase(baseUrl)}`);

function fullUrl(config: InternalAxiosRequestConfig): string {
  const url = config.url ?? '';
  if (/^[a-z][a-z0-9+.-]*:/i.test(url)) return url;
  const base = config.baseURL ?? '';
  if (base === '') return url;
  return trimBase(base) + (url.startsWith('/') || url === '' ? url : `/${url}`);
}

/** The token goes only to the server the client was made for, never to another host. */
export function isOwnUrl(url: string, baseUrl: string): boolean {
  const base = trimBase(baseUrl);
  return url === base || url.startsWith(`${base}/`) || url.startsWith(`${base}?`);
}

const NETWORK_CODES = new Set(['ERR_NETWORK', 'ECONNABORTED', 'ETIMEDOUT']);

// JSON of a successful answer that does not parse is an error, never the text handed on: a list
// cut short must not read as an empty one. The answer of a failed request stays as it came. A
// probe, which asks whatever answers at an address, takes a page that is not JSON as it is: it is
// some other server's, which the probe tells from its text.
const readJson =
  (strict: boolean) =>
  (data: unknown, _headers: unknown, status?: number): unknown => {
    if (typeof data !== 'string' || data === '') return data;
    try {
      return JSON.parse(data);
    } catch {
      if (strict && status !== undefined && status >= 200 && status < 300) throw unreadableAnswer();
      return data;
    }
  };

// Requests whose answer went past the bound while it arrived, by their configuration.
const overBound = new WeakSet<object>();

const isTooLarge = (error: unknown) =>
  isAxiosError(error) && ((error.config !== undefined && overBound.has(error.config)) || /maxContentLength/.test(error.message));

// Statuses whose answers carry no body. Some engines still hand such an answer on with an empty
// body, which the bounded read would wrap into a new answer, and an answer of these statuses
// cannot be made with a body at all; it goes on without one.
const BODILESS = new Set([101, 204, 205, 304]);

async function fetchAnswer(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const answer = await fetch(input, init);
  if (!BODILESS.has(answer.status) || answer.body === null) return answer;
  void answer.body.cancel().catch(() => {});
  return new Response(null, { status: answer.status, statusText: answer.statusText, headers: answer.headers });
}

/**
 * An HTTP client whose answers are bounded, and read strictly unless it only probes. Fetch reads
 * the answer as it arrives and stops it at the bound; where the request goes through
 * XMLHttpRequest instead, its progress (reported a few times a second) ends the request once it
 * is past the bound, so an answer without end or far too large is never held whole in memory
 * either way.
 */
function boundedHttp(timeout: number, strict: boolean): AxiosInstance {
  const http = createHttp({
    timeout,
    paramsSerializer: { indexes: null },
    adapter: ['fetch', 'xhr', 'http'],
    ...(typeof fetch === 'function' ? { env: { fetch: fetchAnswer } } : null),
    maxContentLength: MAX_ANSWER_BYTES,
    transformResponse: readJson(strict),
  });
  http.interceptors.request.use((config) => {
    const bounded = new AbortController();
    const asked = config.signal;
    if (asked?.aborted) bounded.abort();
    else asked?.addEventListener?.('abort', () => bounded.abort(), { once: true });
    const reported = config.onDownloadProgress;
    config.signal = bounded.signal;
    config.onDownloadProgress = (event) => {
      if (!overBound.has(config) && (event.loaded > MAX_ANSWER_BYTES || (event.total ?? 0) > MAX_ANSWER_BYTES)) {
        overBound.add(config);
        bounded.abort();
      }
      reported?.(event);
    };
    return config;
  });
  http.interceptors.response.use(undefined, (error: unknown) =>
    Promise.reject(isTooLarge(error) ? new AnswerError(TOO_LARGE_TITLE, TOO_LARGE_TEXT) : error),
  );
  return http;
}

function makeHttp(target: Target, token: string | null, timeout: number): AxiosInstance {
  const http = boundedHttp(timeout, true);
  http.interceptors.request.use((config) => {
    if (isOwnUrl(fullUrl(config), target.baseUrl)) {
      config.headers.set('Authorization', buildAuthHeader(clientIdentity(), token));
    } else {
      config.headers.delete('Authorization');
    }
    return config;
  });
  if (token) {
    http.interceptors.response.use(undefined, (error: unknown) => {
      if (isAxiosError(error)) {
        if (error.response?.status === 401) requestFailureHooks.get().unauthorized({ baseUrl: target.baseUrl, token, status: 401 });
        else if (!error.response && NETWORK_CODES.has(error.code ?? '')) requestFailureHooks.get().networkError({ baseUrl: target.baseUrl, code: error.code });
      }
      return Promise.reject(error);
    });
  }
  return http;
}

export function getApi(baseUrl: string, token?: string | null): Api {
  const key = cacheKey(baseUrl, token);
  const base = trimBase(baseUrl);
  const hit = cache.get(key);
  if (hit) {
    if (hit.target.baseUrl !== base) {
      // The same session moved to another address of its server: it keeps its client.
      hit.target.baseUrl = base;
      hit.api.update({ basePath: base });
    }
    return hit.api;
  }
  const target: Target = { baseUrl: base };
  const api = sdkRoot().createApi(base, token ?? '', makeHttp(target, token ?? null, API_TIMEOUT_MS));
  cache.set(key, { api, target });
  return api;
}

export function dropApi(baseUrl: string, token?: string | null): void {
  cache.delete(cacheKey(baseUrl, token));
}

/** A client without a token and without the hooks, for probing addresses. */
export function plainHttp(timeout: number): AxiosInstance {
  return boundedHttp(timeout, false);
}

export type ErrorKind = 'timeout' | 'auth' | 'forbidden' | 'notFound' | 'server' | 'offline' | 'invalid' | 'unknown';

export interface ErrorInfo {
  kind: ErrorKind;
  status?: number;
  title: string;
  message: string;
}

export function describeError(error: unknown): ErrorInfo {
  if (error instanceof AnswerError) return { kind: 'invalid', title: error.title, message: error.message };
  const e = (typeof error === 'object' && error !== null ? error : {}) as {
    response?: { status?: unknown };
    status?: unknown;
    code?: unknown;
    message?: unknown;
  };
  const rawStatus = e.response?.status ?? e.status;
  const status = typeof rawStatus === 'number' ? rawStatus : undefined;
  const code = typeof e.code === 'string' ? e.code : undefined;
  const message = typeof e.message === 'string' ? e.message : typeof error === 'string' ? error : '';
  const info = (kind: ErrorKind, title: string, text: string): ErrorInfo =>
    status === undefined ? { kind, title, message: text } : { kind, status, title, message: text };

  if (code === 'ECONNABORTED' || code === 'ETIMEDOUT' || /timeout/i.test(message)) {
    return info('timeout', 'The server is slow to answer', 'The request took too long. Check the connection and try again.');
  }
  if (status === 401) return info('auth', 'Sign-in needed', 'The server did not accept the credentials. Sign in again.');
  if (status === 403) return info('forbidden', 'No access', 'This account does not have access to this item.');
  if (status === 404) return info('notFound', 'Not found', 'The server does not have this item any more.');
  if (status !== undefined && status >= 500) {
    return info('server', 'Server error', `The server had a problem (HTTP ${status}). Try again in a moment.`);
  }
  if (code === 'ERR_NETWORK' || /network/i.test(message) || (code !== undefined && status === undefined)) {
    return info('offline', 'Cannot reach the server', 'Check that this computer is online and the server is running.');
  }
  if (status !== undefined) return info('unknown', 'Request failed', `The server answered with HTTP ${status}.`);
  return info('unknown', 'Request failed', message !== '' ? message : 'Try again in a moment.');
}

export { AxiosError };
