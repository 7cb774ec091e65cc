// The audio engine's own rules over what it plays through. jsdom has neither Web Audio nor media
// playback, so the audio clock, its buffer sources and the audio element are stand-ins here that
// record what they are asked (when a source is to start, from where and for how long) and move
// on only when a test moves the clock; the desktop suite runs the real ones in the real program
// and listens to what comes out.
import { AudioEngine, MAX_DECODED_SECONDS, START_WAIT_MS, type AudioEngineEvent, type AudioTrack } from '@/audio/engine';
import { DECODER_DELAY } from '@/audio/mp3Gapless';
import type { AudioContextLike, BufferSourceLike, GainLike, MediaElementLike, SoundNode } from '@/audio/voices';

import { mp3Header } from '../support/mp3-header';

// jsdom has no media session metadata; a plain record of the same fields stands in for it.
beforeAll(() => {
  (globalThis as { MediaMetadata?: unknown }).MediaMetadata ??= class {
    constructor(init: MediaMetadataInit) {
      Object.assign(this, init);
    }
  };
});
beforeEach(() => jest.useFakeTimers());
afterEach(() => jest.useRealTimers());

const RATE = 44100;
const node = (): SoundNode => ({ connect: () => undefined, disconnect: () => {} });

class StandInSource implements BufferSourceLike {
  buffer: AudioBuffer | null = null;
  onended: ((event: Event) => unknown) | null = null;
  started: { when: number; offset: number; duration: number } | null = null;
  stopped = false;
  connect = () => undefined;
  disconnect = () => {};
  start(when: number, offset: number, duration: number) {
    this.started = { when, offset, duration };
  }
  stop() {
    this.stopped = true;
  }
  get name(): string {
    return (this.buffer as unknown as { name: string }).name;
  }
  get endsAt(): number {
    return this.started === null ? Infinity : this.started.when + this.started.duration;
  }
}

class StandInContext implements AudioContextLike {
  currentTime = 0;
  state = 'running';
  readonly destination = node();
  readonly sources: StandInSource[] = [];
  readonly gains: { gain: { value: number } }[] = [];
  createBufferSource() {
    const source = new StandInSource();
    this.sources.push(source);
    return source;
  }
  createGain(): GainLike {
    const gain = { ...node(), gain: { value: 1 } };
    this.gains.push(gain);
    return gain;
  }
  async decodeAudioData(data: ArrayBuffer): Promise<AudioBuffer> {
    const found = decodedAs.get(data);
    if (found === undefined) throw new Error('not audio');
    return { length: found.length, sampleRate: RATE, duration: found.length / RATE, numberOfChannels: 2, name: found.name } as unknown as AudioBuffer;
  }
  // A page not yet allowed to make sound is never answered, as a browser's autoplay rule does.
  resume = () => (this.mayRun ? Promise.resolve(void (this.state = 'running')) : new Promise<void>(() => {}));
  suspend = async () => {
    this.state = 'suspended';
  };
  mayRun = true;
  /** The sources playing now: started, not stopped, begun and not at their end. */
  get playing(): string[] {
    return this.sources.filter((s) => s.started && !s.stopped && s.started.when <= this.currentTime && s.endsAt > this.currentTime).map((s) => s.name);
  }
  /** Moves the audio clock on; sources that reach their end say so, as Web Audio's do. */
  advance(seconds: number) {
    this.currentTime += seconds;
    for (const source of [...this.sources]) {
      if (source.started && !source.stopped && source.endsAt <= this.currentTime && source.onended) {
        const ended = source.onended;
        source.onended = null;
        ended(new Event('ended'));
      }
    }
  }
}

