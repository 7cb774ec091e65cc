// What the saved server screen decides about addresses, apart from drawing them: the status line
// of each address, asking the server for its home-network address, and saving a typed address.
import { EXAMPLE_SERVER_URL, findServer as findServerAt } from '@/api/calls';
import { plainHttp } from '@/api/client';
import { normalizeServerUrl } from '@/api/serverUrl';
import { sameServerId } from '@/api/serverId';
import {
  addAddress,
  blockedByMixedContent,
  failureText,
  guessKind,
  MIXED_CONTENT_TEXT,
  moveAddress,
  sameUrl,
  type AddressKind,
  type ServerAddress,
} from './addresses';
import { probeOne, probeSystemInfo, type ConnectionState } from './connection';
import { startUrl, type SavedServer } from './model';

export const FIND_TIMEOUT_MS = 4000;
export const ENTER_ADDRESS_TEXT = `Enter an address, for example ${EXAMPLE_SERVER_URL}`;

export interface AddressStatus {
  text: string;
  /** The latest probe failed. */
  warning: boolean;
}

const localDate = (ms: number) => new Date(ms).toLocaleDateString();

/** `staleAt` is the address's stale mark when the row was first shown, or null. */
export function addressStatus(address: ServerAddress, connection: ConnectionState, staleAt: number | null, pageHttps: boolean): AddressStatus {
  const result = Object.entries(connection.results).find(([url]) => sameUrl(url, address.url))?.[1];
  const failed = result !== undefined && !result.ok;
  const warning = failed || blockedByMixedContent(address.url, pageHttps);
  let text: string;
  if (blockedByMixedContent(address.url, pageHttps)) text = failureText('mixed-content');
  else if (result?.ok) text = `Answers in ${result.ms} ms`;
  else if (staleAt !== null) text = `Not reached since ${localDate(staleAt)}`;
  else if (result !== undefined && !result.ok) text = failureText(result.reason);
  else text = 'Not checked yet';
  if (address.found) text = `Found on this network · ${text}`;
  return { text, warning };
}

export const kindText = (kind: AddressKind) => (kind === 'internal' ? 'Internal' : 'External');

export function inUse(address: ServerAddress, connection: ConnectionState): boolean {
  return connection.status === 'connected' && connection.url !== null && sameUrl(connection.url, address.url);
}

/** The row's "Remove" shortcut: a long-silent address that does not answer now, of a server with another one. */
export function offersQuickRemove(address: ServerAddress, server: SavedServer, connection: ConnectionState, staleAt: number | null): boolean {
  if (server.addresses.length < 2 || staleAt === null) return false;
  const result = Object.entries(connection.results).find(([url]) => sameUrl(url, address.url))?.[1];
  return !result?.ok;
}

export function addressRowLabel(position: number, address: ServerAddress, status: string, used: boolean): string {
  return `${position}. ${address.url}, ${kindText(address.kind)}. ${status}${used ? '. In use' : ''}. Edit`;
}

// ---- Find addresses -------------------------------------------------------------------------

export type FindState =
  | { kind: 'idle' }
  | { kind: 'busy' }
  | { kind: 'offer'; url: string; answers: boolean }
  | { kind: 'none' | 'known' | 'error'; text: string };

export const NO_ADDRESS_ANSWERS = 'No address of the server answers now. Try again on a network where it answers.';

/** Asks the server which home-network address it has, and whether this device reaches it. */
export async function findAddresses(server: SavedServer, connection: ConnectionState): Promise<FindState> {
  const ask = connection.url ?? startUrl(server);
  if (ask === null) return { kind: 'none', text: 'The server has no address to ask.' };
  try {
    const { data } = await plainHttp(FIND_TIMEOUT_MS).get<unknown>(`${ask.replace(/\/+$/, '')}/System/Info/Public`);
    const info = (typeof data === 'object' && data !== null ? data : {}) as { Id?: unknown; LocalAddress?: unknown };
    if (typeof info.Id === 'string' && info.Id !== '' && !sameServerId(info.Id, server.id)) {
      return { kind: 'error', text: 'A different server answered. Nothing was added.' };
    }
    const local = typeof info.LocalAddress === 'string' ? normalizeServerUrl(info.LocalAddress) : null;
    if (local === null) return { kind: 'none', text: 'The server does not report a home network address.' };
    if (server.addresses.some((a) => sameUrl(a.url, local))) return { kind: 'known', text: `The server reports ${local}. It is in the list.` };
    const probe = await probeOne(local, server.id, probeSystemInfo);
    return { kind: 'offer', url: local, answers: probe.ok };
  } catch {
    return { kind: 'error', text: NO_ADDRESS_ANSWERS };
  }
}

