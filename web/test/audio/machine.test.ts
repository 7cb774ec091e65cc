// The audio session's step as tables: each row starts from a state reached through the step's own
// events, sends one event and names the state it leaves and the effects it asks for, in order.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import {
  AUDIO_FAILED,
  NOTHING_TO_PLAY,
  SAVE_EVERY_MS,
  SLEEP_PAUSED,
  initialOwnState,
  step,
  type AudioEffect,
  type AudioEvent,
  type AudioPlayRequest,
  type EngineView,
  type Outside,
  type SessionState,
  type TrackInfo,
} from '@/audio/machine';
import { initialAudioState, type QueueItem, type RepeatMode } from '@/audio/queue';
import { sleepAtEnd, sleepFor } from '@/audio/sleepTimer';
import { initialPlayerState, type PlayerState } from '@/playback/playerStore';

const SERVER = 'http://127.0.0.1:8096';
const ACCOUNT = { serverId: 'server', userId: 'anna', baseUrl: SERVER };
const START = 1_000_000;

const song = (name: string, extra: Partial<QueueItem> = {}): QueueItem => ({ Id: `id-${name}`, Name: name, Type: 'Audio', MediaType: 'Audio', RunTimeTicks: 1_800_000_000, ...extra });
const book = (name: string): QueueItem => song(name, { Type: 'AudioBook', RunTimeTicks: 36_000_000_000 });
const abc = [song('a'), song('b'), song('c')];

const stream = (key: string, extra: Partial<TrackInfo> = {}): TrackInfo => ({
  url: `${SERVER}/Audio/${key}/universal`,
  playSessionId: `session-${key}`,
  playMethod: 'DirectPlay',
  mediaSourceId: key,
  local: false,
  foreign: false,
  shared: false,
  ...extra,
});

/** One line per effect, with what tells effects of a kind apart. */
function line(effect: AudioEffect): string {
  switch (effect.type) {
    case 'engine': {
      const c = effect.command;
      if (c.call === 'load') return `load ${c.track.key}${c.next ? `>${c.next.key}` : ''} @${c.start}${c.autoplay ? ' play' : ''}`;
      if (c.call === 'setNext') return `setNext ${c.next?.key ?? 'none'}`;
      if (c.call === 'seekTo') return `seekTo ${c.seconds}`;
      if (c.call === 'setRate') return `setRate ${c.rate}`;
      if (c.call === 'setVolume') return `setVolume ${c.volume}`;
      return c.call;
    }
    case 'resolve':
      return `resolve ${effect.entries.map((e) => e.key).join(',')} for ${effect.then.kind}${effect.resumeOf ? ` resuming ${effect.resumeOf.Id}` : ''}`;
    case 'reportStop':
      return `reportStop ${effect.at}`;
    case 'report':
      return `report ${effect.event}`;
    case 'reportStart':
      return `reportStart ${effect.itemId}`;
    case 'toast':
      return `toast ${effect.text}`;
    case 'saveLine':
      return `saveLine ${effect.key} ${effect.position}`;
    case 'savePosition':
      return `savePosition ${effect.itemId} ${effect.seconds}`;
    case 'markPlayed':
      return `markPlayed ${effect.item.Id}`;
    case 'refreshLists':
      return `refreshLists ${effect.itemId}${effect.delayMs ? ` in ${effect.delayMs}` : ''}`;
    case 'offer':
      return `offer ${effect.action.type}`;
    case 'sleepTimer':
      return `sleepTimer ${effect.running ? 'on' : 'off'}`;
    case 'background':
      return `background ${effect.watch ? 'on' : 'off'}`;
    default:
      return effect.type;
  }
}

/** A session driven through the step alone, the outside changed by hand between events. */
class Run {
  effects: AudioEffect[] = [];
  constructor(public s: SessionState) {}