/** An audio element that loads and plays only when the test says so. */
class StandInElement implements MediaElementLike {
  src = '';
  preload = '';
  currentTime = 0;
  duration = NaN;
  paused = true;
  ended = false;
  readyState = 0;
  error: { message: string } | null = null;
  volume = 1;
  playbackRate = 1;
  defaultPlaybackRate = 1;
  private listeners = new Map<string, Set<() => void>>();
  play = async () => {
    this.paused = false;
  };
  pause = () => {
    this.paused = true;
  };
  load = () => {};
  removeAttribute = (name: string) => {
    if (name === 'src') this.src = '';
  };
  addEventListener(type: string, listener: () => void) {
    if (!this.listeners.has(type)) this.listeners.set(type, new Set());
    this.listeners.get(type)?.add(listener);
  }
  removeEventListener(type: string, listener: () => void) {
    this.listeners.get(type)?.delete(listener);
  }
  fire(type: string) {
    for (const listener of [...(this.listeners.get(type) ?? [])]) listener();
  }
  loaded(duration: number) {
    this.duration = duration;
    this.readyState = 4;
    this.fire('loadedmetadata');
  }
}

/** What each fetched body decodes to: its length in samples, and the name its sources go by. */
const decodedAs = new WeakMap<ArrayBuffer, { length: number; name: string }>();
const FRAMES = 78;
const PADDED = FRAMES * 1152;
const SONG = PADDED - 576 - 1080;
const OFFSET = (576 + DECODER_DELAY) / RATE;

/** An MP3 of FFmpeg's, two seconds of song in 78 whole frames. */
function mp3Body(name: string): ArrayBuffer {
  const bytes = mp3Header({ frames: FRAMES, delay: 576, padding: 1080 }).slice().buffer;
  decodedAs.set(bytes, { length: PADDED, name });
  return bytes;
}

const track = (key: string, seconds = 2): AudioTrack => ({ key, uri: `http://server/${key}`, seconds });
const A = track('a');
const B = track('b');
const C = track('c');

function engine(options: { fetch?: (uri: string) => Promise<ArrayBuffer> } = {}) {
  const context = new StandInContext();
  const elements: StandInElement[] = [];
  const fetched: string[] = [];
  const handlers = new Map<string, MediaSessionActionHandler | null>();
  const positions: (MediaPositionState | undefined)[] = [];
  const session = {
    metadata: null as MediaMetadata | null,
    playbackState: 'none' as MediaSessionPlaybackState,
    setActionHandler: (a: string, h: MediaSessionActionHandler | null) => void handlers.set(a, h),
    setPositionState: (state?: MediaPositionState) => void positions.push(state),
  };
  const audio = new AudioEngine({
    createContext: () => context,
    createElement: () => {
      const element = new StandInElement();
      elements.push(element);
      return element;
    },
    fetchBytes: (uri) => {
      fetched.push(uri);
      return options.fetch ? options.fetch(uri) : Promise.resolve(mp3Body(uri.slice(uri.lastIndexOf('/') + 1)));
    },
    setAudioMode: async () => {},
    mediaSession: () => session,
  });
  const events: AudioEngineEvent[] = [];
  audio.subscribe((e) => events.push(e));
  const tracks = () => events.filter((e) => e.type === 'track').map((e) => (e.type === 'track' ? `${e.previousKey}>${e.key}` : ''));
  /** Lets the fetches and decodings finish. */
  const settle = () => jest.advanceTimersByTimeAsync(0);
  /** The audio clock and the page's timers move on together. */
  const elapse = async (seconds: number) => {
    context.advance(seconds);
    await jest.advanceTimersByTimeAsync(seconds * 1000);
  };
  const source = (name: string) => context.sources.filter((s) => s.name === name).at(-1);
  return { audio, context, elements, fetched, events, tracks, settle, elapse, source, session, handlers, positions };
}

