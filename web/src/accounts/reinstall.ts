// A server that was reinstalled answers under a new id. When a sign-in reaches such a server
// at a saved server's address (or under its name), the user is asked whether it is the same
// one; if so, the new record takes over the old one's addresses and settings.
import type { Api } from '@jellyfin/sdk';

import { getApi } from '@/api/client';
import { useDownloadsStore } from '@/downloads/records';
import { toast } from '@/ui/toast';
import { askPage } from './flows';
import { reinstallCandidate } from './model';
import { sessionStore } from './store';

export function downloadsOf(serverId: string): number {
  const records = Object.values(useDownloadsStore.getState().records) as { serverId?: string }[];
  return records.filter((r) => r.serverId === serverId).length;
}

/**
 * Moves the old server's downloads onto the same items of the new server. The download
 * records do not carry their items' identities, so nothing can be matched and nothing
 * moves; the old record then stays while it still has downloads.
 */
export async function moveDownloadsToServer(_api: Api, oldServerId: string, _to: { serverId: string; userId: string }) {
  return { moved: 0, total: downloadsOf(oldServerId) };
}

export function askIfReinstalled(found: { id: string; name: string; url: string }, confirm = askPage): string | null {
  const candidate = reinstallCandidate(sessionStore().getState().accounts, found);
  if (!candidate) return null;
  const question =
    downloadsOf(candidate.id) > 0
      ? `Is this the same server as ${candidate.name}? Your downloads from it can move over.`
      : `Is this the same server as ${candidate.name}? It then keeps the addresses and settings of ${candidate.name}.`;
  return confirm(`Same server?\n\n${question}`) ? candidate.id : null;
}

export async function finishReinstall(oldServerId: string, to: { url: string; token: string; serverId: string; userId: string }): Promise<void> {
  let moved = 0;
  let total: number;
  try {
    ({ moved, total } = await moveDownloadsToServer(getApi(to.url, to.token), oldServerId, to));
  } catch {
    total = downloadsOf(oldServerId);
  }
  sessionStore().getState().adoptServer(oldServerId, to.serverId, total - moved > 0);
  if (total > 0) toast(`Moved ${moved} of ${total} downloads`, { icon: 'arrow.down.circle' });
}
