// Long work an extension started for the user, followed by asking its status address until it
// is done, it failed, contact is lost or it takes too long. The tasks being followed are kept in
// page storage, so that a reload picks them up again.
import { create } from 'zustand';

import { keys, readJson, writeJson } from '@/storage';
import { toast } from '@/ui/toast';

import { taskRef, taskStatus, toastText, type TaskRef, type TaskStatus } from './answers';
import { FEED_TIMEOUT_MS } from './http';
import { applyRefresh } from './refresh';
import { extensionRequest, templateContext } from './requests';
import { getExtension, type InstalledExtension } from './store';

export const MAX_POLL_FAILURES = 4;
export const MAX_TASK_MS = 3 * 60 * 60 * 1000;
export const KEEP_FINISHED_MS = 10_000;
export const RESUME_WITHIN_MS = 24 * 60 * 60 * 1000;
export const MAX_PERSISTED_TASKS = 20;

export const TOO_LONG_MESSAGE = 'The task takes too long. The app stopped following it.';
export const TOO_LONG_TEXT = 'The task takes too long.';
export const LOST_CONTACT = 'Lost contact with the extension.';

export type TaskPhase = 'running' | 'done' | 'failed';

export interface TaskRecord {
  key: string;
  extensionId: string;
  extensionName: string;
  /** The reference's id, for replacing an earlier task of the same id. */
  refId?: string;
  title: string;
  progress: number | null;
  phase: TaskPhase;
  startedAt: number;
  message?: string;
}

export const useTasks = create<{ tasks: TaskRecord[] }>(() => ({ tasks: [] }));

interface Persisted {
  extId: string;
  ref: TaskRef;
  at: number;
}

function readPersisted(): Persisted[] {
  const raw = readJson<unknown>(keys.extensionTasks, []);
  if (!Array.isArray(raw)) return [];
  return raw.flatMap((entry) => {
    if (typeof entry !== 'object' || entry === null) return [];
    const { extId, ref, at } = entry as Record<string, unknown>;
    const parsed = taskRef.safeParse(ref);
    return typeof extId === 'string' && typeof at === 'number' && parsed.success ? [{ extId, ref: parsed.data, at }] : [];
  });
}

const writePersisted = (list: Persisted[]) => writeJson(keys.extensionTasks, list);

function forget(extId: string, ref: TaskRef): void {
  writePersisted(readPersisted().filter((p) => !(p.extId === extId && p.ref.statusUrl === ref.statusUrl)));
}

export const phaseOf = (state: TaskStatus['state']): TaskPhase => (state === 'done' ? 'done' : state === 'failed' ? 'failed' : 'running');

/** The task's status, or null when it could not be read or does not fit. */
export async function readTaskStatus(record: InstalledExtension, ref: TaskRef): Promise<TaskStatus | null> {
  try {
    const parsed = taskStatus.safeParse(await extensionRequest(record, { method: 'GET', path: ref.statusUrl }, templateContext(record), FEED_TIMEOUT_MS));
    return parsed.success ? parsed.data : null;
  } catch {
    return null;
  }
}

const timers = new Map<string, ReturnType<typeof setTimeout>>();
let counter = 0;

function schedule(key: string, ms: number, run: () => void): void {
  clearTimeout(timers.get(key));
  timers.set(
    key,
    setTimeout(() => {
      timers.delete(key);
      run();
    }, ms),
  );
}

const findTask = (key: string) => useTasks.getState().tasks.find((t) => t.key === key);

function changeTask(key: string, change: Partial<TaskRecord>): void {
  useTasks.setState((s) => ({ tasks: s.tasks.map((t) => (t.key === key ? { ...t, ...change } : t)) }));
}

function finish(key: string, change: Partial<TaskRecord> & { phase: 'done' | 'failed' }): void {
  changeTask(key, change);
  schedule(key, KEEP_FINISHED_MS, () => useTasks.setState((s) => ({ tasks: s.tasks.filter((t) => t.key !== key) })));
}

function fail(key: string, extId: string, ref: TaskRef, title: string, message: string, text = message): void {
  forget(extId, ref);
  finish(key, { phase: 'failed', message });
  toast(`${title}: ${text}`, { icon: 'exclamationmark.triangle' });
}