describe('decoded songs', () => {
  test('a song plays from its decoded sound without the encoder’s silence, and the next begins on the audio clock where it ends', async () => {
    const e = engine();
    e.audio.load(A, B, 0, true);
    await e.settle();
    expect(e.source('a')?.started).toEqual({ when: 0, offset: OFFSET, duration: SONG / RATE });
    expect(e.source('b')?.started).toEqual({ when: SONG / RATE, offset: OFFSET, duration: SONG / RATE });
    expect([e.audio.decoded, e.audio.currentKey, e.audio.nextKey, e.elements]).toEqual([true, 'a', 'b', []]);

    await e.elapse(1.5);
    expect([e.audio.position, e.tracks()]).toEqual([1.5, []]);
    // The session hears of the next song when it is heard, not before.
    await e.elapse(SONG / RATE - 1.5 + 0.01);
    expect([e.tracks(), e.audio.currentKey, e.audio.nextKey, e.context.playing]).toEqual([['a>b'], 'b', null, ['b']]);
    expect(e.audio.position).toBeCloseTo(0.01, 6);
    expect(e.events.some((ev) => ev.type === 'ended')).toBe(false);

    // The last one's end is the end.
    await e.elapse(SONG / RATE);
    expect(e.events.filter((ev) => ev.type === 'ended')).toHaveLength(1);
  });

  test('a start later in the song and the wish to play are kept until the sound is decoded', async () => {
    const e = engine();
    e.audio.load(A, null, 1.2, false);
    expect([e.audio.position, e.audio.loaded, e.audio.currentKey]).toEqual([1.2, true, 'a']);
    e.audio.seekTo(0.8);
    await e.settle();
    expect(e.source('a')).toBeUndefined();
    expect(e.audio.position).toBe(0.8);
    e.audio.play();
    expect(e.source('a')?.started).toEqual({ when: 0, offset: OFFSET + 0.8, duration: SONG / RATE - 0.8 });
    // A start this close to the beginning plays from the beginning.
    const plain = engine();
    plain.audio.load(A, null, 0.4, true);
    await plain.settle();
    expect(plain.source('a')?.started?.offset).toBe(OFFSET);
  });

  test('a pause takes the next song’s start back; playing again and seeking schedule it anew from the new end', async () => {
    const e = engine();
    e.audio.load(A, B, 0, true);
    await e.settle();
    await e.elapse(0.5);
    e.audio.pause();
    expect([e.source('a')?.stopped, e.source('b')?.stopped, e.context.playing]).toEqual([true, true, []]);
    await e.elapse(3);
    expect([e.audio.position, e.tracks()]).toEqual([0.5, []]);

    e.audio.play();
    expect(e.source('a')?.started).toEqual({ when: 3.5, offset: OFFSET + 0.5, duration: SONG / RATE - 0.5 });
    expect(e.source('b')?.started?.when).toBeCloseTo(3.5 + SONG / RATE - 0.5, 9);
    e.audio.seekTo(1.5);
    expect(e.source('b')?.started?.when).toBeCloseTo(3.5 + SONG / RATE - 1.5, 9);
    expect(e.context.sources.filter((s) => s.name === 'b' && !s.stopped)).toHaveLength(1);
  });

  test('setNext leaves the same next song alone, and takes the start of another one back before scheduling the new one', async () => {
    const e = engine();
    e.audio.load(A, B, 0, true);
    await e.settle();
    const scheduled = e.source('b');
    e.audio.setNext(B);
    expect([e.source('b'), scheduled?.stopped, e.fetched]).toEqual([scheduled, false, [A.uri, B.uri]]);
    e.audio.setNext(C);
    await e.settle();
    expect([scheduled?.stopped, e.audio.nextKey, e.source('c')?.started?.when]).toEqual([true, 'c', SONG / RATE]);
    e.audio.setNext(null);
    expect([e.source('c')?.stopped, e.audio.nextKey]).toEqual([true, null]);
    await e.elapse(SONG / RATE + 0.01);
    expect([e.tracks(), e.events.filter((ev) => ev.type === 'ended')]).toEqual([[], [{ type: 'ended' }]]);
  });

  test('the audio clock rests a while after the last sound, not at once, which would cut what is on its way out', async () => {
    const e = engine();
    e.audio.load(A, null, 0, true);
    await e.settle();
    e.audio.unload();
    await jest.advanceTimersByTimeAsync(5000);
    expect(e.context.state).toBe('running');
    e.audio.load(B, null, 0, true);
    await jest.advanceTimersByTimeAsync(20_000);
    expect(e.context.state).toBe('running');
    e.audio.unload();
    await jest.advanceTimersByTimeAsync(20_000);
    expect(e.context.state).toBe('suspended');
  });

  test('next moves on at once, starting the decoded next song now', async () => {
    const e = engine();
    e.audio.load(A, B, 0, true);
    await e.settle();
    await e.elapse(0.5);
    e.audio.next();
    expect(e.tracks()).toEqual(['a>b']);
    expect([e.source('a')?.stopped, e.source('b')?.started?.when, e.context.sources.filter((s) => s.name === 'b' && !s.stopped)]).toEqual([
      true,
      0.5,
      [e.source('b')],
    ]);
  });
});

