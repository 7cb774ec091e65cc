// How the download manager decides, as one pure step: from what it knows and one event, what it
// knows next and what is to be done. It knows the records and collections, the accounts this
// device holds a sign-in of, the engine's tasks it follows, the downloads being planned or
// finished and how far the start-up has come. What is to be done comes back as data: store
// writes, file and engine operations, server work whose results come back as events, and
// notices. The runner in manager.ts performs them; nothing here waits, reads a clock or touches
// a store, so every decision can be tried as a table.
import type { Item } from '@/api/calls';
import { sameServerId } from '@/api/serverId';
import { collectionDirFor, isCollectionDir, isRecordDir, recordDirFor } from '@/media/folders';
import {
  DOWNLOAD_SCHEMA_VERSION,
  withoutRecord,
  type DownloadCollection,
  type DownloadGroup,
  type DownloadImages,
  type DownloadRecord,
  type DownloadsSnapshot,
  type SlimItem,
} from '@/media/records';
import type { IconName } from '@/ui/icons';

import type { NativeTask } from './engine';
import { groupFor, isContainer, mediaKindOf, slimForDownload, sortFor, type DownloadPlan } from './plans';
import { recoveredRecord, type FolderFinding } from './recovery';
import { dueForRetry, pickToStart, reorder, transition, type DownloadEventOf } from './rules';

export const MAX_PARALLEL = 2;
export const TICK_MS = 5000;
export const ROOT = 'downloads';
export const COLLECTIONS = 'downloads/collections';
export const EMPTY_FILE = 'The file is empty';
export const NOTHING_HERE = 'Nothing to download here.';
export const RECORDS_UNREADABLE = 'The list of downloads was damaged. Downloaded files were kept.';

const WARNING: IconName = 'exclamationmark.triangle';
const DOWNLOADING: IconName = 'arrow.down.circle';

/** The text a failed record shows, from the shell's message and the HTTP status. */
export function errorText(message: string, code: number): string {
  if (code === 404) return 'The server does not have this file any more';
  if (code === 401 || code === 403) return 'The server did not allow the download';
  if (code >= 500) return `Server error (HTTP ${code})`;
  if (/offline|internet|network|connection/i.test(message)) return 'The connection was lost';
  if (/space|disk|storage/i.test(message)) return 'Not enough free space';
  return message !== '' ? message : 'The download failed';
}

/** The account a download is made with. */
export interface Owner {
  serverId: string;
  userId: string;
}

/** The sub-folders of the downloads folder and of its collections folder, as found at start. */
export interface Folders {
  records: readonly string[];
  collections: readonly string[];
}

export interface Startup {
  /** The engine's tasks not yet looked at. */
  tasks: readonly NativeTask[];
  folders: Folders;
  /**
   * Once the tasks are through, the records as they were then, not yet looked at; the first is
   * the one whose file is being measured. Null before.
   */
  records: readonly DownloadRecord[] | null;
  /** The download whose finishing the start-up waits for. */
  waiting: string | null;
  /** Whether every stored record was read; until they are, no folder is removed. */
  recordsWhole: boolean;
  /** What the folders of no record hold, once looked into; null before, 'looking' meanwhile. */
  found: readonly FolderFinding[] | 'looking' | null;
}

export interface Finishing {
  /** The record as it was when its transfer ended. */
  record: DownloadRecord;
  /** What the engine reported, then what the file measured. */
  bytes: number;
}

/** What the manager keeps for itself; the records come from their store, the accounts from theirs. */
export interface ManagerRuntime {
  phase: 'idle' | 'starting' | 'ready';
  startup: Startup | null;
  /** Ids the engine holds a task of. */
  tasks: ReadonlySet<string>;
  /** Ids being planned with the server, until their task has started or the plan failed. */
  planning: ReadonlySet<string>;
  finishing: ReadonlyMap<string, Finishing>;
}

export interface ManagerState extends ManagerRuntime, DownloadsSnapshot {
  /** The accounts this device holds a sign-in of; a queued download of any other waits. */
  accounts: readonly Owner[];
}

