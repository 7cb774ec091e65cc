// The file store of downloads: folders, small files, artwork and subtitles, folder listings and
// disk space, every path relative to the data folder. In the desktop program it goes through
// the shell's file commands; in a browser it is inert.
//
// This file takes the shell's functions as arguments and imports nothing at run time, so it can
// be evaluated by itself inside the real web view.
import type { DiskSpace } from '@/desktop';
import type { EngineInvoke } from './engine';

export interface FileStore {
  /** Settles once the listings and the disk space read at start have been answered. */
  readonly ready: Promise<void>;
  /** The local-file address of the data folder, or null where there is none. */
  documentsDir(): string | null;
  absolutePath(path: string): string;
  ensureDir(path: string): void;
  remove(path: string): void;
  writeText(path: string, text: string): void;
  /** Settles once every folder, removal and write asked for so far is done. */
  idle(): Promise<void>;
  /** Answers the number of bytes written; rejects with the shell's message. */
  fetchFile(url: string, path: string, headers?: Record<string, string> | null): Promise<number>;
  readUriText(uri: string): Promise<string | null>;
  /** The last answer, while a fresh one is read in the background; null before the first. */
  diskSpace(): Promise<DiskSpace | null>;
  /** The folder's sub-folders as they were at start. */
  listDirs(path: string): string[];
  exists(path: string): Promise<boolean>;
  size(path: string): Promise<number>;
  readText(path: string): Promise<string | null>;
  excludeFromBackup(path: string): void;
}

const LOG_PREFIX = '[downloads]';
const LISTED_AT_START = ['downloads', 'downloads/collections'];

const trimSlashes = (path: string) => path.replace(/^\/+/, '').replace(/\/+$/, '');
const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

// The folders that hold every download; removing one of them is never what a caller meant.
function isSharedFolder(path: string): boolean {
  const names = path.split('/').filter((name) => name !== '' && name !== '.');
  const folder = names.join('/');
  return folder === '' || folder === 'downloads' || folder === 'downloads/collections';
}

export function createDesktopFiles(
  invoke: EngineInvoke,
  dataDir: string,
  assetUrl: (path: string) => string,
): FileStore {
  const listings = new Map<string, string[]>();
  let lastSpace: DiskSpace | null = null;
  let chain: Promise<void> = Promise.resolve();

  // Changes reach the shell one after another in call order; one that fails is logged and the
  // rest go on.
  const queue = (name: string, args: Record<string, unknown>) => {
    chain = chain.then(() =>
      invoke(name, args).then(
        () => undefined,
        (error: unknown) => {
          console.warn(`${LOG_PREFIX} ${name} failed for ${String(args.path)}:`, messageOf(error));
        },
      ),
    );
  };

  const idle = (): Promise<void> => {
    const waited = chain;
    // A later call may have extended the chain while this one waited: wait for that too.
    return waited.then(() => (chain === waited ? undefined : idle()));
  };

  const readSpace = () =>
    invoke('files_disk_space').then(
      (answer) => {
        if (answer !== null && typeof answer === 'object') lastSpace = answer as DiskSpace;
      },
      () => {},
    );

  const absolutePath = (path: string) => `${dataDir.replace(/\/+$/, '')}/${path.replace(/^\/+/, '')}`;
  const localUrl = (path: string) => assetUrl(absolutePath(path));
  // The file's length, or null when the shell serves no such file.
  const probe = async (path: string): Promise<number | null> => {
    await idle();
    try {
      const response = await fetch(localUrl(path), { headers: { Range: 'bytes=0-0' } });
      if (!response.ok) return null;
      const total = /\/(\d+)$/.exec(response.headers.get('Content-Range') ?? '')?.[1] ?? response.headers.get('Content-Length');
      void response.body?.cancel().catch(() => {});
      return total !== null && total !== undefined ? Number(total) : 0;
    } catch {
      return null;
    }
  };

  const ready = Promise.all([
    ...LISTED_AT_START.map((path) =>
      invoke('files_list_dirs', { path }).then(
        (answer) => {
          if (Array.isArray(answer)) listings.set(path, answer.filter((name) => typeof name === 'string'));
        },
        () => {},
      ),
    ),
    readSpace(),
  ]).then(() => undefined);

  return {
    ready,
    documentsDir: () => assetUrl(dataDir),
    absolutePath,
    ensureDir: (path) => queue('files_ensure_dir', { path }),
    remove(path) {
      if (isSharedFolder(path)) {
        console.warn(`${LOG_PREFIX} files_remove refused for ${path}: it holds other downloads`);
        return;
      }
      queue('files_remove', { path });
    },
    writeText: (path, text) => queue('files_write_text', { path, text }),
    idle,
    async fetchFile(url, path, headers) {
      await idle();
      const bytes = await invoke('files_fetch', { url, path, headers: headers ?? null });
      return typeof bytes === 'number' ? bytes : 0;
    },
    async readUriText(uri) {
      try {
        const response = await fetch(uri);
        return response.ok ? await response.text() : null;
      } catch {
        return null;
      }
    },
    diskSpace() {
      const known = lastSpace;
      void readSpace();
      return Promise.resolve(known);
    },
    listDirs: (path) => listings.get(trimSlashes(path)) ?? [],
    // The shell has no command to look at a file, but serves every file of the downloads folder
    // through its local-file address: one byte of it says whether it is there and how long it is.
    async exists(path) {
      return (await probe(path)) !== null;
    },
    async size(path) {
      return (await probe(path)) ?? 0;
    },
    async readText(path) {
      await idle();
      try {
        const response = await fetch(localUrl(path));
        return response.ok ? await response.text() : null;
      } catch {
        return null;
      }
    },
    excludeFromBackup() {},
  };
}

/** The file store of a browser: nothing is kept and nothing is fetched. */
export const inertFiles: FileStore = {
  ready: Promise.resolve(),
  documentsDir: () => null,
  absolutePath: (path) => path,
  ensureDir() {},
  remove() {},
  writeText() {},
  idle: () => Promise.resolve(),
  fetchFile: () => Promise.resolve(0),
  readUriText: () => Promise.resolve(null),
  diskSpace: () => Promise.resolve(null),
  listDirs: () => [],
  exists: () => Promise.resolve(false),
  size: () => Promise.resolve(0),
  readText: () => Promise.resolve(null),
  excludeFromBackup() {},
};
