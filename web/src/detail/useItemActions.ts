// The item actions of one item as a screen uses them: the list that applies, running one with
// its failure shown as a toast, and the operations they call.
import { router } from 'expo-router';
import { useMemo } from 'react';

import { getSession } from '@/accounts/store';
import { describeError, getApi } from '@/api/client';
import type { Item } from '@/api/calls';
import { canDownload, downloads, downloadsSupported, findDownload } from '@/downloads';
import { markFavourite } from '@/media/queries/items';
import { markPlayed } from '@/media/queries/played';
import { downloadsState, statusOf } from '@/media/records';
import { useDownloadStatus } from '@/items/downloadStatus';
import { formatSize } from '@/downloads/texts';
import { useOpenItem } from '@/items/navigation';
import { audioSession } from '@/audio/session';
import { isAudioItem, startPlayback } from '@/player/player';
import { openAddToPlaylist, openRenamePlaylist, remove as removePlaylist } from '@/playlists/operations';
import { confirmDestructive } from '@/ui/confirm';
import { useRegistry } from '@/ui/registry';
import { toast } from '@/ui/toast';

import { actionsFor, actionTitle, itemActions, itemFactsSource, registerBuiltinItemActions, type ItemAction, type ItemActionContext, type ItemApp } from './actions';

function signedIn() {
  const session = getSession();
  if (!session) throw new Error('Sign in first.');
  return { api: getApi(session.serverUrl, session.token), userId: session.userId, scope: { serverId: session.serverId, userId: session.userId } };
}

const failed = (error: unknown) => toast(describeError(error).title, { icon: 'exclamationmark.triangle' });

async function changeUserData(item: Item, send: (s: ReturnType<typeof signedIn>, id: string) => Promise<void>, done: string): Promise<void> {
  try {
    const s = signedIn();
    if (!item.Id) return;
    await send(s, item.Id);
    toast(done, { icon: 'checkmark' });
  } catch (error) {
    failed(error);
  }
}

/** The bytes that removing frees: the record's, or every record of the item's group. */
function downloadBytes(id: string): number {
  const { records, collections } = downloadsState();
  const record = records[id];
  if (record) return record.bytesDone;
  const ids = collections[id]?.itemIds ?? Object.values(records).filter((r) => r.group.id === id).map((r) => r.itemId);
  return ids.reduce((sum, i) => sum + (records[i]?.bytesDone ?? 0), 0);
}

function downloadOps(): Partial<ItemApp> {
  if (!downloadsSupported()) return {};
  return {
    downloadStatus: (item) => (item.Id ? statusOf(item.Id) : { state: 'none' }),
    canDownload: (item) => canDownload(item),
    download: (item) => {
      void Promise.resolve(downloads.download(item)).catch(failed);
    },
    removeDownload: async (item) => {
      const id = item.Id;
      if (!id) return;
      const ok = await confirmDestructive(
        `Remove the download of ${item.Name || 'this item'}?`,
        `This frees ${formatSize(downloadBytes(id))} on this device. Nothing changes on the server.`,
        'Remove',
      );
      if (!ok) return;
      if (findDownload(id)) downloads.remove(id);
      else downloads.removeGroup(id);
      toast('Download removed', { icon: 'checkmark' });
    },
    openDownloads: () => router.push('/(tabs)/(saved)/downloads' as never),
  };
}

export function useItemApp(): ItemApp {
  const openItem = useOpenItem();
  return useMemo<ItemApp>(
    () => ({
      play: (item) => (isAudioItem(item) ? void audioSession().play({ item, context: item }) : startPlayback({ item })),
      playNext: (item) => void audioSession().playNext(item),
      addToQueue: (item) => void audioSession().addToQueue(item),
      instantMix: (item) => void audioSession().instantMix(item),
      openItem,
      setFavorite: (item, on) =>
        changeUserData(item, (s, id) => markFavourite(s, id, on), on ? 'Added to favourites' : 'Removed from favourites'),
      setPlayed: (item, played) =>
        changeUserData(item, (s, id) => markPlayed(s, id, played), played ? 'Marked as played' : 'Marked as unplayed'),
      addToPlaylist: (item) => openAddToPlaylist(item),
      renamePlaylist: (item) => openRenamePlaylist(item),
      deletePlaylist: async (item) => {
        const ok = await confirmDestructive(
          `Delete ${item.Name || 'this playlist'}?`,
          'The playlist is removed from the server for this account. The songs and videos in it stay in the library.',
          'Delete',
        );
        if (!ok) return;
        if ((await removePlaylist(item)) && router.canGoBack()) router.back();
      },
      ...downloadOps(),
    }),
    [openItem],
  );
}

export async function runItemAction(action: ItemAction, context: ItemActionContext): Promise<void> {
  try {
    await action.run(context);
  } catch (error) {
    failed(error);
  }
}

export function useItemActions(item: Item) {
  registerBuiltinItemActions();
  // Read so that the list is made again when an action comes or goes, or the download moves on.
  useRegistry(itemActions);
  useDownloadStatus(item.Id);
  const app = useItemApp();
  const facts = itemFactsSource.get().useItemFacts(item);
  const context: ItemActionContext = { item, app, platform: 'web', facts };
  const actions = actionsFor(context);
  return {
    actions,
    app,
    context,
    run: (action: ItemAction) => runItemAction(action, context),
    titleOf: (action: ItemAction) => actionTitle(action, context),
  };
}