export function offerText(offer: { url: string; answers: boolean }): string {
  return offer.answers
    ? `The server reports a home network address: ${offer.url}. It answers from this device.`
    : `The server reports a home network address: ${offer.url}. It does not answer from this device now. This is usual when the server runs in a container; then enter the address of the computer instead.`;
}

/** The reported address as the first, internal entry, so the next check tries it first. */
export function withOfferFirst(addresses: readonly ServerAddress[], url: string): ServerAddress[] {
  const added = addAddress(addresses, url, 'internal');
  const at = added.findIndex((a) => sameUrl(a.url, url));
  return moveAddress(added, at, 0);
}

// ---- Saving a typed address -----------------------------------------------------------------

/** What a save attempt ends in: a list to store, or a text to show (with an address that may be saved unchecked). */
export type SaveOutcome =
  | { kind: 'save'; addresses: ServerAddress[] }
  | { kind: 'error'; text: string; unchecked?: string };

export interface SaveRequest {
  server: SavedServer;
  /** The index of the edited address, or null for a new one. */
  index: number | null;
  text: string;
  kind: AddressKind;
  pageHttps: boolean;
}

export type FindAt = (text: string) => Promise<{ url: string; info: { Id?: string | null; ServerName?: string | null } }>;

/** Puts `{url, kind}` in place of the edited entry or at the end; a URL listed elsewhere is refused. */
export function placeAddress(server: SavedServer, index: number | null, url: string, kind: AddressKind): SaveOutcome {
  const clash = server.addresses.some((a, i) => i !== index && sameUrl(a.url, url));
  if (clash) return { kind: 'error', text: 'This address is in the list.' };
  const addresses = [...server.addresses];
  if (index === null) addresses.push({ url, kind });
  else addresses[index] = { ...addresses[index], url, kind };
  return { kind: 'save', addresses };
}

const withScheme = (text: string, scheme: string) => (/^[a-z][a-z0-9+.-]*:\/\//i.test(text) ? text : `${scheme}${text}`);

/** The kind a new address gets while it is typed. */
export const guessTypedKind = (text: string): AddressKind => guessKind(withScheme(text.trim(), 'http://'));

export async function saveAddress(request: SaveRequest, findAt: FindAt = findServerAt): Promise<SaveOutcome> {
  const { server, index, kind, pageHttps } = request;
  const text = request.text.trim();
  const editing = index !== null ? server.addresses[index] : undefined;
  const own = normalizeServerUrl(withScheme(text, 'https://'));
  if (editing !== undefined && own !== null && sameUrl(own, editing.url)) return placeAddress(server, index, editing.url, kind);
  if (editing !== undefined && sameUrl(text, editing.url)) return placeAddress(server, index, editing.url, kind);
  if (pageHttps && /^http:\/\//i.test(text)) {
    const normal = normalizeServerUrl(text);
    return normal !== null ? { kind: 'error', text: MIXED_CONTENT_TEXT, unchecked: normal } : { kind: 'error', text: ENTER_ADDRESS_TEXT };
  }
  try {
    const found = await findAt(text);
    if (!sameServerId(found.info.Id ?? null, server.id)) {
      const name = found.info.ServerName ? found.info.ServerName : 'no name';
      return { kind: 'error', text: `A different Jellyfin server (${name}) answers at this address. The app does not send your sign-in there.` };
    }
    return placeAddress(server, index, found.url, kind);
  } catch {
    const normal = normalizeServerUrl(withScheme(text, 'https://'));
    if (normal === null) return { kind: 'error', text: ENTER_ADDRESS_TEXT };
    return {
      kind: 'error',
      text: 'No answer from this address now. You can save it, and the app uses it when it answers as this server.',
      unchecked: normal,
    };
  }
}
