// The download manager's decisions as tables: each row a state and one event, and the state and
// effects the step answers; a few walks through whole downloads feed one step's state to the next.
import type { Item } from '@/api/calls';
import type { NativeTask } from '@/downloads/engine';
import {
  EMPTY_FILE,
  IDLE,
  errorText,
  step,
  type Folders,
  type ManagerEffect,
  type ManagerInput,
  type ManagerState,
  type Startup,
} from '@/downloads/machine';
import type { DownloadPlan } from '@/downloads/plans';
import type { DownloadCollection, DownloadRecord, SavedSubtitle, SlimItem } from '@/media/records';
import { downloadRecord as rec } from '../support/download-record';

const NOW = 1_000_000;
const me = { serverId: 's1', userId: 'u1' };
const byId = (...records: DownloadRecord[]) => Object.fromEntries(records.map((r) => [r.itemId, r]));

function ready(records: DownloadRecord[], change: Partial<ManagerState> = {}): ManagerState {
  return { ...IDLE, phase: 'ready', records: byId(...records), collections: {}, accounts: [me], ...change };
}
const starting = (records: DownloadRecord[], change: Partial<ManagerState> = {}) => ready(records, { phase: 'starting', ...change });

type Row = [title: string, before: ManagerState, event: ManagerInput, after: Partial<ManagerState>, effects: ManagerEffect[]];

function expectRows(rows: Row[]) {
  it.each(rows)('%s', (_, before, event, after, effects) => {
    expect(step(before, { ...event, now: NOW })).toEqual({ state: { ...before, ...after }, effects });
  });
}

/** Feeds each event to the step in turn, all at one moment. */
function walk(state: ManagerState, events: ManagerInput[]) {
  const effects: ManagerEffect[] = [];
  for (const event of events) {
    const result = step(state, { ...event, now: NOW });
    state = result.state;
    effects.push(...result.effects);
  }
  return { state, effects };
}

const save = (record: DownloadRecord, immediate = true): ManagerEffect => ({ type: 'saveRecord', record, immediate });
const started = (record: DownloadRecord) => ({ ...record, state: 'downloading' as const, error: null, retryAt: null, progressAt: NOW, speed: 0 });
const ids = (...list: string[]) => new Set(list);

const running = rec('a', { state: 'downloading', progressAt: NOW - 1000 });
const PLAN: DownloadPlan = {
  url: 'http://127.0.0.1:8096/Videos/a/stream.mp4?static=true',
  method: 'original',
  file: 'media.mp4',
  mediaSourceId: 'src-a',
  expectedBytes: 5000,
};
const SLIM: SlimItem = { Id: 'a', Name: 'Alpha', Type: 'Movie' };
const GROUP = { id: 'a', name: 'Alpha', type: 'Single' } as const;
const HEADERS = { Authorization: 'MediaBrowser Token="t1"' };
const planned = { type: 'planned', id: 'a', dir: 'downloads/a', plan: PLAN, item: SLIM, group: GROUP, headers: HEADERS } as const;
const withPlan = (record: DownloadRecord) => ({ ...record, group: GROUP, item: SLIM, mediaFile: 'media.mp4', method: 'original' as const, mediaSourceId: 'src-a', bytesTotal: 5000 });
const settled = (resetBytes: boolean) => ({ type: 'startSettled', id: 'a', resetBytes }) as const;

describe('what starts next', () => {
  const failedDue = rec('a', { state: 'failed', attempts: 1, retryAt: NOW - 1, error: 'Server error (HTTP 500)' });
  const requeued = { ...failedDue, state: 'queued' as const, retryAt: null };
  expectRows([
    [
      'a tick starts a queued download of an account this device holds and asks for its plan; one of another account waits',
      ready([rec('a'), rec('b', { serverId: 's2', order: 1 })]),
      { type: 'tick' },
      { records: byId(started(rec('a')), rec('b', { serverId: 's2', order: 1 })), planning: ids('a') },
      [save(started(rec('a'))), { type: 'plan', record: started(rec('a')) }],
    ],
    [
      'the account is the same whichever way its server id is written',
      ready([rec('a', { serverId: 'AB-12' })], { accounts: [{ serverId: 'ab12', userId: 'u1' }] }),
      { type: 'tick' },
      { records: byId(started(rec('a', { serverId: 'AB-12' }))), planning: ids('a') },
      [save(started(rec('a', { serverId: 'AB-12' }))), { type: 'plan', record: started(rec('a', { serverId: 'AB-12' })) }],
    ],
    [
      'with two running the third waits',
      ready([rec('a', { state: 'downloading' }), rec('b', { state: 'downloading' }), rec('c')]),
      { type: 'tick' },
      {},
      [],
    ],
    [
      'a download whose task the engine still holds goes on without a new plan',
      ready([rec('a', { bytesDone: 300 })], { tasks: ids('a') }),
      { type: 'tick' },
      { records: byId(started(rec('a', { bytesDone: 300 }))) },
      [save(started(rec('a', { bytesDone: 300 }))), { type: 'control', id: 'a', op: 'resume' }],
    ],
    [
      'a failed download whose retry is due is queued and started in the same tick',
      ready([failedDue]),
      { type: 'tick' },
      { records: byId(started(requeued)), planning: ids('a') },
      [save(requeued), save(started(requeued)), { type: 'plan', record: started(requeued) }],
    ],
    ['nothing starts before the start-up is through', starting([rec('a')]), { type: 'tick' }, {}, []],
  ]);
});

