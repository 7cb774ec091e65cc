// How the client talks to an extension's server: every address is resolved on the manifest's
// own origin (or refused), the token and the item path go only where the user granted them,
// each request has a time limit that covers its answer too, and an answer is read up to a bound.
//
// Requests to an extension do not follow redirects. A redirect would resend the headers, the
// body and with them the token, a secret setting or a file path to wherever it points, before
// the client could see where that is; an extension answers from its own address instead.
import type { Grants, Manifest } from './manifest';
import { granted } from './manifest';
import { render, renderJson, type TemplateContext } from './templates';

export const ACTION_TIMEOUT_MS = 15_000;
export const FEED_TIMEOUT_MS = 8_000;
/** Far more than any manifest, feed or list of 200 options needs. */
export const MAX_ANSWER_BYTES = 1024 * 1024;

export const NO_ANSWER_IN_TIME = 'The extension did not answer in time.';
export const TOO_LARGE = "The extension's answer is too large.";
export const CANNOT_REACH = 'Cannot reach the extension.';
export const REDIRECTED = 'The extension answered with a redirect, which the app does not follow.';

export class ExtensionError extends Error {
  constructor(
    message: string,
    readonly status?: number,
  ) {
    super(message);
    this.name = 'ExtensionError';
  }
}

export class OriginError extends ExtensionError {
  constructor(message: string) {
    super(message);
    this.name = 'OriginError';
  }
}

const cut = (text: string, n = 200) => (text.length > n ? text.slice(0, n) : text);

/** The address of `path` on the base URL's origin; anything that leaves that origin is refused. */
export function resolveOnOrigin(baseUrl: string, path: string): URL {
  let base: URL;
  try {
    base = new URL(baseUrl);
  } catch {
    throw new OriginError(`The extension asked for ${path}, which is not on ${baseUrl}.`);
  }
  const prefix = base.pathname.replace(/\/+$/, '');
  let url: URL;
  try {
    url = /^[a-z][a-z0-9+.-]*:/i.test(path) || path.startsWith('//') ? new URL(path, base.origin) : new URL(`${prefix}/${path.replace(/^\/+/, '')}`, base.origin);
  } catch {
    throw new OriginError(`The extension asked for ${path}, which is not on ${base.origin}.`);
  }
  if (url.origin !== base.origin) throw new OriginError(`The extension asked for ${url.href}, which is not on ${base.origin}.`);
  return url;
}

export interface Account {
  serverUrl: string;
  serverId: string;
  userId: string;
  userName: string;
  token: string;
}

export interface BuiltRequest {
  url: string;
  method: string;
  headers: Record<string, string>;
  body?: string;
}

export function buildHeaders(manifest: Manifest, context: TemplateContext, grants: Grants, account: Account | null): Record<string, string> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  for (const [name, value] of Object.entries(manifest.headers ?? {})) {
    const rendered = render(value, context).trim();
    if (rendered !== '') headers[name] = rendered;
  }
  if (account !== null && granted(manifest, grants, 'jellyfinToken')) {
    headers.Authorization = `MediaBrowser Token="${account.token}"`;
    headers['X-Emby-Token'] = account.token;
    headers['X-Jellyfin-Server-Url'] = account.serverUrl;
    headers['X-Jellyfin-Server-Id'] = account.serverId;
    headers['X-Jellyfin-User-Id'] = account.userId;
  }
  return headers;
}

export interface RequestDecl {
  method?: string;
  path: string;
  query?: Readonly<Record<string, string>>;
  body?: Readonly<Record<string, unknown>>;
}

export function buildRequest(manifest: Manifest, request: RequestDecl, context: TemplateContext, grants: Grants, account: Account | null): BuiltRequest {
  let scoped = context;
  if (!granted(manifest, grants, 'itemPath') && context.item !== undefined) {
    const { path: _dropped, ...item } = context.item;
    scoped = { ...context, item };
  }
  const url = resolveOnOrigin(manifest.baseUrl, render(request.path, scoped, encodeURIComponent));
  for (const [name, value] of Object.entries(request.query ?? {})) url.searchParams.set(name, render(value, scoped));
  const method = request.method ?? 'POST';
  const headers = buildHeaders(manifest, scoped, grants, account);
  const built: BuiltRequest = { url: url.href, method, headers };
  if (request.body !== undefined && method !== 'GET') {
    built.body = JSON.stringify(renderJson(request.body, scoped));
    headers['Content-Type'] = 'application/json';
  }
  return built;
}

interface Answer {
  status: number;
  /** Where the answer came from after any redirects; empty where the engine does not say. */
  url: string;
  redirected: boolean;
  /** The body, or undefined when it could not be read. */
  text: string | undefined;
}