export const IDLE: ManagerRuntime = { phase: 'idle', startup: null, tasks: new Set(), planning: new Set(), finishing: new Map() };

export type TaskControl = 'pause' | 'resume' | 'stop';

/** What a download asks of the server before its transfer, as the runner found it. */
export interface Prepared {
  plan: DownloadPlan;
  item: SlimItem;
  group: DownloadGroup;
}

/** An event as it happens; the runner stamps each with the time it reaches the step. */
export type ManagerInput =
  // What the user asks
  | { type: 'init'; recordsUnreadable: boolean }
  | { type: 'download'; item: Item; owner: Owner; quality: number }
  | { type: 'refused'; error: string }
  | { type: 'pause' | 'resume' | 'retry' | 'cancel' | 'remove'; id: string }
  | { type: 'pauseAll' | 'resumeAll' }
  | { type: 'removeGroup'; groupId: string }
  | { type: 'move'; id: string; index: number }
  | { type: 'tick' }
  // What the engine reports
  | { type: 'taskBegun'; id: string; expected: number }
  | { type: 'taskProgress'; id: string; done: number; total: number }
  | { type: 'taskDone'; id: string; bytes: number }
  | { type: 'taskError'; id: string; message: string; code: number }
  // What the work asked for answered
  | { type: 'tasksRead'; tasks: readonly NativeTask[]; folders: Folders; recordsWhole: boolean }
  | { type: 'foldersLooked'; found: readonly FolderFinding[] }
  | { type: 'startupContinue' }
  | ({ type: 'planned'; id: string; dir: string; headers: Record<string, string> } & Prepared)
  | { type: 'planFailed'; id: string; error: string }
  | { type: 'taskStarted'; id: string }
  | { type: 'startSettled'; id: string; resetBytes: boolean }
  | { type: 'measured'; id: string; bytes: number }
  | { type: 'extrasSaved'; id: string; extras: Partial<DownloadRecord> }
  | { type: 'probed'; id: string; bytes: number }
  | { type: 'childrenListed'; item: Item & { Id: string }; owner: Owner; children: readonly Item[]; quality: number }
  | { type: 'collectionImages'; id: string; images: DownloadImages }
  | { type: 'downloadFailed'; error: string };

export type ManagerEvent = ManagerInput & { now: number };

export type ManagerEffect =
  // The store of records
  | { type: 'saveRecord'; record: DownloadRecord; immediate: boolean }
  | { type: 'dropRecord'; id: string }
  | { type: 'saveCollection'; collection: DownloadCollection }
  | { type: 'dropCollection'; id: string }
  // Files below the data folder
  | { type: 'makeFolder'; path: string }
  | { type: 'remove'; path: string }
  | { type: 'writeText'; path: string; text: string }
  // The engine; `then` is dispatched once a control has reached the shell
  | { type: 'readTasks' }
  | { type: 'startTask'; id: string; url: string; path: string; headers: Record<string, string> }
  | { type: 'control'; id: string; op: TaskControl; then?: ManagerInput }
  | { type: 'finishTask'; id: string }
  // Work whose result comes back as an event
  | { type: 'plan'; record: DownloadRecord }
  | { type: 'measure'; id: string; path: string }
  | { type: 'probe'; id: string; path: string }
  | { type: 'lookIn'; names: string[] }
  | { type: 'saveExtras'; record: DownloadRecord }
  | { type: 'listChildren'; item: Item & { Id: string }; owner: Owner }
  | { type: 'saveCollectionImages'; id: string; item: Item; dir: string; owner: Owner }
  // The user and the clock
  | { type: 'toast'; text: string; icon: IconName }
  | { type: 'started' };

export interface StepResult {
  state: ManagerState;
  effects: ManagerEffect[];
}

/** The download folders no record claims, by name. */
export function unclaimedFolders(snapshot: Pick<DownloadsSnapshot, 'records'>, folders: Folders): string[] {
  const claimed = new Set(Object.values(snapshot.records).map((r) => r.dir.split('/')[1]));
  return folders.records.filter((name) => name !== 'collections' && !claimed.has(name) && isRecordDir(`${ROOT}/${name}`));
}

