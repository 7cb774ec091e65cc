import { playlistKeys } from '@/playlists/queries';

const a = { serverId: 's1', userId: 'u1' };

it.each([
  ['playlists of every type', playlistKeys.list(a), ['jf', 's1', 'u1', 'playlists', 'all']],
  ["a playlist's entries, among the children lists", playlistKeys.entries(a, 'p'), ['jf', 's1', 'u1', 'children', 'p', 'playlist']],
])('the key of %s', (_name, key, expected) => {
  expect(key).toEqual(expected);
});