describe('a transfer from its plan to its completed record', () => {
  const done = rec('a', { state: 'downloading', mediaFile: 'media.mp4', bytesDone: 4000 });
  const finishing = (record: DownloadRecord, bytes: number) => new Map([['a', { record, bytes }]]);
  const completed = (record: DownloadRecord, bytes: number, extras: Partial<DownloadRecord> = {}) => ({
    ...record,
    state: 'completed' as const,
    bytesDone: bytes,
    bytesTotal: bytes,
    speed: 0,
    attempts: 0,
    retryAt: null,
    error: null,
    completedAt: NOW,
    ...extras,
  });
  const extras = { images: { primary: 'primary.jpg', backdrop: 'backdrop.jpg' }, subtitles: [] };
  const failedAtEnd = rec('a', { state: 'failed', attempts: 1, error: 'The connection was lost', mediaFile: 'media.mp4' });
  expectRows([
    [
      'the plan is written into the record and beside the file, an old file of its name goes and the task starts',
      ready([running], { planning: ids('a') }),
      planned,
      { records: byId(withPlan(running)), tasks: ids('a') },
      [
        save(withPlan(running)),
        { type: 'makeFolder', path: 'downloads/a' },
        { type: 'writeText', path: 'downloads/a/item.json', text: JSON.stringify(SLIM) },
        { type: 'makeFolder', path: 'downloads/a' },
        { type: 'remove', path: 'downloads/a/media.mp4' },
        { type: 'startTask', id: 'a', url: PLAN.url, path: 'downloads/a/media.mp4', headers: HEADERS },
      ],
    ],
    [
      'a download paused while it was planned keeps its plan and starts no task',
      ready([rec('a', { state: 'paused' })], { planning: ids('a') }),
      planned,
      { records: byId(withPlan(rec('a', { state: 'paused' }))), planning: ids() },
      [
        save(withPlan(rec('a', { state: 'paused' }))),
        { type: 'makeFolder', path: 'downloads/a' },
        { type: 'writeText', path: 'downloads/a/item.json', text: JSON.stringify(SLIM) },
      ],
    ],
    [
      'a plan that failed fails the download with its text and a retry 15 s on',
      ready([running], { planning: ids('a') }),
      { type: 'planFailed', id: 'a', error: 'Sign in to this server again to download.' },
      {
        records: byId({ ...running, state: 'failed', attempts: 1, error: 'Sign in to this server again to download.', speed: 0, retryAt: NOW + 15_000 }),
        planning: ids(),
      },
      [save({ ...running, state: 'failed', attempts: 1, error: 'Sign in to this server again to download.', speed: 0, retryAt: NOW + 15_000 })],
    ],
    ['a task that started for a running download is followed', ready([running], { planning: ids('a'), tasks: ids('a') }), { type: 'taskStarted', id: 'a' }, { planning: ids() }, []],
    [
      'a pause that came while the task was being started reaches it now',
      ready([rec('a', { state: 'paused' })], { planning: ids('a'), tasks: ids('a') }),
      { type: 'taskStarted', id: 'a' },
      {},
      [{ type: 'control', id: 'a', op: 'pause', then: settled(false) }],
    ],
    [
      'a transcode paused while its task was being started is stopped, to start afresh',
      ready([rec('a', { state: 'paused', method: 'transcode', bytesDone: 300 })], { planning: ids('a'), tasks: ids('a') }),
      { type: 'taskStarted', id: 'a' },
      { tasks: ids() },
      [{ type: 'control', id: 'a', op: 'stop', then: settled(true) }],
    ],
    [
      'a task started for a download cancelled meanwhile is stopped',
      ready([], { planning: ids('a'), tasks: ids('a') }),
      { type: 'taskStarted', id: 'a' },
      { tasks: ids() },
      [{ type: 'control', id: 'a', op: 'stop', then: settled(false) }],
    ],
    [
      "once the stopped transcode's task is gone its bytes are forgotten",
      ready([rec('a', { state: 'paused', method: 'transcode', bytesDone: 300 })], { planning: ids('a') }),
      settled(true),
      { records: byId(rec('a', { state: 'paused', method: 'transcode' })), planning: ids() },
      [save(rec('a', { state: 'paused', method: 'transcode' }))],
    ],
    [
      'the size the server tells at the begin becomes the total, written later',
      ready([running]),
      { type: 'taskBegun', id: 'a', expected: 5000 },
      { records: byId({ ...running, bytesTotal: 5000 }) },
      [save({ ...running, bytesTotal: 5000 }, false)],
    ],
    ['a begin without a size changes nothing', ready([running]), { type: 'taskBegun', id: 'a', expected: 0 }, {}, []],
    [
      'progress moves the bytes and measures the speed, written later',
      ready([running]),
      { type: 'taskProgress', id: 'a', done: 2000, total: 8000 },
      { records: byId({ ...running, bytesDone: 2000, bytesTotal: 8000, speed: 2000, progressAt: NOW }) },
      [save({ ...running, bytesDone: 2000, bytesTotal: 8000, speed: 2000, progressAt: NOW }, false)],
    ],
    [
      'at the end of the transfer the file is measured',
      ready([done], { tasks: ids('a') }),
      { type: 'taskDone', id: 'a', bytes: 4000 },
      { tasks: ids(), finishing: finishing(done, 4000) },
      [{ type: 'measure', id: 'a', path: 'downloads/a/media.mp4' }],
    ],
    [
      'the measured file is what counts, and the extras are saved beside it',
      ready([done], { finishing: finishing(done, 4000) }),
      { type: 'measured', id: 'a', bytes: 4096 },
      { finishing: finishing(done, 4096) },
      [{ type: 'saveExtras', record: done }],
    ],
    [
      'a file that cannot be measured counts what the engine reported',
      ready([done], { finishing: finishing(done, 4000) }),
      { type: 'measured', id: 'a', bytes: 0 },
      {},
      [{ type: 'saveExtras', record: done }],
    ],
    [
      'an empty file fails the download',
      ready([done], { finishing: finishing(done, 0) }),
      { type: 'measured', id: 'a', bytes: 0 },
      { records: byId({ ...done, state: 'failed', attempts: 1, error: EMPTY_FILE, speed: 0, retryAt: NOW + 15_000 }), finishing: new Map() },
      [save({ ...done, state: 'failed', attempts: 1, error: EMPTY_FILE, speed: 0, retryAt: NOW + 15_000 }), { type: 'finishTask', id: 'a' }],
    ],
    [
      'with its extras the record is completed, the task forgotten and the next download starts',
      ready([done, rec('b', { order: 1 })], { finishing: finishing(done, 4096) }),
      { type: 'extrasSaved', id: 'a', extras },
      { records: byId(completed(done, 4096, extras), started(rec('b', { order: 1 }))), finishing: new Map(), planning: ids('b') },
      [save(completed(done, 4096, extras)), { type: 'finishTask', id: 'a' }, save(started(rec('b', { order: 1 }))), { type: 'plan', record: started(rec('b', { order: 1 })) }],
    ],
    [
      'a transfer that failed at its very end completes when its file is whole',
      ready([failedAtEnd], { finishing: finishing(failedAtEnd, 4096) }),
      { type: 'extrasSaved', id: 'a', extras: {} },
      { records: byId(completed(failedAtEnd, 4096)), finishing: new Map() },
      [save(completed(failedAtEnd, 4096)), { type: 'finishTask', id: 'a' }],
    ],
    ['a done for an id no record has only lets the engine forget its task', ready([running]), { type: 'taskDone', id: 'zz', bytes: 10 }, {}, [{ type: 'finishTask', id: 'zz' }]],
  ]);

  it('writes the completed record at the end of a whole download: start, begin, progress, done', () => {
    const { state, effects } = walk(ready([rec('a')]), [
      { type: 'tick' },
      planned,
      { type: 'taskStarted', id: 'a' },
      { type: 'taskBegun', id: 'a', expected: 5000 },
      { type: 'taskProgress', id: 'a', done: 2500, total: 5000 },
      { type: 'taskDone', id: 'a', bytes: 5000 },
      { type: 'measured', id: 'a', bytes: 5000 },
      { type: 'extrasSaved', id: 'a', extras },
    ]);
    const written = effects.filter((e): e is Extract<ManagerEffect, { type: 'saveRecord' }> => e.type === 'saveRecord').map((e) => e.record.state);
    expect(written).toEqual(['downloading', 'downloading', 'downloading', 'completed']);
    expect(effects.at(-2)).toEqual(save(completed(withPlan(started(rec('a'))), 5000, extras)));
    expect(state.records.a).toEqual(completed(withPlan(started(rec('a'))), 5000, extras));
    expect([state.tasks, state.planning, state.finishing]).toEqual([ids(), ids(), new Map()]);
  });
});