/**
 * The folders of no record and of no collection, each of the one shape that may be removed,
 * without those that hold a finished download; none at all while the records were not read
 * whole, since a folder of no record may then be a download whose record was lost.
 */
export function strayFolders(snapshot: DownloadsSnapshot, folders: Folders, look: { whole: boolean; keep: ReadonlySet<string> }): string[] {
  if (!look.whole) return [];
  const stray = unclaimedFolders(snapshot, folders)
    .filter((name) => !look.keep.has(name))
    .map((name) => `${ROOT}/${name}`);
  // A collection moved to a reinstalled server keeps its folder under its old id.
  const keptCollections = new Set(Object.values(snapshot.collections).map((c) => c.dir.split('/')[2]));
  for (const name of folders.collections) {
    const dir = `${COLLECTIONS}/${name}`;
    if (snapshot.collections[name] === undefined && !keptCollections.has(name) && isCollectionDir(dir)) stray.push(dir);
  }
  return stray;
}

export function step(state: ManagerState, event: ManagerEvent): StepResult {
  const draft = new Draft(state, event.now);
  draft.on(event);
  return draft.result();
}

const holds = (accounts: readonly Owner[], r: DownloadRecord) =>
  accounts.some((a) => sameServerId(a.serverId, r.serverId) && a.userId === r.userId);

/** One step's working copy: each operation changes it and notes what is to be done. */
class Draft {
  private records: Record<string, DownloadRecord>;
  private collections: Record<string, DownloadCollection>;
  private phase: ManagerRuntime['phase'];
  private startup: Startup | null;
  private readonly tasks: Set<string>;
  private readonly planning: Set<string>;
  private readonly finishing: Map<string, Finishing>;
  private readonly effects: ManagerEffect[] = [];

  constructor(
    private readonly state: ManagerState,
    private readonly now: number,
  ) {
    this.records = state.records;
    this.collections = state.collections;
    this.phase = state.phase;
    this.startup = state.startup;
    this.tasks = new Set(state.tasks);
    this.planning = new Set(state.planning);
    this.finishing = new Map(state.finishing);
  }

  result(): StepResult {
    const { records, collections, phase, startup, tasks, planning, finishing, effects } = this;
    return { state: { ...this.state, records, collections, phase, startup, tasks, planning, finishing }, effects };
  }

