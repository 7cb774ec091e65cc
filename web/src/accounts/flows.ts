// What the account screens do: finish a sign-in, switch, add, sign out and remove. Each reads
// the session store when it runs.
import type { AuthenticationResult } from '@jellyfin/sdk/lib/generated-client/models';

import { dropApi, getApi } from '@/api/client';
import { logout } from '@/api/calls';
import { HOME_ROUTE } from '@/navigation/routes';
import { serviceSlot } from '@/services/registry';
import type { IconName } from '@/ui/icons';
import { toast } from '@/ui/toast';
import { findServer, startUrl, type AccountRef } from './model';
import { sessionStore } from './store';

export const END_SESSION_WAIT_MS = 3000;

/** What the flows need from the rest of the client; the composition module supplies the real ones. */
export interface AccountFlowPorts {
  navigate(path: string, params?: Record<string, string>): void;
  toast(text: string, options?: { icon?: IconName }): void;
  /** The page's confirmation dialog; the confirm label is for dialogs that can show one. */
  confirm(title: string, message: string, confirmLabel: string): Promise<boolean>;
  isPlaying(): boolean;
  stopPlayback(): void | Promise<void>;
  downloadCount(serverId: string): number;
  deleteDownloads(serverId: string): Promise<void>;
}

/** The page's own confirmation dialog; where a page has none, the answer is no. */
export function askPage(text: string): boolean {
  const ask = (globalThis as { confirm?: (text: string) => boolean }).confirm;
  return typeof ask === 'function' ? ask(text) : false;
}

const pageConfirm = (title: string, message: string) => Promise.resolve(askPage(`${title}\n\n${message}`));

/** The page's own toasts and dialog, and nothing that plays, nothing downloaded, nowhere to go. */
export const accountFlowDefaults: AccountFlowPorts = {
  navigate: () => {},
  toast: (text, options) => void toast(text, options),
  confirm: pageConfirm,
  isPlaying: () => false,
  stopPlayback: () => {},
  downloadCount: () => 0,
  deleteDownloads: async () => {},
};

export const accountFlowPorts = serviceSlot<AccountFlowPorts>('account flow ports', () => accountFlowDefaults);
const ports = () => accountFlowPorts.get();

export interface SignInTarget {
  url: string;
  serverId: string;
  serverName: string;
  version: string | null;
}

export function completeSignIn(target: SignInTarget, result: AuthenticationResult): void {
  const token = result.AccessToken;
  const user = result.User;
  if (!token || !user?.Id) throw new Error('The server did not return a session.');
  sessionStore().getState().signIn({
    serverUrl: target.url,
    serverId: result.ServerId || target.serverId,
    serverName: target.serverName,
    serverVersion: target.version,
    userId: user.Id,
    userName: user.Name || 'User',
    userImageTag: user.PrimaryImageTag ?? null,
    token,
  });
}

function isActive(ref: AccountRef): boolean {
  const { accounts, session } = sessionStore().getState();
  const server = findServer(accounts, ref.serverId);
  return session !== null && server !== null && session.serverId === server.id && session.userId === ref.userId;
}

async function stopIfPlaying() {
  if (ports().isPlaying()) await ports().stopPlayback();
}

export async function switchAccount(ref: AccountRef): Promise<void> {
  const state = sessionStore().getState();
  const server = findServer(state.accounts, ref.serverId);
  const user = server?.users.find((u) => u.userId === ref.userId);
  if (!server || !user || isActive(ref)) return;
  await stopIfPlaying();
  if (!sessionStore().getState().switchTo(ref)) {
    ports().toast(`Sign in to ${server.name} again.`);
    openAddUser(server.id);
    return;
  }
  ports().navigate(HOME_ROUTE);
  ports().toast(`${user.userName} on ${server.name}`, { icon: 'checkmark' });
}

export function openAddServer(): void {
  ports().navigate('/add-account');
}

export function openAddUser(serverId: string): void {
  const { accounts, session } = sessionStore().getState();
  const server = findServer(accounts, serverId);
  if (!server) return;
  const onServer = session !== null && session.serverId === server.id;
  const url = onServer ? session.serverUrl : startUrl(server);
  if (!url) return;
  ports().navigate('/add-account/login', { url, serverId: server.id, serverName: server.name, version: server.version ?? '' });
}

/**
 * Tells the server that a user's session on this device ended. Waits at most 3 s and never
 * fails: signing out must work while the server is away.
 */
export async function endServerSession(ref: AccountRef): Promise<void> {
  const { accounts, session, tokenFor } = sessionStore().getState();
  const server = findServer(accounts, ref.serverId);
  const token = tokenFor(ref);
  if (!server || !token) return;
  const url = session !== null && session.serverId === server.id ? session.serverUrl : startUrl(server);
  if (!url) return;
  let timer: ReturnType<typeof setTimeout> | undefined;
  try {
    await Promise.race([
      logout(getApi(url, token)).catch(() => {}),
      new Promise<void>((resolve) => {
        timer = setTimeout(resolve, END_SESSION_WAIT_MS);
      }),
    ]);
  } finally {
    clearTimeout(timer);
    dropApi(url, token);
  }
}

export async function signOutUser(ref: AccountRef): Promise<void> {
  const { accounts } = sessionStore().getState();
  const server = findServer(accounts, ref.serverId);
  const user = server?.users.find((u) => u.userId === ref.userId);
  if (!server || !user) return;
  const yes = await ports().confirm(`Sign ${user.userName} out?`, `${user.userName} will be signed out of ${server.name} on this device.`, 'Sign out');
  if (!yes) return;
  if (isActive(ref)) await stopIfPlaying();
  await endServerSession(ref);
  sessionStore().getState().removeUser({ serverId: server.id, userId: user.userId });
}

export function removeServerQuestion(users: number): string {
  if (users === 0) return 'The server and its addresses will be removed from this device.';
  if (users === 1) return 'All users of this server will be signed out on this device.';
  return `All ${users} users of this server will be signed out on this device.`;
}

export async function removeServerFlow(serverId: string): Promise<boolean> {
  const { accounts, session } = sessionStore().getState();
  const server = findServer(accounts, serverId);
  if (!server) return false;
  if (!(await ports().confirm(`Remove ${server.name}?`, removeServerQuestion(server.users.length), 'Remove'))) return false;
  const downloads = ports().downloadCount(server.id);
  let deleteDownloads = false;
  if (downloads > 0) {
    const noun = downloads === 1 ? 'download' : 'downloads';
    deleteDownloads = await ports().confirm(`${downloads} ${noun} of ${server.name} are on this device.`, 'Delete them too?', 'Delete');
  }
  if (session !== null && session.serverId === server.id) await stopIfPlaying();
  await Promise.all(server.users.map((u) => endServerSession({ serverId: server.id, userId: u.userId })));
  sessionStore().getState().removeServer(server.id);
  if (deleteDownloads) await ports().deleteDownloads(server.id);
  ports().toast(`${server.name} was removed`, { icon: 'checkmark' });
  return true;
}
