import {
  addToQueue,
  advance,
  back,
  clearUpcoming,
  emptyQueue,
  moveEntry,
  nextRepeat,
  playNext,
  playNow,
  queueSections,
  removeEntry,
  restoreQueue,
  setShuffle,
  shuffled,
  upcomingIndex,
  type Queue,
  type QueueDeps,
  type QueueItem,
  type RepeatMode,
} from '@/audio/queue';

/** Keys k0, k1, ... and a fixed pseudo-random sequence, so every shuffle is known in advance. */
function seeded(seed = 7): QueueDeps {
  let n = 0;
  let state = seed;
  return {
    newKey: () => `k${n++}`,
    random: () => {
      state = (state * 1103515245 + 12345) % 2147483648;
      return state / 2147483648;
    },
  };
}

const song = (name: string): QueueItem => ({ Id: `id-${name}`, Name: name, Type: 'Audio' });
const album = (n: number) => Array.from({ length: n }, (_, i) => song(`s${i}`));
const names = (queue: Queue) => queue.entries.map((e) => e.item.Name);

describe('shuffle', () => {
  test('shuffled is a permutation of the list, made by the given randomness', () => {
    const list = [1, 2, 3, 4, 5, 6];
    const a = shuffled(list, seeded(3).random);
    expect([...a].sort()).toEqual(list);
    expect(shuffled(list, seeded(3).random)).toEqual(a);
    expect(shuffled(list, () => 0.999)).toEqual(list);
  });

  test('turning shuffle on at index 3 keeps the played part and the current entry, and shuffles the rest', () => {
    const deps = seeded();
    const queue = { ...playNow(album(10), 3, {}, deps) };
    const on = setShuffle(queue, true, deps);
    expect(on.shuffle).toBe(true);
    expect(names(on).slice(0, 4)).toEqual(['s0', 's1', 's2', 's3']);
    expect(names(on).slice(4)).not.toEqual(names(queue).slice(4));
    expect([...names(on).slice(4)].sort()).toEqual(names(queue).slice(4).sort());
    expect(on.index).toBe(3);
  });

  test('playNow with shuffle puts the chosen entry first and keeps the given order for later', () => {
    const queue = playNow(album(6), 2, { shuffle: true }, seeded());
    expect(queue.index).toBe(0);
    expect(names(queue)[0]).toBe('s2');
    expect(queue.original).toEqual(['k0', 'k1', 'k2', 'k3', 'k4', 'k5']);
  });

  test('shuffle on leaves the up next section where it is', () => {
    const deps = seeded();
    const queue = playNext(playNow(album(8), 1, {}, deps), [song('A'), song('B')], deps);
    expect(names(setShuffle(queue, true, deps)).slice(0, 4)).toEqual(['s0', 's1', 'A', 'B']);
  });

  test('shuffle off restores the album order around the current song, with the up next section right after it', () => {
    const deps = seeded();
    let queue = setShuffle(playNow(album(8), 0, {}, deps), true, deps);
    queue = { ...queue, index: 4 };
    const current = names(queue)[4];
    queue = addToQueue(queue, [song('A')], deps);
    const off = setShuffle(queue, false, deps);
    const position = album(8).findIndex((s) => s.Name === current);
    expect(off.shuffle).toBe(false);
    expect(off.index).toBe(position);
    expect(names(off)).toEqual([...names(playNow(album(8))).slice(0, position + 1), 'A', ...names(playNow(album(8))).slice(position + 1)]);
  });

  test('shuffle off while a user entry plays keeps the head and sorts the rest by the given order', () => {
    const deps = seeded(11);
    let queue = setShuffle(playNow(album(6), 0, {}, deps), true, deps);
    queue = playNext(queue, [song('U')], deps);
    queue = { ...queue, index: 1 };
    const off = setShuffle(queue, false, deps);
    expect(names(off).slice(0, 2)).toEqual(names(queue).slice(0, 2));
    const rest = names(off).slice(2);
    expect(rest).toEqual([...rest].sort());
  });

  test('an empty queue only takes the flag', () => {
    expect(setShuffle(emptyQueue(), true)).toEqual({ ...emptyQueue(), shuffle: true });
  });
});

describe('play next and add to queue', () => {
  test('playNext twice puts B before A; addToQueue twice puts B after A; both before the rest of the album', () => {
    const deps = seeded();
    const start = playNow(album(4), 1, {}, deps);
    expect(names(playNext(playNext(start, [song('A')], deps), [song('B')], deps))).toEqual(['s0', 's1', 'B', 'A', 's2', 's3']);
    expect(names(addToQueue(addToQueue(start, [song('A')], deps), [song('B')], deps))).toEqual(['s0', 's1', 'A', 'B', 's2', 's3']);
    const mixed = addToQueue(playNext(start, [song('A')], deps), [song('B')], deps);
    expect(names(mixed)).toEqual(['s0', 's1', 'A', 'B', 's2', 's3']);
    expect(queueSections(mixed)).toMatchObject({
      current: { position: 1 },
      upNext: [{ position: 2 }, { position: 3 }],
      rest: [{ position: 4 }, { position: 5 }],
    });
    expect(mixed.entries.filter((e) => e.user).map((e) => e.item.Name)).toEqual(['A', 'B']);
  });

  test('on an empty queue they start it, keeping its repeat mode', () => {
    const queue = playNext(emptyQueue('all'), [song('A'), song('B')], seeded());
    expect(queue).toMatchObject({ index: 0, repeat: 'all', shuffle: false });
    expect(queue.entries.every((e) => !e.user)).toBe(true);
    expect(playNext(queue, [], seeded())).toBe(queue);
  });
});

