// The texts of the downloads screen, as the user reads them.
import { formatRemaining, formatSize, groupStatus, progressStatus, recordNumber, storageFigures, storageLabel } from '@/downloads/texts';
import type { GroupEntry } from '@/media/lists';
import { downloadRecord } from '../support/download-record';

test.each([
  [999, '999 B'],
  [1000, '1 KB'],
  [250_000, '250 KB'],
  [999_499, '999 KB'],
  [1_500_000, '1.5 MB'],
  [9_990_000, '10.0 MB'],
  [80_000_000, '80 MB'],
  [7_372_800_000, '7.4 GB'],
  [120_000_000_000, '120 GB'],
])('a size of %d bytes reads %s', (bytes, text) => {
  expect(formatSize(bytes)).toBe(text);
});

test.each([
  [null, null],
  [Infinity, null],
  [44, 'a few seconds left'],
  [45, '1 min left'],
  [59 * 60, '59 min left'],
  [3600, '1 h left'],
  [3600 + 25 * 60, '1 h 25 min left'],
])('%p seconds left read %p', (seconds, text) => {
  expect(formatRemaining(seconds)).toBe(text);
});

const at = (change: Parameters<typeof downloadRecord>[1]) => downloadRecord('m1', change);

test.each([
  ['downloading', at({ state: 'downloading', bytesDone: 1_500_000, bytesTotal: 3_000_000, speed: 250_000 }), '1.5 MB of 3.0 MB · 250 KB/s · a few seconds left'],
  ['starting', at({ state: 'downloading' }), 'Starting'],
  ['downloading without a total', at({ state: 'downloading', bytesDone: 2_000_000, speed: 1000 }), '2.0 MB · 1 KB/s'],
  ['queued', at({ state: 'queued', bytesTotal: 3_000_000 }), 'Waiting · 0 B of 3.0 MB'],
  ['queued with nothing known', at({ state: 'queued' }), 'Waiting'],
  ['paused', at({ state: 'paused', bytesDone: 1_000_000, bytesTotal: 3_000_000 }), 'Paused · 1.0 MB of 3.0 MB'],
  ['a stopped transcode', at({ state: 'paused', method: 'transcode', bytesTotal: 3_000_000 }), 'Paused. Starts again when you resume'],
  ['failed with a retry', at({ state: 'failed', error: 'The server did not allow the download', retryAt: 5 }), 'Failed. The server did not allow the download. Tries again soon'],
  ['failed for good', at({ state: 'failed', error: null }), 'Failed. The download stopped'],
])('a row %s reads its status', (_name, record, text) => {
  expect(progressStatus(record)).toBe(text);
});

const group = (type: string, records: ReturnType<typeof downloadRecord>[]): GroupEntry => ({
  id: 'g',
  name: 'G',
  type,
  item: {},
  records,
  bytes: records.reduce((sum, r) => sum + r.bytesDone, 0),
});

test('groups read their count and size, singles their series or year', () => {
  const tracks = Array.from({ length: 12 }, (_, n) => downloadRecord(`t${n}`, { state: 'completed', bytesDone: 80_000_000 / 12 }));
  expect(groupStatus(group('MusicAlbum', tracks))).toBe('12 songs · 80 MB');
  expect(groupStatus(group('Series', tracks.slice(0, 1)))).toBe('1 episode · 6.7 MB');
  const movie = downloadRecord('m', { state: 'completed', bytesDone: 2_000_000_000, item: { Type: 'Movie', ProductionYear: 2001 } });
  expect(groupStatus(group('Single', [movie]))).toBe('2001 · 2.0 GB');
  const episode = downloadRecord('e', { state: 'completed', bytesDone: 500, item: { Type: 'Episode', SeriesName: 'The Show', IndexNumber: 4 } });
  expect(groupStatus(group('Single', [episode]))).toBe('The Show · 500 B');
  expect([recordNumber(episode, 0), recordNumber(downloadRecord('x', { item: { IndexNumber: 3 } }), 0), recordNumber(movie, 6)]).toEqual(['E4', '3', '7']);
});

test('the storage bar waits for a figure and never counts more for the app than is used', () => {
  expect(storageFigures(null, 10)).toBeNull();
  expect(storageFigures({ free: 0, total: 0 }, 10)).toBeNull();
  const figures = storageFigures({ free: 60_000_000_000, total: 100_000_000_000 }, 50_000_000_000)!;
  expect(figures).toEqual({ app: 40_000_000_000, other: 0, free: 60_000_000_000, total: 100_000_000_000 });
  expect(storageLabel(figures)).toBe('Storage. Quillmar uses 40.0 GB. 60.0 GB free of 100 GB.');
});