  send(event: AudioEvent): this {
    const result = step(this.s, event);
    this.s = result.state;
    this.effects = result.effects;
    return this;
  }
  see(outside: Partial<Omit<Outside, 'engine'>> & { engine?: Partial<EngineView> }): this {
    this.s = { ...this.s, outside: { ...this.s.outside, ...outside, engine: { ...this.s.outside.engine, ...outside.engine } } };
    return this;
  }
  /** Feeds back what the last resolve asked for: a stream for each entry, or none. */
  resolve(found: 'streams' | 'nothing' = 'streams', extra: { resume?: number; storedRate?: number; info?: Partial<TrackInfo> } = {}): this {
    const asked = this.effects.find((e): e is Extract<AudioEffect, { type: 'resolve' }> => e.type === 'resolve');
    if (asked === undefined) throw new Error(`nothing to resolve in ${this.lines.join('; ')}`);
    const tracks = Object.fromEntries(asked.entries.map((e) => [e.key, found === 'streams' ? stream(e.key, extra.info) : null]));
    return this.send({ type: 'resolved', loadId: asked.loadId, tracks, then: asked.then, resume: extra.resume ?? 0, storedRate: extra.storedRate ?? 1 });
  }
  get lines(): string[] {
    return this.effects.map(line);
  }
  get index(): number {
    return this.s.audio.queue.index;
  }
  get player(): PlayerState {
    return this.s.player;
  }
}

function idle(): Run {
  return new Run({
    ...initialOwnState({ prefix: 'k', count: 0, seed: 1 }),
    audio: initialAudioState(),
    player: { ...initialPlayerState },
    outside: {
      now: START,
      engine: { loaded: false, nextKey: null, position: 0, duration: 0 },
      gated: false,
      locked: null,
      maxBitrate: 0,
      account: ACCOUNT,
    },
  });
}

interface Playing {
  index?: number;
  repeat?: RepeatMode;
  position?: number;
  /** The key of the entry the engine holds after the current one; by default the one it was loaded with. */
  held?: string | null;
  playing?: boolean;
}

/** Plays `items` from `index`, loaded and reporting its first status; keys are k0, k1, … */
function playing(items: QueueItem[] = abc, options: Playing = {}): Run {
  const index = options.index ?? 0;
  const run = idle();
  if (options.repeat) run.send({ type: 'repeat', mode: options.repeat });
  run.send({ type: 'play', request: { item: items[index], list: items, index } }).resolve();
  const load = run.effects.find((e) => e.type === 'engine' && e.command.call === 'load');
  const next = load?.type === 'engine' && load.command.call === 'load' ? load.command.next : null;
  const position = options.position ?? 0;
  run.see({ engine: { loaded: true, nextKey: options.held !== undefined ? options.held : (next?.key ?? null), position, duration: 180 } });
  return run.send({ type: 'engine', event: { type: 'status', position, duration: 180, playing: options.playing ?? true, buffering: false, loaded: true } });
}