describe('failures and retries', () => {
  const failed = (attempts: number, error: string, retryAt: number | null) => ({ ...running, state: 'failed' as const, attempts, error, speed: 0, retryAt });
  expectRows([
    [
      'a failed transfer shows the text of its status and is tried again 15 s on',
      ready([running], { tasks: ids('a') }),
      { type: 'taskError', id: 'a', message: '', code: 500 },
      { records: byId(failed(1, 'Server error (HTTP 500)', NOW + 15_000)), tasks: ids() },
      [save(failed(1, 'Server error (HTTP 500)', NOW + 15_000))],
    ],
    [
      'after the fifth failure in a row it is not tried again by itself',
      ready([{ ...running, attempts: 4 }], { tasks: ids('a') }),
      { type: 'taskError', id: 'a', message: 'Not Found', code: 404 },
      { records: byId(failed(5, 'The server does not have this file any more', null)), tasks: ids() },
      [save(failed(5, 'The server does not have this file any more', null))],
    ],
    [
      'the error of a task the user paused leaves the download paused',
      ready([rec('a', { state: 'paused' })], { tasks: ids('a') }),
      { type: 'taskError', id: 'a', message: 'stopped', code: 0 },
      { tasks: ids() },
      [],
    ],
  ]);

  it.each([
    ['Not Found', 404, 'The server does not have this file any more'],
    ['', 401, 'The server did not allow the download'],
    ['', 403, 'The server did not allow the download'],
    ['', 503, 'Server error (HTTP 503)'],
    ['Network is unreachable', 0, 'The connection was lost'],
    ['No space left on device', 0, 'Not enough free space'],
    ['', 0, 'The download failed'],
    ['Partial file', 0, 'Partial file'],
  ])('the shell\'s "%s" with status %d reads "%s"', (message, code, text) => {
    expect(errorText(message, code)).toBe(text);
  });

  it('retries a failing download at each back-off until the last, then leaves it failed', () => {
    let state = step(ready([rec('a')]), { type: 'tick', now: NOW }).state;
    let at = NOW;
    const delays: (number | null)[] = [];
    for (;;) {
      state = step(state, { type: 'planFailed', id: 'a', error: 'Server error (HTTP 500)', now: at }).state;
      const { retryAt } = state.records.a;
      delays.push(retryAt === null ? null : retryAt - at);
      if (retryAt === null) break;
      expect(step(state, { type: 'tick', now: retryAt - 1 }).state.records.a.state).toBe('failed');
      at = retryAt;
      state = step(state, { type: 'tick', now: at }).state;
      expect(state.records.a.state).toBe('downloading');
    }
    expect(delays).toEqual([15_000, 60_000, 240_000, 960_000, null]);
    expect(step(state, { type: 'tick', now: at + 10 ** 9 }).state.records.a.state).toBe('failed');
    const retried = step(state, { type: 'retry', id: 'a', now: at }).state.records.a;
    expect(retried).toMatchObject({ state: 'downloading', attempts: 0, error: null });
  });
});