  on(event: ManagerEvent): void {
    switch (event.type) {
      case 'init':
        this.init();
        if (event.recordsUnreadable) this.toast(RECORDS_UNREADABLE, WARNING);
        return;
      case 'download':
        return this.download(event.item, event.owner, event.quality);
      case 'refused':
        return this.toast(event.error, WARNING);
      case 'pause':
        return this.pause(event.id);
      case 'resume':
        this.apply(event.id, { type: 'resume' });
        // A task the shell still holds keeps its part file and goes on at once, ahead of what
        // waits; the others wait for a free slot like everything queued.
        if (this.tasks.has(event.id)) this.begin(event.id);
        return this.tick();
      case 'retry':
        this.apply(event.id, { type: 'retry' });
        return this.tick();
      case 'cancel':
        return this.cancel(event.id);
      case 'remove':
        return this.remove(event.id);
      case 'pauseAll':
        for (const r of Object.values(this.records)) if (r.state === 'queued' || r.state === 'downloading') this.pause(r.itemId);
        return;
      case 'resumeAll':
        for (const r of Object.values(this.records)) {
          if (r.state === 'paused') this.apply(r.itemId, { type: 'resume' });
          else if (r.state === 'failed') this.apply(r.itemId, { type: 'retry' });
        }
        {
          // Tasks the shell still holds keep their part files and go first, but only into the
          // free slots: resuming never runs more at once than the limit, however many were held.
          const held = Object.values(this.records).filter((r) => r.state === 'downloading' || (r.state === 'queued' && this.tasks.has(r.itemId)));
          for (const r of pickToStart(held, MAX_PARALLEL)) this.begin(r.itemId);
        }
        return this.tick();
      case 'removeGroup':
        return this.removeGroup(event.groupId);
      case 'move':
        for (const [itemId, order] of Object.entries(reorder(Object.values(this.records), event.id, event.index))) {
          this.update(itemId, (r) => ({ ...r, order }), false);
        }
        return;
      case 'tick':
        return this.tick();
      case 'taskBegun': {
        const { id, expected } = event;
        if (expected > 0) this.update(id, (r) => (r.bytesTotal === expected ? r : { ...r, bytesTotal: expected }), false);
        return;
      }
      case 'taskProgress':
        this.apply(event.id, { type: 'progress', now: this.now, bytesDone: event.done, bytesTotal: event.total > 0 ? event.total : null }, false);
        return;
      case 'taskDone':
        this.tasks.delete(event.id);
        this.finish(event.id, event.bytes);
        return;
      case 'taskError': {
        this.tasks.delete(event.id);
        const record = this.records[event.id];
        if (record && record.state !== 'paused' && record.state !== 'cancelled') {
          this.apply(event.id, { type: 'fail', now: this.now, error: errorText(event.message, event.code) });
        }
        return this.tick();
      }
      case 'tasksRead':
        if (this.phase !== 'starting' || this.startup !== null) return;
        this.startup = { tasks: event.tasks, folders: event.folders, records: null, waiting: null, recordsWhole: event.recordsWhole, found: null };
        return this.reconcile();
      case 'foldersLooked':
        return this.foldersLooked(event.found);
      case 'startupContinue':
        if (this.startup?.waiting === null) this.reconcile();
        return;
      case 'planned':
        return this.planned(event);
      case 'planFailed':
        this.apply(event.id, { type: 'fail', now: this.now, error: event.error });
        this.tick();
        this.planning.delete(event.id);
        return;
      case 'taskStarted':
        return this.taskStarted(event.id);
      case 'startSettled':
        if (event.resetBytes) this.update(event.id, (r) => ({ ...r, bytesDone: 0 }));
        this.planning.delete(event.id);
        return;
      case 'measured': {
        const finishing = this.finishing.get(event.id);
        if (!finishing) return;
        const bytes = event.bytes > 0 ? event.bytes : finishing.bytes;
        this.finishing.set(event.id, { ...finishing, bytes });
        this.finishSized(event.id, bytes);
        return;
      }
      case 'extrasSaved':
        return this.completed(event.id, event.extras);
      case 'probed':
        return this.probed(event.id, event.bytes);
      case 'childrenListed':
        return this.childrenListed(event.item, event.owner, event.children, event.quality);
      case 'collectionImages': {
        const current = this.collections[event.id];
        if (current) this.saveCollection({ ...current, images: event.images });
        return this.tick();
      }
      case 'downloadFailed':
        this.toast(event.error, WARNING);
        return this.tick();
    }
  }

  // ---- The store ------------------------------------------------------------------------------

  /** Like the store's own patch: a change that answers the same record writes nothing. */
  private update(id: string, change: (record: DownloadRecord) => DownloadRecord, immediate = true): DownloadRecord | null {
    const current = this.records[id];
    if (current === undefined) return null;
    const next = change(current);
    if (next !== current) this.save(next, immediate);
    return next;
  }

  private apply(id: string, event: DownloadEventOf, immediate = true): DownloadRecord | null {
    return this.update(id, (r) => transition(r, event), immediate);
  }

  private save(record: DownloadRecord, immediate = true): void {
    this.records = { ...this.records, [record.itemId]: record };
    this.effects.push({ type: 'saveRecord', record, immediate });
  }

  private drop(id: string): void {
    ({ records: this.records, collections: this.collections } = withoutRecord({ records: this.records, collections: this.collections }, id));
    this.effects.push({ type: 'dropRecord', id });
  }

  private saveCollection(collection: DownloadCollection): void {
    this.collections = { ...this.collections, [collection.id]: collection };
    this.effects.push({ type: 'saveCollection', collection });
  }

