// The play queue: what plays now, the songs the user put up next, the rest of the list and the
// order it came in. Every operation takes a queue and answers a new one (the same one when
// nothing changes), so the audio session, the queue screen and a together host share them.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { create } from 'zustand';

import type { LyricsState } from './lyrics';
import { SLEEP_OFF, type SleepValue } from './sleepTimer';

export type RepeatMode = 'off' | 'all' | 'one';

/** The trimmed item a queue keeps and stores. */
export type QueueItem = BaseItemDto & { Id: string };

export interface QueueEntry {
  key: string;
  item: QueueItem;
  /** Put there by the user with play next or add to queue. */
  user: boolean;
}

export interface QueueSource {
  name: string | null;
  id: string | null;
  type: string | null;
}

export interface Queue {
  entries: QueueEntry[];
  /** The current entry; -1 for an empty queue. */
  index: number;
  /** Entry keys in the order the list was given, to undo shuffling. */
  original: string[];
  shuffle: boolean;
  repeat: RepeatMode;
  source: QueueSource | null;
}

/** Where new keys and shuffling randomness come from. */
export interface QueueDeps {
  newKey(): string;
  random(): number;
}

let keyCounter = 0;

export const defaultDeps: QueueDeps = {
  newKey: () => `q${Date.now().toString(36)}${(keyCounter++).toString(36)}`,
  random: Math.random,
};

export const emptyQueue = (repeat: RepeatMode = 'off'): Queue => ({ entries: [], index: -1, original: [], shuffle: false, repeat, source: null });