describe('pause, resume, cancel and delete', () => {
  const transfer = rec('a', { state: 'downloading', bytesDone: 300, speed: 50 });
  const transcode = { ...transfer, method: 'transcode' as const };
  const album: DownloadCollection = {
    id: 'al', serverId: 's1', type: 'MusicAlbum', name: 'Record', item: { Id: 'al' }, itemIds: ['t1', 't2'], images: {}, dir: 'downloads/collections/al', createdAt: 1,
  };
  const track = (id: string) => rec(id, { state: 'completed', group: { id: 'al', name: 'Record', type: 'MusicAlbum' } });
  expectRows([
    [
      "pausing a transfer pauses the engine's task",
      ready([transfer], { tasks: ids('a') }),
      { type: 'pause', id: 'a' },
      { records: byId({ ...transfer, state: 'paused', speed: 0 }) },
      [save({ ...transfer, state: 'paused', speed: 0 }), { type: 'control', id: 'a', op: 'pause' }],
    ],
    [
      'pausing a transcode stops its task and forgets its bytes',
      ready([transcode], { tasks: ids('a') }),
      { type: 'pause', id: 'a' },
      { records: byId({ ...transcode, state: 'paused', speed: 0, bytesDone: 0 }), tasks: ids() },
      [save({ ...transcode, state: 'paused', speed: 0 }), { type: 'control', id: 'a', op: 'stop' }, save({ ...transcode, state: 'paused', speed: 0, bytesDone: 0 })],
    ],
    [
      'pausing one still being planned frees its slot for the next',
      ready([rec('a', { state: 'downloading' }), rec('b', { order: 1 }), rec('c', { state: 'downloading', order: 2 })], { planning: ids('a', 'c') }),
      { type: 'pause', id: 'a' },
      { records: byId(rec('a', { state: 'paused' }), started(rec('b', { order: 1 })), rec('c', { state: 'downloading', order: 2 })), planning: ids('a', 'c', 'b') },
      [save(rec('a', { state: 'paused' })), save(started(rec('b', { order: 1 }))), { type: 'plan', record: started(rec('b', { order: 1 })) }],
    ],
    ['pausing a completed download does nothing at all', ready([rec('a', { state: 'completed' }), rec('b')]), { type: 'pause', id: 'a' }, {}, []],
    [
      'resuming a paused task goes on with it at once',
      ready([rec('a', { state: 'paused', bytesDone: 300 })], { tasks: ids('a') }),
      { type: 'resume', id: 'a' },
      { records: byId(started(rec('a', { bytesDone: 300 }))) },
      [save(rec('a', { bytesDone: 300 })), save(started(rec('a', { bytesDone: 300 }))), { type: 'control', id: 'a', op: 'resume' }],
    ],
    [
      'resuming a paused task goes on with it at once, ahead of one queued before it',
      ready([running, rec('q', { order: 1 }), rec('p', { state: 'paused', bytesDone: 300, order: 2 })], { tasks: ids('a', 'p') }),
      { type: 'resume', id: 'p' },
      { records: byId(running, rec('q', { order: 1 }), started(rec('p', { bytesDone: 300, order: 2 }))) },
      [save(rec('p', { bytesDone: 300, order: 2 })), save(started(rec('p', { bytesDone: 300, order: 2 }))), { type: 'control', id: 'p', op: 'resume' }],
    ],
    [
      'resuming all goes on at once with every task the engine holds, a queued one too, and then fills what is free',
      ready([rec('q', { order: 0 }), rec('p', { state: 'paused', bytesDone: 300, order: 1 }), rec('t', { bytesDone: 200, order: 2 })], { tasks: ids('p', 't') }),
      { type: 'resumeAll' },
      { records: byId(rec('q', { order: 0 }), started(rec('p', { bytesDone: 300, order: 1 })), started(rec('t', { bytesDone: 200, order: 2 }))) },
      [
        save(rec('p', { bytesDone: 300, order: 1 })),
        save(started(rec('p', { bytesDone: 300, order: 1 }))),
        { type: 'control', id: 'p', op: 'resume' },
        save(started(rec('t', { bytesDone: 200, order: 2 }))),
        { type: 'control', id: 't', op: 'resume' },
      ],
    ],
    [
      'resuming all, with more tasks held than slots are free, goes on with those first in the queue and leaves the rest queued',
      ready(
        [
          started(rec('d', { order: 0 })),
          rec('p', { state: 'paused', bytesDone: 300, order: 2 }),
          rec('r', { state: 'paused', bytesDone: 100, order: 1 }),
          rec('s', { state: 'paused', bytesDone: 200, order: 3 }),
        ],
        { tasks: ids('d', 'p', 'r', 's') },
      ),
      { type: 'resumeAll' },
      {
        records: byId(
          started(rec('d', { order: 0 })),
          rec('p', { bytesDone: 300, order: 2 }),
          started(rec('r', { bytesDone: 100, order: 1 })),
          rec('s', { bytesDone: 200, order: 3 }),
        ),
      },
      [
        save(rec('p', { bytesDone: 300, order: 2 })),
        save(rec('r', { bytesDone: 100, order: 1 })),
        save(rec('s', { bytesDone: 200, order: 3 })),
        save(started(rec('r', { bytesDone: 100, order: 1 }))),
        { type: 'control', id: 'r', op: 'resume' },
      ],
    ],
    [
      'cancelling stops the task and removes the folder with the part file and the record',
      ready([transfer], { tasks: ids('a') }),
      { type: 'cancel', id: 'a' },
      { records: {}, tasks: ids() },
      [save({ ...transfer, state: 'cancelled', speed: 0 }), { type: 'control', id: 'a', op: 'stop' }, { type: 'remove', path: 'downloads/a' }, { type: 'dropRecord', id: 'a' }],
    ],
    [
      "a record whose folder is not one download's own leaves that folder alone",
      ready([rec('a', { dir: 'downloads' })]),
      { type: 'cancel', id: 'a' },
      { records: {} },
      [save(rec('a', { dir: 'downloads', state: 'cancelled' })), { type: 'dropRecord', id: 'a' }],
    ],
    [
      'deleting a completed download removes its folder and its record',
      ready([rec('a', { state: 'completed' }), rec('b', { state: 'paused' })]),
      { type: 'remove', id: 'a' },
      { records: byId(rec('b', { state: 'paused' })) },
      [{ type: 'remove', path: 'downloads/a' }, { type: 'dropRecord', id: 'a' }],
    ],
    [
      'deleting a group removes each of its downloads; the collection goes with its last record',
      ready([track('t1'), track('t2')], { collections: { al: album } }),
      { type: 'removeGroup', groupId: 'al' },
      { records: {}, collections: {} },
      [{ type: 'remove', path: 'downloads/t1' }, { type: 'dropRecord', id: 't1' }, { type: 'remove', path: 'downloads/t2' }, { type: 'dropRecord', id: 't2' }],
    ],
    [
      'deleting a group that has no records left removes its collection and folder',
      ready([], { collections: { al: { ...album, itemIds: ['gone'] } } }),
      { type: 'removeGroup', groupId: 'al' },
      { collections: {} },
      [{ type: 'remove', path: 'downloads/collections/al' }, { type: 'dropCollection', id: 'al' }],
    ],
    [
      'moving a download in the queue renumbers the ones whose place changed, written later',
      ready([rec('a', { state: 'paused', order: 0 }), rec('b', { state: 'paused', order: 1 }), rec('c', { state: 'paused', order: 2 })]),
      { type: 'move', id: 'c', index: 0 },
      { records: byId(rec('a', { state: 'paused', order: 1 }), rec('b', { state: 'paused', order: 2 }), rec('c', { state: 'paused', order: 0 })) },
      [save(rec('c', { state: 'paused', order: 0 }), false), save(rec('a', { state: 'paused', order: 1 }), false), save(rec('b', { state: 'paused', order: 2 }), false)],
    ],
  ]);

  it.each(['pause', 'resume', 'retry', 'cancel', 'remove'] as const)('%s of an id no record has changes nothing', (type) => {
    const before = ready([rec('a', { state: 'completed' })]);
    expect(step(before, { type, id: 'zz', now: NOW })).toEqual({ state: before, effects: [] });
  });
});

