// The invite that arrived (by link or pasted) and waits for the accept-invite screen to take it.
import { create } from 'zustand';

import { secureStore } from '@/accounts/pageStores';
import { keys } from '@/storage/keys';

export { INVITE_SCHEME, INVITE_SITE } from './site';
export { payloadFromText } from './codec';

export const useIncomingInvite = create<{ payload: string | null }>(() => ({ payload: null }));

export function setIncomingInvite(payload: string): void {
  useIncomingInvite.setState({ payload });
}

export function takeIncomingInvite(): string | null {
  const { payload } = useIncomingInvite.getState();
  if (payload !== null) useIncomingInvite.setState({ payload: null });
  return payload;
}

// The invite that waits for a sign-in or a restart. An invite admits its holder to a server, so
// it is kept with the tokens in the secret store, never in plain page storage, and only while a
// join is under way.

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
