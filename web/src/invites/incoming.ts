// The invite that arrived (by link or pasted) and waits for the accept-invite screen to take it.
import { create } from 'zustand';

import { secureStore } from '@/accounts/pageStores';
import { keys } from '@/storage/keys';

export const INVITE_SCHEME = 'quillmar://join';
/** The invite web page that invite links point at; the payload follows its "#". */
export const INVITE_SITE = 'https://quillmar.app/join';

export const useIncomingInvite = create<{ payload: string | null }>(() => ({ payload: null }));

export function setIncomingInvite(payload: string): void {
  useIncomingInvite.setState({ payload });
}

export function takeIncomingInvite(): string | null {
  const { payload } = useIncomingInvite.getState();
  if (payload !== null) useIncomingInvite.setState({ payload: null });
  return payload;
}

const escape = (text: string) => text.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&');
const LINK = new RegExp(`(?:${escape(INVITE_SITE)}(?:#|/#)|${escape(INVITE_SCHEME)}(?:#|/#|/))([A-Za-z0-9_-]+)`, 'i');

/** The invite payload inside any text that holds an invite link, or null. */
export function payloadFromText(text: string): string | null {
  return LINK.exec(text)?.[1] ?? null;
}

// The invite that waits for a sign-in or a restart. An invite admits its holder to a server, so
// it is kept with the tokens in the secret store, never in plain page storage.

export function savePendingInvite(payload: string): void {
  secureStore.set(keys.invitePending, payload);
}

export function loadPendingInvite(): string | null {
  const payload = secureStore.get(keys.invitePending);
  return payload !== null && payload !== '' ? payload : null;
}

export function clearPendingInvite(): void {
  secureStore.remove(keys.invitePending);
}
