import type { DownloadRecord } from '@/media/records';
import { guestSource, HostShares, localRecord, matchesShared, mimeFor, pathOf, type ShareDownloads } from '@/together/shares';

const record = (itemId: string, more: Partial<DownloadRecord> = {}): DownloadRecord =>
  ({ itemId, serverId: 'srv-1', state: 'completed', dir: `downloads/${itemId}`, mediaFile: 'film.mkv', images: { primary: 'primary.jpg' }, item: { Id: itemId }, ...more }) as DownloadRecord;

function downloadsOf(records: DownloadRecord[], missingFiles: string[] = []): ShareDownloads {
  const byId = new Map(records.map((r) => [r.itemId, r]));
  return {
    record: (id) => byId.get(id) ?? null,
    mediaUri: (r) => (missingFiles.includes(r.itemId) || !r.mediaFile ? null : `file:///home/u/My%20Data/${r.dir}/${r.mediaFile}`),
    artUri: (r) => (r.images.primary ? `file:///home/u/My%20Data/${r.dir}/${r.images.primary}` : null),
  };
}

function shares(records: DownloadRecord[], missing: string[] = []) {
  const shared: [string, string, string][] = [];
  const s = new HostShares('0123456789abcdef01234567', downloadsOf(records, missing), (...a) => shared.push(a));
  return { s, shared };
}

describe('HostShares', () => {
  test('the first media file and its artwork share one counter, once each', () => {
    const { s, shared } = shares([record('m1')]);
    expect(s.mediaPath('m1')).toBe('/0123456789abcdef01234567/1.mkv');
    expect(s.artPath('m1')).toBe('/0123456789abcdef01234567/a2.jpg');
    expect(s.mediaPath('m1')).toBe('/0123456789abcdef01234567/1.mkv');
    expect(s.artPath('m1')).toBe('/0123456789abcdef01234567/a2.jpg');
    expect(shared).toEqual([
      ['/0123456789abcdef01234567/1.mkv', '/home/u/My Data/downloads/m1/film.mkv', 'video/x-matroska'],
      ['/0123456789abcdef01234567/a2.jpg', '/home/u/My Data/downloads/m1/primary.jpg', 'image/jpeg'],
    ]);
  });

  test.each([
    ['a name without a dot', 'film', '1.mp4', 'video/mp4'],
    ['an upper-case M4V', 'film.M4V', '1.M4V', 'video/x-m4v'],
    ['an extension longer than five', 'film.longext', '1.mp4', 'video/mp4'],
    ['a name that is only an extension', '.mkv', '1.mkv', 'video/x-matroska'],
    ['a dot at the end', 'film.', '1.mp4', 'video/mp4'],
  ])('%s', (_, mediaFile, path, mime) => {
    const { s, shared } = shares([record('m1', { mediaFile })]);
    expect(s.mediaPath('m1')).toBe(`/0123456789abcdef01234567/${path}`);
    expect(shared[0][2]).toBe(mime);
  });

  test.each<[string, DownloadRecord[], string[], string | null]>([
    ['an item that is not downloaded', [], [], null],
    ['a download still running', [record('m1', { state: 'downloading' })], [], null],
    ['a download whose file is gone', [record('m1')], ['m1'], null],
    ['a download of another server', [record('m1', { serverId: 'srv-2' })], [], null],
  ])('shares nothing for %s, and remembers that', (_, records, missing, expected) => {
    const { s, shared } = shares(records, missing);
    expect(s.mediaPath('m1', 'srv-1')).toBe(expected);
    expect(s.mediaPath('m1', 'srv-1')).toBe(expected);
    expect(shared).toEqual([]);
  });

  test('artwork without a saved image shares nothing; a png keeps its type', () => {
    const { s, shared } = shares([record('m1', { images: {} }), record('m2', { images: { primary: 'cover.png' } })]);
    expect(s.artPath('m1')).toBeNull();
    expect(s.artPath('m2')).toBe('/0123456789abcdef01234567/a1.png');
    expect(shared.map((x) => x[2])).toEqual(['image/png']);
  });
});

test.each([
  ['mov', 'video/quicktime'],
  ['WEBM', 'video/webm'],
  ['mp3', 'audio/mpeg'],
  ['m4b', 'audio/mp4'],
  ['aac', 'audio/mp4'],
  ['flac', 'audio/flac'],
  ['opus', 'audio/ogg'],
  ['wav', 'audio/wav'],
  ['jpeg', 'image/jpeg'],
  ['webp', 'image/webp'],
  ['avi', 'video/mp4'],
])('mimeFor %s', (ext, mime) => expect(mimeFor(ext)).toBe(mime));

test.each([
  ['file:///a/b%20c/d.mkv', '/a/b c/d.mkv'],
  ['/plain/path', '/plain/path'],
  ['file:///bad%zzescape', '/bad%zzescape'],
  // A desktop download's address: the shell's local-file scheme with the whole path encoded.
  ['asset://localhost/%2Fdata%2Fdownloads/m1/film%20one.mkv', '/data/downloads/m1/film one.mkv'],
])('pathOf %s', (url, path) => expect(pathOf(url)).toBe(path));

describe('matchesShared', () => {
  test.each([
    ['same item, same server in another spelling', { serverId: 'SRV1' }, { id: 'm1', serverId: 'srv-1' }, true],
    ['another server', {}, { id: 'm1', serverId: 'srv-2' }, false],
    ['no server on the shared item', {}, { id: 'm1' }, true],
    ['another item', {}, { id: 'm2', serverId: 'srv-1' }, false],
    ['not completed', { state: 'paused' as const }, { id: 'm1' }, false],
  ])('%s', (_, more, item, expected) => expect(matchesShared(record('m1', { serverId: 'srv-1', ...more }), item)).toBe(expected));
});

describe('guestSource', () => {
  const item = { id: 'm1', serverId: 'srv-1', name: 'Film', type: 'Movie', path: '/tok/1.mkv' };
  test('its own download first', () => {
    const src = guestSource(downloadsOf([record('m1')]), item, 'http://127.0.0.1:4000');
    expect(src).toMatchObject({ local: true, uri: 'file:///home/u/My%20Data/downloads/m1/film.mkv' });
  });
  test('else the host file through the relay', () => {
    expect(guestSource(downloadsOf([]), item, 'http://127.0.0.1:4000/')).toEqual({ local: false, uri: 'http://127.0.0.1:4000/tok/1.mkv' });
    expect(guestSource(downloadsOf([record('m1')], ['m1']), item, 'http://127.0.0.1:4000')).toEqual({ local: false, uri: 'http://127.0.0.1:4000/tok/1.mkv' });
  });
  test('nothing without a relay or a shared path', () => {
    expect(guestSource(downloadsOf([]), item, null)).toBeNull();
    expect(guestSource(downloadsOf([]), { ...item, path: null }, 'http://127.0.0.1:4000')).toBeNull();
  });
  test('localRecord wants the file present', () => {
    expect(localRecord(downloadsOf([record('m1')], ['m1']), 'm1')).toBeNull();
    expect(localRecord(downloadsOf([record('m1')]), 'm1')?.itemId).toBe('m1');
  });
});
