// The one object that runs downloads. What it decides is the step of machine.ts; this runner
// hands that step the user's requests, the engine's reports, the clock and the answers to the
// work it asked for, and performs what the step answers: store writes, file and engine
// operations, server work and notices. It keeps at most two transfers going, re-attaches to the
// shell's tasks after a restart and removes what is no longer wanted. Where the engine is inert
// (a browser) every operation returns without effect.
import type { Item } from '@/api/calls';
import { describeError } from '@/api/client';
import { downloadsState, dropCollection, dropRecord, putCollection, putRecord, recordsLoad, useDownloadsStore, type DownloadImages, type DownloadRecord, type RecordsLoad } from '@/media/records';
import { usePlaybackSettings } from '@/playback/settings';
import { toast } from '@/ui/toast';

import type { DownloadEngine, NativeTask } from './engine';
import type { FileStore } from './files';
import { listChildren, prepareDownload, saveExtras, saveImages } from './fromServer';
import { COLLECTIONS, IDLE, ROOT, TICK_MS, step, type ManagerEffect, type ManagerInput, type ManagerRuntime, type TaskControl } from './machine';
import { DownloadRefusal, type DownloadAccount, type DownloadAccounts } from './ports';
import { lookInFolder } from './recovery';

const LOG = '[downloads]';
/** The shortest time between two passes of the transfers' progress to the step. */
export const PROGRESS_MS = 1000;

const titleOf = (error: unknown) => (error instanceof DownloadRefusal ? error.message : describeError(error).title);
const downloadQuality = () => usePlaybackSettings.getState().downloadQuality;

export interface ManagerDeps {
  engine: DownloadEngine;
  files: FileStore;
  /** The accounts downloads are made for, and made with. */
  accounts: DownloadAccounts;
  now?: () => number;
  /** How the stored records were read; the records store's own load unless told otherwise. */
  loaded?: Omit<RecordsLoad, 'snapshot'>;
}

export interface DownloadManager {
  readonly supported: boolean;
  init(): Promise<void>;
  download(item: Item): Promise<void>;
  pause(id: string): void;
  resume(id: string): void;
  retry(id: string): void;
  pauseAll(): void;
  resumeAll(): void;
  cancel(id: string): void;
  remove(id: string): void;
  removeGroup(groupId: string): void;
  move(id: string, index: number): void;
}

interface Queued {
  input: ManagerInput;
  /** Settles the dispatch with the work it waits for. */
  done(work: Promise<void>): void;
}