describe('playing a list', () => {
  const movie: BaseItemDto = { Id: 'movie', Type: 'Movie', Name: 'Film' };
  test.each<[string, AudioPlayRequest, string[], number, string[]]>([
    ['from an index, with the one after it loaded alongside', { item: abc[1], list: abc, index: 1 }, ['a', 'b', 'c'], 1, ['reportStop 0', 'resolve k1,k2 for start']],
    ['from its last entry, with nothing after it', { item: abc[2], list: abc, index: 2 }, ['a', 'b', 'c'], 2, ['reportStop 0', 'resolve k2 for start']],
    ['with a video in it, from the chosen song among the rest', { item: abc[1], list: [movie, abc[0], abc[1]], index: 2 }, ['a', 'b'], 1, ['reportStop 0', 'resolve k1 for start']],
    ['one item with what follows it', { item: abc[0], queue: [abc[2]] }, ['a', 'c'], 0, ['reportStop 0', 'resolve k0,k1 for start']],
    ['a book, resuming where it was', { item: book('b1'), list: [book('b1')] }, ['b1'], 0, ['reportStop 0', 'resolve k0 for start resuming id-b1']],
  ])('%s', (_name, request, names, index, lines) => {
    const run = idle().send({ type: 'play', request });
    expect(run.s.audio.queue.entries.map((e) => e.item.Name)).toEqual(names);
    expect(run.index).toBe(index);
    expect(run.lines).toEqual(lines);
  });

  test('the resolved streams load the entry and the next one, with their lengths, and the entry starts', () => {
    const run = idle().send({ type: 'play', request: { item: abc[0], list: abc, context: { Id: 'album', Name: 'Tones', Type: 'MusicAlbum' } } }).resolve();
    expect(run.lines).toEqual(['setRate 1', 'load k0>k1 @0 play', 'announce', 'lockScreen', 'fetchLyrics', 'background on', 'persist']);
    const load = run.effects.find((e) => e.type === 'engine' && e.command.call === 'load');
    expect(load).toMatchObject({ command: { track: { key: 'k0', uri: stream('k0').url, seconds: 180 }, next: { key: 'k1', seconds: 180 } } });
    expect(run.player).toMatchObject({ status: 'loading', presentation: 'mini', duration: 180, now: { kind: 'audio', item: { Id: 'id-a' }, next: { Id: 'id-b' } } });
    expect(run.s.audio).toMatchObject({ lyrics: { itemId: 'id-a', status: 'loading' }, queue: { source: { name: 'Tones', id: 'album', type: 'MusicAlbum' } } });
  });

  test('the server hears of a loaded entry when it is first heard playing, once, and of none that never was', () => {
    const status = (playing: boolean, position = 0): AudioEvent => ({ type: 'engine', event: { type: 'status', position, duration: 180, playing, buffering: false, loaded: true } });
    const reports = (run: Run) => run.lines.filter((l) => l.startsWith('report'));
    const run = idle().send({ type: 'play', request: { item: abc[0], list: abc } }).resolve();
    run.see({ engine: { loaded: true, nextKey: 'k1' } });
    expect(reports(run.send(status(false)))).toEqual([]);
    expect(reports(run.send(status(true, 0.1)))).toEqual(['reportStart id-a']);
    expect(reports(run.send(status(true, 0.6)))).toEqual([]);
    expect(reports(run.send(status(false, 1)))).toEqual(['report Pause']);

    // Loaded paused and then left for another entry: nothing was heard, so nothing starts.
    const paused = idle().send({ type: 'play', request: { item: abc[0], list: abc, autoplay: false } }).resolve();
    paused.see({ engine: { loaded: true, nextKey: 'k1' } }).send({ type: 'jump', key: 'k2' }).resolve();
    expect(reports(paused)).toEqual([]);
    expect(reports(paused.send(status(true, 0.1)))).toEqual(['reportStart id-c']);
  });

  test('a book resumes at its saved place with its own speed, and says it resumed', () => {
    const run = idle().send({ type: 'play', request: { item: book('b1'), list: [book('b1')] } }).resolve('streams', { resume: 1500, storedRate: 1.5 });
    expect(run.lines.slice(0, 2)).toEqual(['setRate 1.5', 'load k0 @1500 play']);
    expect(run.s.audio.resumedAt).toBe(START);
    expect(run.player.rate).toBe(1.5);
  });

  test('an album is asked of the server first, and the player shows it loading meanwhile', () => {
    const run = idle().send({ type: 'play', request: { item: { Id: 'album', Type: 'MusicAlbum' } } });
    expect(run.lines).toEqual(['fetchTracks']);
    expect(run.player).toMatchObject({ status: 'loading', presentation: 'mini' });
    run.send({ type: 'listed', loadId: run.s.loadId, request: { item: { Id: 'album', Type: 'MusicAlbum' }, index: 2 }, list: abc });
    expect([run.index, run.lines]).toEqual([2, ['reportStop 0', 'resolve k2 for start']]);
  });

  test('a list with nothing audio in it says so and leaves the player as it was before', () => {
    const run = idle().send({ type: 'play', request: { item: movie, list: [movie] } });
    expect(run.lines).toEqual([`toast ${NOTHING_TO_PLAY}`]);
    expect(run.player).toEqual(initialPlayerState);
  });

  test('shuffling an album draws its first song and order from the state, the same each time', () => {
    const shuffle = () => idle().send({ type: 'play', request: { item: { Id: 'album', Type: 'MusicAlbum' }, shuffle: true } });
    const first = shuffle();
    first.send({ type: 'listed', loadId: first.s.loadId, request: { item: { Id: 'album', Type: 'MusicAlbum' }, shuffle: true }, list: [...abc, song('d'), song('e')] });
    const second = shuffle();
    second.send({ type: 'listed', loadId: second.s.loadId, request: { item: { Id: 'album', Type: 'MusicAlbum' }, shuffle: true }, list: [...abc, song('d'), song('e')] });
    expect(first.s.audio.queue.shuffle).toBe(true);
    expect(first.s.audio.queue.entries.map((e) => e.item.Name).sort()).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(second.s.audio.queue).toEqual(first.s.audio.queue);
    expect(second.s.draws).toEqual(first.s.draws);
  });
});