  private dropCollection(id: string): void {
    const collections = { ...this.collections };
    delete collections[id];
    this.collections = collections;
    this.effects.push({ type: 'dropCollection', id });
  }

  /** One past the last place in the queue. */
  private nextOrder(): number {
    return Object.values(this.records).reduce((top, r) => Math.max(top, r.order + 1), 0);
  }

  private toast(text: string, icon: IconName): void {
    this.effects.push({ type: 'toast', text, icon });
  }

  // ---- Starting the next ones -----------------------------------------------------------------

  private tick(): void {
    if (this.phase !== 'ready') return;
    for (const due of dueForRetry(Object.values(this.records), this.now)) this.apply(due.itemId, { type: 'autoRetry', now: this.now });
    const candidates = Object.values(this.records).filter((r) => r.state !== 'queued' || holds(this.state.accounts, r));
    for (const next of pickToStart(candidates, MAX_PARALLEL)) this.begin(next.itemId);
  }

  private begin(id: string): void {
    const started = this.apply(id, { type: 'start', now: this.now });
    if (started?.state !== 'downloading') return;
    if (this.tasks.has(id)) {
      this.effects.push({ type: 'control', id, op: 'resume' });
      return;
    }
    if (this.planning.has(id)) return;
    this.planning.add(id);
    this.effects.push({ type: 'plan', record: started });
  }

  private planned({ id, dir, plan, item, group, headers }: Extract<ManagerEvent, { type: 'planned' }>): void {
    this.update(id, (r) => ({
      ...r,
      group,
      item,
      mediaFile: plan.file,
      method: plan.method,
      mediaSourceId: plan.mediaSourceId,
      bytesTotal: r.bytesTotal ?? plan.expectedBytes,
    }));
    this.effects.push({ type: 'makeFolder', path: dir }, { type: 'writeText', path: `${dir}/item.json`, text: JSON.stringify(item) });
    const record = this.records[id];
    if (record?.state !== 'downloading') {
      this.planning.delete(id);
      return;
    }
    // An old file of that name would be taken for the finished one.
    const path = `${record.dir}/${plan.file}`;
    this.effects.push({ type: 'makeFolder', path: record.dir }, { type: 'remove', path });
    this.tasks.add(id);
    this.effects.push({ type: 'startTask', id, url: plan.url, path, headers });
  }

  private taskStarted(id: string): void {
    // A pause or cancel that came while the shell was still being asked reached no task.
    const after = this.records[id];
    if (after?.state === 'paused' && this.tasks.has(id)) {
      if (after.method === 'transcode') {
        this.tasks.delete(id);
        this.effects.push({ type: 'control', id, op: 'stop', then: { type: 'startSettled', id, resetBytes: true } });
      } else {
        this.effects.push({ type: 'control', id, op: 'pause', then: { type: 'startSettled', id, resetBytes: false } });
      }
    } else if (after === undefined && this.tasks.delete(id)) {
      this.effects.push({ type: 'control', id, op: 'stop', then: { type: 'startSettled', id, resetBytes: false } });
    } else {
      this.planning.delete(id);
    }
  }

  // ---- Finishing ------------------------------------------------------------------------------

  /** Begins to finish a download whose transfer ended; answers whether that goes on later. */
  private finish(id: string, bytes: number): boolean {
    if (this.finishing.has(id)) return false;
    const record = this.records[id];
    if (!record || record.state === 'cancelled') {
      this.effects.push({ type: 'finishTask', id });
      return false;
    }
    this.finishing.set(id, { record, bytes });
    if (record.mediaFile) {
      // The file says more than the engine's count, which a transcode's length may not match.
      this.effects.push({ type: 'measure', id, path: `${record.dir}/${record.mediaFile}` });
      return true;
    }
    return this.finishSized(id, bytes);
  }

  private finishSized(id: string, size: number): boolean {
    const finishing = this.finishing.get(id);
    if (!finishing) return false;
    if (size <= 0) {
      this.apply(id, { type: 'fail', now: this.now, error: EMPTY_FILE });
      this.effects.push({ type: 'finishTask', id });
      this.tick();
      this.finished(id);
      return false;
    }
    this.effects.push({ type: 'saveExtras', record: finishing.record });
    return true;
  }

