// What a 401 to a signed-in request means: the server no longer knows the token.
import { toast } from '../ui/toast';
import { getSession, signOut } from './session';

export function onUnauthorized(): void {
  const session = getSession();
  // Requests still in flight when the session ended answer 401 too; one sign-out is enough.
  if (session === null) return;
  signOut()
    .catch(() => {})
    .finally(() => toast('Your session on ' + session.serverName + ' ended. Sign in again.'));
}