describe('next and previous at the ends of the queue', () => {
  type Row = [string, Playing, AudioEvent, number, string[]];
  test.each<Row>([
    ['next with the next song buffered moves the engine on', { index: 0 }, { type: 'next' }, 0, ['next']],
    ['next with the next song not held loads it', { index: 0, held: null }, { type: 'next' }, 1, ['reportStop 0', 'resolve k1,k2 for start']],
    ['next on the last song, repeat off, does nothing', { index: 2 }, { type: 'next' }, 2, []],
    ['next on the last song, repeat all, moves the engine on to the first it holds', { index: 2, repeat: 'all' }, { type: 'next' }, 2, ['next']],
    ['next on the last song, repeat all, loads the first when not held', { index: 2, repeat: 'all', held: null }, { type: 'next' }, 0, ['reportStop 0', 'resolve k0,k1 for start']],
    ['next on the last song, repeat one, loads the first', { index: 2, repeat: 'one' }, { type: 'next' }, 0, ['reportStop 0', 'resolve k0 for start']],
    ['next in the middle, repeat one, loads rather than moving the engine on', { index: 1, repeat: 'one', held: 'k2' }, { type: 'next' }, 2, ['reportStop 0', 'resolve k2 for start']],
    ['previous 2 s in goes to the song before', { index: 1, position: 2 }, { type: 'previous' }, 0, ['reportStop 2', 'resolve k0,k1 for start']],
    ['previous 4 s in restarts the song', { index: 1, position: 4 }, { type: 'previous' }, 1, ['seekTo 0', 'report Seek']],
    ['previous on the first song, repeat off, restarts it', { index: 0, position: 1 }, { type: 'previous' }, 0, ['seekTo 0', 'report Seek']],
    ['previous on the first song, repeat all, goes to the last', { index: 0, position: 1, repeat: 'all' }, { type: 'previous' }, 2, ['reportStop 1', 'resolve k2,k0 for start']],
    ['jump to the current song does nothing', { index: 1 }, { type: 'jump', key: 'k1' }, 1, []],
    ['jump to another song loads it', { index: 0 }, { type: 'jump', key: 'k2' }, 2, ['reportStop 0', 'resolve k2 for start']],
  ])('%s', (_name, setup, event, index, lines) => {
    const run = playing(abc, setup).send(event);
    expect(run.index).toBe(index);
    expect(run.lines).toEqual(lines);
  });

  test('a restart shows the start at once, and forgets that a saved place was applied', () => {
    const run = playing(abc, { index: 1, position: 40 });
    run.s = { ...run.s, audio: { ...run.s.audio, resumedAt: START } };
    run.send({ type: 'previous' });
    expect(run.player).toMatchObject({ position: 0, buffered: 0 });
    expect(run.s.audio.resumedAt).toBeNull();
  });
});

