import { musicKeys } from '@/music/queries';

it("keys a genre's albums among the children lists", () => {
  expect(musicKeys.genreItems({ serverId: 's1', userId: 'u1' }, 'lib', 'g')).toEqual(['jf', 's1', 'u1', 'children', 'lib:g', 'genre']);
});
