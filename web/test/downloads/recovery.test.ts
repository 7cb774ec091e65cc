// Downloads found again in their folders when their records are gone, and the start of the
// manager over records that could not be read. The shell's file store cannot run under jest; a
// stand-in holds the files of the downloads folder in memory, answers sizes and texts as the
// shell's local-file addresses do, and notes what it is asked to remove.
import { sessionAccounts } from '@/downloads/account';
import { inertEngine } from '@/downloads/engine';
import { inertFiles, type FileStore } from '@/downloads/files';
import { createDownloadManager } from '@/downloads/manager';
import { lookInFolder, mediaCandidates, recoveredRecord, type FolderFinding } from '@/downloads/recovery';
import { useDownloadsStore } from '@/media/records';
import { useToastStore } from '@/ui/toast';
import { downloadRecord } from '../support/download-record';

const film = {
  Id: 'f1', ServerId: 's1', Name: 'Film', Type: 'Movie', Container: 'mkv',
  MediaSources: [{ Id: 'src1', Container: 'mkv', MediaStreams: [{ Type: 'Subtitle', Index: 2, Language: 'eng', DisplayTitle: 'English', IsTextSubtitleStream: true }, { Type: 'Subtitle', Index: 3, IsTextSubtitleStream: true }] }],
};
const song = { Id: 't1', ServerId: 's1', Name: 'Song', Type: 'Audio', Container: 'flac', AlbumId: 'al', Album: 'Record', IndexNumber: 3 };

/** A file store over `files` (paths below the data folder to their contents). */
function filesOf(files: Record<string, string>, removed: string[] = []): FileStore {
  const names = (prefix: string) => [...new Set(Object.keys(files).filter((p) => p.startsWith(prefix)).map((p) => p.slice(prefix.length).split('/')[0]))];
  return {
    ...inertFiles,
    listDirs: (path) => (path === 'downloads' ? names('downloads/') : names('downloads/collections/')),
    size: (path) => Promise.resolve(files[path]?.length ?? 0),
    readText: (path) => Promise.resolve(files[path] ?? null),
    remove: (path) => void removed.push(path),
  };
}

describe('what a folder of no record holds', () => {
  it.each<[string, Record<string, string>, FolderFinding['found'], Partial<Extract<FolderFinding, { found: 'download' }>>?]>([
    [
      'a finished film with its artwork and one of its subtitles',
      { 'item.json': JSON.stringify(film), 'media.mkv': 'film bytes', 'primary.jpg': 'jpg', 'subtitle-2.vtt': 'WEBVTT' },
      'download',
      { mediaFile: 'media.mkv', bytes: 10, images: { primary: 'primary.jpg' }, subtitles: [{ index: 2, label: 'English', language: 'eng', isDefault: false, isForced: false, file: 'subtitle-2.vtt' }], hasLyrics: false },
    ],
    ['a transcoded film, named after its transcode', { 'item.json': JSON.stringify(film), 'media.mp4': 'mp4' }, 'download', { mediaFile: 'media.mp4', bytes: 3 }],
    ['a song with its lyrics', { 'item.json': JSON.stringify(song), 'media.flac': 'flac!', 'lyrics.json': '{}' }, 'download', { mediaFile: 'media.flac', hasLyrics: true, images: {} }],
    ['a transfer under way', { 'item.json': JSON.stringify(film), 'media.mkv.part': 'half' }, 'unfinished', { mediaFile: 'media.mkv', bytes: 4 }],
    ['a part file and no item', { 'media.mkv.part': 'half' }, 'nothing'],
    ['an empty media file', { 'item.json': JSON.stringify(film), 'media.mkv': '' }, 'nothing'],
    ['nothing at all', {}, 'nothing'],
    ['a media file and no item', { 'media.mp4': 'old' }, 'media'],
    ['a media file and an item cut short', { 'item.json': JSON.stringify(film).slice(0, 30), 'media.mkv': 'film' }, 'media'],
    ['a media file and an item of no server', { 'item.json': JSON.stringify({ ...film, ServerId: undefined }), 'media.mkv': 'film' }, 'media'],
    ['a media file and an item that is no media', { 'item.json': JSON.stringify({ ...film, Type: 'Series' }), 'media.mkv': 'film' }, 'media'],
  ])('%s', async (_, contents, found, details = {}) => {
    const files = filesOf(Object.fromEntries(Object.entries(contents).map(([name, text]) => [`downloads/x/${name}`, text])));
    const finding = await lookInFolder(files, 'x');
    expect(finding).toMatchObject({ name: 'x', found, ...details });
  });

  it("tries the item's own container first, and every other after it once", () => {
    expect(mediaCandidates({ Container: 'webm,mkv' }).slice(0, 3)).toEqual(['media.webm', 'media.mp4', 'media.mkv']);
    expect(new Set(mediaCandidates(null)).size).toBe(mediaCandidates(null).length);
  });

  it('makes a completed record in the folder it was found in, for the account this device holds on its server', async () => {
    const finding = await lookInFolder(filesOf({ 'downloads/old-name/item.json': JSON.stringify(song), 'downloads/old-name/media.flac': 'flac!' }), 'old-name');
    if (finding.found !== 'download') throw new Error(`found ${finding.found}`);
    const record = recoveredRecord(finding, [{ serverId: 'other', userId: 'u0' }, { serverId: 'S1', userId: 'u1' }], 5000, 7);
    expect(record).toMatchObject({
      itemId: 't1', serverId: 's1', userId: 'u1', kind: 'audio', state: 'completed', dir: 'downloads/old-name', mediaFile: 'media.flac',
      bytesDone: 5, bytesTotal: 5, method: 'original', group: { id: 'al', name: 'Record', type: 'MusicAlbum' }, sort: 3, order: 7, completedAt: 5000,
    });
    expect(recoveredRecord(finding, [], 5000, 0).userId).toBe('');
  });

  it('makes a paused record of a transfer under way, to go on from its part file', async () => {
    const finding = await lookInFolder(filesOf({ 'downloads/p/item.json': JSON.stringify(film), 'downloads/p/media.mkv.part': 'half' }), 'p');
    if (finding.found !== 'unfinished') throw new Error(`found ${finding.found}`);
    expect(recoveredRecord(finding, [], 5000, 2)).toMatchObject({
      itemId: 'f1', state: 'paused', dir: 'downloads/p', mediaFile: 'media.mkv', bytesDone: 4, bytesTotal: null, completedAt: null, images: {}, subtitles: [],
    });
  });
});

