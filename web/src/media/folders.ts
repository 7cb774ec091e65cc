// Where a download's files lie. A record's folder is removed as a whole when its download goes;
// a folder of any other shape than downloads/<one name> ("downloads" itself,
// "downloads/collections", "downloads/.") would take every other download with it, so such a
// folder is never kept and never removed.

const FOLDER_NAME = /^[^/]+$/;
const isPlainName = (name: string) => FOLDER_NAME.test(name) && name !== '.' && name !== '..';

export const recordDirFor = (itemId: string) => `downloads/${itemId}`;
export const collectionDirFor = (id: string) => `downloads/collections/${id}`;

/** Whether `dir` is a folder of one download: downloads/<one name>, not the collections folder. */
export function isRecordDir(dir: unknown): dir is string {
  if (typeof dir !== 'string' || !dir.startsWith('downloads/')) return false;
  const name = dir.slice('downloads/'.length);
  return isPlainName(name) && name !== 'collections';
}

/** Whether `dir` is a folder of one collection: downloads/collections/<one name>. */
export function isCollectionDir(dir: unknown): dir is string {
  if (typeof dir !== 'string' || !dir.startsWith('downloads/collections/')) return false;
  return isPlainName(dir.slice('downloads/collections/'.length));
}