  private completed(id: string, extras: Partial<DownloadRecord>): void {
    const finishing = this.finishing.get(id);
    if (!finishing) return;
    this.update(id, (r) => {
      // A transfer that failed at its very end may still have written the whole file.
      const from = r.state === 'failed' ? { ...r, state: 'downloading' as const } : r;
      const done = transition(from, { type: 'complete', now: this.now, bytes: finishing.bytes });
      return done === from ? r : { ...done, ...extras };
    });
    this.effects.push({ type: 'finishTask', id });
    this.tick();
    this.finished(id);
  }

  private finished(id: string): void {
    this.finishing.delete(id);
    if (this.startup?.waiting === id) {
      this.startup = { ...this.startup, waiting: null };
      this.reconcile();
    }
  }

  // ---- Start-up -------------------------------------------------------------------------------

  private init(): void {
    if (this.phase !== 'idle') return;
    this.phase = 'starting';
    this.effects.push({ type: 'makeFolder', path: ROOT }, { type: 'readTasks' });
  }

  /**
   * Goes on through the start-up one task and then one record at a time, until one has to wait
   * for the shell or a file: first the engine's tasks against the records, then the records that
   * have no task against the files on disk, then the folders of no record. Only then does
   * anything start.
   */
  private reconcile(): void {
    while (this.startup !== null && this.startup.tasks.length > 0) {
      const [task, ...tasks] = this.startup.tasks;
      this.startup = { ...this.startup, tasks };
      if (this.reconcileTask(task)) return;
    }
    if (this.startup === null) return;
    if (this.startup.records === null) this.startup = { ...this.startup, records: Object.values(this.records) };
    while (this.startup.records !== null && this.startup.records.length > 0) {
      if (this.reconcileRecord(this.startup.records[0])) return;
      this.startup = { ...this.startup, records: this.startup.records.slice(1) };
    }
    const snapshot = { records: this.records, collections: this.collections };
    if (this.startup.found === null) {
      const names = unclaimedFolders(snapshot, this.startup.folders);
      this.startup = { ...this.startup, found: names.length > 0 ? 'looking' : [] };
      if (names.length > 0) {
        this.effects.push({ type: 'lookIn', names });
        return;
      }
    }
    const { found, folders, recordsWhole } = this.startup;
    if (found === null || found === 'looking') return;
    // A transfer under way that no record claims, when the records were read whole, is one
    // whose download was cancelled before its folder could go.
    const keep = new Set(found.filter((f) => f.found === 'download' || f.found === 'media').map((f) => f.name));
    for (const path of strayFolders(snapshot, folders, { whole: recordsWhole, keep })) this.effects.push({ type: 'remove', path });
    this.startup = null;
    this.phase = 'ready';
    this.tick();
    this.effects.push({ type: 'started' });
  }

  /**
   * A finished download found in a folder of no record is listed again, as completed; while the
   * records were not read whole, so is a transfer under way, as paused.
   */
  private foldersLooked(found: readonly FolderFinding[]): void {
    if (this.startup?.found !== 'looking') return;
    const whole = this.startup.recordsWhole;
    for (const finding of found) {
      const listed = finding.found === 'download' || (finding.found === 'unfinished' && !whole);
      if (!listed || this.records[finding.item.Id] !== undefined) continue;
      this.save(recoveredRecord(finding, this.state.accounts, this.now, this.nextOrder()));
    }
    this.startup = { ...this.startup, found };
    this.reconcile();
  }