describe('the start over records that could not be read', () => {
  const onDisk = {
    'downloads/f1/item.json': JSON.stringify(film),
    'downloads/f1/media.mkv': 'film bytes',
    'downloads/bare/media.mp4': 'old',
    'downloads/part/item.json': JSON.stringify({ ...film, Id: 'p1' }),
    'downloads/part/media.mkv.part': 'half',
    'downloads/kept/item.json': JSON.stringify({ ...film, Id: 'k1' }),
    'downloads/collections/c1/primary.jpg': 'jpg',
  };
  const start = async (whole: boolean, keptAside: string | null) => {
    const removed: string[] = [];
    useDownloadsStore.setState({ records: { k1: downloadRecord('k1', { state: 'completed', mediaFile: 'media.mkv', dir: 'downloads/kept' }) }, collections: {} });
    useToastStore.setState({ current: null });
    const manager = createDownloadManager({ engine: { ...inertEngine, supported: true }, files: filesOf(onDisk, removed), accounts: sessionAccounts, loaded: { whole, keptAside } });
    await manager.init();
    return removed;
  };
  beforeEach(() => jest.useFakeTimers());
  afterEach(() => jest.useRealTimers());

  it('removes no folder, lists the finished download again, and says once that the list was damaged', async () => {
    const removed = await start(false, 'downloads.records.unreadable');
    expect(removed).toEqual([]);
    const { records } = useDownloadsStore.getState();
    expect(Object.keys(records).sort()).toEqual(['f1', 'k1', 'p1']);
    expect(records.f1).toMatchObject({ state: 'completed', dir: 'downloads/f1', mediaFile: 'media.mkv', bytesDone: 10 });
    expect(records.p1).toMatchObject({ state: 'paused', dir: 'downloads/part', mediaFile: 'media.mkv', bytesDone: 4 });
    expect(useToastStore.getState().current?.text).toBe('The list of downloads was damaged. Downloaded files were kept.');
  });

  it('with no list stored at all (the storage lost), removes no folder and lists the downloads again, without a word of damage', async () => {
    const removed = await start(false, null);
    expect(removed).toEqual([]);
    expect(Object.keys(useDownloadsStore.getState().records).sort()).toEqual(['f1', 'k1', 'p1']);
    expect(useToastStore.getState().current).toBeNull();
  });

  it('with the records read whole, lists the finished download again and clears only what holds no finished file', async () => {
    const removed = await start(true, null);
    expect(removed.sort()).toEqual(['downloads/collections/c1', 'downloads/part']);
    expect(Object.keys(useDownloadsStore.getState().records).sort()).toEqual(['f1', 'k1']);
    expect(useToastStore.getState().current).toBeNull();
  });
});