describe('download requests', () => {
  const film: Item = { Id: 'm', Name: 'Film', Type: 'Movie', ProductionYear: 2001 };
  const newFilm = rec('m', { item: film, group: { id: 'm', name: 'Film', type: 'Single' }, quality: 720, order: 5, createdAt: NOW });
  const song: Item = { Id: 't', Name: 'Song', Type: 'Audio', AlbumId: 'al', Album: 'Record', IndexNumber: 3, ParentIndexNumber: 1 };
  const newSong = rec('t', { kind: 'audio', item: song, group: { id: 'al', name: 'Record', type: 'MusicAlbum' }, sort: 1003, order: 1, createdAt: NOW });
  const albumItem: Item & { Id: string } = { Id: 'al', Name: 'Record', Type: 'MusicAlbum' };
  const tracks: Item[] = [
    { Id: 't1', Name: 'One', Type: 'Audio', AlbumId: 'al', Album: 'Record', IndexNumber: 1 },
    { Id: 't2', Name: 'Two', Type: 'Audio', AlbumId: 'al', Album: 'Record', IndexNumber: 2 },
    { Id: 'f', Name: 'Booklet', Type: 'Folder' },
  ];
  const inAlbum = (item: Item, order: number) =>
    rec(item.Id as string, { kind: 'audio', item, group: { id: 'al', name: 'Record', type: 'MusicAlbum' }, sort: item.IndexNumber as number, order, createdAt: NOW });
  const busy = [rec('x', { state: 'downloading' }), rec('y', { state: 'downloading' })];
  const collection: DownloadCollection = {
    id: 'al', serverId: 's1', type: 'MusicAlbum', name: 'Record', item: albumItem, itemIds: ['t1', 't2'], images: {}, dir: 'downloads/collections/al', createdAt: NOW,
  };
  const toast = (text: string, icon: 'arrow.down.circle' | 'exclamationmark.triangle' = 'arrow.down.circle'): ManagerEffect => ({ type: 'toast', text, icon });
  expectRows([
    [
      'a film is queued at the end with the chosen quality, said, and started',
      ready([rec('x', { state: 'completed', order: 4 })]),
      { type: 'download', item: film, owner: me, quality: 720 },
      { records: byId(rec('x', { state: 'completed', order: 4 }), started(newFilm)), planning: ids('m') },
      [save(newFilm), toast('Downloading Film'), save(started(newFilm)), { type: 'plan', record: started(newFilm) }],
    ],
    [
      'a song is grouped under its album, ordered by disc and number, and kept as it is',
      ready(busy),
      { type: 'download', item: song, owner: me, quality: 720 },
      { records: byId(...busy, newSong) },
      [save(newSong), toast('Downloading Song')],
    ],
    [
      'asking again for a failed download tries it again',
      ready([rec('m', { state: 'failed', attempts: 5, error: 'x' })]),
      { type: 'download', item: film, owner: me, quality: 720 },
      { records: byId(started(rec('m'))), planning: ids('m') },
      [save(rec('m')), toast('Downloading Film'), save(started(rec('m'))), { type: 'plan', record: started(rec('m')) }],
    ],
    ['asking again for one under way only says so', ready(busy), { type: 'download', item: { ...film, Id: 'x' }, owner: me, quality: 720 }, {}, [toast('Downloading Film')]],
    ['a container asks the server for its children', ready([]), { type: 'download', item: albumItem, owner: me, quality: 0 }, {}, [{ type: 'listChildren', item: albumItem, owner: me }]],
    [
      "a container's downloadable children are queued under its collection, and its artwork is fetched",
      ready(busy),
      { type: 'childrenListed', item: albumItem, owner: me, children: tracks, quality: 720 },
      { records: byId(...busy, inAlbum(tracks[0], 1), inAlbum(tracks[1], 2)), collections: { al: collection } },
      [
        { type: 'saveCollection', collection },
        save(inAlbum(tracks[0], 1)),
        save(inAlbum(tracks[1], 2)),
        toast('Downloading 2 songs'),
        { type: 'makeFolder', path: 'downloads/collections/al' },
        { type: 'saveCollectionImages', id: 'al', item: albumItem, dir: 'downloads/collections/al', owner: me },
      ],
    ],
    [
      'a container with nothing to download says so',
      ready([]),
      { type: 'childrenListed', item: albumItem, owner: me, children: [tracks[2]], quality: 0 },
      {},
      [toast('Nothing to download here.', 'exclamationmark.triangle')],
    ],
    [
      "the collection's artwork is kept",
      ready([], { collections: { al: collection } }),
      { type: 'collectionImages', id: 'al', images: { primary: 'primary.jpg' } },
      { collections: { al: { ...collection, images: { primary: 'primary.jpg' } } } },
      [{ type: 'saveCollection', collection: { ...collection, images: { primary: 'primary.jpg' } } }],
    ],
    ['a request without an account says why', ready([]), { type: 'refused', error: 'Sign in to download.' }, {}, [toast('Sign in to download.', 'exclamationmark.triangle')]],
  ]);
});

