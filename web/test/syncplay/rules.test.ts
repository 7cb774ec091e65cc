import type { GroupInfoDto, PlayQueueUpdate, SendCommand } from '@jellyfin/sdk/lib/generated-client/models';

import {
  ACCESS_DENIED,
  GROUP_GONE,
  commandEffect,
  groupStateLabel,
  groupView,
  newQueueBody,
  queueAction,
  queueTarget,
  secondsToTicks,
  ticksToSeconds,
  updateEffect,
  type QueueSituation,
} from '@/syncplay/rules';

const entry = (n: number) => ({ ItemId: `item${n}`, PlaylistItemId: `entry${n}` });
const update = (changes: Partial<PlayQueueUpdate> = {}): PlayQueueUpdate => ({
  Reason: 'NewPlaylist',
  Playlist: [entry(1), entry(2), entry(3)],
  PlayingItemIndex: 1,
  StartPositionTicks: 900_000_000,
  IsPlaying: true,
  ShuffleMode: 'Sorted',
  RepeatMode: 'RepeatNone',
  ...changes,
});

describe('queueTarget', () => {
  it('takes the playing entry, its place and the modes', () => {
    expect(queueTarget(update({ ShuffleMode: 'Shuffle', RepeatMode: 'RepeatAll' }))).toEqual({
      itemId: 'item2',
      playlistItemId: 'entry2',
      startSeconds: 90,
      isPlaying: true,
      queue: ['item1', 'item2', 'item3'],
      index: 1,
      entries: [
        { itemId: 'item1', playlistItemId: 'entry1' },
        { itemId: 'item2', playlistItemId: 'entry2' },
        { itemId: 'item3', playlistItemId: 'entry3' },
      ],
      entryIndex: 1,
      shuffle: true,
      repeat: 'all',
      reason: 'NewPlaylist',
    });
  });

  it.each([
    ['no playing entry', update({ PlayingItemIndex: -1 })],
    ['an index past the list', update({ PlayingItemIndex: 3 })],
    ['a playing entry without its playlist id', update({ Playlist: [entry(1), { ItemId: 'item2' }], PlayingItemIndex: 1 })],
    ['a playing entry without its item id', update({ Playlist: [{ PlaylistItemId: 'entry1' }], PlayingItemIndex: 0 })],
    ['no update at all', undefined],
  ])('gives no target for %s', (_, given) => {
    expect(queueTarget(given)).toBeNull();
  });

  it('leaves entries out that lack an id, and counts the playing one among the rest', () => {
    const target = queueTarget(update({ Playlist: [{ ItemId: 'item0' }, entry(1), entry(2)], PlayingItemIndex: 2 }));
    expect(target?.entries.map((e) => e.playlistItemId)).toEqual(['entry1', 'entry2']);
    expect(target?.entryIndex).toBe(1);
    expect(target?.index).toBe(2);
  });

  it.each([
    ['RepeatOne', 'one'],
    ['RepeatAll', 'all'],
    ['RepeatNone', 'off'],
    [undefined, 'off'],
  ] as const)('reads repeat mode %s as %s', (mode, repeat) => {
    expect(queueTarget(update({ RepeatMode: mode }))?.repeat).toBe(repeat);
  });
});

describe('groupView and its state label', () => {
  it.each([
    [{ GroupId: 'g', GroupName: 'Film night', State: 'Playing', Participants: ['anna', 'ben'] }, { id: 'g', name: 'Film night', state: 'Playing', participants: ['anna', 'ben'] }],
    [{ GroupId: 'g', GroupName: '' }, { id: 'g', name: 'Group', state: 'Idle', participants: [] }],
    [{ GroupName: 'nameless' }, null],
    [null, null],
  ])('%j is %j', (record, view) => {
    expect(groupView(record as GroupInfoDto | null)).toEqual(view);
  });

  it.each([
    ['Playing', 'Playing'],
    ['Paused', 'Paused'],
    ['Waiting', 'Waiting for everyone'],
    ['Idle', 'Nothing playing'],
    [null, 'Nothing playing'],
  ])('%s reads %s', (state, label) => {
    expect(groupStateLabel(state)).toBe(label);
  });
});

describe('ticks and the time of a command', () => {
  it.each([
    [1.5, 15_000_000],
    [0.00000004, 0],
    [0.00000006, 1],
    [-3, 0],
  ])('%s s is %s ticks', (seconds, ticks) => {
    expect(secondsToTicks(seconds)).toBe(ticks);
  });

  it.each([
    [900_000_000, 90],
    [-5, 0],
    [null, 0],
    [undefined, 0],
  ])('%s ticks are %s s', (ticks, seconds) => {
    expect(ticksToSeconds(ticks)).toBe(seconds);
  });
});

