// The users as the section lists them: their order, times and pictures.
import { buildUserImageUrl } from '@/api/media';

import type { AdminTarget } from './access';
import type { User } from './client';
import { formatSince } from './format';

/** Administrators first, then by name. */
export function sortUsers(users: readonly User[]): User[] {
  return [...users].sort(
    (a, b) => Number(!!b.Policy?.IsAdministrator) - Number(!!a.Policy?.IsAdministrator) || (a.Name ?? '').localeCompare(b.Name ?? ''),
  );
}

/** When the user was last active and last signed in, "never" for what is unknown. */
export const userTimes = (user: User) => ({
  active: formatSince(user.LastActivityDate) ?? 'never',
  signedIn: formatSince(user.LastLoginDate) ?? 'never',
});

export function userAvatarUrl(target: Pick<AdminTarget, 'serverUrl' | 'serverId'>, user: User, size: number): string | null {
  if (!user.Id || !user.PrimaryImageTag) return null;
  return buildUserImageUrl({ baseUrl: target.serverUrl, token: null, serverId: target.serverId }, user.Id, user.PrimaryImageTag, size * 2);
}