describe('what streams through an element instead', () => {
  const never = () => new Promise<ArrayBuffer>(() => {});
  test.each<[string, AudioTrack, { fetch?: (uri: string) => Promise<ArrayBuffer>; rate?: number; wait?: number }]>([
    ['a song longer than the memory allows', track('a', MAX_DECODED_SECONDS + 1), {}],
    ['a song of unknown length', track('a', 0), {}],
    ['a song at another speed', A, { rate: 1.5 }],
    ['a song that cannot be decoded', A, { fetch: async () => new ArrayBuffer(8) }],
    ['a song that takes too long to fetch', A, { fetch: never, wait: START_WAIT_MS }],
  ])('%s', async (_name, t, options) => {
    const e = engine({ fetch: options.fetch });
    if (options.rate) e.audio.setRate(options.rate);
    e.audio.load(t, null, 0, true);
    await e.settle();
    if (options.wait) {
      expect(e.elements).toEqual([]);
      await jest.advanceTimersByTimeAsync(options.wait);
    }
    expect(e.elements.map((el) => [el.src, el.paused, el.playbackRate])).toEqual([[t.uri, false, options.rate ?? 1]]);
    expect([e.audio.decoded, e.context.sources]).toEqual([false, []]);
  });

  test('a page whose audio clock may not run yet streams, without waiting out the whole start', async () => {
    const e = engine();
    e.context.state = 'suspended';
    e.context.mayRun = false;
    e.audio.load(A, null, 0, true);
    await jest.advanceTimersByTimeAsync(START_WAIT_MS / 2);
    expect([e.elements.length, e.audio.decoded]).toEqual([1, false]);
  });

  test('a speed other than 1 takes a decoded song over to an element, from where it was', async () => {
    const e = engine();
    e.audio.load(A, B, 0, true);
    await e.settle();
    await e.elapse(0.75);
    e.audio.setRate(1.25);
    expect([e.source('a')?.stopped, e.source('b')?.stopped, e.audio.decoded]).toEqual([true, true, false]);
    const [element] = e.elements;
    expect([element.playbackRate, element.defaultPlaybackRate]).toEqual([1.25, 1.25]);
    element.loaded(2);
    expect([element.currentTime, element.paused]).toEqual([0.75, false]);
  });

  test('after a decoded song, a next one that streams starts at its end, and the session hears of it, and of its state, when it plays', async () => {
    const e = engine();
    e.audio.load(A, track('long', MAX_DECODED_SECONDS * 2), 0, true);
    await e.settle();
    expect(e.fetched).toEqual([A.uri]);
    await e.elapse(SONG / RATE + 0.01);
    const [element] = e.elements;
    expect([element.src, element.paused, e.tracks()]).toEqual(['http://server/long', false, []]);
    // Until it is heard, the song that ended is still the one the session shows.
    const told = e.events.length;
    element.loaded(1200);
    await jest.advanceTimersByTimeAsync(1000);
    expect(e.events.slice(told)).toEqual([]);
    element.fire('playing');
    expect(e.tracks()).toEqual(['a>long']);
    expect(e.events.some((ev) => ev.type === 'ended')).toBe(false);
  });

  test('after a streamed song, the decoded next one starts when the element ends', async () => {
    const e = engine();
    e.audio.load(track('long', MAX_DECODED_SECONDS * 2), A, 0, true);
    await e.settle();
    const [element] = e.elements;
    element.loaded(1200);
    element.fire('playing');
    expect(e.source('a')).toBeUndefined();
    element.ended = true;
    element.fire('ended');
    expect([e.tracks(), e.source('a')?.started?.when, e.audio.decoded]).toEqual([['long>a'], 0, true]);
    expect(element.src).toBe('');
  });

  test('an element whose ready state lags is buffering while it said it waits or its time stands still for a whole period, and a seek waits until it is done', async () => {
    const e = engine();
    e.audio.load(track('long', MAX_DECODED_SECONDS * 2), null, 0, true);
    await e.settle();
    const [element] = e.elements;
    element.loaded(1200);
    element.fire('playing');
    // It plays on, yet says it has no data ahead, as a slow stream's element can.
    element.readyState = 2;
    const last = () => e.events.filter((ev) => ev.type === 'status').map((ev) => (ev.type === 'status' ? [ev.position, ev.buffering, ev.loaded] : [])).at(-1);
    const tick = async (moveBy: number) => {
      element.currentTime += moveBy;
      await jest.advanceTimersByTimeAsync(500);
      return last();
    };
    expect(await tick(0.5)).toEqual([0.5, false, true]);
    element.fire('waiting');
    expect(last()).toEqual([0.5, true, true]);
    expect(await tick(0.5)).toEqual([1, false, true]);
    expect(await tick(0)).toEqual([1, true, true]);
    element.fire('playing');
    expect(last()).toEqual([1, false, true]);
    expect(await tick(0.5)).toEqual([1.5, false, true]);
    e.audio.seekTo(100);
    expect(last()).toEqual([100, true, true]);
    expect(await tick(0)).toEqual([100, true, true]);
    element.fire('seeked');
    expect(last()).toEqual([100, false, true]);
    // Said to have its new place, it stands still for a whole period: it waits after all.
    expect(await tick(0)).toEqual([100, true, true]);
    expect(await tick(0.5)).toEqual([100.5, false, true]);
    // A paused element's time stands still as it should, and one just told to play again may
    // not have moved yet at the next status.
    e.audio.pause();
    expect(await tick(0)).toEqual([100.5, false, true]);
    e.audio.play();
    expect(await tick(0)).toEqual([100.5, false, true]);
  });

  test('an element’s failure is told once, with its own message', async () => {
    const e = engine();
    e.audio.load(track('a', 0), null, 0, true);
    const [element] = e.elements;
    element.error = { message: 'MEDIA_ERR_SRC_NOT_SUPPORTED' };
    element.fire('error');
    await jest.advanceTimersByTimeAsync(1000);
    expect(e.events.filter((ev) => ev.type === 'error')).toEqual([{ type: 'error', message: 'MEDIA_ERR_SRC_NOT_SUPPORTED' }]);
  });
});