describe('the start-up', () => {
  const NONE: Folders = { records: [], collections: [] };
  const task = (id: string, state: NativeTask['state'], bytesDone = 0, bytesTotal = 0): NativeTask => ({ id, state, bytesDone, bytesTotal });
  const startup = (change: Partial<Startup>): Startup => ({ tasks: [], folders: NONE, records: null, waiting: null, recordsWhole: true, found: null, ...change });
  const read = (tasks: NativeTask[], folders: Folders = NONE, recordsWhole = true) => ({ type: 'tasksRead', tasks, folders, recordsWhole }) as const;
  const onDisk = rec('a', { mediaFile: 'media.mp4', bytesDone: 4000 });
  const pausedOnDisk = { ...onDisk, state: 'paused' as const };
  const season: DownloadCollection = {
    id: 'c', serverId: 's1', type: 'Season', name: 'Season 1', item: { Id: 'c' }, itemIds: ['a'], images: {}, dir: 'downloads/collections/c', createdAt: 1,
  };
  const moved: DownloadCollection = { ...season, id: 'n', dir: 'downloads/collections/o' };
  const readyNow = { phase: 'ready', startup: null } as const;
  expectRows([
    ['the start makes the downloads folder and reads the engine\'s tasks', { ...ready([]), phase: 'idle' }, { type: 'init', recordsUnreadable: false }, { phase: 'starting' }, [{ type: 'makeFolder', path: 'downloads' }, { type: 'readTasks' }]],
    ['a second start does nothing', starting([]), { type: 'init', recordsUnreadable: false }, {}, []],
    [
      'a task no record has is stopped, and the start-up waits for that',
      starting([]),
      read([task('x', 'downloading'), task('y', 'paused')]),
      { startup: startup({ tasks: [task('y', 'paused')] }) },
      [{ type: 'control', id: 'x', op: 'stop', then: { type: 'startupContinue' } }],
    ],
    [
      'with the records not read whole, a task no record has is kept for its folder to list it again: a running one paused',
      starting([]),
      read([task('x', 'downloading', 300), task('y', 'paused', 200)], NONE, false),
      { startup: startup({ tasks: [task('y', 'paused', 200)], recordsWhole: false }), tasks: ids('x') },
      [{ type: 'control', id: 'x', op: 'pause', then: { type: 'startupContinue' } }],
    ],
    [
      'with the records not read whole, a paused task no record has is kept as it is',
      starting([], { startup: startup({ tasks: [task('y', 'paused', 200)], recordsWhole: false }), tasks: ids('x') }),
      { type: 'startupContinue' },
      { ...readyNow, tasks: ids('x', 'y') },
      [{ type: 'started' }],
    ],
    [
      'a task of a completed download is stopped',
      starting([rec('a', { state: 'completed' })]),
      read([task('a', 'done', 10)]),
      { startup: startup({}) },
      [{ type: 'control', id: 'a', op: 'stop', then: { type: 'startupContinue' } }],
    ],
    [
      "a running task re-attaches: its download runs on from the task's bytes",
      starting([rec('a')]),
      read([task('a', 'downloading', 500, 1000)]),
      { ...readyNow, tasks: ids('a'), records: byId({ ...started(rec('a')), bytesDone: 500, bytesTotal: 1000 }) },
      [save(rec('a')), save(started(rec('a'))), save({ ...started(rec('a')), bytesDone: 500, bytesTotal: 1000 }, false), { type: 'started' }],
    ],
    [
      "a task the shell holds paused keeps the download paused with the task's bytes",
      starting([rec('a', { bytesDone: 100, speed: 9 })]),
      read([task('a', 'paused', 700)]),
      { ...readyNow, tasks: ids('a'), records: byId(rec('a', { state: 'paused', bytesDone: 700 })) },
      [save(rec('a', { state: 'paused', bytesDone: 700 })), { type: 'started' }],
    ],
    [
      'a task that ended while the page was away is finished, and the start-up waits for that',
      starting([rec('a', { mediaFile: 'media.mp4' })]),
      read([task('a', 'done', 4000)]),
      { startup: startup({ waiting: 'a' }), finishing: new Map([['a', { record: rec('a', { mediaFile: 'media.mp4' }), bytes: 4000 }]]) },
      [{ type: 'measure', id: 'a', path: 'downloads/a/media.mp4' }],
    ],
    [
      'a waiting download without a task whose file is on disk has it measured',
      starting([onDisk]),
      read([]),
      { startup: startup({ records: [onDisk] }) },
      [{ type: 'probe', id: 'a', path: 'downloads/a/media.mp4' }],
    ],
    [
      'a file found whole on disk finishes its download',
      starting([onDisk], { startup: startup({ records: [onDisk] }) }),
      { type: 'probed', id: 'a', bytes: 4096 },
      { startup: startup({ records: [], waiting: 'a' }), finishing: new Map([['a', { record: onDisk, bytes: 4096 }]]) },
      [{ type: 'measure', id: 'a', path: 'downloads/a/media.mp4' }],
    ],
    [
      'a paused download whose part file is gone starts again from nothing',
      starting([pausedOnDisk], { startup: startup({ records: [pausedOnDisk] }) }),
      { type: 'probed', id: 'a', bytes: 0 },
      { ...readyNow, records: byId({ ...pausedOnDisk, bytesDone: 0 }) },
      [save({ ...pausedOnDisk, bytesDone: 0 }), { type: 'started' }],
    ],
    [
      'the start-up goes on once the shell has stopped a task',
      starting([], { startup: startup({}) }),
      { type: 'startupContinue' },
      readyNow,
      [{ type: 'started' }],
    ],
    [
      'once through, the folders of no record are looked into before anything starts',
      starting([rec('a')], { collections: { c: season, n: moved } }),
      read([], { records: ['a', 'stray', 'collections', '.'], collections: ['c', 'o', 'old'] }),
      { startup: startup({ folders: { records: ['a', 'stray', 'collections', '.'], collections: ['c', 'o', 'old'] }, records: [], found: 'looking' }) },
      [{ type: 'lookIn', names: ['stray'] }],
    ],
  ]);
});