async function poll(key: string, extId: string, ref: TaskRef, interval: number, failures: number): Promise<void> {
  const task = findTask(key);
  if (task === undefined || task.phase !== 'running') return;
  if (Date.now() - task.startedAt > MAX_TASK_MS) {
    fail(key, extId, ref, task.title, TOO_LONG_MESSAGE, TOO_LONG_TEXT);
    return;
  }
  const record = getExtension(extId);
  const status = record === undefined ? null : await readTaskStatus(record, ref);
  // The task may have been replaced or cleared while its status was on the way.
  const now = findTask(key);
  if (now === undefined || now.phase !== 'running') return;
  if (status === null) {
    if (failures + 1 >= MAX_POLL_FAILURES) fail(key, extId, ref, now.title, LOST_CONTACT);
    else schedule(key, interval, () => void poll(key, extId, ref, interval, failures + 1));
    return;
  }
  const phase = phaseOf(status.state);
  const title = status.title ?? now.title;
  const progress = status.progress ?? (phase === 'done' ? 1 : now.progress);
  if (phase === 'running') {
    changeTask(key, { title, progress, message: status.message });
    schedule(key, interval, () => void poll(key, extId, ref, interval, 0));
  } else if (phase === 'done') {
    forget(extId, ref);
    finish(key, { phase, title, progress: 1, message: status.message });
    toast(toastText(status.toast) ?? `${title}: done`, { icon: 'checkmark' });
    applyRefresh(status.refresh);
  } else {
    changeTask(key, { title, progress });
    fail(key, extId, ref, title, status.message ?? 'The task failed.');
  }
}

/** Follows a task without recording it (a resumed one is recorded already). */
export function startTask(record: InstalledExtension, ref: TaskRef): string {
  const extId = record.manifest.id;
  const key = `${extId}:${ref.id ?? ref.statusUrl}:${++counter}`;
  const replaced = ref.id === undefined ? [] : useTasks.getState().tasks.filter((t) => t.extensionId === extId && t.refId === ref.id);
  for (const t of replaced) {
    clearTimeout(timers.get(t.key));
    timers.delete(t.key);
  }
  const task: TaskRecord = {
    key,
    extensionId: extId,
    extensionName: record.manifest.name,
    ...(ref.id !== undefined ? { refId: ref.id } : null),
    title: ref.title,
    progress: null,
    phase: 'running',
    startedAt: Date.now(),
  };
  useTasks.setState((s) => ({ tasks: [...s.tasks.filter((t) => !replaced.includes(t)), task] }));
  const interval = 1000 * Math.max(1, ref.intervalSeconds ?? 2);
  schedule(key, Math.min(interval, 1000), () => void poll(key, extId, ref, interval, 0));
  return key;
}

export function followTask(record: InstalledExtension, ref: TaskRef): string {
  const extId = record.manifest.id;
  const kept = readPersisted().filter((p) => !(p.extId === extId && p.ref.statusUrl === ref.statusUrl));
  writePersisted([...kept, { extId, ref, at: Date.now() }].slice(-MAX_PERSISTED_TASKS));
  return startTask(record, ref);
}

/** Takes the finished tasks off the list. */
export function clearFinishedTasks(): void {
  const finished = useTasks.getState().tasks.filter((t) => t.phase !== 'running');
  for (const t of finished) {
    clearTimeout(timers.get(t.key));
    timers.delete(t.key);
  }
  useTasks.setState((s) => ({ tasks: s.tasks.filter((t) => t.phase === 'running') }));
}

let resumed = false;

/** Once a page load: forgets tasks older than a day and follows the others of enabled extensions. */
export function resumeTasks(): void {
  if (resumed) return;
  resumed = true;
  const now = Date.now();
  const young = readPersisted().filter((p) => now - p.at < RESUME_WITHIN_MS);
  writePersisted(young);
  for (const p of young) {
    const record = getExtension(p.extId);
    if (record?.enabled) startTask(record, p.ref);
  }
}

/** For tests: forget the page load's tasks and timers. */
export function resetTasks(): void {
  for (const timer of timers.values()) clearTimeout(timer);
  timers.clear();
  resumed = false;
  useTasks.setState({ tasks: [] });
}