test('the volume reaches the decoded sound and a streamed element alike', async () => {
  const e = engine();
  e.audio.setVolume(0.4);
  e.audio.load(A, null, 0, true);
  await e.settle();
  expect(e.context.gains.map((g) => g.gain.value)).toEqual([0.4]);
  e.audio.setVolume(0.2);
  e.audio.load(track('long', 0), null, 0, true);
  expect([e.context.gains[0].gain.value, e.elements[0].volume]).toEqual([0.2, 0.2]);
  e.audio.setVolume(0.9);
  expect(e.elements[0].volume).toBe(0.9);
});

describe('the media session', () => {
  test('gets the song without any token in its artwork, with track or seek keys, and loses both on unload', () => {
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
    expect([session.metadata, session.playbackState]).toEqual([null, 'none']);
    expect([...handlers.values()].every((h) => h === null)).toBe(true);
    expect(audio.loaded).toBe(false);
  });

  test('is told the state and position as heard: at the start, a pause, a seek and the next song, not at every status', async () => {
    const e = engine();
    e.audio.load(A, B, 0, true);
    await e.settle();
    const told = () => e.positions.map((p) => [e.session.playbackState, p?.position]);
    expect(e.positions).toEqual([{ duration: SONG / RATE, playbackRate: 1, position: 0 }]);
    await e.elapse(1);
    expect(e.positions).toHaveLength(1);
    e.audio.pause();
    expect(told().at(-1)).toEqual(['paused', 1]);
    e.audio.play();
    e.audio.seekTo(0.2);
    expect(told().at(-1)).toEqual(['playing', 0.2]);
    await e.elapse(SONG / RATE - 0.2 + 0.01);
    expect(e.positions.at(-1)?.position).toBeCloseTo(0.01, 6);
  });
});
