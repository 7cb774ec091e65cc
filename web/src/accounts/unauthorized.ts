// What a 401 means: the server no longer knows the token the request carried. Only a refusal of
// the active session's token ends that session; a late answer for an account already signed out,
// or for another saved account, leaves the active one alone.
import type { UnauthorizedInfo } from '@/api/unauthorized';
import { toast } from '@/ui/toast';

import { endSessionForToken } from './store';

export function onUnauthorized(info: UnauthorizedInfo): void {
  // Requests still in flight when the session ended answer 401 too; the first one ends it, and
  // the rest no longer match the active token.
  const ended = endSessionForToken(info.token);
  if (ended) toast(`Your session on ${ended.serverName} ended. Sign in again.`);
}
