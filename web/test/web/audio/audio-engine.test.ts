// The audio engine's own rules over the playlist it drives. jsdom plays no media, so the playlist
// here is a stand-in with the Expo web playlist's shape that records what it is asked and sends
// the statuses a test gives it; the desktop suite runs the real one in the real program.
import type { AudioPlaylistStatus } from 'expo-audio';

import { AudioEngine, type AudioEngineEvent, type PlaylistLike } from '@/audio/engine';

// jsdom has no media session metadata; a plain record of the same fields stands in for it.
beforeAll(() => {
  (globalThis as { MediaMetadata?: unknown }).MediaMetadata ??= class {
    constructor(init: MediaMetadataInit) {
      Object.assign(this, init);
    }
  };
});

type StatusListener = (status: AudioPlaylistStatus) => void;
type TrackListener = (change: { previousIndex: number; currentIndex: number }) => void;

class StandInPlaylist implements PlaylistLike {
  calls: string[] = [];
  uris: string[] = [];
  currentIndex = 0;
  currentTime = 0;
  duration = 0;
  volume = 1;
  playbackRate = 1;
  private status: StatusListener[] = [];
  private track: TrackListener[] = [];
  play = () => this.calls.push('play');
  pause = () => this.calls.push('pause');
  next = () => {
    this.calls.push('next');
    this.currentIndex++;
    for (const l of this.track) l({ previousIndex: this.currentIndex - 1, currentIndex: this.currentIndex });
  };
  seekTo = (s: number) => void this.calls.push(`seek ${s}`);
  add = (source: { uri: string }) => {
    this.calls.push(`add ${source.uri}`);
    this.uris.push(source.uri);
  };
  remove = (index: number) => {
    this.calls.push(`remove ${index}`);
    this.uris.splice(index, 1);
    if (index < this.currentIndex) this.currentIndex--;
  };
  clear = () => {
    this.calls.push('clear');
    this.uris = [];
    this.currentIndex = 0;
  };
  addListener(event: string, listener: StatusListener | TrackListener) {
    if (event === 'playlistStatusUpdate') this.status.push(listener as StatusListener);
    else this.track.push(listener as TrackListener);
    return { remove: () => {} };
  }
  send(status: Partial<AudioPlaylistStatus>) {
    const full = {
      id: '0',
      currentIndex: this.currentIndex,
      trackCount: this.uris.length,
      currentTime: 0,
      duration: 0,
      playing: false,
      isBuffering: false,
      isLoaded: false,
      playbackRate: 1,
      muted: false,
      volume: 1,
      loop: 'none',
      didJustFinish: false,
      ...status,
    } as AudioPlaylistStatus;
    for (const l of this.status) l(full);
  }
}

function engine() {
  const playlist = new StandInPlaylist();
  const clock = { now: 0 };
  const handlers = new Map<string, MediaSessionActionHandler | null>();
  const session = { metadata: null as MediaMetadata | null, setActionHandler: (a: string, h: MediaSessionActionHandler | null) => void handlers.set(a, h) };
  const audio = new AudioEngine({
    createPlaylist: () => playlist,
    setAudioMode: async () => {},
    now: () => clock.now,
    mediaSession: () => session as unknown as MediaSession,
  });
  const events: AudioEngineEvent[] = [];
  audio.subscribe((e) => events.push(e));
  return { audio, playlist, clock, events, session, handlers };
}

const A = { key: 'a', uri: 'http://server/a' };
const B = { key: 'b', uri: 'http://server/b' };
const C = { key: 'c', uri: 'http://server/c' };

test('a start later in the entry waits for the first loaded status, then seeks and plays', () => {
  const { audio, playlist } = engine();
  audio.load(A, B, 30, true);
  expect(playlist.calls).toEqual(['pause', 'clear', 'add http://server/a', 'add http://server/b']);
  audio.play();
  expect(playlist.calls).not.toContain('play');
  expect([audio.position, audio.livePosition, audio.currentKey, audio.nextKey]).toEqual([30, 30, 'a', 'b']);
  audio.seekTo(40);
  playlist.send({ isLoaded: true, duration: 180 });
  expect(playlist.calls.slice(-2)).toEqual(['seek 40', 'play']);
  expect(audio.duration).toBe(180);

  const plain = engine();
  plain.audio.load(A, null, 0.4, true);
  expect(plain.playlist.calls.at(-1)).toBe('play');
});

