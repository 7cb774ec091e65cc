// Requests of one installed extension: the template context it may see and the requests built
// from its manifest and sent to its own origin.
import { buildRequest, FEED_TIMEOUT_MS, OriginError, parseOptions, send, type OptionEntry, type RequestDecl } from './http';
import { granted } from './manifest';
import { currentAccount, effectiveValues, extensionsState, isAdmin, type InstalledExtension } from './store';
import type { TemplateContext, TemplateScope } from './templates';

export interface ItemScope {
  id: string;
  name: string;
  type: string;
  mediaType: string;
  libraryName: string;
  serverId: string;
  path?: string;
}

export interface ExtraScopes {
  item?: ItemScope;
  input?: Record<string, string>;
  share?: { url: string };
}

/** The signed-in account's part of the context; empty when signed out. */
export function accountScope(): TemplateScope {
  const account = currentAccount();
  if (account === null) return {};
  return { serverUrl: account.serverUrl, serverId: account.serverId, userId: account.userId, userName: account.userName, isAdmin: isAdmin(account) };
}

export function templateContext(record: InstalledExtension, extra: ExtraScopes = {}): TemplateContext {
  const context: Record<string, TemplateScope> = {
    settings: effectiveValues(record.manifest, extensionsState(), currentAccount()),
    jellyfin: accountScope(),
  };
  if (extra.item !== undefined) {
    const { path, ...item } = extra.item;
    context.item = granted(record.manifest, record.grants, 'itemPath') && path !== undefined ? { ...item, path } : item;
  }
  if (extra.input !== undefined) context.input = extra.input;
  if (extra.share !== undefined) context.share = extra.share;
  return context;
}

/** The client's own origin, which no extension may have: a panel there would be the page itself. */
export function isClientOrigin(url: string): boolean {
  try {
    const own = (globalThis as { location?: { origin?: string } }).location?.origin;
    return own !== undefined && own !== 'null' && new URL(url).origin === own;
  } catch {
    return false;
  }
}

export function extensionRequest(record: InstalledExtension, request: RequestDecl, context: TemplateContext, timeoutMs?: number): Promise<unknown> {
  if (isClientOrigin(record.manifest.baseUrl)) {
    return Promise.reject(new OriginError(`The extension asked for ${record.manifest.baseUrl}, which is the app's own address.`));
  }
  try {
    return send(buildRequest(record.manifest, request, context, record.grants, currentAccount()), timeoutMs);
  } catch (error) {
    return Promise.reject(error);
  }
}

export async function fetchOptions(record: InstalledExtension, path: string, context: TemplateContext): Promise<OptionEntry[]> {
  return parseOptions(await extensionRequest(record, { method: 'GET', path }, context, FEED_TIMEOUT_MS));
}