describe('the folders of no record at start', () => {
  const season: DownloadCollection = {
    id: 'c', serverId: 's1', type: 'Season', name: 'Season 1', item: { Id: 'c' }, itemIds: ['a'], images: {}, dir: 'downloads/collections/c', createdAt: 1,
  };
  const moved: DownloadCollection = { ...season, id: 'n', dir: 'downloads/collections/o' };
  const folders: Folders = { records: ['a', 'lost', 'bare', 'stray', 'part'], collections: ['c', 'o', 'old'] };
  const looking = (recordsWhole: boolean, records: DownloadRecord[] = [rec('a', { state: 'completed' })], listedAtStart = folders) =>
    starting(records, {
      collections: { c: season, n: moved },
      startup: { tasks: [], folders: listedAtStart, records: [], waiting: null, recordsWhole, found: 'looking' },
    });
  const item = { Id: 'lost', ServerId: 's1', Name: 'Lost', Type: 'Episode', SeriesId: 'show', SeriesName: 'Show', IndexNumber: 2, ParentIndexNumber: 1, Container: 'mkv' } as const;
  const toast = (text: string): ManagerEffect => ({ type: 'toast', text, icon: 'exclamationmark.triangle' });
  const lost = { name: 'lost', found: 'download', item, mediaFile: 'media.mkv', bytes: 4096, images: { primary: 'primary.jpg' }, subtitles: [] as SavedSubtitle[], hasLyrics: false } as const;
  const partItem = { ...item, Id: 'part', Name: 'Part' } as const;
  const part = { name: 'part', found: 'unfinished', item: partItem, mediaFile: 'media.mkv', bytes: 1024 } as const;
  const found = [lost, { name: 'bare', found: 'media' }, { name: 'stray', found: 'nothing' }, part] as const;
  const paused = rec('part', {
    item: partItem,
    state: 'paused',
    group: { id: 'show', name: 'Show', type: 'Series' },
    sort: 10_002,
    bytesTotal: null,
    bytesDone: 1024,
    dir: 'downloads/part',
    mediaFile: 'media.mkv',
    mediaSourceId: 'part',
    method: 'original',
    images: {},
    order: 2,
    createdAt: NOW,
    completedAt: null,
  });
  const listed = rec('lost', {
    item,
    state: 'completed',
    group: { id: 'show', name: 'Show', type: 'Series' },
    sort: 10_002,
    bytesTotal: 4096,
    bytesDone: 4096,
    mediaFile: 'media.mkv',
    mediaSourceId: 'lost',
    method: 'original',
    images: { primary: 'primary.jpg' },
    order: 1,
    createdAt: NOW,
    completedAt: NOW,
  });
  const readyNow = { phase: 'ready', startup: null } as const;
  expectRows([
    [
      'with the records read whole: a finished download is listed again, a bare media file stays, and only what holds no finished file or belongs to no collection goes',
      looking(true),
      { type: 'foldersLooked', found: [...found] },
      { ...readyNow, records: byId(rec('a', { state: 'completed' }), listed) },
      [
        save(listed),
        { type: 'remove', path: 'downloads/stray' },
        { type: 'remove', path: 'downloads/part' },
        { type: 'remove', path: 'downloads/collections/old' },
        { type: 'started' },
      ],
    ],
    [
      'with the records not read whole: the finished download is listed again, a transfer under way as paused, and no folder goes',
      looking(false),
      { type: 'foldersLooked', found: [...found] },
      { ...readyNow, records: byId(rec('a', { state: 'completed' }), listed, paused) },
      [save(listed), save(paused), { type: 'started' }],
    ],
    [
      "a folder whose item already has a record elsewhere is kept, and the record stays as it was",
      looking(true, [rec('a', { state: 'completed' }), rec('lost', { state: 'completed', dir: 'downloads/moved', order: 4 })], { records: ['a', 'lost', 'moved'], collections: ['c', 'old'] }),
      { type: 'foldersLooked', found: [lost] },
      readyNow,
      [{ type: 'remove', path: 'downloads/collections/old' }, { type: 'started' }],
    ],
    ['an answer when nothing was asked changes nothing', ready([]), { type: 'foldersLooked', found: [lost] }, {}, []],
  ]);

  it.each([
    [true, []],
    [false, [toast('The list of downloads was damaged. Downloaded files were kept.')]],
  ])('a start after a load whose list was read whole (%s) reports damage only when it kept some aside', (_, unreadable) => {
    const recordsUnreadable = unreadable.length > 0;
    const { effects } = step({ ...ready([]), phase: 'idle' }, { type: 'init', recordsUnreadable, now: NOW });
    expect(effects.filter((e) => e.type === 'toast')).toEqual(unreadable);
  });
});

