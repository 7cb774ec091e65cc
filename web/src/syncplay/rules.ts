// What a SyncPlay group's messages mean for this client, decided without the network or a player:
// the queue the group plays, the group as the screens show it, what each command does to the
// group clock, and what each group update sets off. The service (service.ts) performs the answers.
import type { BaseItemDto, GroupInfoDto, PlayQueueUpdate, SendCommand } from '@jellyfin/sdk/lib/generated-client/models';

import type { RepeatMode } from '@/audio/queue';
import { isoToMs } from '@/together/clock';
import type { Anchor } from '@/together/drift';

export const TICKS_PER_SECOND = 10_000_000;

export const NOTHING_TO_PLAY = 'Nothing to play here yet.';
export const ITEM_NOT_PLAYABLE = 'The group item could not be played here.';
export const QUEUE_NOT_PLAYABLE = 'The group queue could not be played here.';
export const ITEMS_MISSING = 'Some items of the group queue are not on this server.';
export const QUEUE_LOCKED = 'The group plays the queue. Use Next, Previous or the queue rows.';
export const NORMAL_SPEED = 'SyncPlay groups play at normal speed.';
export const ACCESS_DENIED = 'You cannot play what this group plays.';
export const GROUP_GONE = 'The group does not exist any more.';

/** The server caps nothing, but a queue longer than this is more than a group should carry. */
export const MAX_QUEUE = 500;

const VIDEO_TYPES = new Set(['Movie', 'Episode', 'Video', 'MusicVideo']);

export const secondsToTicks = (seconds: number): number => Math.max(0, Math.round(seconds * TICKS_PER_SECOND));
export const ticksToSeconds = (ticks: number | null | undefined): number => (typeof ticks === 'number' && Number.isFinite(ticks) ? Math.max(0, ticks) / TICKS_PER_SECOND : 0);

/** Jellyfin names "no entry" with the empty id. */
const isEmptyId = (id: string | null | undefined): boolean => !id || /^[0-]+$/.test(id);

type Kind = Pick<BaseItemDto, 'Type' | 'MediaType'>;

/** A group plays videos and audio; `isAudio` is the player entry's test. */
export function canSyncPlay(supported: boolean, item: Kind | null | undefined, isAudio: (item: Kind) => boolean): boolean {
  if (!supported || !item) return false;
  return VIDEO_TYPES.has(item.Type ?? '') || isAudio(item);
}

// ---- The queue ------------------------------------------------------------------------------------

export interface TargetEntry {
  itemId: string;
  playlistItemId: string;
}

/** The entry the group plays, where, and the queue around it. */
export interface QueueTarget {
  itemId: string;
  playlistItemId: string;
  startSeconds: number;
  isPlaying: boolean;
  /** The item ids of the group's queue. */
  queue: string[];
  index: number;
  /** The entries that have both ids. */
  entries: TargetEntry[];
  /** The playing entry's place among `entries`. */
  entryIndex: number;
  shuffle: boolean;
  repeat: RepeatMode;
  reason: string | null;
}

const REPEAT: Record<string, RepeatMode> = { RepeatAll: 'all', RepeatOne: 'one' };

export function queueTarget(update: PlayQueueUpdate | null | undefined): QueueTarget | null {
  const playlist = update?.Playlist ?? [];
  const index = update?.PlayingItemIndex ?? -1;
  const playing = playlist[index];
  if (!playing?.ItemId || !playing.PlaylistItemId) return null;
  const entries = playlist.filter((e) => e.ItemId && e.PlaylistItemId).map((e) => ({ itemId: e.ItemId as string, playlistItemId: e.PlaylistItemId as string }));
  return {
    itemId: playing.ItemId,
    playlistItemId: playing.PlaylistItemId,
    startSeconds: ticksToSeconds(update?.StartPositionTicks),
    isPlaying: update?.IsPlaying === true,
    queue: playlist.map((e) => e.ItemId).filter((id): id is string => !!id),
    index,
    entries,
    entryIndex: Math.max(0, entries.findIndex((e) => e.playlistItemId === playing.PlaylistItemId)),
    shuffle: update?.ShuffleMode === 'Shuffle',
    repeat: REPEAT[update?.RepeatMode ?? ''] ?? 'off',
    reason: update?.Reason ?? null,
  };
}

/** Whether two queues hold the same entries in the same order. */
export const sameEntries = (a: readonly TargetEntry[], b: readonly string[]): boolean => a.length === b.length && a.every((e, i) => e.playlistItemId === b[i]);

/** What the group is asked to play: at most `MAX_QUEUE` ids, the playing one kept inside them. */
export function newQueueBody(ids: readonly string[], index: number, startSeconds: number) {
  return {
    PlayingQueue: ids.slice(0, MAX_QUEUE),
    PlayingItemPosition: Math.min(Math.max(0, index), MAX_QUEUE - 1),
    StartPositionTicks: secondsToTicks(startSeconds),
  };
}

// ---- The group as the screens show it -------------------------------------------------------------

