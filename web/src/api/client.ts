// One API client per (server address, token), the hooks that react to failed requests, and the
// texts the screens show for a failure.
import { AxiosError, create as createHttp, isAxiosError, type AxiosInstance, type InternalAxiosRequestConfig } from 'axios';
import { Jellyfin, type Api } from '@jellyfin/sdk';

import { buildAuthHeader, clientIdentity } from './identity';

export const API_TIMEOUT_MS = 20_000;

/** What the 401 hook learns about the request that was refused. */
export interface UnauthorizedInfo {
  baseUrl: string;
  /** The token the refused request carried. */
  token: string;
  status: 401;
}

export type UnauthorizedHandler = (info: UnauthorizedInfo) => void;
export type NetworkErrorHandler = (info: { baseUrl: string; code: string | undefined }) => void;

let onUnauthorized: UnauthorizedHandler | null = null;
let onNetworkError: NetworkErrorHandler | null = null;

export function setUnauthorizedHandler(handler: UnauthorizedHandler | null): void {
  onUnauthorized = handler;
}

export function setNetworkErrorHandler(handler: NetworkErrorHandler | null): void {
  onNetworkError = handler;
}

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

function makeHttp(target: Target, token: string | null, timeout: number): AxiosInstance {
  const http = createHttp({ timeout, paramsSerializer: { indexes: null } });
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
        if (error.response?.status === 401) onUnauthorized?.({ baseUrl: target.baseUrl, token, status: 401 });
        else if (!error.response && NETWORK_CODES.has(error.code ?? '')) onNetworkError?.({ baseUrl: target.baseUrl, code: error.code });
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
  return createHttp({ timeout, paramsSerializer: { indexes: null } });
}

export type ErrorKind = 'timeout' | 'auth' | 'forbidden' | 'notFound' | 'server' | 'offline' | 'unknown';

export interface ErrorInfo {
  kind: ErrorKind;
  status?: number;
  title: string;
  message: string;
}

export function describeError(error: unknown): ErrorInfo {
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