  /** Answers whether the start-up now waits. */
  private reconcileTask(task: NativeTask): boolean {
    const { id } = task;
    const record = this.records[id];
    const thenContinue = { type: 'startupContinue' } as const;
    // While the records were not read whole, a task of no record may be a download whose record
    // was lost: it is kept, paused, for its folder to list it again.
    if (!record && !this.startup?.recordsWhole && (task.state === 'downloading' || task.state === 'paused')) {
      this.tasks.add(id);
      if (task.state === 'paused') return false;
      this.effects.push({ type: 'control', id, op: 'pause', then: thenContinue });
      return true;
    }
    if (!record || record.state === 'completed') {
      this.effects.push({ type: 'control', id, op: 'stop', then: thenContinue });
      return true;
    }
    this.tasks.add(id);
    switch (task.state) {
      case 'downloading':
        if (record.state === 'paused') {
          this.effects.push({ type: 'control', id, op: 'pause', then: thenContinue });
          return true;
        }
        this.update(id, (r) => ({ ...r, state: 'queued' }));
        this.apply(id, { type: 'start', now: this.now });
        this.apply(id, { type: 'progress', now: this.now, bytesDone: task.bytesDone, bytesTotal: task.bytesTotal > 0 ? task.bytesTotal : null }, false);
        return false;
      case 'paused':
        this.update(id, (r) => ({ ...r, state: 'paused', speed: 0, bytesDone: task.bytesDone !== 0 ? task.bytesDone : r.bytesDone }));
        return false;
      case 'done':
        this.tasks.delete(id);
        return this.waitFor(id, this.finish(id, task.bytesDone));
      default:
        this.tasks.delete(id);
        this.effects.push({ type: 'control', id, op: 'stop', then: thenContinue });
        return true;
    }
  }

  /** A record with no task: a waiting one whose file is whole on disk was finished while the page was away. */
  private reconcileRecord(record: DownloadRecord): boolean {
    if (this.tasks.has(record.itemId) || record.state === 'completed') return false;
    const waiting = record.state === 'queued' || record.state === 'paused';
    if (waiting && record.mediaFile && record.bytesDone > 0) {
      this.effects.push({ type: 'probe', id: record.itemId, path: `${record.dir}/${record.mediaFile}` });
      return true;
    }
    this.forgetPausedBytes(record);
    return false;
  }

  private probed(id: string, bytes: number): void {
    const record = this.startup?.records?.[0];
    if (this.startup === null || record?.itemId !== id) return;
    this.startup = { ...this.startup, records: (this.startup.records ?? []).slice(1) };
    if (bytes > 0) {
      if (this.waitFor(id, this.finish(id, bytes))) return;
    } else {
      this.forgetPausedBytes(record);
    }
    this.reconcile();
  }

  // Without its part file a paused download starts again from nothing.
  private forgetPausedBytes(record: DownloadRecord): void {
    if (record.state === 'paused' && record.bytesDone > 0) this.update(record.itemId, (r) => ({ ...r, bytesDone: 0 }));
  }

  private waitFor(id: string, pending: boolean): boolean {
    if (pending && this.startup !== null) this.startup = { ...this.startup, waiting: id };
    return pending;
  }

  // ---- Requests -------------------------------------------------------------------------------

  private download(item: Item, owner: Owner, quality: number): void {
    if (isContainer(item) && item.Id) {
      this.effects.push({ type: 'listChildren', item: item as Item & { Id: string }, owner });
      return;
    }
    this.enqueue(item, owner, quality);
    this.toast(`Downloading ${item.Name ?? 'item'}`, DOWNLOADING);
    this.tick();
  }

  private enqueue(item: Item, owner: Owner, quality: number, group?: DownloadGroup): void {
    const id = item.Id;
    const kind = mediaKindOf(item);
    if (!id || !kind) return;
    const existing = this.records[id];
    if (existing && existing.state !== 'cancelled') {
      if (existing.state === 'failed') this.apply(id, { type: 'retry' });
      else if (existing.state === 'paused') this.apply(id, { type: 'resume' });
      return;
    }
    const order = this.nextOrder();
    this.save({
      schemaVersion: DOWNLOAD_SCHEMA_VERSION,
      itemId: id,
      serverId: owner.serverId,
      userId: owner.userId,
      kind,
      item: slimForDownload(item),
      group: group ?? groupFor(item),
      sort: sortFor(item),
      state: 'queued',
      bytesTotal: null,
      bytesDone: 0,
      speed: 0,
      progressAt: null,
      attempts: 0,
      retryAt: null,
      error: null,
      dir: recordDirFor(id),
      mediaFile: '',
      mediaSourceId: id,
      method: 'original',
      quality: kind === 'video' ? quality : 0,
      images: {},
      subtitles: [],
      hasLyrics: false,
      order,
      createdAt: this.now,
      completedAt: null,
    });
  }

