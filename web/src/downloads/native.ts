// The engine and file store this page uses: the shell's where the page glue reports a data
// folder (the page runs in the desktop program), the inert ones elsewhere. Each is made on
// first use, so that importing this module subscribes to nothing and asks the shell nothing.
import { assetUrl, dataDir, invoke, onDownloadEvent } from '@/desktop';
import { createDesktopEngine, inertEngine, type DownloadEngine, type EngineInvoke } from './engine';
import { createDesktopFiles, inertFiles, type FileStore } from './files';

let theFiles: FileStore | null = null;
let theEngine: DownloadEngine | null = null;

const shellInvoke = invoke as unknown as EngineInvoke;

export function files(): FileStore {
  theFiles ??= dataDir !== null ? createDesktopFiles(shellInvoke, dataDir, assetUrl) : inertFiles;
  return theFiles;
}

export function engine(): DownloadEngine {
  if (theEngine === null) {
    const store = files();
    theEngine = dataDir !== null ? createDesktopEngine(shellInvoke, onDownloadEvent, () => store.idle()) : inertEngine;
  }
  return theEngine;
}
