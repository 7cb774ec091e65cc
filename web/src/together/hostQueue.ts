// The host's audio queue as the room shares it: a window of the queue around the current entry,
// each entry's item cut down to what a guest needs, and a report whenever the queue or the current
// track changes. The audio session and its store are handed in by whoever binds the room, so this
// feature does not reach into the audio feature.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { MAX_SHARED_ENTRIES, type Control, type RepeatMode, type SharedItem, type SharedQueue } from './protocol';
import type { HostQueue } from './room';

/** How many entries before the current one a window may start. */
export const ENTRIES_BEFORE = MAX_SHARED_ENTRIES / 5;
export const TRACK_NAME = 'Track';
export const TRACK_TYPE = 'Audio';

export interface AudioQueueView {
  entries: readonly { key: string; item: BaseItemDto }[];
  index: number;
  shuffle: boolean;
  repeat: RepeatMode;
}

/** Where the host's shared-file server serves an item and its artwork, when it does. */
export interface SharedPaths {
  path: string | null;
  art: string | null;
}

export interface HostQueueSource {
  read(): { queue: AudioQueueView; longForm: boolean };
  /** Hears every change of the audio store. */
  subscribe(listener: () => void): () => void;
  /** Hears the audio session's track changes. */
  onTrackChange(listener: () => void): () => void;
  currentKey(): string | null;
  direct: {
    next(): void;
    previous(): void;
    jump(key: string): void;
    shuffle(on: boolean): void;
    repeat(mode: RepeatMode): void;
  };
  shared(item: BaseItemDto): SharedPaths;
}

const orNull = <T>(value: T | null | undefined): T | null => value ?? null;

export function sharedAudioItem(item: BaseItemDto, paths: SharedPaths): SharedItem {
  const artists = item.Artists?.filter((a) => a !== '') ?? [];
  return {
    id: item.Id ?? '',
    serverId: orNull(item.ServerId),
    name: item.Name || TRACK_NAME,
    type: item.Type || TRACK_TYPE,
    runTimeTicks: orNull(item.RunTimeTicks),
    mediaSourceId: orNull(item.MediaSources?.[0]?.Id),
    container: orNull(item.Container),
    album: orNull(item.Album),
    artist: artists.length > 0 ? artists.join(', ') : orNull(item.AlbumArtist),
    path: paths.path,
    art: paths.art,
  };
}

/** At most 300 entries, starting up to 60 before the current one. */
export function queueSnapshot(queue: AudioQueueView, longForm: boolean, shared: (item: BaseItemDto) => SharedPaths): SharedQueue {
  const { shuffle, repeat } = queue;
  if (queue.entries[queue.index] === undefined) return { entries: [], index: -1, shuffle, repeat, longForm };
  const before = Math.min(queue.index, ENTRIES_BEFORE);
  const start = queue.index - before;
  const entries = queue.entries.slice(start, start + MAX_SHARED_ENTRIES).map((e) => ({ key: e.key, item: sharedAudioItem(e.item, shared(e.item)) }));
  return { entries, index: before, shuffle, repeat, longForm };
}

/** What makes a queue change worth telling the guests. */
export const queueSignature = (queue: AudioQueueView): string =>
  `${queue.shuffle ? '1' : '0'}${queue.repeat}|${queue.entries.map((e) => e.key).join(',')}`;

export function hostQueue(source: HostQueueSource): HostQueue {
  const queueListeners = new Set<() => void>();
  const trackListeners = new Set<() => void>();
  let signature = queueSignature(source.read().queue);
  const stops = [
    source.subscribe(() => {
      const next = queueSignature(source.read().queue);
      if (next === signature) return;
      signature = next;
      for (const listener of [...queueListeners]) listener();
    }),
    source.onTrackChange(() => {
      for (const listener of [...trackListeners]) listener();
    }),
  ];
  const add = (set: Set<() => void>, listener: () => void) => {
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  };
  return {
    snapshot() {
      const { queue, longForm } = source.read();
      return queueSnapshot(queue, longForm, source.shared);
    },
    track: () => source.currentKey(),
    onTrack: (listener) => add(trackListeners, listener),
    onQueue: (listener) => add(queueListeners, listener),
    apply(control: Control) {
      const d = source.direct;
      switch (control.action) {
        case 'next':
          return d.next();
        case 'previous':
          return d.previous();
        case 'jump':
          return d.jump(control.key);
        case 'shuffle':
          return d.shuffle(control.on);
        case 'repeat':
          return d.repeat(control.mode);
        default:
          return;
      }
    },
    dispose() {
      for (const stop of stops.splice(0)) stop();
      queueListeners.clear();
      trackListeners.clear();
    },
  };
}