describe('the end of a song', () => {
  type Row = [string, QueueItem[], Playing, number, string[]];
  test.each<Row>([
    ['the next song starts from its beginning', abc, { index: 0 }, 1, ['reportStop 180', 'reportStop 0', 'resolve k1,k2 for start']],
    ['repeat one starts the same song again', abc, { index: 1, repeat: 'one' }, 1, ['reportStop 180', 'reportStop 0', 'resolve k1 for start']],
    ['repeat all goes from the last to the first', abc, { index: 2, repeat: 'all' }, 0, ['reportStop 180', 'reportStop 0', 'resolve k0,k1 for start']],
    ['the last song, repeat off, ends the queue', abc, { index: 2 }, 2, ['reportStop 180', 'unload', 'saveLine k2 0', 'refreshLists id-c']],
    ['a finished book is marked played and its place forgotten', [book('b1')], {}, 0, ['reportStop 180', 'forgetPosition', 'markPlayed id-b1', 'unload', 'saveLine k0 0', 'refreshLists id-b1']],
  ])('%s', (_name, items, setup, index, lines) => {
    const run = playing(items, setup).send({ type: 'engine', event: { type: 'ended' } });
    expect(run.index).toBe(index);
    expect(run.lines).toEqual(lines);
  });

  test('an ended queue shows the player ended, and playing again starts it from the beginning', () => {
    const run = playing(abc, { index: 2, position: 170 }).send({ type: 'engine', event: { type: 'ended' } });
    expect(run.player).toMatchObject({ status: 'ended', playing: false, position: 0 });
    run.see({ engine: { loaded: false, nextKey: null, position: 0 } }).send({ type: 'resume' });
    expect(run.lines).toEqual(['reportStop 0', 'resolve k2 for start']);
  });

  test('an end while video plays is not the audio session’s', () => {
    const run = playing();
    run.s = { ...run.s, player: { ...run.player, now: { ...run.player.now!, kind: 'video' } } };
    expect(run.send({ type: 'engine', event: { type: 'ended' } }).lines).toEqual([]);
  });

  test('the engine moving on by itself reports the song before as played to its end and starts the next', () => {
    const run = playing(abc, { index: 0, position: 179 }).send({ type: 'engine', event: { type: 'track', key: 'k1', previousKey: 'k0', time: 0 } });
    expect(run.index).toBe(1);
    expect(run.lines).toEqual(['reportStop 180', 'announce', 'reportStart id-b', 'lockScreen', 'fetchLyrics', 'background on', 'persist', 'resolve k2 for next']);
    expect(run.player).toMatchObject({ status: 'ready', position: 0, now: { item: { Id: 'id-b' }, next: { Id: 'id-c' } } });
  });
  test('the next part of a book is marked as the one before played and resumes where it was left', () => {
    const run = playing([book('b1'), book('b2')]).send({ type: 'engine', event: { type: 'track', key: 'k1', previousKey: 'k0', time: 0 } });
    expect(run.lines).toEqual([
      'reportStop 180',
      'forgetPosition',
      'markPlayed id-b1',
      'announce',
      'reportStart id-b2',
      'lockScreen',
      'fetchLyrics',
      'background on',
      'persist',
      'lookUpResume',
      'setNext none',
    ]);
    run.send({ type: 'resumeFound', key: 'k1', seconds: 600 });
    expect(run.lines).toEqual(['seekTo 600']);
    expect([run.player.position, run.s.audio.resumedAt]).toEqual([600, START]);
    // A place found for an entry that no longer plays is not applied to the one that does.
    expect(run.send({ type: 'resumeFound', key: 'k0', seconds: 900 }).lines).toEqual([]);
  });
});

describe('failures and late results', () => {
  test('a song without a stream fails with a toast, keeps the queue, and next goes on past it', () => {
    const run = idle().send({ type: 'play', request: { item: abc[0], list: abc } }).resolve('nothing');
    expect(run.lines).toEqual([`toast ${AUDIO_FAILED}`]);
    expect(run.player).toMatchObject({ status: 'error', error: AUDIO_FAILED, playing: false });
    expect(run.effects[0]).toMatchObject({ icon: 'exclamationmark.triangle' });
    run.send({ type: 'next' });
    expect([run.index, run.lines]).toEqual([1, ['reportStop 0', 'resolve k1,k2 for start']]);
  });

  test.each<[string, (run: Run) => AudioEvent]>([
    ['a failed request', (run) => ({ type: 'failed', loadId: run.s.loadId, text: 'Server error' })],
    ['a failed resolution of a load', (run) => ({ type: 'failed', loadId: run.s.loadId, text: 'Server error', then: { kind: 'start', entry: run.s.audio.queue.entries[0], following: null, start: 0, autoplay: true, longForm: false } })],
  ])('%s shows the error', (_name, event) => {
    const run = idle().send({ type: 'play', request: { item: abc[0], list: abc } });
    expect(run.send(event(run)).lines).toEqual(['toast Server error']);
    expect(run.player.error).toBe('Server error');
  });

  test('the streams of a load that a newer one replaced are kept but not played', () => {
    const run = idle().send({ type: 'play', request: { item: abc[0], list: abc } });
    const older = run.effects.find((e) => e.type === 'resolve')!;
    run.send({ type: 'jump', key: 'k2' });
    const before = run.s;
    if (older.type !== 'resolve') throw new Error('no resolve');
    run.send({ type: 'resolved', loadId: older.loadId, tracks: { k0: stream('k0'), k1: stream('k1') }, then: older.then, resume: 0, storedRate: 1 });
    expect(run.lines).toEqual([]);
    expect(run.s).toEqual({ ...before, tracks: { k0: stream('k0'), k1: stream('k1') } });
  });

  test.each<[string, (run: Run) => AudioEvent]>([
    ['an album listed', (run) => ({ type: 'listed', loadId: run.s.loadId - 1, request: { item: { Id: 'album', Type: 'MusicAlbum' } }, list: abc })],
    ['a mix found', (run) => ({ type: 'mixed', loadId: run.s.loadId - 1, item: abc[0], list: abc })],
    ['a failure', (run) => ({ type: 'failed', loadId: run.s.loadId - 1, text: 'Server error' })],
  ])('%s for a request since replaced changes nothing', (_name, event) => {
    const run = playing();
    const before = run.s;
    expect(run.send(event(run)).lines).toEqual([]);
    expect(run.s).toBe(before);
  });

  test('a next stream found after the queue changed is not handed to the engine', () => {
    const run = playing(abc, { index: 0 });
    run.s = { ...run.s, tracks: { k0: stream('k0') } };
    run.send({ type: 'remove', key: 'k1' });
    expect(run.lines).toEqual(['persist', 'resolve k2 for next']);
    const asked = run.effects[1];
    run.send({ type: 'remove', key: 'k2' });
    if (asked.type !== 'resolve') throw new Error('no resolve');
    run.send({ type: 'resolved', loadId: asked.loadId, tracks: { k2: stream('k2') }, then: asked.then, resume: 0, storedRate: 1 });
    expect(run.lines).toEqual([]);
  });

  test('a stream of an address the account left is loaded once more from the current one, then fails', () => {
    const run = playing(abc, { position: 30 });
    const now = run.player.now!;
    run.s = { ...run.s, player: { ...run.player, now: { ...now, plan: { ...now.plan, url: 'http://127.0.0.2:8096/Audio/a' } } } };
    run.send({ type: 'engine', event: { type: 'error', message: 'gone' } });
    expect(run.lines).toEqual(['reportStop 30', 'resolve k0,k1 for start']);
    expect(run.s.tracks).toEqual({});
    run.resolve('streams', { info: { url: 'http://127.0.0.2:8096/Audio/a' } });
    run.send({ type: 'engine', event: { type: 'error', message: 'gone' } });
    expect(run.lines).toEqual(['reportStop 30']);
    expect(run.player).toMatchObject({ status: 'error', error: 'gone' });
  });
});

