// The folder of a collection moved to a reinstalled server keeps the name of its old id. The
// shell's file store and engine cannot run under jest; stand-ins list the folders and record
// removals, and the manager is the real one.
import { sessionAccounts } from '@/downloads/account';
import { inertEngine } from '@/downloads/engine';
import { inertFiles, type FileStore } from '@/downloads/files';
import { createDownloadManager } from '@/downloads/manager';
import { useDownloadsStore } from '@/media/records';
import { downloadRecord } from '../support/download-record';

it('keeps the folder of a moved collection at start, and clears it once the collection is gone', async () => {
  jest.useFakeTimers();
  const removed: string[] = [];
  const files: FileStore = {
    ...inertFiles,
    listDirs: (path) => (path === 'downloads' ? ['o1', 'collections'] : ['o-s1', 'stale']),
    remove: (path) => void removed.push(path),
  };
  // The records are set in the store below as a load read whole would leave them.
  const start = () =>
    createDownloadManager({ engine: { ...inertEngine, supported: true }, files, accounts: sessionAccounts, loaded: { whole: true, keptAside: null } });
  useDownloadsStore.setState({
    records: { n1: downloadRecord('n1', { serverId: 'new', state: 'completed', dir: 'downloads/o1' }) },
    collections: {
      'n-s1': {
        id: 'n-s1', serverId: 'new', type: 'Season', name: 'Season 1', item: { Id: 'n-s1' }, itemIds: ['n1'],
        images: { primary: 'primary.jpg' }, dir: 'downloads/collections/o-s1', createdAt: 1,
      },
    },
  });
  const manager = start();
  await manager.init();
  expect(removed).toEqual(['downloads/collections/stale']);

  manager.remove('n1');
  removed.length = 0;
  await start().init();
  expect(removed).toEqual(['downloads/o1', 'downloads/collections/o-s1', 'downloads/collections/stale']);
  jest.useRealTimers();
});