  private childrenListed(item: Item & { Id: string }, owner: Owner, listed: readonly Item[], quality: number): void {
    const children = listed.filter((c) => !!c.Id && mediaKindOf(c) !== null);
    if (children.length === 0) {
      this.toast(NOTHING_HERE, WARNING);
      this.tick();
      return;
    }
    const old = this.collections[item.Id];
    const collection: DownloadCollection = {
      id: item.Id,
      serverId: owner.serverId,
      type: item.Type ?? 'Folder',
      name: item.Name ?? 'Download',
      item: slimForDownload(item),
      itemIds: [...new Set([...(old?.itemIds ?? []), ...children.map((c) => c.Id as string)])],
      images: old?.images ?? {},
      dir: collectionDirFor(item.Id),
      createdAt: old?.createdAt ?? this.now,
    };
    this.saveCollection(collection);
    const group: DownloadGroup | undefined = item.Type === 'MusicAlbum' ? { id: item.Id, name: item.Name ?? 'Album', type: 'MusicAlbum' } : undefined;
    for (const child of children) this.enqueue(child, owner, quality, group);
    const allAudio = children.every((c) => mediaKindOf(c) === 'audio');
    const n = children.length;
    const noun = allAudio ? (n === 1 ? 'song' : 'songs') : n === 1 ? 'item' : 'items';
    this.toast(`Downloading ${n} ${noun}`, DOWNLOADING);
    this.effects.push({ type: 'makeFolder', path: collection.dir });
    this.tick();
    this.effects.push({ type: 'saveCollectionImages', id: item.Id, item, dir: collection.dir, owner });
  }

  private pause(id: string): void {
    const before = this.records[id];
    const after = this.apply(id, { type: 'pause' });
    if (!before || after === before) return;
    if (this.tasks.has(id)) {
      // A transcode cannot go on from where it stopped: its task ends and it starts afresh.
      if (after?.method === 'transcode') {
        this.tasks.delete(id);
        this.effects.push({ type: 'control', id, op: 'stop' });
        this.update(id, (r) => ({ ...r, bytesDone: 0 }));
      } else {
        this.effects.push({ type: 'control', id, op: 'pause' });
      }
    }
    this.tick();
  }

  private cancel(id: string): void {
    const record = this.records[id];
    if (!record) return;
    this.apply(id, { type: 'cancel' });
    if (this.tasks.delete(id)) this.effects.push({ type: 'control', id, op: 'stop' });
    if (isRecordDir(record.dir)) this.effects.push({ type: 'remove', path: record.dir });
    this.drop(id);
    this.tick();
  }

  private remove(id: string): void {
    const record = this.records[id];
    if (!record) return;
    if (record.state === 'completed' || record.state === 'cancelled') {
      if (isRecordDir(record.dir)) this.effects.push({ type: 'remove', path: record.dir });
      this.drop(id);
    } else {
      this.cancel(id);
    }
    this.dropEmptyCollections();
  }

  private removeGroup(groupId: string): void {
    const members = this.collections[groupId]?.itemIds ?? [];
    const ids = new Set([...members, ...Object.values(this.records).filter((r) => r.group.id === groupId).map((r) => r.itemId)]);
    for (const id of ids) this.remove(id);
    const left = this.collections[groupId];
    if (left) {
      this.effects.push({ type: 'remove', path: left.dir });
      this.dropCollection(groupId);
    }
    this.dropEmptyCollections();
  }

  private dropEmptyCollections(): void {
    for (const collection of Object.values(this.collections)) {
      if (collection.itemIds.some((member) => this.records[member] !== undefined)) continue;
      this.effects.push({ type: 'remove', path: collection.dir });
      this.dropCollection(collection.id);
    }
  }
}
