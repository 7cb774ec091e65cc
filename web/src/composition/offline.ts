// The offline parts as the page joins them to the rest: the downloaded copies behind the server
// calls and the artwork, the played-state outbox behind the video reports, the downloads screen's
// way into the player, and the reachability that flushes the outbox.
import { isOffline, reportNetworkError } from '@/accounts/reachability';
import { getSession } from '@/accounts/store';
import type { Item } from '@/api/calls';
import type { AudioPlayRequest } from '@/audio/session';
import { documentsDir, downloadedChildren, downloadedItem, downloads, downloadsSupported, localImageUri } from '@/downloads';
import type { DownloadPlayer } from '@/downloads/ports';
import { downloadsState } from '@/media/records';
import { playedStateOutbox, reachability } from '@/offline/connectivity';
import { isForeignDownload, outboxForVideo } from '@/offline/outbox';
import type { OutboxWrap } from '@/playback/progress';
import type { PlayRequest } from '@/playback/session';
import { isAudioItem, startPlayback } from '@/player/player';
import type { OfflineSources } from '@/query/offline';
import type { LocalImage } from '@/ui/ItemImage';

const OTHER_ACCOUNTS_FLUSH_MS = 120_000;

/** Server calls fall back to the downloaded copies while the server cannot be reached. */
export const offlineSources: OfflineSources = {
  isOffline,
  reportNetworkError,
  localItem: downloadedItem,
  localChildren: downloadedChildren,
};

/** Artwork saved with a download shows instead of the server's. */
export const localArtwork: LocalImage = (item, variant) => {
  if (!item.Id) return null;
  const { records, collections } = downloadsState();
  return localImageUri(records[item.Id] ?? collections[item.Id], documentsDir(), variant === 'backdrop' ? 'backdrop' : 'primary');
};

/** A downloaded film's progress waits in the outbox while its server is away. */
export const videoOutbox: OutboxWrap = (transport, itemId) => {
  const record = downloadsState().records[itemId];
  const session = getSession();
  if (record?.state !== 'completed' || !session || isForeignDownload(record, session.serverId)) return transport;
  const runTimeTicks = typeof record.item.RunTimeTicks === 'number' ? record.item.RunTimeTicks : null;
  return outboxForVideo(transport, itemId, { serverId: session.serverId, userId: session.userId, runTimeTicks });
};

/**
 * What playing the downloaded `items[index]` asks for: songs play as one list from the chosen
 * one, with their album or playlist as where they came from; a video plays alone or with the
 * episodes after it queued.
 */
export function downloadPlayRequest(items: readonly Item[], index: number, context?: Item | null): PlayRequest | null {
  const item = items[index];
  if (!item) return null;
  if (!isAudioItem(item)) return { item, queue: items.slice(index + 1) };
  const request: AudioPlayRequest = { item, list: [...items], index, context: context ?? null };
  return request;
}

export const downloadPlayer: DownloadPlayer = {
  play(items, index, context) {
    const request = downloadPlayRequest(items, index, context);
    if (request !== null) startPlayback(request);
  },
};

let started = false;
let retry: ReturnType<typeof setTimeout> | null = null;
const ignore = () => {};

/** Sends what is due, then comes back when the next retry is. */
function flushPlayed(): void {
  void playedStateOutbox
    .flush()
    .catch(ignore)
    .then(() => {
      if (retry !== null) clearTimeout(retry);
      const at = playedStateOutbox.nextRetryAt();
      retry = at === null ? null : setTimeout(flushPlayed, Math.max(0, at - Date.now()));
    });
}

/** Once per page load, however many times a session begins. */
export function startOfflineServices(): void {
  if (started) return;
  started = true;
  reachability.start();
  if (downloadsSupported()) downloads.init().catch(ignore);
  // What finds its server away stays as it is and goes when a check finds the server answering.
  flushPlayed();
  reachability.onAnswering(() => {
    playedStateOutbox.releaseWaits();
    flushPlayed();
  });
  // Entries of other accounts can only go out with their own tokens, which the outbox fetches
  // itself; it keeps trying while any are left.
  setInterval(() => {
    if (playedStateOutbox.hasOtherAccounts()) flushPlayed();
  }, OTHER_ACCOUNTS_FLUSH_MS);
}
