// The message bridge between an extension's page in its frame and the client. A page can ask for
// a handful of things by name; every message is read as outside input, and nothing of the
// client reaches the frame but the replies to its own requests.
import { granted } from './manifest';
import { accountScope } from './requests';
import { currentAccount, effectiveValues, extensionsState, type InstalledExtension } from './store';

export const BRIDGE_VERSION = 1;
export const BRIDGE_METHODS = ['getContext', 'play', 'openItem', 'refreshLibrary', 'toast', 'close'] as const;
export type BridgeMethod = (typeof BRIDGE_METHODS)[number];
export const MAX_BRIDGE_TEXT = 10_000;

export interface BridgeRequest {
  id: number | string;
  method: BridgeMethod;
  params: Record<string, unknown>;
}

export type BridgeReply = { quillmar: 1; id: number | string; result: unknown } | { quillmar: 1; id: number | string; error: string };

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

/** A bridge request, or null for anything else (which gets no reply). */
export function readBridgeMessage(data: unknown): BridgeRequest | null {
  let message = data;
  if (typeof data === 'string') {
    if (data.length > MAX_BRIDGE_TEXT) return null;
    try {
      message = JSON.parse(data);
    } catch {
      return null;
    }
  }
  if (!isObject(message) || message.quillmar !== BRIDGE_VERSION) return null;
  const { id, method, params } = message;
  const idFits = (typeof id === 'number' && Number.isFinite(id)) || (typeof id === 'string' && id.length <= 200);
  if (!idFits || typeof method !== 'string' || !(BRIDGE_METHODS as readonly string[]).includes(method)) return null;
  return { id: id as number | string, method: method as BridgeMethod, params: isObject(params) ? params : {} };
}

/** Whether two addresses have the same origin; false when either is no address. */
export function sameOrigin(a: string, b: string): boolean {
  try {
    const origin = new URL(a).origin;
    return origin !== 'null' && origin === new URL(b).origin;
  } catch {
    return false;
  }
}

/** What a panel may have the client do. */
export interface PanelHost {
  play(itemId: string): Promise<void>;
  openItem(itemId: string): Promise<void>;
  refreshLibrary(): void;
  toast(text: string): void;
  close(): void;
  colorScheme(): 'light' | 'dark';
}

class BridgeFailure extends Error {}

const ITEM_ID = /^[A-Za-z0-9-]{1,64}$/;

function itemIdOf(params: Record<string, unknown>): string {
  const id = params.itemId;
  if (typeof id !== 'string' || !ITEM_ID.test(id)) throw new BridgeFailure('itemId is not valid');
  return id;
}

function contextFor(record: InstalledExtension, host: PanelHost): unknown {
  const { id, name, version } = record.manifest;
  const account = currentAccount();
  const jellyfin: Record<string, unknown> = { ...accountScope() };
  if (account !== null && granted(record.manifest, record.grants, 'jellyfinToken')) jellyfin.token = account.token;
  return {
    extension: { id, name, version },
    settings: effectiveValues(record.manifest, extensionsState(), account),
    jellyfin,
    theme: host.colorScheme(),
    platform: 'web',
  };
}

export async function handleBridgeRequest(request: BridgeRequest, record: InstalledExtension, host: PanelHost): Promise<BridgeReply> {
  const reply = (result: unknown): BridgeReply => ({ quillmar: 1, id: request.id, result });
  try {
    switch (request.method) {
      case 'getContext':
        return reply(contextFor(record, host));
      case 'play':
        await host.play(itemIdOf(request.params));
        return reply(true);
      case 'openItem':
        await host.openItem(itemIdOf(request.params));
        return reply(true);
      case 'refreshLibrary':
        host.refreshLibrary();
        return reply(true);
      case 'toast': {
        const text = request.params.text;
        if (typeof text !== 'string' || text.trim() === '') throw new BridgeFailure('text is required');
        host.toast(text.slice(0, 200));
        return reply(true);
      }
      case 'close':
        host.close();
        return reply(true);
    }
  } catch (error) {
    return { quillmar: 1, id: request.id, error: error instanceof Error && error.message ? error.message : 'Failed' };
  }
}