export function createDownloadManager({ engine, files, accounts, now = Date.now, loaded = recordsLoad }: ManagerDeps): DownloadManager {
  let runtime: ManagerRuntime = IDLE;
  let started: Promise<void> | null = null;
  let whenStarted = () => {};

  // Pause, resume and stop of one task reach the shell one after another: a resume sent while
  // the shell is still pausing the task would be lost, and the task would stay paused.
  const controls = new Map<string, Promise<void>>();
  const control = (id: string, op: TaskControl): Promise<void> => {
    const next = (controls.get(id) ?? Promise.resolve()).then(() => engine[op](id));
    controls.set(id, next);
    void next.finally(() => {
      if (controls.get(id) === next) controls.delete(id);
    });
    return next;
  };

  // One event at a time, its effects all performed before the next is taken, so the store holds
  // what the step last decided when the next one reads it; an event raised meanwhile, by an
  // effect or a store listener, waits its turn. A dispatch settles once the container work its
  // event asked for is done, which is what a download request waits for.
  const queue: Queued[] = [];
  let stepping = false;

  function dispatch(input: ManagerInput): Promise<void> {
    return new Promise<void>((resolve) => {
      queue.push({ input, done: resolve });
      if (stepping) return;
      stepping = true;
      try {
        for (let next = queue.shift(); next !== undefined; next = queue.shift()) {
          const { records, collections } = downloadsState();
          const result = step({ ...runtime, records, collections, accounts: accounts.held() }, { ...next.input, now: now() });
          const { phase, startup, tasks, planning, finishing } = result.state;
          runtime = { phase, startup, tasks, planning, finishing };
          const work = result.effects.map(perform).filter((w): w is Promise<void> => w !== undefined);
          next.done(Promise.all(work).then(() => undefined));
        }
      } finally {
        stepping = false;
      }
    });
  }

  // The answer of work the step asked for goes back to it as the next event.
  const feedBack = (work: Promise<ManagerInput>): void => {
    void work.then(dispatch);
  };

  function perform(effect: ManagerEffect): Promise<void> | undefined {
    switch (effect.type) {
      case 'saveRecord':
        putRecord(effect.record, effect.immediate);
        return;
      case 'dropRecord':
        dropRecord(effect.id);
        return;
      case 'saveCollection':
        putCollection(effect.collection);
        return;
      case 'dropCollection':
        dropCollection(effect.id);
        return;
      case 'makeFolder':
        files.ensureDir(effect.path);
        return;
      case 'remove':
        files.remove(effect.path);
        return;
      case 'writeText':
        files.writeText(effect.path, effect.text);
        return;
      case 'readTasks':
        feedBack(readTasks());
        return;
      case 'startTask': {
        const { id, url, path, headers } = effect;
        feedBack(
          engine.start({ id, url, destination: files.absolutePath(path), headers }).then(
            (): ManagerInput => ({ type: 'taskStarted', id }),
            (error: unknown): ManagerInput => ({ type: 'planFailed', id, error: titleOf(error) }),
          ),
        );
        return;
      }
      case 'control': {
        const { then } = effect;
        const sent = control(effect.id, effect.op);
        if (then) feedBack(sent.then(() => then));
        return;
      }
      case 'finishTask':
        engine.finish(effect.id);
        return;
      case 'plan':
        feedBack(plan(effect.record));
        return;
      case 'measure': {
        const { id } = effect;
        feedBack(files.size(effect.path).then((bytes): ManagerInput => ({ type: 'measured', id, bytes })));
        return;
      }
      case 'probe': {
        const { id } = effect;
        feedBack(files.size(effect.path).then((bytes): ManagerInput => ({ type: 'probed', id, bytes })));
        return;
      }
      case 'lookIn':
        feedBack(lookIn(effect.names));
        return;
      case 'saveExtras':
        feedBack(extras(effect.record));
        return;
      case 'listChildren': {
        const { item, owner } = effect;
        return (async () => {
          let listed: ManagerInput;
          try {
            listed = { type: 'childrenListed', item, owner, children: await listChildren(accounts.of(owner), item), quality: downloadQuality() };
          } catch (error) {
            listed = { type: 'downloadFailed', error: titleOf(error) };
          }
          await dispatch(listed);
        })();
      }
      case 'saveCollectionImages': {
        const { id, item, dir, owner } = effect;
        return (async () => {
          let images: DownloadImages = {};
          try {
            images = await saveImages(files, item, dir, accounts.of(owner), false);
          } catch {
            // The collection is kept without its artwork.
          }
          await dispatch({ type: 'collectionImages', id, images });
        })();
      }
      case 'toast':
        toast(effect.text, { icon: effect.icon });
        return;
      case 'started':
        whenStarted();
        setInterval(() => void dispatch({ type: 'tick' }), TICK_MS);
        return;
    }
  }

  async function plan(record: DownloadRecord): Promise<ManagerInput> {
    const id = record.itemId;
    try {
      const account = accounts.of(record);
      const prepared = await prepareDownload(record, account);
      return { type: 'planned', id, dir: record.dir, headers: { Authorization: account.authHeader }, ...prepared };
    } catch (error) {
      return { type: 'planFailed', id, error: titleOf(error) };
    }
  }

  // The download completes without what could not be saved beside it.
  async function extras(record: DownloadRecord): Promise<ManagerInput> {
    const id = record.itemId;
    try {
      return { type: 'extrasSaved', id, extras: await saveExtras(files, record, accounts.of(record)) };
    } catch (error) {
      console.warn(`${LOG} extras failed`, titleOf(error));
      return { type: 'extrasSaved', id, extras: {} };
    }
  }

  async function lookIn(names: readonly string[]): Promise<ManagerInput> {
    const found = [];
    for (const name of names) found.push(await lookInFolder(files, name));
    return { type: 'foldersLooked', found };
  }

  async function readTasks(): Promise<ManagerInput> {
    await files.ready;
    let tasks: NativeTask[] = [];
    try {
      tasks = await engine.existing();
    } catch (error) {
      console.warn(`${LOG} could not list system tasks`, titleOf(error));
    }
    const folders = { records: files.listDirs(ROOT), collections: files.listDirs(COLLECTIONS) };
    return { type: 'tasksRead', tasks, folders, recordsWhole: loaded.whole };
  }

  // Every report of progress costs the page a step, a store update and a redraw of whatever shows
  // the download, and a record write. So the reports of all transfers go on together, at most
  // once per PROGRESS_MS, the newest of each: one redraw a second however many transfers run. A
  // report after a quiet spell goes on at once. Whatever else a transfer reports first brings
  // along its progress held back, so the step sees each transfer's reports in their order.
  const heldProgress = new Map<string, { done: number; total: number }>();
  let progressSentAt = -Infinity;
  let progressTimer: ReturnType<typeof setTimeout> | null = null;
  const sendProgress = () => {
    progressTimer = null;
    progressSentAt = now();
    const reports = [...heldProgress];
    heldProgress.clear();
    for (const [id, { done, total }] of reports) void dispatch({ type: 'taskProgress', id, done, total });
  };
  const onProgress = (id: string, done: number, total: number) => {
    heldProgress.set(id, { done, total });
    if (progressTimer !== null) return;
    const wait = progressSentAt + PROGRESS_MS - now();
    if (wait <= 0) sendProgress();
    else progressTimer = setTimeout(sendProgress, wait);
  };
  const settleProgress = (id: string) => {
    const held = heldProgress.get(id);
    if (held === undefined) return;
    heldProgress.delete(id);
    void dispatch({ type: 'taskProgress', id, done: held.done, total: held.total });
  };

  engine.configure({
    onBegin: (id, expected) => {
      settleProgress(id);
      void dispatch({ type: 'taskBegun', id, expected });
    },
    onProgress,
    onDone: (id, bytes) => {
      settleProgress(id);
      void dispatch({ type: 'taskDone', id, bytes });
    },
    onError: (id, message, code) => {
      settleProgress(id);
      void dispatch({ type: 'taskError', id, message, code });
    },
  });

  function init(): Promise<void> {
    if (!engine.supported) return Promise.resolve();
    started ??= new Promise<void>((resolve) => {
      whenStarted = resolve;
      useDownloadsStore.setState({ documentsDir: files.documentsDir() });
      void dispatch({ type: 'init', recordsUnreadable: loaded.keptAside !== null });
    });
    return started;
  }

  async function download(item: Item): Promise<void> {
    if (!engine.supported || !item.Id) return;
    await init();
    let account: DownloadAccount;
    try {
      account = accounts.current();
    } catch (error) {
      await dispatch({ type: 'refused', error: titleOf(error) });
      return;
    }
    await dispatch({ type: 'download', item, owner: { serverId: account.serverId, userId: account.userId }, quality: downloadQuality() });
  }

  const command = (input: ManagerInput) => {
    if (engine.supported) void dispatch(input);
  };

  return {
    supported: engine.supported,
    init,
    download,
    pause: (id) => command({ type: 'pause', id }),
    resume: (id) => command({ type: 'resume', id }),
    retry: (id) => command({ type: 'retry', id }),
    pauseAll: () => command({ type: 'pauseAll' }),
    resumeAll: () => command({ type: 'resumeAll' }),
    cancel: (id) => command({ type: 'cancel', id }),
    remove: (id) => command({ type: 'remove', id }),
    removeGroup: (groupId) => command({ type: 'removeGroup', groupId }),
    move: (id, index) => command({ type: 'move', id, index }),
  };
}