describe('the start-up, walked through', () => {
  const NONE: Folders = { records: [], collections: [] };
  const read = (tasks: NativeTask[]) => ({ type: 'tasksRead', tasks, folders: NONE, recordsWhole: true }) as const;
  const onDisk = rec('a', { mediaFile: 'media.mp4', bytesDone: 4000 });
  it('finishes a download found whole on disk before it starts any other', () => {
    const { state, effects } = walk({ ...starting([onDisk, rec('b', { order: 1 })]), phase: 'idle' }, [
      { type: 'init', recordsUnreadable: false },
      read([]),
      { type: 'probed', id: 'a', bytes: 4096 },
      { type: 'measured', id: 'a', bytes: 4096 },
      { type: 'extrasSaved', id: 'a', extras: {} },
    ]);
    expect(effects.map((e) => (e.type === 'saveRecord' || e.type === 'plan' ? `${e.type} ${e.record.itemId}` : e.type))).toEqual([
      'makeFolder',
      'readTasks',
      'probe',
      'measure',
      'saveExtras',
      'saveRecord a',
      'finishTask',
      'saveRecord b',
      'plan b',
      'started',
    ]);
    expect(state.records.a).toMatchObject({ state: 'completed', bytesDone: 4096, completedAt: NOW });
    expect([state.phase, state.startup, state.finishing]).toEqual(['ready', null, new Map()]);
  });
});