async function readBounded(response: Response, limit: number): Promise<string | undefined> {
  const declared = Number(response.headers?.get?.('content-length') ?? NaN);
  if (declared > limit) {
    void response.body?.cancel?.().catch(() => {});
    throw new ExtensionError(TOO_LARGE);
  }
  const reader = response.body?.getReader?.();
  if (reader === undefined) {
    let text: string;
    try {
      text = await response.text();
    } catch {
      return undefined;
    }
    if (text.length > limit) throw new ExtensionError(TOO_LARGE);
    return text;
  }
  const chunks: Uint8Array[] = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      if (size > limit) {
        void reader.cancel().catch(() => {});
        throw new ExtensionError(TOO_LARGE);
      }
      chunks.push(value);
    }
  } catch (error) {
    if (error instanceof ExtensionError) throw error;
    return undefined;
  }
  const whole = new Uint8Array(size);
  let at = 0;
  for (const chunk of chunks) {
    whole.set(chunk, at);
    at += chunk.byteLength;
  }
  return new TextDecoder().decode(whole);
}

/**
 * One request with a time limit over the request and its answer. `follow` lets redirects through
 * (for the manifest, which carries nothing of the user's); otherwise a redirect is an error.
 */
export async function fetchWithTimeout(
  url: string,
  init: { method?: string; headers?: Record<string, string>; body?: string; follow?: boolean },
  timeoutMs: number,
): Promise<Answer> {
  const controller = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    controller.abort();
  }, timeoutMs);
  try {
    let response: Response;
    try {
      response = await fetch(url, {
        method: init.method ?? 'GET',
        headers: init.headers,
        body: init.body,
        signal: controller.signal,
        redirect: init.follow ? 'follow' : 'manual',
        credentials: 'omit',
        referrerPolicy: 'no-referrer',
        cache: 'no-store',
      });
    } catch (error) {
      if (timedOut) throw new ExtensionError(NO_ANSWER_IN_TIME);
      const text = error instanceof Error ? error.message : '';
      throw new ExtensionError(text ? `Cannot reach the extension (${text}).` : CANNOT_REACH);
    }
    if (response.type === 'opaqueredirect' || (response.status >= 300 && response.status < 400)) {
      void response.body?.cancel?.().catch(() => {});
      throw new ExtensionError(REDIRECTED, response.status || undefined);
    }
    const text = await readBounded(response, MAX_ANSWER_BYTES);
    if (timedOut) throw new ExtensionError(NO_ANSWER_IN_TIME);
    return { status: response.status, url: response.url ?? '', redirected: response.redirected === true, text };
  } finally {
    clearTimeout(timer);
  }
}

function parseJson(text: string | undefined): unknown {
  if (text === undefined || text === '') return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/** Sends a built request; answers its JSON, or undefined for an answer that is none. */
export async function send(request: BuiltRequest, timeoutMs = ACTION_TIMEOUT_MS): Promise<unknown> {
  const answer = await fetchWithTimeout(request.url, request, timeoutMs);
  const json = parseJson(answer.text);
  if (answer.status < 200 || answer.status > 299) {
    const said = typeof json === 'object' && json !== null && typeof (json as { error?: unknown }).error === 'string' ? (json as { error: string }).error.trim() : '';
    throw new ExtensionError(cut(said || `The extension answered with error ${answer.status}.`), answer.status);
  }
  return json;
}

/** Reads a GET answer for the manifest: its JSON, following redirects. */
export async function fetchJson(url: string, timeoutMs: number): Promise<{ json: unknown; url: string }> {
  const answer = await fetchWithTimeout(url, { headers: { Accept: 'application/json' }, follow: true }, timeoutMs);
  if (answer.status < 200 || answer.status > 299) throw new ExtensionError(`The extension answered with error ${answer.status}.`, answer.status);
  const json = parseJson(answer.text);
  if (json === undefined) throw new ExtensionError('The answer is not JSON.');
  return { json, url: answer.url };
}

export interface OptionEntry {
  value: string;
  label: string;
}

export function parseOptions(json: unknown): OptionEntry[] {
  const list = Array.isArray(json) ? json : typeof json === 'object' && json !== null && Array.isArray((json as { options?: unknown }).options) ? (json as { options: unknown[] }).options : null;
  if (list === null) throw new ExtensionError('The extension sent a list in a format the app cannot read.');
  const options: OptionEntry[] = [];
  for (const entry of list.slice(0, 200)) {
    if (typeof entry === 'string') options.push({ value: entry, label: entry });
    else if (typeof entry === 'object' && entry !== null && typeof (entry as { value?: unknown }).value === 'string') {
      const { value, label } = entry as { value: string; label?: unknown };
      options.push({ value, label: typeof label === 'string' && label !== '' ? label : value });
    }
  }
  return options;
}
