import type { BaseItemDto } from '@jellyfin/sdk/lib/generated-client/models';

import { hostQueue, queueSnapshot, sharedAudioItem, type AudioQueueView, type HostQueueSource } from '@/together/hostQueue';

const song = (i: number): BaseItemDto => ({ Id: `s${i}`, Name: `Song ${i}`, Type: 'Audio' });
const view = (n: number, index: number, more: Partial<AudioQueueView> = {}): AudioQueueView => ({
  entries: Array.from({ length: n }, (_, i) => ({ key: `k${i}`, item: song(i) })),
  index,
  shuffle: false,
  repeat: 'off',
  ...more,
});
const noPaths = () => ({ path: null, art: null });

describe('the shared window of the queue', () => {
  test.each([
    ['500 entries at 200 share 140 to 439 at 60', 500, 200, 140, 439, 60],
    ['at the start the window starts there', 500, 10, 0, 299, 10],
    ['a short queue is shared whole', 5, 4, 0, 4, 4],
    ['near the end the window is shorter', 500, 480, 420, 499, 60],
  ])('%s', (_what, n, index, first, last, shownIndex) => {
    const q = queueSnapshot(view(n, index), false, noPaths);
    expect(q.entries[0].key).toBe(`k${first}`);
    expect(q.entries[q.entries.length - 1].key).toBe(`k${last}`);
    expect(q.index).toBe(shownIndex);
    expect(q.entries[q.index].key).toBe(`k${index}`);
  });

  it('without a current entry nothing is shared, but the modes are', () => {
    expect(queueSnapshot(view(3, -1, { shuffle: true, repeat: 'all' }), true, noPaths)).toEqual({ entries: [], index: -1, shuffle: true, repeat: 'all', longForm: true });
  });
});

describe('a shared item', () => {
  test.each([
    ['the artists joined', { Artists: ['A', 'B'], AlbumArtist: 'C' }, 'A, B'],
    ['else the album artist', { Artists: [], AlbumArtist: 'C' }, 'C'],
    ['else none', {}, null],
  ])('artist: %s', (_what, fields, artist) => {
    expect(sharedAudioItem({ Id: 'x', ...fields }, noPaths()).artist).toBe(artist);
  });

  it('carries what a guest plays it by, with the host’s shared paths', () => {
    const item: BaseItemDto = { Id: 'x', ServerId: 'srv', Album: 'Al', RunTimeTicks: 5, Container: 'flac', MediaSources: [{ Id: 'ms' }] };
    expect(sharedAudioItem(item, { path: '/m/x', art: '/a/x' })).toEqual({
      id: 'x',
      serverId: 'srv',
      name: 'Track',
      type: 'Audio',
      runTimeTicks: 5,
      mediaSourceId: 'ms',
      container: 'flac',
      album: 'Al',
      artist: null,
      path: '/m/x',
      art: '/a/x',
    });
  });
});

describe('the binding', () => {
  function source(initial: AudioQueueView) {
    let current = initial;
    const store = new Set<() => void>();
    const tracks = new Set<() => void>();
    const calls: string[] = [];
    const s: HostQueueSource = {
      read: () => ({ queue: current, longForm: false }),
      subscribe: (l) => (store.add(l), () => store.delete(l)),
      onTrackChange: (l) => (tracks.add(l), () => tracks.delete(l)),
      currentKey: () => current.entries[current.index]?.key ?? null,
      direct: {
        next: () => calls.push('next'),
        previous: () => calls.push('previous'),
        jump: (k) => calls.push(`jump ${k}`),
        shuffle: (on) => calls.push(`shuffle ${on}`),
        repeat: (m) => calls.push(`repeat ${m}`),
      },
      shared: noPaths,
    };
    const set = (next: AudioQueueView) => {
      current = next;
      for (const l of store) l();
    };
    return { s, set, calls, trackChanged: () => tracks.forEach((l) => l()), listeners: () => store.size + tracks.size };
  }

  it('reports a queue change only when the order, shuffle or repeat changed', () => {
    const src = source(view(3, 0));
    const q = hostQueue(src.s);
    let changes = 0;
    q.onQueue(() => changes++);
    src.set(view(3, 1));
    expect(changes).toBe(0);
    src.set(view(3, 1, { repeat: 'one' }));
    src.set(view(3, 1, { repeat: 'one', shuffle: true }));
    src.set(view(4, 1, { repeat: 'one', shuffle: true }));
    expect(changes).toBe(3);
    expect(q.track()).toBe('k1');
  });

  it('passes the track changes and the queue controls on, and lets go when disposed', () => {
    const src = source(view(3, 0));
    const q = hostQueue(src.s);
    let tracks = 0;
    q.onTrack(() => tracks++);
    src.trackChanged();
    for (const c of [{ action: 'next' }, { action: 'previous' }, { action: 'jump', key: 'k2' }, { action: 'shuffle', on: true }, { action: 'repeat', mode: 'all' }, { action: 'pause' }] as const) q.apply(c);
    expect([tracks, src.calls]).toEqual([1, ['next', 'previous', 'jump k2', 'shuffle true', 'repeat all']]);
    q.dispose();
    expect(src.listeners()).toBe(0);
  });
});