describe('seeking', () => {
  test.each<[string, number, number, boolean, string[]]>([
    ['within the song', 60, 180, false, ['seekTo 60', 'report Seek']],
    ['past the end stops half a second short of it', 500, 180, false, ['seekTo 179.5', 'report Seek']],
    ['before the start goes to the start', -3, 180, false, ['seekTo 0', 'report Seek']],
    ['to no number goes to the start', Number.NaN, 180, false, ['seekTo 0', 'report Seek']],
    ['with the length unknown goes where asked', 500, 0, false, ['seekTo 500', 'report Seek']],
    ['for the together service is not held to the length', 500, 180, true, ['seekTo 500', 'report Seek']],
  ])('%s', (_name, seconds, duration, direct, lines) => {
    const run = playing();
    run.s = { ...run.s, player: { ...run.player, duration } };
    expect(run.send({ type: 'seek', seconds, direct }).lines).toEqual(lines);
  });

  test('with nothing in the engine a seek only moves the position shown', () => {
    const run = playing().see({ engine: { loaded: false } }).send({ type: 'seek', seconds: 42 });
    expect([run.lines, run.player.position]).toEqual([[], 42]);
  });

  test('skipping goes from the position heard now', () => {
    expect(playing(abc, { position: 100 }).send({ type: 'skip', seconds: 30 }).lines).toEqual(['seekTo 130', 'report Seek']);
  });
});