test("a preloaded entry's status counts as loaded once its time runs, and the end comes only from the last entry", () => {
  const { audio, playlist, events } = engine();
  audio.load(A, B, 0, true);
  playlist.send({ isLoaded: true, playing: true, currentTime: 1, duration: 3 });
  playlist.next();
  expect(events.at(-1)).toMatchObject({ type: 'track', key: 'b', previousKey: 'a' });
  playlist.send({ isLoaded: false, isBuffering: true, playing: true, currentTime: 0.5 });
  expect(events.at(-1)).toMatchObject({ type: 'status', loaded: true, buffering: false, position: 0.5 });
  playlist.send({ isLoaded: true, playing: false, currentTime: 3, duration: 3, didJustFinish: true });
  expect(events.at(-1)).toEqual({ type: 'ended' });

  const first = engine();
  first.audio.load(A, B, 0, true);
  first.playlist.send({ isLoaded: true, didJustFinish: true, currentIndex: 0 });
  expect(first.events.some((e) => e.type === 'ended')).toBe(false);
});

test('setNext leaves a playlist that already holds the pair alone, and otherwise keeps only the current entry and the new next one', () => {
  const { audio, playlist } = engine();
  audio.load(A, B, 0, true);
  const before = playlist.calls.length;
  audio.setNext(B);
  expect(playlist.calls.length).toBe(before);
  playlist.next();
  audio.setNext(C);
  expect(playlist.calls.slice(before)).toEqual(['next', 'remove 0', 'add http://server/c']);
  expect([audio.currentKey, audio.nextKey, playlist.uris]).toEqual(['b', 'c', ['http://server/b', 'http://server/c']]);
  audio.setNext(null);
  expect([audio.nextKey, playlist.uris]).toEqual([null, ['http://server/b']]);
});

test('the live position runs on from the last status at the rate, at most a second, and stops on pause', () => {
  const { audio, playlist, clock } = engine();
  audio.load(A, null, 0, true);
  playlist.send({ isLoaded: true, playing: true, currentTime: 10, duration: 100 });
  clock.now += 400;
  expect(audio.livePosition).toBeCloseTo(10.4);
  audio.setRate(2);
  clock.now += 300;
  expect(audio.livePosition).toBeCloseTo(11);
  playlist.send({ isLoaded: true, playing: true, currentTime: 11, duration: 100 });
  clock.now += 5000;
  expect(audio.livePosition).toBeCloseTo(12);
  audio.pause();
  clock.now += 5000;
  expect(audio.livePosition).toBeCloseTo(12);
  expect(playlist.playbackRate).toBe(2);
});

test('the lock screen gets the song without any token in its artwork, with track or seek keys, and loses both on unload', () => {
  const { audio, session, handlers, events } = engine();
  audio.load(A, null, 0, true);
  audio.setLockScreen({ title: 'Song', artist: 'Band', album: 'Record', artworkUri: 'http://server/Items/1/Images/Primary?tag=t&api_key=secret&ApiKey=secret' }, 'tracks');
  expect(session.metadata).toMatchObject({ title: 'Song', artist: 'Band', album: 'Record' });
  expect(session.metadata?.artwork.map((a) => a.src)).toEqual(['http://server/Items/1/Images/Primary?tag=t']);
  handlers.get('nexttrack')?.({ action: 'nexttrack' });
  expect(events.at(-1)).toEqual({ type: 'remote', command: { action: 'next' } });
  expect(handlers.get('seekforward')).toBeNull();
  audio.setLockScreen({ title: 'Book', artist: null, album: null, artworkUri: null }, 'seek');
  handlers.get('seekbackward')?.({ action: 'seekbackward' });
  expect(events.at(-1)).toEqual({ type: 'remote', command: { action: 'skip', seconds: -10 } });
  expect(handlers.get('nexttrack')).toBeNull();
  audio.unload();
  expect(session.metadata).toBeNull();
  expect([...handlers.values()].every((h) => h === null)).toBe(true);
  expect(audio.loaded).toBe(false);
});
