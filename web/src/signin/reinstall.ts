// A server that was reinstalled answers under a new id. When a sign-in reaches such a server
// at a saved server's address (or under its name), the user is asked whether it is the same
// one; if so, the new record takes over the old one's addresses and settings, and the downloads
// move onto the same items of the new install.
import type { Api } from '@jellyfin/sdk';

import { getItemIdentities } from '@/api/calls';
import { getApi } from '@/api/client';
import { persist, useDownloadsStore } from '@/media/records';
import { buildIndex, relinkDownloads, remapOutbox } from '@/downloads/relink';
import { outboxStore } from '@/offline/outbox';
import { toast } from '@/ui/toast';
import { askPage } from '@/accounts/flows';
import { reinstallCandidate } from '@/accounts/model';
import { sameServerId } from '@/api/serverId';
import { sessionStore } from '@/accounts/store';

export function downloadsOf(serverId: string): number {
  const records = Object.values(useDownloadsStore.getState().records) as { serverId?: string }[];
  return records.filter((r) => sameServerId(r.serverId, serverId)).length;
}

/**
 * Moves the old server's downloads onto the same items of the new server, with the played-state
 * reports still waiting for them. A failure leaves every record as it was.
 */
export async function moveDownloadsToServer(api: Api, oldServerId: string, to: { serverId: string; userId: string }) {
  const records = Object.values(useDownloadsStore.getState().records).filter((r) => sameServerId(r.serverId, oldServerId));
  if (records.length === 0) return { moved: 0, total: 0 };
  const types = [...new Set(records.map((r): string => r.item.Type ?? '').filter((type) => type !== ''))];
  const index = buildIndex(await getItemIdentities(api, to.userId, types));
  const current = useDownloadsStore.getState();
  const result = relinkDownloads(current.records, current.collections, index, { serverId: oldServerId }, to);
  useDownloadsStore.setState({ records: result.records, collections: result.collections });
  persist(true);
  outboxStore.write(remapOutbox(outboxStore.read(), oldServerId, result.moved, to));
  return { moved: Object.keys(result.moved).length, total: result.total };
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
