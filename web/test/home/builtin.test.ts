// The downloads row of the home screen: its place by reachability and its tiles' subtitles.
import { downloadGroupSubtitle, registerBuiltinHomeSections } from '@/home/builtin';
import { homeSections } from '@/home/sections';
import { downloadRecord } from '../support/download-record';

describe('the downloads row', () => {
  it('is registered at the top for while the server is away and at the bottom for otherwise', () => {
    registerBuiltinHomeSections();
    const orders = Object.fromEntries(homeSections.list().map((s) => [s.id, s.order]));
    expect(orders).toMatchObject({ 'builtin.downloadedOffline': 5, 'builtin.downloaded': 50 });
    const ids = homeSections.list().map((s) => s.id);
    expect(ids[0]).toBe('builtin.downloadedOffline');
    expect(ids[ids.length - 1]).toBe('builtin.downloaded');
  });

  const records = (n: number) => Array.from({ length: n }, (_, i) => downloadRecord(`i${i}`));
  it.each([
    ['one film on one server', 'Movie', 1, null, undefined],
    ['a season of three', 'Series', 3, null, '3 episodes'],
    ['an album of two', 'MusicAlbum', 2, null, '2 songs'],
    ['one film, downloads from two servers', 'Movie', 1, 'Home', 'Home'],
    ['a season of two, downloads from two servers', 'Series', 2, 'Home', '2 episodes · Home'],
  ])('%s', (_name, type, count, serverName, expected) => {
    expect(downloadGroupSubtitle({ type, records: records(count) }, serverName)).toBe(expected);
  });
});
