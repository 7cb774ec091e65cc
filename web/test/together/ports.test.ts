import { createStore } from 'zustand/vanilla';

import { initialPlayerState, type NowPlaying, type PlayerState } from '@/playback/playerStore';
import {
  BUFFERING_DEBOUNCE_MS,
  SEEK_ONLY_DRIFT,
  bindAudioPort,
  bindVideoPort,
  whenPlayerReady,
  type DirectControls,
  type LocalAction,
} from '@/playback/ports';

import { ManualClock } from './sim';

// The ports read the real player store; the sessions' direct controls are recorded here, since
// a session would need an engine and a server. The e2e suite binds a port to the real video
// session over libmpv.
function setup(kind: 'video' | 'audio', options: { endPauses?: boolean } = {}) {
  const store = createStore<PlayerState>(() => ({ ...initialPlayerState }));
  const clock = new ManualClock();
  const calls: string[] = [];
  let position = 7;
  const direct: DirectControls = {
    play: () => {
      calls.push('play');
      store.setState({ playing: true });
    },
    pause: () => {
      calls.push('pause');
      store.setState({ playing: false });
    },
    seek: (s) => calls.push(`seek ${s}`),
    rate: (r) => calls.push(`rate ${r}`),
    get position() {
      return position;
    },
    currentKey: 'k1',
  };
  const local: LocalAction[] = [];
  const bind = kind === 'video' ? bindVideoPort : bindAudioPort;
  const port = bind((a) => local.push(a), { direct, store, timer: clock, ...options });
  const heard: boolean[] = [];
  port.onBuffering((b) => heard.push(b));
  const now = { kind, item: { Id: 'i' } } as NowPlaying;
  return { store, clock, calls, port, local, heard, now, setPosition: (p: number) => (position = p) };
}

describe('buffering as a port reports it', () => {
  it('a flicker shorter than 400 ms reports nothing', () => {
    const { store, clock, heard, port } = setup('video');
    store.setState({ status: 'ready' });
    store.setState({ status: 'buffering' });
    clock.advance(BUFFERING_DEBOUNCE_MS - 1);
    store.setState({ status: 'ready' });
    clock.advance(1000);
    expect(heard).toEqual([]);
    expect(port.isBuffering()).toBe(false);
  });

  it('a load that lasts is reported once, and its end at once', () => {
    const { store, clock, heard, port } = setup('video');
    store.setState({ status: 'loading' });
    clock.advance(200);
    store.setState({ status: 'buffering' });
    clock.advance(200);
    expect(heard).toEqual([true]);
    expect(port.isBuffering()).toBe(true);
    store.setState({ status: 'ready' });
    store.setState({ status: 'error' });
    expect(heard).toEqual([true, false]);
  });
});

describe('plays and pauses the user made in the player', () => {
  test.each([
    ['a pause in the video player', 'video', { status: 'ready' }, { playing: false }, [{ action: 'pause' }]],
    ['nothing while it loads', 'video', { status: 'loading' }, { playing: false }, []],
    ['nothing without a current item', 'video', { now: null, status: 'ready' }, { playing: false }, []],
    ['the audio port ignores a video', 'audio', { status: 'ready', now: { kind: 'video' } }, { playing: false }, []],
  ] as const)('%s', (_what, kind, before, change, actions) => {
    const { store, port, local, now } = setup(kind);
    store.setState({ now, playing: true, ...before } as Partial<PlayerState>);
    port.resync();
    local.splice(0);
    store.setState(change);
    expect(local).toEqual(actions);
  });

  it("the port's own play and pause are not the user's", () => {
    const { store, port, local, now, calls } = setup('video');
    store.setState({ now, status: 'ready' });
    port.play();
    port.pause();
    port.seek(3);
    port.setRate(1.25);
    expect(calls).toEqual(['play', 'pause', 'seek 3', 'rate 1.25']);
    expect(local).toEqual([]);
  });

  it('a user play is heard and the port plays from then on', () => {
    const { store, port, local, now } = setup('audio');
    store.setState({ now, status: 'ready' });
    store.setState({ playing: true });
    expect(local).toEqual([{ action: 'play' }]);
    expect(port.isPlaying()).toBe(true);
  });

  test.each([
    ['the host pauses the group when its video ends', true, [{ action: 'pause' }]],
    ['a guest only stops counting itself as playing', false, []],
  ])('%s', (_what, endPauses, actions) => {
    const { store, port, local, now } = setup('video', { endPauses });
    store.setState({ now, status: 'ready' });
    port.play();
    store.setState({ status: 'ended', playing: false });
    expect(port.isPlaying()).toBe(false);
    expect(local).toEqual(actions);
  });

  it('a disposed port hears nothing', () => {
    const { store, clock, port, local, heard, now } = setup('video');
    store.setState({ now, status: 'ready', playing: true });
    local.splice(0);
    port.dispose();
    store.setState({ playing: false, status: 'buffering' });
    clock.advance(1000);
    expect([local, heard]).toEqual([[], []]);
  });
});

it('the audio port carries the seek-only tuning and the current track; the video port neither', () => {
  const audio = setup('audio');
  expect(audio.port.drift).toBe(SEEK_ONLY_DRIFT);
  expect(audio.port.track?.()).toBe('k1');
  audio.setPosition(12.5);
  expect(audio.port.position()).toBe(12.5);
  const video = setup('video');
  expect(video.port.drift).toBeUndefined();
  expect(video.port.track).toBeUndefined();
});

describe('waiting for the player', () => {
  test.each([
    ['ready', 'ready', true],
    ['buffering', 'buffering', true],
    ['an error', 'error', false],
  ] as const)('%s answers %s', async (_what, status, ok) => {
    const store = createStore<PlayerState>(() => ({ ...initialPlayerState, status: 'loading' }));
    const clock = new ManualClock();
    const answer = whenPlayerReady(1000, store, clock);
    store.setState({ status });
    await expect(answer).resolves.toBe(ok);
  });

  it('no answer in time is false', async () => {
    const store = createStore<PlayerState>(() => ({ ...initialPlayerState, status: 'loading' }));
    const clock = new ManualClock();
    const answer = whenPlayerReady(1000, store, clock);
    clock.advance(1000);
    store.setState({ status: 'ready' });
    await expect(answer).resolves.toBe(false);
  });
});