describe('the sleep timer', () => {
  test.each<[string, number, string[]]>([
    ['more than 10 s before it is due plays on at full volume', 5 * 60_000 - 11_000, ['setVolume 1']],
    ['5 s before it is due plays on at half volume', 5 * 60_000 - 5_000, ['setVolume 0.5']],
    [
      'when it is due it pauses, puts the volume back and says so',
      5 * 60_000,
      ['setVolume 0', 'pause', 'saveLine k0 12', 'setVolume 1', 'sleepTimer off', `toast ${SLEEP_PAUSED}`],
    ],
  ])('%s', (_name, after, lines) => {
    const run = playing(abc, { position: 12 }).send({ type: 'sleep', value: sleepFor(5, START) });
    expect(run.lines).toEqual(['setVolume 1', 'sleepTimer on']);
    run.see({ now: START + after }).send({ type: 'sleepTick' });
    expect(run.lines).toEqual(lines);
    expect(run.s.audio.sleep.kind).toBe(after >= 5 * 60_000 ? 'off' : 'minutes');
  });

  test('at the end of the song, the next one is loaded but not played', () => {
    const run = playing(abc, { index: 0 }).send({ type: 'sleep', value: sleepAtEnd('k0') });
    run.send({ type: 'engine', event: { type: 'ended' } });
    expect(run.lines).toEqual(['reportStop 180', 'setVolume 1', 'sleepTimer off', 'reportStop 0', 'resolve k1,k2 for start']);
    expect(run.resolve().lines).toContain('load k1>k2 @0');
    expect(run.s.audio.sleep.kind).toBe('off');
  });

  test('at the end of the song, the engine moving on by itself is paused at the start of the next', () => {
    const run = playing(abc, { index: 0 }).send({ type: 'sleep', value: sleepAtEnd('k0') });
    run.send({ type: 'engine', event: { type: 'track', key: 'k1', previousKey: 'k0', time: 0 } });
    expect(run.lines.slice(0, 6)).toEqual(['reportStop 180', 'pause', 'seekTo 0', 'setVolume 1', 'sleepTimer off', `toast ${SLEEP_PAUSED}`]);
  });

  test('at the end of a chapter it pauses a quarter second before the next one starts', () => {
    const run = playing(abc, { position: 59.7 }).send({ type: 'sleep', value: sleepAtEnd('k0', 60) });
    expect(run.send({ type: 'sleepTick' }).lines).not.toContain('pause');
    run.see({ engine: { position: 59.75 } }).send({ type: 'sleepTick' });
    expect(run.lines).toContain('pause');
  });
});

describe('a together session', () => {
  test.each<[string, AudioEvent, string]>([
    ['next', { type: 'next' }, 'next'],
    ['previous', { type: 'previous' }, 'previous'],
    ['jump', { type: 'jump', key: 'k2' }, 'jump'],
    ['pause', { type: 'togglePlay' }, 'pause'],
    ['a seek, held to the length first', { type: 'seek', seconds: 500 }, 'seek'],
    ['a rate', { type: 'rate', rate: 2 }, 'rate'],
    ['shuffle', { type: 'toggleShuffle' }, 'shuffle'],
    ['repeat', { type: 'cycleRepeat' }, 'repeat'],
  ])('is offered %s first, and nothing happens here until it lets it through', (_name, event, action) => {
    const run = playing().see({ gated: true });
    const before = run.s;
    run.send(event);
    expect(run.lines).toEqual([`offer ${action}`]);
    expect(run.s).toBe(before);
    const offer = run.effects[0];
    if (offer.type !== 'offer') throw new Error('no offer');
    if (offer.action.type === 'seek') expect(offer.action.position).toBe(179.5);
    expect(run.send(offer.otherwise).lines).not.toContain(`offer ${action}`);
    expect(run.lines.length).toBeGreaterThan(0);
  });

  test.each<[string, AudioEvent, string[]]>([
    ['next', { type: 'next', direct: true }, ['next']],
    ['pause', { type: 'pause', direct: true }, ['pause', 'saveLine k0 0']],
    ['shuffle', { type: 'shuffle', on: true }, ['persist', 'resolve k2 for next']],
    ['a rate', { type: 'rate', rate: 2, direct: true }, ['setRate 2', 'report TimeUpdate']],
  ])('drives %s past the gate', (_name, event, lines) => {
    expect(playing().see({ gated: true }).send(event).lines).toEqual(lines);
  });

  test('a locked queue refuses changes with its reason', () => {
    const run = playing().see({ locked: 'The host controls the queue.' });
    for (const event of [{ type: 'toggleShuffle' }, { type: 'remove', key: 'k2' }, { type: 'play', request: { item: abc[0] } }] as AudioEvent[]) {
      expect(run.send(event).lines).toEqual(['toast The host controls the queue.']);
    }
    expect(run.s.audio.queue.entries).toHaveLength(3);
  });

  test("the host's queue loads without setting the rate, is not kept on this device, and is reported by the host alone", () => {
    const run = idle().see({ gated: true });
    run.send({ type: 'loadShared', queue: playing().s.audio.queue, longForm: false, start: 12, reports: false, autoplay: false });
    expect(run.lines).toEqual(['reportStop 0', 'resolve k0,k1 for start']);
    run.resolve('streams', { info: { shared: true } });
    expect(run.lines).toEqual(['load k0>k1 @12', 'announce', 'lockScreen', 'fetchLyrics', 'background on']);
  });
});

