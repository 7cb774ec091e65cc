// The Jellyfin calls of invites: the inviting administrator's (users, libraries, the new user and
// its policy, a new one-time password, a cancelled invite) and the invited person's own new
// password. Each answer is checked before it is read.
import type { Api } from '@jellyfin/sdk';
import type { UserDto, UserPolicy } from '@jellyfin/sdk/lib/generated-client/models';

import { getCurrentUser } from '@/api/calls';
import { describeError } from '@/api/client';
import { buildInvitePolicy, type InviteOptions, type ServerUser } from './making';

type Method = 'GET' | 'POST' | 'DELETE';

async function request<T>(api: Api, method: Method, path: string, data?: unknown, params?: Record<string, string>): Promise<T> {
  return (await api.axiosInstance.request<T>({ method, url: api.basePath + path, data, params })).data;
}

const seg = (s: string) => encodeURIComponent(s);
const record = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export async function isAdministrator(api: Api): Promise<boolean> {
  return (await getCurrentUser(api)).Policy?.IsAdministrator === true;
}

export interface LibraryChoice {
  id: string;
  name: string;
}

/** The libraries by the ids a policy's EnabledFolders names. */
export async function getLibraries(api: Api): Promise<LibraryChoice[]> {
  const answer = await request<unknown>(api, 'GET', '/Library/VirtualFolders');
  if (!Array.isArray(answer)) throw new Error('The server did not return the libraries.');
  return answer
    .filter(record)
    .filter((f) => typeof f.ItemId === 'string' && f.ItemId !== '')
    .map((f) => ({ id: f.ItemId as string, name: typeof f.Name === 'string' ? f.Name : '' }));
}

export async function getUsers(api: Api): Promise<ServerUser[]> {
  const answer = await request<unknown>(api, 'GET', '/Users');
  if (!Array.isArray(answer)) throw new Error('The server did not return its users.');
  return answer.filter(record).map((u) => ({
    Id: typeof u.Id === 'string' ? u.Id : null,
    LastLoginDate: typeof u.LastLoginDate === 'string' ? u.LastLoginDate : null,
    LastActivityDate: typeof u.LastActivityDate === 'string' ? u.LastActivityDate : null,
  }));
}

export async function deleteUser(api: Api, userId: string): Promise<void> {
  await request(api, 'DELETE', `/Users/${seg(userId)}`);
}

/**
 * Makes the hidden user with its one-time password, then gives it the invite's policy. A user
 * whose policy could not be set is removed again: it would have the server's defaults, not the
 * rights the administrator chose.
 */
export async function createInvitedUser(api: Api, name: string, password: string, options: InviteOptions): Promise<UserDto> {
  const answer = await request<unknown>(api, 'POST', '/Users/New', { Name: name, Password: password });
  if (!record(answer) || typeof answer.Id !== 'string' || answer.Id === '') throw new Error('The server did not return the new user.');
  const user = answer as unknown as UserDto & { Id: string };
  try {
    await request(api, 'POST', `/Users/${seg(user.Id)}/Policy`, buildInvitePolicy(record(user.Policy) ? (user.Policy as UserPolicy) : null, options));
  } catch (error) {
    await deleteUser(api, user.Id).catch(() => {});
    throw error;
  }
  return user;
}

/** An administrator's new password for another user, which needs no current one. */
export async function setPasswordAsAdmin(api: Api, userId: string, password: string): Promise<void> {
  await request(api, 'POST', '/Users/Password', { CurrentPw: '', NewPw: password, ResetPassword: false }, { userId });
}

/** The signed-in user's own new password; the server signs the user's other sessions out. */
export async function changeOwnPassword(api: Api, userId: string, current: string, next: string): Promise<void> {
  await request(api, 'POST', '/Users/Password', { CurrentPw: current, NewPw: next, ResetPassword: false }, { userId });
}

/** What the invite screen says when the server did not make the invited user. */
export function sendFailureText(error: unknown, name: string): string {
  const info = describeError(error);
  if (info.status === 400) return `The server did not accept the name "${name}". A user with this name can exist already. Use another name.`;
  if (info.kind === 'auth' || info.kind === 'forbidden') return 'Your account cannot add users on this server. Only an administrator can.';
  return `${info.title}. ${info.message}`;
}
