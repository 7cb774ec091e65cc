/// <reference types="node" />
// Following a task: its status is asked of a real extension server on 127.0.0.1, with the
// client's own timers.
import { createServer, type Server, type ServerResponse } from 'node:http';

import { upsertExtension, useExtensions } from '@/extensions/store';
import { clearFinishedTasks, followTask, resetTasks, resumeTasks, useTasks, type TaskRecord } from '@/extensions/tasks';
import { storage } from '@/storage';
import { useToastStore } from '@/ui/toast';

import { installLoopbackFetch } from '../support/loopback-fetch';
import { recordOf } from './fixtures';

installLoopbackFetch();

let server: Server;
let origin = '';
/** When each status request came, by path. */
const polls: { path: string; at: number }[] = [];
let statuses: ((res: ServerResponse) => void)[] = [];

const json = (value: unknown) => (res: ServerResponse) => res.writeHead(200).end(JSON.stringify(value));
const failing = (res: ServerResponse) => res.writeHead(503).end();

beforeAll(async () => {
  server = createServer((req, res) => {
    polls.push({ path: req.url ?? '', at: Date.now() });
    (statuses.shift() ?? json({ state: 'running' }))(res);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
});
afterAll(async () => {
  server.closeAllConnections();
  await new Promise((r) => server.close(r));
});

let record: ReturnType<typeof recordOf>;
beforeEach(() => {
  resetTasks();
  polls.length = 0;
  statuses = [];
  storage.remove('extensions.tasks.v1');
  useExtensions.setState({ list: [], values: {}, auto: {}, options: {} });
  useToastStore.setState({ current: null });
  record = recordOf({ baseUrl: origin });
  upsertExtension(record);
});
afterEach(() => resetTasks());

const task = (): TaskRecord | undefined => useTasks.getState().tasks[0];
const persisted = () => JSON.parse(storage.getString('extensions.tasks.v1') ?? '[]') as { extId: string; ref: { statusUrl: string } }[];

async function until(check: () => boolean, what: string, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

it('follows a task through its progress to done, then lets it go', async () => {
  statuses = [json({ state: 'queued' }), json({ state: 'running', progress: 0.5, title: 'Tagging 2 items', message: 'Halfway' }), json({ state: 'done', toast: 'All tagged', refresh: 'item' })];
  followTask(record, { id: 't1', title: 'Tagging', statusUrl: '/tasks/t1?x={{settings.none}}', intervalSeconds: 1 });
  expect(persisted()).toEqual([expect.objectContaining({ extId: 'tagger', ref: expect.objectContaining({ statusUrl: '/tasks/t1?x={{settings.none}}' }) })]);
  expect(task()).toMatchObject({ title: 'Tagging', phase: 'running', progress: null });
  await until(() => task()?.progress === 0.5, 'the progress');
  expect(task()).toMatchObject({ title: 'Tagging 2 items', message: 'Halfway', phase: 'running' });
  await until(() => task()?.phase === 'done', 'the end');
  expect(task()).toMatchObject({ progress: 1, phase: 'done' });
  expect(useToastStore.getState().current).toMatchObject({ text: 'All tagged', icon: 'checkmark' });
  expect(persisted()).toEqual([]);
  expect(polls.map((p) => p.path)).toEqual(['/tasks/t1?x=', '/tasks/t1?x=', '/tasks/t1?x=']);
  clearFinishedTasks();
  expect(useTasks.getState().tasks).toEqual([]);
}, 20_000);

it.each([
  ['its message', { state: 'failed', message: 'Disk full' }, 'Tagging: Disk full'],
  ['no message', { state: 'failed' }, 'Tagging: The task failed.'],
])('ends a failed task with %s', async (_, status, text) => {
  statuses = [json(status)];
  followTask(record, { title: 'Tagging', statusUrl: '/tasks/t2' });
  await until(() => task()?.phase === 'failed', 'the failure');
  expect(useToastStore.getState().current).toMatchObject({ text, icon: 'exclamationmark.triangle' });
  expect(persisted()).toEqual([]);
});

it('loses contact after four failures in a row, but three and an answer go on', async () => {
  statuses = [failing, json({ state: 'nonsense' }), failing, json({ state: 'running', progress: 0.2 }), failing, failing, failing, failing];
  followTask(record, { title: 'Tagging', statusUrl: '/tasks/t3', intervalSeconds: 1 });
  await until(() => task()?.progress === 0.2, 'the answer after three failures');
  expect(task()?.phase).toBe('running');
  await until(() => task()?.phase === 'failed', 'the lost contact', 15_000);
  expect(task()?.message).toBe('Lost contact with the extension.');
  expect(polls).toHaveLength(8);
}, 25_000);

it('polls no faster than once a second, and first after at most a second', async () => {
  statuses = [json({ state: 'running' }), json({ state: 'running' }), json({ state: 'done' })];
  const started = Date.now();
  followTask(record, { title: 'Fast', statusUrl: '/fast', intervalSeconds: 0.5 });
  await until(() => polls.length === 3, 'three polls');
  const gaps = polls.map((p, i) => p.at - (i === 0 ? started : polls[i - 1].at));
  for (const gap of gaps) expect(gap).toBeGreaterThanOrEqual(950);
  for (const gap of gaps) expect(gap).toBeLessThan(2500);
}, 15_000);

it('asks a slow task first after a second, then at its own interval', async () => {
  followTask(record, { title: 'Slow', statusUrl: '/slow', intervalSeconds: 30 });
  await until(() => polls.length === 1, 'the first poll');
  await new Promise((r) => setTimeout(r, 2500));
  expect(polls).toHaveLength(1);
}, 10_000);

it('stops following a task that takes longer than three hours', async () => {
  followTask(record, { title: 'Huge', statusUrl: '/huge', intervalSeconds: 1 });
  useTasks.setState((s) => ({ tasks: s.tasks.map((t) => ({ ...t, startedAt: Date.now() - 3 * 60 * 60 * 1000 - 1 })) }));
  await until(() => task()?.phase === 'failed', 'the end of following');
  expect(task()?.message).toBe('The task takes too long. The app stopped following it.');
  expect(useToastStore.getState().current?.text).toBe('Huge: The task takes too long.');
  expect(polls).toEqual([]);
});

it('replaces an earlier task of the same id, and keeps one record per status address', () => {
  followTask(record, { id: 'same', title: 'First', statusUrl: '/a' });
  followTask(record, { id: 'same', title: 'Second', statusUrl: '/a' });
  expect(useTasks.getState().tasks.map((t) => t.title)).toEqual(['Second']);
  expect(persisted()).toHaveLength(1);
});

it('resumes stored tasks of enabled extensions younger than a day, once, and forgets older ones', async () => {
  const day = 24 * 60 * 60 * 1000;
  const off = recordOf({ id: 'off', baseUrl: origin }, { enabled: false });
  upsertExtension(off);
  storage.set(
    'extensions.tasks.v1',
    JSON.stringify([
      { extId: 'tagger', ref: { title: 'Young', statusUrl: '/young' }, at: Date.now() - day + 60_000 },
      { extId: 'tagger', ref: { title: 'Old', statusUrl: '/old' }, at: Date.now() - day - 1 },
      { extId: 'off', ref: { title: 'Off', statusUrl: '/off' }, at: Date.now() },
      { extId: 'tagger', ref: { title: '', statusUrl: '' }, at: Date.now() },
    ]),
  );
  resumeTasks();
  resumeTasks();
  expect(useTasks.getState().tasks.map((t) => t.title)).toEqual(['Young']);
  expect(persisted().map((p) => p.ref.statusUrl)).toEqual(['/young', '/off']);
});
