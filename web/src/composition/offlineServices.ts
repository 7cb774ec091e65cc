// Wires the offline parts into the rest of the client once, from the root layout: the downloaded
// copies behind the server calls, the played-state outbox behind the video reports, and the
// reachability that flushes it. It sits above every feature it joins, so none of them imports it.
import { isOffline, reportNetworkError } from '@/accounts/reachability';
import { documentsDir, downloadedChildren, downloadedItem, downloads, downloadsSupported, localImageUri } from '@/downloads';
import { setDownloadPlayer } from '@/downloads/DownloadsScreen';
import { downloadsState } from '@/media/records';
import { getSession } from '@/accounts/store';
import type { AudioPlayRequest } from '@/audio/controller';
import { isAudioItem, setVideoOutbox, startPlayback } from '@/player/player';
import { setLocalImageSource } from '@/ui/ItemImage';
import { setOfflineSources } from '@/query/offline';
import { playedStateOutbox, reachability } from '@/offline/connectivity';
import { isForeignDownload, outboxForVideo } from '@/offline/outbox';

const OTHER_ACCOUNTS_FLUSH_MS = 120_000;

export { downloadsSupported };

/** Server calls fall back to the downloaded copies while the server cannot be reached. */
export function installOfflineSources(): () => void {
  setOfflineSources({ isOffline, reportNetworkError, localItem: downloadedItem, localChildren: downloadedChildren });
  // Artwork saved with a download shows instead of the server's.
  setLocalImageSource((item, variant) => {
    if (!item.Id) return null;
    const { records, collections } = downloadsState();
    return localImageUri(records[item.Id] ?? collections[item.Id], documentsDir(), variant === 'backdrop' ? 'backdrop' : 'primary');
  });
  // A downloaded film's progress waits in the outbox while its server is away.
  setVideoOutbox((transport, itemId) => {
    const record = downloadsState().records[itemId];
    const session = getSession();
    if (record?.state !== 'completed' || !session || isForeignDownload(record, session.serverId)) return transport;
    const runTimeTicks = typeof record.item.RunTimeTicks === 'number' ? record.item.RunTimeTicks : null;
    return outboxForVideo(transport, itemId, { serverId: session.serverId, userId: session.userId, runTimeTicks });
  });
  // The downloads screen plays songs as one list from the chosen one, with their album or playlist
  // as where they came from; a video plays alone or with the episodes after it queued.
  setDownloadPlayer({
    play(items, index, context) {
      const item = items[index];
      if (!item) return;
      if (isAudioItem(item)) {
        const request: AudioPlayRequest = { item, list: [...items], index, context: context ?? null };
        startPlayback(request);
      } else startPlayback({ item, queue: items.slice(index + 1) });
    },
  });
  return () => {
    setDownloadPlayer(null);
    setOfflineSources(null);
    setLocalImageSource(null);
    setVideoOutbox((transport) => transport);
  };
}

let started = false;
const ignore = () => {};

/** Once per page load, however many times a session begins. */
export function startOfflineServices(): void {
  if (started) return;
  started = true;
  reachability.start();
  if (downloadsSupported()) downloads.init().catch(ignore);
  playedStateOutbox.flush().catch(ignore);

  let reachable = reachability.isReachable();
  reachability.subscribe((now) => {
    if (now && !reachable) playedStateOutbox.flush().catch(ignore);
    reachable = now;
  });
  // Entries of other accounts can only go out with their own tokens, which the outbox fetches
  // itself; it keeps trying while any are left.
  setInterval(() => {
    if (playedStateOutbox.hasOtherAccounts()) playedStateOutbox.flush().catch(ignore);
  }, OTHER_ACCOUNTS_FLUSH_MS);
}