describe('advance and back', () => {
  const at = (index: number, repeat: RepeatMode, count = 3): Queue => ({ ...playNow(album(count), 0, {}, seeded()), index, repeat });
  const indexOf = (queue: Queue | null) => (queue === null ? null : queue.index);

  test.each([
    // index, repeat, manual, count, expected index after advance
    [0, 'off', false, 3, 1],
    [2, 'off', false, 3, null],
    [2, 'off', true, 3, null],
    [2, 'all', false, 3, 0],
    [2, 'one', false, 3, 2],
    [1, 'one', false, 3, 1],
    [1, 'one', true, 3, 2],
    [2, 'one', true, 3, 0],
  ] as const)('advance from %i with repeat %s (manual %s, %i entries) gives %p', (index, repeat, manual, count, expected) => {
    expect(indexOf(advance(at(index, repeat, count), manual))).toBe(expected);
  });

  test.each([
    [2, 'off', 3, 1],
    [0, 'off', 3, null],
    [0, 'one', 3, null],
    [0, 'all', 3, 2],
    [0, 'all', 1, null],
  ] as const)('back from %i with repeat %s (%i entries) gives %p', (index, repeat, count, expected) => {
    expect(indexOf(back(at(index, repeat, count)))).toBe(expected);
  });

  test('advance on an empty queue ends, and repeat one without a manual step is the same queue', () => {
    expect(advance(emptyQueue())).toBeNull();
    const one = at(1, 'one');
    expect(advance(one)).toBe(one);
  });

  test.each([
    [1, 'off', 2],
    [2, 'off', null],
    [2, 'all', 0],
    [1, 'one', 1],
  ] as const)('upcomingIndex from %i with repeat %s is %p', (index, repeat, expected) => {
    expect(upcomingIndex(at(index, repeat))).toBe(expected);
  });

  test('repeat cycles off, all, one', () => {
    expect([nextRepeat('off'), nextRepeat('all'), nextRepeat('one')]).toEqual(['all', 'one', 'off']);
  });
});

describe('moving and removing', () => {
  const deps = seeded();
  const queue = playNow(album(5), 1, {}, deps);

  test('only entries after the current one move, limited to that range', () => {
    expect(names(moveEntry(queue, 4, 2))).toEqual(['s0', 's1', 's4', 's2', 's3']);
    expect(names(moveEntry(queue, 2, 0))).toEqual(['s0', 's1', 's2', 's3', 's4']);
    expect(names(moveEntry(queue, 2, 99))).toEqual(['s0', 's1', 's3', 's4', 's2']);
    expect(moveEntry(queue, 0, 3)).toBe(queue);
    expect(moveEntry(queue, 1, 3)).toBe(queue);
  });

  test('removing an entry before the current one moves the index; the current entry and unknown keys stay', () => {
    const removed = removeEntry(queue, queue.entries[0].key);
    expect(removed.index).toBe(0);
    expect(names(removed)[removed.index]).toBe('s1');
    expect(removed.original).not.toContain(queue.entries[0].key);
    expect(removeEntry(queue, queue.entries[1].key)).toBe(queue);
    expect(removeEntry(queue, 'nope')).toBe(queue);
  });

  test('clearUpcoming keeps the entries up to the current one', () => {
    const cleared = clearUpcoming(queue);
    expect(names(cleared)).toEqual(['s0', 's1']);
    expect(cleared.original).toEqual(cleared.entries.map((e) => e.key));
  });
});

describe('restoreQueue', () => {
  const stored = {
    entries: [
      { key: 'a', item: song('a'), user: true },
      { key: 'b', item: song('b'), user: 'yes' },
    ],
    index: 7.6,
    original: ['b', 'a', 'gone', 3],
    repeat: 'sometimes',
    shuffle: 1,
    source: { name: 'Album', id: 5 },
  };

  test('a stored queue comes back checked: index limited, unknown keys dropped, odd values at their defaults', () => {
    expect(restoreQueue(JSON.parse(JSON.stringify(stored)))).toEqual({
      entries: [
        { key: 'a', item: song('a'), user: true },
        { key: 'b', item: song('b'), user: false },
      ],
      index: 1,
      original: ['b', 'a'],
      shuffle: false,
      repeat: 'off',
      source: { name: 'Album', id: null, type: null },
    });
  });

  test.each([
    ['not an object', 'queue'],
    ['no entries', { index: 0 }],
    ['no index', { entries: stored.entries }],
    ['an empty list', { entries: [], index: 0 }],
    ['an entry without an item Id', { entries: [{ key: 'a', item: { Name: 'x' } }], index: 0 }],
    ['an entry without a key', { entries: [{ item: song('a') }], index: 0 }],
  ])('%s gives none', (_, raw) => {
    expect(restoreQueue(raw)).toBeNull();
  });
});
