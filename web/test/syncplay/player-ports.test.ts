// The shared player ports in the cases a SyncPlay member leans on: loading that holds the group,
// the user's own play and pause, the end of a video, and waiting for the player.
import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';
import { createStore } from 'zustand/vanilla';

import { initialPlayerState, type NowPlaying, type PlayerState } from '@/playback/playerStore';
import { SEEK_ONLY_DRIFT, bindAudioPort, bindVideoPort, whenPlayerReady, type DirectControls, type LocalAction } from '@/playback/ports';

import { ManualClock } from '../together/sim';

const now = (kind: 'video' | 'audio'): NowPlaying => ({ kind, item: { Id: 'i' } as BaseItemDto } as NowPlaying);

function setup(kind: 'video' | 'audio', playingKind: 'video' | 'audio' = kind, endPauses = false) {
  const clock = new ManualClock();
  const store = createStore<PlayerState>(() => ({ ...initialPlayerState, now: now(playingKind), status: 'ready' }));
  const calls: string[] = [];
  const controls: DirectControls = {
    play: () => void calls.push('play'),
    pause: () => void calls.push('pause'),
    seek: (s) => void calls.push(`seek ${s}`),
    rate: (r) => void calls.push(`rate ${r}`),
    position: 12,
    currentKey: 'k2',
  };
  const local: LocalAction[] = [];
  const port = (kind === 'video' ? bindVideoPort : bindAudioPort)((a) => void local.push(a), { direct: controls, store, timer: clock, endPauses });
  const heard: boolean[] = [];
  port.onBuffering((b) => void heard.push(b));
  return { clock, store, calls, local, port, heard };
}

describe('buffering', () => {
  it.each([
    ['a flicker shorter than 400 ms is no buffering', [['buffering', 0], ['ready', 399]], []],
    ['loading that lasts 400 ms is', [['loading', 0]], [true]],
    ['it ends at once when the player is ready', [['buffering', 0], ['ready', 500]], [true, false]],
    ['loading then buffering is one stretch', [['loading', 0], ['buffering', 200]], [true]],
  ] as const)('%s', (_, steps, expected) => {
    const { clock, store, heard } = setup('video');
    for (const [status, at] of steps) {
      clock.advance(at - clock.now());
      store.setState({ status });
    }
    clock.advance(1000);
    expect(heard).toEqual(expected);
  });
});

describe('the user playing or pausing in the player', () => {
  it('is reported once, and a change the port made itself is not', () => {
    const { store, local, port, calls } = setup('video');
    port.play();
    store.setState({ playing: true });
    expect(local).toEqual([]);
    expect(calls).toEqual(['play']);
    store.setState({ playing: false });
    expect(local).toEqual([{ action: 'pause' }]);
    store.setState({ playing: false, position: 3 });
    expect(local).toHaveLength(1);
  });

  // The player tells of what the port asked for late: a follower that pauses and plays again
  // at once hears the pause only after it played, and that word is still its own.
  it.each([
    ['a pause and a play told after both', 'video', ['pause', 'play', false, true], []],
    ['a play and a pause told after both', 'audio', ['play', 'pause', true, false], []],
    ['a pause told late, then the user pauses', 'video', ['pause', 'play', false, true, 'user pause'], [{ action: 'pause' }]],
    ['a pause and a play the player never told of do not hide a later press', 'video', ['pause', 'play', 3000, 'user pause'], [{ action: 'pause' }]],
    ['a user press between the echoes', 'video', ['pause', 'play', false, true, 'user pause', 'user play'], [{ action: 'pause' }, { action: 'play' }]],
    ['a play told after a resync of the port', 'audio', ['play', 'resync', true], []],
  ] as const)('%s', (_, kind, steps, expected) => {
    const { clock, store, local, port } = setup(kind);
    store.setState({ playing: kind === 'video' });
    port.resync();
    local.splice(0);
    for (const step of steps) {
      if (step === 'pause' || step === 'play' || step === 'resync') port[step]();
      else if (typeof step === 'number') clock.advance(step);
      else store.setState({ playing: typeof step === 'boolean' ? step : step === 'user play' });
    }
    expect(local).toEqual(expected);
  });

  it.each([
    ['while the player loads', 'video', 'video', 'loading'],
    ['when it has ended', 'video', 'video', 'ended'],
    ['for audio while a video plays', 'audio', 'video', 'ready'],
  ] as const)('is not reported %s', (_, kind, playingKind, status) => {
    const { store, local } = setup(kind, playingKind);
    store.setState({ status });
    store.setState({ playing: true });
    expect(local).toEqual([]);
  });

  it('a video that ends clears the playing flag, and pauses the group only with endPauses', () => {
    for (const endPauses of [false, true]) {
      const { store, local, port } = setup('video', 'video', endPauses);
      port.play();
      store.setState({ playing: true });
      store.setState({ status: 'ended' });
      expect(port.isPlaying()).toBe(false);
      expect(local).toEqual(endPauses ? [{ action: 'pause' }] : []);
    }
  });
});

it('an audio port names its entry and seeks only; a video port has no track', () => {
  const audio = setup('audio').port;
  expect(audio.track?.()).toBe('k2');
  expect(audio.drift).toBe(SEEK_ONLY_DRIFT);
  const video = setup('video').port;
  expect(video.track).toBeUndefined();
  expect(video.drift).toBeUndefined();
  expect(video.position()).toBe(12);
});

describe('whenPlayerReady', () => {
  it.each([
    ['ready', true],
    ['buffering', true],
    ['error', false],
  ] as const)('answers %s as %s', async (status, answer) => {
    const clock = new ManualClock();
    const store = createStore<PlayerState>(() => ({ ...initialPlayerState, status: 'loading' }));
    const ready = whenPlayerReady(20_000, store, clock);
    store.setState({ status });
    await expect(ready).resolves.toBe(answer);
  });

  it('gives up when the time is up', async () => {
    const clock = new ManualClock();
    const store = createStore<PlayerState>(() => ({ ...initialPlayerState, status: 'loading' }));
    const ready = whenPlayerReady(30_000, store, clock);
    clock.advance(29_999);
    store.setState({ status: 'loading', position: 1 });
    clock.advance(1);
    await expect(ready).resolves.toBe(false);
  });
});
