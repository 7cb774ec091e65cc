import { seriesKeys } from '@/detail/queries';

it("keys a season's episodes by series and season", () => {
  expect(seriesKeys.episodes({ serverId: 's1', userId: 'u1' }, 'ser', 'sea')).toEqual(['jf', 's1', 'u1', 'episodes', 'ser', 'sea']);
});