describe('commandEffect', () => {
  const when = '2024-05-03T10:00:00.1234567Z';
  const at = Date.UTC(2024, 4, 3, 10, 0, 0) + 123.4567;
  const command = (changes: Partial<SendCommand>): SendCommand => ({ GroupId: 'g', PlaylistItemId: 'entry2', When: when, PositionTicks: 900_000_000, Command: 'Unpause', ...changes });

  it.each([
    ['Unpause', { playing: true, ready: false }],
    ['Pause', { playing: false, ready: false }],
    ['Seek', { playing: false, ready: true }],
  ] as const)('%s sets the group clock on the server time it names', (name, { playing, ready }) => {
    const effect = commandEffect(command({ Command: name }), false, null);
    expect(effect.kind).toBe('anchor');
    if (effect.kind !== 'anchor') return;
    expect(effect.anchor).toEqual({ playing, rate: 1, hostTime: expect.closeTo(at, 4), position: 90 });
    expect(effect.ready).toBe(ready);
    expect(effect.track).toBeUndefined();
  });

  it('carries the entry as the track in audio mode, the target entry when the command names none', () => {
    expect(commandEffect(command({}), true, 'entry1')).toMatchObject({ track: 'entry2' });
    expect(commandEffect(command({ PlaylistItemId: '00000000000000000000000000000000' }), true, 'entry1')).toMatchObject({ track: 'entry1' });
    expect(commandEffect(command({ PlaylistItemId: undefined }), true, null)).toMatchObject({ track: null });
  });

  it.each([
    ['Stop with a time', command({ Command: 'Stop' }), 'stop'],
    ['Stop without a time', command({ Command: 'Stop', When: undefined }), 'stop'],
    ['Unpause without a time', command({ When: undefined }), 'none'],
    ['Pause with an unreadable time', command({ Command: 'Pause', When: 'soon' }), 'none'],
    ['an unknown command', command({ Command: 'Rewind' as SendCommand['Command'] }), 'none'],
  ])('%s: %s', (_, given, kind) => {
    expect(commandEffect(given, false, null).kind).toBe(kind);
  });

  it('a missing position is the start', () => {
    expect(commandEffect(command({ PositionTicks: null }), false, null)).toMatchObject({ anchor: { position: 0 } });
  });
});

describe('updateEffect', () => {
  it.each([
    [{ GroupId: 'g', Type: 'GroupJoined', Data: { GroupId: 'g', GroupName: 'n', State: 'Idle', Participants: ['anna'] } }, { kind: 'joined', groupId: 'g', group: { id: 'g', name: 'n', state: 'Idle', participants: ['anna'] } }],
    [{ GroupId: 'g', Type: 'UserJoined', Data: 'ben' }, { kind: 'member', text: 'ben joined the group' }],
    [{ GroupId: 'g', Type: 'UserLeft', Data: 'ben' }, { kind: 'member', text: 'ben left the group' }],
    [{ GroupId: 'g', Type: 'UserLeft', Data: { Name: 'ben' } }, { kind: 'member', text: 'Someone left the group' }],
    [{ GroupId: 'g', Type: 'StateUpdate', Data: { State: 'Waiting', Reason: 'Seek' } }, { kind: 'state', state: 'Waiting' }],
    [{ GroupId: 'g', Type: 'GroupLeft', Data: 'a-b-c' }, { kind: 'ended', toast: null }],
    [{ GroupId: 'g', Type: 'LibraryAccessDenied', Data: '' }, { kind: 'ended', toast: ACCESS_DENIED }],
    [{ GroupId: '0', Type: 'GroupDoesNotExist', Data: '' }, { kind: 'ended', toast: GROUP_GONE }],
    [{ GroupId: '0', Type: 'NotInGroup', Data: '' }, { kind: 'ended', toast: GROUP_GONE }],
    [{ GroupId: 'g', Type: 'Somethingelse' }, { kind: 'none' }],
  ])('%j', (message, effect) => {
    expect(updateEffect(message)).toEqual(effect);
  });

  it('reads a play queue update as the new target', () => {
    expect(updateEffect({ GroupId: 'g', Type: 'PlayQueue', Data: update() })).toEqual({ kind: 'queue', target: queueTarget(update()) });
  });
});

describe('queueAction', () => {
  const target = queueTarget(update());
  const situation = (changes: Partial<QueueSituation>): QueueSituation => ({ audio: false, portBound: false, loadedEntries: [], showing: null, loading: null, ...changes });

  it.each([
    ['the same audio entries with a port: only the track moves', situation({ audio: true, portBound: true, loadedEntries: ['entry1', 'entry2', 'entry3'] }), 'followTrack'],
    ['other audio entries: the queue loads again', situation({ audio: true, portBound: true, loadedEntries: ['entry1', 'entry3', 'entry2'] }), 'load'],
    ['the same audio entries before the player is bound', situation({ audio: true, portBound: false, loadedEntries: ['entry1', 'entry2', 'entry3'], loading: 'entry2' }), 'none'],
    ['the item already shown with a port', situation({ showing: 'item2', portBound: true }), 'ready'],
    ['the item shown but no port yet', situation({ showing: 'item2' }), 'load'],
    ['the entry already loading', situation({ loading: 'entry2' }), 'none'],
    ['something else shown', situation({ showing: 'item9', portBound: true }), 'load'],
  ])('%s', (_, given, action) => {
    expect(queueAction(target, given)).toBe(action);
  });

  it('does nothing without a target', () => {
    expect(queueAction(null, situation({}))).toBe('none');
  });
});

describe('newQueueBody', () => {
  it('sends at most 500 ids and keeps the index inside them', () => {
    const ids = Array.from({ length: 600 }, (_, i) => `id${i}`);
    const body = newQueueBody(ids, 550, 12.5);
    expect(body.PlayingQueue).toHaveLength(500);
    expect(body.PlayingQueue[499]).toBe('id499');
    expect(body.PlayingItemPosition).toBe(499);
    expect(body.StartPositionTicks).toBe(125_000_000);
    expect(newQueueBody(['a'], -1, 0).PlayingItemPosition).toBe(0);
  });
});