describe('saving the place', () => {
  type Row = [string, QueueItem[], number, boolean, string[]];
  test.each<Row>([
    ['a song, less than 5 s after the last save, saves nothing', abc, SAVE_EVERY_MS - 1000, true, []],
    ['a song, more than 5 s after, saves its line only', abc, SAVE_EVERY_MS + 1, true, ['saveLine k0 20']],
    ['a book, less than 5 s after, saves nothing', [book('b1')], SAVE_EVERY_MS - 1000, true, []],
    ['a book, more than 5 s after, saves its line and its place', [book('b1')], SAVE_EVERY_MS + 1, true, ['saveLine k0 20', 'savePosition id-b1 20']],
    ['a book pausing saves at once', [book('b1')], 1, false, ['report Pause', 'saveLine k0 20', 'savePosition id-b1 20']],
  ])('%s', (_name, items, after, stillPlaying, lines) => {
    const run = playing(items, { position: 10 });
    run.see({ now: START + 10 * SAVE_EVERY_MS }).send({ type: 'engine', event: { type: 'status', position: 10, duration: 180, playing: true, buffering: false, loaded: true } });
    run.see({ now: START + 10 * SAVE_EVERY_MS + after, engine: { position: 20 } });
    run.send({ type: 'engine', event: { type: 'status', position: 20, duration: 180, playing: stillPlaying, buffering: false, loaded: true } });
    expect(run.lines).toEqual(lines);
  });

  test('a book keeps its speed for the next one; a song does not', () => {
    expect(playing([book('b1')]).send({ type: 'rate', rate: 1.5 }).lines).toEqual(['setRate 1.5', 'saveRate', 'report TimeUpdate']);
    expect(playing().send({ type: 'rate', rate: 1.5 }).lines).toEqual(['setRate 1.5', 'report TimeUpdate']);
  });
});

describe('stopping and restoring', () => {
  test('stop ends the reports, empties the queue but keeps its repeat mode, and forgets what was stored', () => {
    const run = playing(abc, { position: 42, repeat: 'all' }).send({ type: 'stop' });
    expect(run.lines).toEqual([
      'saveLine k0 42',
      'reportStop 42',
      'unload',
      'setVolume 1',
      'sleepTimer off',
      'background off',
      'forgetStored',
      'waitForReports',
      'refreshLists id-a',
    ]);
    expect(run.s.audio).toEqual({ ...initialAudioState(), queue: { ...initialAudioState().queue, repeat: 'all' } });
    expect(run.player).toEqual(initialPlayerState);
    expect(run.s.tracks).toEqual({});
  });

  test('stopping for a video leaves the video in the player and lets the audio mode go', () => {
    const run = playing();
    const video = { ...run.player, now: { ...run.player.now!, kind: 'video' as const } };
    run.s = { ...run.s, player: video };
    run.send({ type: 'stop', forVideo: true });
    expect(run.player).toBe(video);
    expect(run.lines.slice(-3)).toEqual(['resetAudioMode', 'waitForReports', 'refreshLists id-a']);
  });

  const stored = (userId: string) => ({ serverId: 'server', userId, longForm: false, queue: playing(abc, { index: 1 }).s.audio.queue });

  test('the stored queue of the signed-in account comes back paused at its stored place', () => {
    const run = idle().send({ type: 'restore' });
    expect(run.lines).toEqual(['readStored']);
    run.send({ type: 'stored', raw: stored('anna'), line: { key: 'k1', position: 1.5 } });
    expect([run.index, run.lines]).toEqual([1, ['resolve k1 for restore']]);
    run.resolve();
    expect(run.lines).toEqual([]);
    expect(run.player).toMatchObject({ status: 'ready', playing: false, position: 1.5, presentation: 'mini', now: { item: { Id: 'id-b' } } });
  });

  test.each<[string, (run: Run) => void]>([
    ["another user's queue", (run) => run.send({ type: 'stored', raw: stored('bert'), line: null })],
    ['a queue whose stream is found after something else started', (run) => run.send({ type: 'stored', raw: stored('anna'), line: null }).see({ engine: { loaded: true } }).resolve()],
  ])('%s is not shown', (_name, act) => {
    const run = idle().send({ type: 'restore' });
    act(run);
    expect(run.player.now).toBeNull();
  });
});
