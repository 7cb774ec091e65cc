// Where the page's services are made and joined: the playback sessions, the download manager,
// the offline sources and services, the account flows' ports, the request hooks, the update
// checks, the nearby service and the invitation links. The root layout calls `composeApp` once;
// everything else reaches what is made here through the service registry, so this module sits
// above every feature and nothing but the route tree imports it.
import { router } from 'expo-router';

import { accountFlowDefaults, accountFlowPorts, type AccountFlowPorts } from '@/accounts/flows';
import { reportNetworkError } from '@/accounts/reachability';
import { onUnauthorized } from '@/accounts/unauthorized';
import { requestFailureHooks, type RequestFailureHooks } from '@/api/client';
import { audioSession, audioSessionSlot } from '@/audio/session';
import { downloadManagerSlot, downloads, downloadsSupported, removeServerDownloads } from '@/downloads';
import { downloadPlayer as downloadPlayerSlot } from '@/downloads/ports';
import { sessionAccounts } from '@/downloads/account';
import { createDownloadManager } from '@/downloads/manager';
import { engine as shellTransfers, files as shellFiles } from '@/downloads/native';
import { itemFactsSource } from '@/detail/actions';
import { installFromInvite, takeInviteOffer } from '@/extensions/install';
import { useItemFacts } from '@/extensions/queries';
import { inviteExtensions } from '@/invites/links';
import { useDownloadsStore } from '@/media/records';
import { playerState } from '@/playback/playerStore';
import { audioControlsSlot, audioDirectSlot, videoDirectSlot } from '@/playback/ports';
import { togetherScreensSlot } from '@/playback/together';
import { activePlayback, videoSession, videoSessionSlot } from '@/player/player';
import { offlineSourcesSlot } from '@/query/offline';
import { provide, registerServices } from '@/services/registry';
import { syncPlaySlot } from '@/syncplay';
import { nearbyService, nearbySlot } from '@/together/nearby';
import { togetherScreensImpl } from '@/togetherSheet/screens';
import { localImages } from '@/ui/ItemImage';
import { startUpdateChecks } from '@/updates/checks';

import { followMenu, type MenuNavigator } from './menu';
import { makeNearby } from './nearby';
import { downloadPlayer, localArtwork, offlineSources, startOfflineServices, videoOutbox } from './offline';
import { audioControlsOf, makeAudioSession, makeVideoSession } from './playback';
import { makeSyncPlay } from './syncplay';

export interface App {
  /**
   * Starts what runs while the page's shell is up (again for each account it is rebuilt for):
   * the audio session, the downloads, the update checks, the nearby service and the menu's
   * navigation. Answers what stops the menu's navigation again.
   */
  start(): () => void;
  /** A session began: the offline services start, once a page load, and the audio comes back. */
  sessionBegan(): void;
}

const ignore = () => {};

const menuNavigator: MenuNavigator = {
  navigate: (path) => router.navigate(path),
  canGoBack: () => router.canGoBack(),
  back: () => router.back(),
};

// Signing out or removing a server ends whatever plays with the account's token.
const accountFlows: AccountFlowPorts = {
  ...accountFlowDefaults,
  navigate: (path, params) => router.navigate(params ? { pathname: path, params } : path),
  isPlaying: () => playerState().now !== null,
  stopPlayback: () => activePlayback.stop(),
  downloadCount: (serverId) => Object.values(useDownloadsStore.getState().records).filter((r) => r.serverId === serverId).length,
  deleteDownloads: async (serverId) => removeServerDownloads(serverId),
};

/** A refused token ends its session; a request that got no answer has the server checked again. */
export const requestFailures: RequestFailureHooks = {
  unauthorized: onUnauthorized,
  networkError: () => reportNetworkError(),
};

/** Registers the page's services, each made when first asked for; starts nothing yet. */
export function composeApp(): App {
  registerServices([
    provide(audioSessionSlot, makeAudioSession),
    provide(audioControlsSlot, () => audioControlsOf(audioSession())),
    provide(videoSessionSlot, () => makeVideoSession(videoOutbox)),
    provide(videoDirectSlot, () => videoSession().direct),
    provide(audioDirectSlot, () => audioSession().direct),
    provide(downloadManagerSlot, () => createDownloadManager({ engine: shellTransfers(), files: shellFiles(), accounts: sessionAccounts })),
    provide(downloadPlayerSlot, () => downloadPlayer),
    provide(offlineSourcesSlot, () => offlineSources),
    provide(localImages, () => localArtwork),
    provide(requestFailureHooks, () => requestFailures),
    provide(accountFlowPorts, () => accountFlows),
    provide(inviteExtensions, () => ({ listOffered: async () => takeInviteOffer(), installAccepted: installFromInvite })),
    provide(itemFactsSource, () => ({ useItemFacts })),
    provide(syncPlaySlot, makeSyncPlay),
    provide(nearbySlot, makeNearby),
    provide(togetherScreensSlot, () => togetherScreensImpl),
  ]);
  return {
    start() {
      // Made at once, so that it hears its engine from the page's start.
      audioSession();
      if (downloadsSupported()) downloads.init().catch(ignore);
      startUpdateChecks();
      nearbyService.loadSaved().catch(ignore);
      // Menu commands can only move the router once its navigation exists, which it does by the
      // time the shell has mounted.
      return followMenu(menuNavigator);
    },
    sessionBegan() {
      startOfflineServices();
      audioSession().restore().catch(ignore);
    },
  };
}
