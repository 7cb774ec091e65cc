// The signed-in session as the shell sees it. The accounts store replaces this module's
// insides. Until it exists, nobody signs in here: the session is the one a previous page left
// under "session.active", which on a fresh profile is none, so the guards show sign-in.
import { create } from 'zustand';

import { keys, readJson, storage } from '../storage';

export interface Session {
  serverId: string;
  userId: string;
  serverName: string;
}

function storedSession(): Session | null {
  const value = readJson<Partial<Session> | null>(keys.sessionActive, null);
  if (value === null || typeof value !== 'object') return null;
  const { serverId, userId, serverName } = value;
  if (typeof serverId !== 'string' || typeof userId !== 'string' || serverId === '' || userId === '') return null;
  return { serverId, userId, serverName: typeof serverName === 'string' ? serverName : '' };
}

const useSessionStore = create<{ session: Session | null }>(() => ({ session: storedSession() }));

export function useSession(): Session | null {
  return useSessionStore((s) => s.session);
}

export function getSession(): Session | null {
  return useSessionStore.getState().session;
}

/** Ends the active session. */
export async function signOut(): Promise<void> {
  storage.remove(keys.sessionActive);
  useSessionStore.setState({ session: null });
}

/** The cache scope of a session: its server and user, or "none". */
export function sessionScope(session: Pick<Session, 'serverId' | 'userId'> | null): string {
  return session === null ? 'none' : `${session.serverId}.${session.userId}`;
}

interface NoAccountSheetState {
  open: boolean;
  setOpen(open: boolean): void;
}

/** The sheet that lets someone play without an account; the sign-in screen opens it. */
export const useNoAccountSheet = create<NoAccountSheetState>((set) => ({
  open: false,
  setOpen: (open) => set({ open }),
}));