export function shuffled<T>(list: readonly T[], random: () => number = Math.random): T[] {
  const out = [...list];
  for (let i = out.length - 1; i >= 1; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

export const currentEntry = (queue: Queue): QueueEntry | null => queue.entries[queue.index] ?? null;

export function upcomingIndex(queue: Queue): number | null {
  if (queue.entries.length === 0 || queue.index < 0) return null;
  if (queue.repeat === 'one') return queue.index;
  if (queue.index + 1 < queue.entries.length) return queue.index + 1;
  return queue.repeat === 'all' ? 0 : null;
}

export function upcomingEntry(queue: Queue): QueueEntry | null {
  const index = upcomingIndex(queue);
  return index === null ? null : (queue.entries[index] ?? null);
}

/** The entries after the current one. */
export const upcomingEntries = (queue: Queue): QueueEntry[] => queue.entries.slice(queue.index + 1);

/** The position after the up next section: the first entry after the current one the user did not add. */
function userEnd(queue: Queue): number {
  let end = queue.index + 1;
  while (end < queue.entries.length && queue.entries[end].user) end++;
  return end;
}

const clamp = (n: number, low: number, high: number) => Math.min(Math.max(n, low), high);

export interface PlayNowOptions {
  shuffle?: boolean;
  source?: QueueSource | null;
  repeat?: RepeatMode;
}

export function playNow(items: readonly QueueItem[], start = 0, options: PlayNowOptions = {}, deps: QueueDeps = defaultDeps): Queue {
  const repeat = options.repeat ?? 'off';
  if (items.length === 0) return emptyQueue(repeat);
  const entries = items.map((item) => ({ key: deps.newKey(), item, user: false }));
  const first = clamp(Math.floor(start) || 0, 0, entries.length - 1);
  const original = entries.map((e) => e.key);
  const source = options.source ?? null;
  if (!options.shuffle) return { entries, index: first, original, shuffle: false, repeat, source };
  const rest = shuffled(
    entries.filter((_, n) => n !== first),
    deps.random,
  );
  return { entries: [entries[first], ...rest], index: 0, original, shuffle: true, repeat, source };
}

function insertUser(queue: Queue, items: readonly QueueItem[], at: (queue: Queue) => number, deps: QueueDeps): Queue {
  if (items.length === 0) return queue;
  if (queue.entries.length === 0) return playNow(items, 0, { repeat: queue.repeat }, deps);
  const added = items.map((item) => ({ key: deps.newKey(), item, user: true }));
  const position = at(queue);
  const entries = [...queue.entries.slice(0, position), ...added, ...queue.entries.slice(position)];
  // User entries stay out of the original order: turning shuffle off keeps only those still up next.
  return { ...queue, entries };
}

/** The items go directly after the current entry. */
export const playNext = (queue: Queue, items: readonly QueueItem[], deps: QueueDeps = defaultDeps): Queue =>
  insertUser(queue, items, (q) => q.index + 1, deps);

/** The items go after the up next section, before the rest of the list. */
export const addToQueue = (queue: Queue, items: readonly QueueItem[], deps: QueueDeps = defaultDeps): Queue => insertUser(queue, items, userEnd, deps);

/** Only entries after the current one move, and only among themselves. */
export function moveEntry(queue: Queue, from: number, to: number): Queue {
  const low = queue.index + 1;
  const high = queue.entries.length - 1;
  if (!Number.isInteger(from) || from < low || from > high) return queue;
  const target = clamp(Math.floor(to), low, high);
  if (target === from) return queue;
  const entries = [...queue.entries];
  const [moved] = entries.splice(from, 1);
  entries.splice(target, 0, moved);
  return { ...queue, entries };
}

export function removeEntry(queue: Queue, key: string): Queue {
  const at = queue.entries.findIndex((e) => e.key === key);
  if (at < 0 || at === queue.index) return queue;
  return {
    ...queue,
    entries: queue.entries.filter((_, n) => n !== at),
    index: at < queue.index ? queue.index - 1 : queue.index,
    original: queue.original.filter((k) => k !== key),
  };
}

export function clearUpcoming(queue: Queue): Queue {
  if (queue.index + 1 >= queue.entries.length) return queue;
  const entries = queue.entries.slice(0, queue.index + 1);
  const kept = new Set(entries.map((e) => e.key));
  return { ...queue, entries, original: queue.original.filter((k) => kept.has(k)) };
}

export function jumpTo(queue: Queue, key: string): Queue {
  const at = queue.entries.findIndex((e) => e.key === key);
  return at < 0 || at === queue.index ? queue : { ...queue, index: at };
}

/** The queue after the current entry ends (or the user skips, `manual`); null when it has ended. */
export function advance(queue: Queue, manual = false): Queue | null {
  if (queue.entries.length === 0) return null;
  if (queue.repeat === 'one' && !manual) return queue;
  if (queue.index + 1 < queue.entries.length) return { ...queue, index: queue.index + 1 };
  if (queue.repeat === 'all' || (queue.repeat === 'one' && manual)) return { ...queue, index: 0 };
  return null;
}

export function back(queue: Queue): Queue | null {
  if (queue.index > 0) return { ...queue, index: queue.index - 1 };
  if (queue.index === 0 && queue.repeat === 'all' && queue.entries.length > 1) return { ...queue, index: queue.entries.length - 1 };
  return null;
}

export const setRepeat = (queue: Queue, repeat: RepeatMode): Queue => (queue.repeat === repeat ? queue : { ...queue, repeat });

export const nextRepeat = (repeat: RepeatMode): RepeatMode => (repeat === 'off' ? 'all' : repeat === 'all' ? 'one' : 'off');

export function setShuffle(queue: Queue, on: boolean, deps: QueueDeps = defaultDeps): Queue {
  if (queue.shuffle === on) return queue;
  if (queue.entries.length === 0) return { ...queue, shuffle: on };
  const end = userEnd(queue);
  const head = queue.entries.slice(0, end);
  const tail = queue.entries.slice(end);
  if (on) return { ...queue, entries: [...head, ...shuffled(tail, deps.random)], shuffle: true };

  const place = new Map(queue.original.map((key, n) => [key, n]));
  const current = queue.entries[queue.index];
  if (current.user) {
    const rank = (e: QueueEntry) => place.get(e.key) ?? Number.POSITIVE_INFINITY;
    const sorted = tail
      .map((e, n) => ({ e, n }))
      .sort((a, b) => rank(a.e) - rank(b.e) || a.n - b.n)
      .map(({ e }) => e);
    return { ...queue, entries: [...head, ...sorted], shuffle: false };
  }
  // Back to the given order around the current entry; the up next section stays right after it.
  const upNext = queue.entries.slice(queue.index + 1, end);
  const upNextKeys = new Set(upNext.map((e) => e.key));
  const byKey = new Map(queue.entries.map((e) => [e.key, e]));
  const ordered = queue.original.filter((k) => byKey.has(k) && !upNextKeys.has(k)).map((k) => byKey.get(k)!);
  const at = ordered.findIndex((e) => e.key === current.key);
  const entries = [...ordered.slice(0, at), current, ...upNext, ...ordered.slice(at + 1)];
  return { ...queue, entries, index: at, shuffle: false };
}

export interface PlacedEntry {
  entry: QueueEntry;
  position: number;
}

export interface QueueSections {
  current: PlacedEntry | null;
  upNext: PlacedEntry[];
  rest: PlacedEntry[];
}

export function queueSections(queue: Queue): QueueSections {
  if (queue.entries.length === 0 || queue.index < 0) return { current: null, upNext: [], rest: [] };
  const end = userEnd(queue);
  const placed = (from: number, to: number) => queue.entries.slice(from, to).map((entry, n) => ({ entry, position: from + n }));
  return { current: { entry: queue.entries[queue.index], position: queue.index }, upNext: placed(queue.index + 1, end), rest: placed(end, queue.entries.length) };
}

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);
const textOrNull = (value: unknown) => (typeof value === 'string' ? value : null);

/** A stored queue, or null when any part of it is not one. */
export function restoreQueue(raw: unknown, isItem: (item: unknown) => item is QueueItem = isAudioItemLike): Queue | null {
  if (!isObject(raw) || !Array.isArray(raw.entries) || typeof raw.index !== 'number' || !Number.isFinite(raw.index)) return null;
  const entries: QueueEntry[] = [];
  for (const stored of raw.entries) {
    if (!isObject(stored) || typeof stored.key !== 'string' || !isItem(stored.item)) return null;
    entries.push({ key: stored.key, item: stored.item, user: stored.user === true });
  }
  if (entries.length === 0) return null;
  const keys = new Set(entries.map((e) => e.key));
  const original = Array.isArray(raw.original) ? raw.original.filter((k): k is string => typeof k === 'string' && keys.has(k)) : [];
  const repeat: RepeatMode = raw.repeat === 'all' || raw.repeat === 'one' ? raw.repeat : 'off';
  const source = isObject(raw.source) ? { name: textOrNull(raw.source.name), id: textOrNull(raw.source.id), type: textOrNull(raw.source.type) } : null;
  return {
    entries,
    index: clamp(Math.floor(raw.index), 0, entries.length - 1),
    original,
    shuffle: raw.shuffle === true,
    repeat,
    source,
  };
}

// ---- Items kept in queues -------------------------------------------------------------------

export const isAudioItemLike = (value: unknown): value is QueueItem => isObject(value) && typeof value.Id === 'string';

/** The artists joined by ", ", else the album artist, else null. */
export function artistLine(item: Pick<BaseItemDto, 'Artists' | 'AlbumArtist'>): string | null {
  const artists = (item.Artists ?? []).filter((a) => typeof a === 'string' && a !== '');
  if (artists.length > 0) return artists.join(', ');
  return item.AlbumArtist || null;
}

const first = <T>(list: readonly T[] | null | undefined, n: number): T[] | undefined => (list ? list.slice(0, n) : undefined);

/** The fields a queue needs from an item, small enough to store a long queue. */
export function slimItem(item: BaseItemDto): QueueItem {
  const primary = item.ImageTags?.Primary;
  const source = item.MediaSources?.[0];
  const audio = source?.MediaStreams?.find((s) => s.Type === 'Audio');
  const hasLyricStream = (source?.MediaStreams ?? item.MediaStreams ?? []).some((s) => s.Type === 'Lyric');
  const userData = item.UserData;
  return {
    Id: item.Id ?? '',
    ServerId: item.ServerId,
    Name: item.Name,
    Type: item.Type,
    MediaType: item.MediaType,
    RunTimeTicks: item.RunTimeTicks,
    HasLyrics: hasLyricStream ? true : item.HasLyrics,
    IndexNumber: item.IndexNumber,
    ParentIndexNumber: item.ParentIndexNumber,
    ParentId: item.ParentId,
    Album: item.Album,
    AlbumId: item.AlbumId,
    AlbumArtist: item.AlbumArtist,
    AlbumArtists: first(item.AlbumArtists, 3),
    Artists: first(item.Artists, 5),
    ArtistItems: first(item.ArtistItems, 3),
    Genres: first(item.Genres, 5),
    ProductionYear: item.ProductionYear,
    Container: item.Container ?? source?.Container,
    ImageTags: primary ? { Primary: primary } : undefined,
    ImageBlurHashes: primary && item.ImageBlurHashes?.Primary?.[primary] ? { Primary: { [primary]: item.ImageBlurHashes.Primary[primary] } } : undefined,
    AlbumPrimaryImageTag: item.AlbumPrimaryImageTag,
    ParentBackdropItemId: item.ParentBackdropItemId,
    ParentBackdropImageTags: first(item.ParentBackdropImageTags, 1),
    Chapters: item.Chapters?.map((c) => ({ Name: c.Name, StartPositionTicks: c.StartPositionTicks })),
    MediaSources: source
      ? [
          {
            Id: source.Id,
            Container: source.Container,
            Bitrate: source.Bitrate,
            MediaStreams: audio
              ? [{ Type: 'Audio', Codec: audio.Codec, BitRate: audio.BitRate, BitDepth: audio.BitDepth, SampleRate: audio.SampleRate, Channels: audio.Channels }]
              : [],
          },
        ]
      : undefined,
    UserData: userData
      ? {
          IsFavorite: userData.IsFavorite,
          Played: userData.Played,
          PlaybackPositionTicks: userData.PlaybackPositionTicks,
          PlayCount: userData.PlayCount,
          Key: userData.Key ?? '',
          ItemId: userData.ItemId ?? '',
        }
      : undefined,
  };
}

// ---- The audio state ------------------------------------------------------------------------

export interface AudioState {
  queue: Queue;
  /** The queue is spoken word, with its own resume positions and rate. */
  longForm: boolean;
  sleep: SleepValue;
  /** When a saved position was applied, in milliseconds since the epoch. */
  resumedAt: number | null;
  lyrics: LyricsState | null;
  /** The format line of what plays, such as "FLAC · 24/96". */
  format: string | null;
  volume: number;
}

export const initialAudioState = (): AudioState => ({
  queue: emptyQueue(),
  longForm: false,
  sleep: SLEEP_OFF,
  resumedAt: null,
  lyrics: null,
  format: null,
  volume: 1,
});

export const useAudioStore = create<AudioState>(() => initialAudioState());
export const audioState = (): AudioState => useAudioStore.getState();
export const setAudioState = (changes: Partial<AudioState>): void => useAudioStore.setState(changes);
