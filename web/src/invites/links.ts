// Invitation links the shell has queued, and the extensions an accepted invitation brings along.
import { useEffect } from 'react';
import { router } from 'expo-router';

import { useSession } from '@/accounts/store';
import { invoke, isDesktop } from '@/desktop';
import { serviceSlot } from '@/services/registry';
import { payloadFromText, setIncomingInvite } from './incoming';

export const ACCEPT_INVITE_ROUTE = '/accept-invite';
export const JOIN_ROUTE = '/join';
/** A together session's join link: its query is the join page's. */
const JOIN_LINK_HEAD = 'quillmar://join?';
/** Lets the new session's screens settle before extensions are installed into it. */
export const EXTENSION_OFFER_DELAY_MS = 600;

export interface InviteExtensionOperations {
  listOffered(): Promise<unknown[]>;
  installAccepted(extensions: unknown[]): Promise<void>;
}

/** The extensions' side of an accepted invitation; a page without extensions installs none. */
export const inviteExtensions = serviceSlot<InviteExtensionOperations | null>('invite extensions', () => null);

const ignore = () => {};

/**
 * Takes the links the shell holds. Each one that carries an invite opens the accept-invite
 * screen, and a together session's join link opens the join page with the link's query, which
 * judges it; other links are dropped. A failing call is left alone: the shell keeps its queue
 * and announces it again.
 */
export async function takeLinks(navigate: (path: string) => void = (path) => router.push(path)): Promise<void> {
  let links: unknown;
  try {
    links = await invoke('desktop_take_links');
  } catch {
    return;
  }
  if (!Array.isArray(links)) return;
  for (const text of links) {
    if (typeof text !== 'string') continue;
    const payload = payloadFromText(text);
    if (payload !== null) {
      setIncomingInvite(payload);
      navigate(ACCEPT_INVITE_ROUTE);
    } else if (text.startsWith(JOIN_LINK_HEAD)) {
      const query = text.slice(JOIN_LINK_HEAD.length).split('#')[0];
      navigate(`${JOIN_ROUTE}?${query}`);
    }
  }
}

async function installOfferedExtensions(operations: InviteExtensionOperations): Promise<void> {
  const offered = await operations.listOffered();
  if (offered.length > 0) await operations.installAccepted(offered);
}

/** Mounted once by the root layout. */
export function useInviteLinks(): void {
  useEffect(() => {
    if (!isDesktop || typeof window === 'undefined') return;
    const take = () => void takeLinks();
    window.__quillmarLink = take;
    take();
    return () => {
      if (window.__quillmarLink === take) delete window.__quillmarLink;
    };
  }, []);

  const session = useSession();
  const scope = session === null ? null : `${session.serverId}.${session.userId}`;
  useEffect(() => {
    if (scope === null) return;
    const timer = setTimeout(() => {
      const operations = inviteExtensions.get();
      if (operations !== null) installOfferedExtensions(operations).catch(ignore);
    }, EXTENSION_OFFER_DELAY_MS);
    return () => clearTimeout(timer);
  }, [scope]);
}
