// What the download manager needs from the rest of the client besides its engine and file
// store: the accounts it downloads for, each with what its server calls and transfers carry.
import type { Api } from '@jellyfin/sdk';

import type { Item } from '@/api/calls';
import type { StreamServer } from '@/playback/streamPlan';
import { serviceSlot } from '@/services/registry';

import type { Owner } from './machine';

export interface DownloadAccount extends Owner {
  api: Api;
  server: StreamServer;
  authHeader: string;
}

/** A download that cannot be made, with the text the user is shown. */
export class DownloadRefusal extends Error {}

export interface DownloadAccounts {
  /** The signed-in account, which new downloads are made for; throws a refusal without one. */
  current(): DownloadAccount;
  /**
   * The account a download was made with: the signed-in one, or one whose sign-in this device
   * keeps; throws a refusal when neither.
   */
  of(owner: Owner): DownloadAccount;
  /** Every account this device holds a sign-in of, the signed-in one among them. */
  held(): Owner[];
}

/** How a downloaded item is played: through the player's entry, handed over by the composition module. */
export interface DownloadPlayer {
  play(items: Item[], index: number, context?: Item | null): void;
}
// The downloads cannot import the player, which reads their records; without it nothing plays.
export const downloadPlayer = serviceSlot<DownloadPlayer | null>('download player', () => null);