export interface GroupView {
  id: string;
  name: string;
  state: string;
  participants: string[];
}

export function groupView(record: GroupInfoDto | null | undefined): GroupView | null {
  if (!record?.GroupId) return null;
  return { id: record.GroupId, name: record.GroupName || 'Group', state: record.State || 'Idle', participants: record.Participants ?? [] };
}

export function groupStateLabel(state: string | null | undefined): string {
  switch (state) {
    case 'Playing':
      return 'Playing';
    case 'Paused':
      return 'Paused';
    case 'Waiting':
      return 'Waiting for everyone';
    default:
      return 'Nothing playing';
  }
}

// ---- Commands -------------------------------------------------------------------------------------

export type CommandEffect =
  | { kind: 'none' }
  | { kind: 'stop' }
  /** `track` is set only in audio mode; `ready`: report ready once the player got there. */
  | { kind: 'anchor'; anchor: Anchor; track: string | null | undefined; ready: boolean };

/**
 * A command as the group clock: `When` on the server's clock, in milliseconds, and the position in
 * seconds. A command whose time cannot be read says nothing about the clock; only Stop still stops.
 */
export function commandEffect(command: SendCommand, audio: boolean, targetEntry: string | null): CommandEffect {
  const hostTime = isoToMs(command.When ?? '');
  if (Number.isNaN(hostTime)) return command.Command === 'Stop' ? { kind: 'stop' } : { kind: 'none' };
  const position = ticksToSeconds(command.PositionTicks);
  const track = audio ? (isEmptyId(command.PlaylistItemId) ? targetEntry : (command.PlaylistItemId as string)) : undefined;
  switch (command.Command) {
    case 'Unpause':
      return { kind: 'anchor', anchor: { playing: true, rate: 1, hostTime, position }, track, ready: false };
    case 'Pause':
      return { kind: 'anchor', anchor: { playing: false, rate: 1, hostTime, position }, track, ready: false };
    case 'Seek':
      return { kind: 'anchor', anchor: { playing: false, rate: 1, hostTime, position }, track, ready: true };
    case 'Stop':
      return { kind: 'stop' };
    default:
      return { kind: 'none' };
  }
}

// ---- Group updates --------------------------------------------------------------------------------

export interface GroupUpdateMessage {
  GroupId?: string;
  Type?: string;
  Data?: unknown;
}

export type UpdateEffect =
  | { kind: 'joined'; groupId: string; group: GroupView | null }
  | { kind: 'member'; text: string }
  | { kind: 'state'; state: string }
  | { kind: 'queue'; target: QueueTarget | null }
  | { kind: 'ended'; toast: string | null }
  | { kind: 'none' };

const nameOf = (data: unknown) => (typeof data === 'string' && data !== '' ? data : 'Someone');

export function updateEffect(update: GroupUpdateMessage): UpdateEffect {
  switch (update.Type) {
    case 'GroupJoined': {
      const group = groupView(update.Data as GroupInfoDto);
      const groupId = update.GroupId ?? group?.id;
      return groupId ? { kind: 'joined', groupId, group } : { kind: 'none' };
    }
    case 'UserJoined':
      return { kind: 'member', text: `${nameOf(update.Data)} joined the group` };
    case 'UserLeft':
      return { kind: 'member', text: `${nameOf(update.Data)} left the group` };
    case 'StateUpdate': {
      const state = (update.Data as { State?: string } | null)?.State;
      return state ? { kind: 'state', state } : { kind: 'none' };
    }
    case 'PlayQueue':
      return { kind: 'queue', target: queueTarget(update.Data as PlayQueueUpdate) };
    case 'GroupLeft':
      return { kind: 'ended', toast: null };
    case 'LibraryAccessDenied':
      return { kind: 'ended', toast: ACCESS_DENIED };
    case 'NotInGroup':
    case 'GroupDoesNotExist':
      return { kind: 'ended', toast: GROUP_GONE };
    default:
      return { kind: 'none' };
  }
}

// ---- Following the queue --------------------------------------------------------------------------

export type QueueAction = 'none' | 'followTrack' | 'ready' | 'load';

export interface QueueSituation {
  audio: boolean;
  portBound: boolean;
  /** The entry keys of the audio queue the group loaded, in order. */
  loadedEntries: readonly string[];
  /** The item the player shows, or null. */
  showing: string | null;
  /** The entry being loaded, or null. */
  loading: string | null;
}

/** What a new queue target asks of this member. */
export function queueAction(target: QueueTarget | null, s: QueueSituation): QueueAction {
  if (target === null) return 'none';
  if (s.audio && s.portBound && sameEntries(target.entries, s.loadedEntries)) return 'followTrack';
  if (s.showing === target.itemId && s.portBound) return 'ready';
  if (s.loading === target.playlistItemId) return 'none';
  return 'load';
}

/** The entry the player moving on by itself should land on for the group to move with it. */
export const nextEntryOf = (target: QueueTarget): string | null => target.entries[target.entryIndex + 1]?.playlistItemId ?? null;
