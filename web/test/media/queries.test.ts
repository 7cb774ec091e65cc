// The keys of the answers several features read, as the persisted cache holds them.
import { musicTabKeys } from '@/media/queries/music';
import { nextUpKeys } from '@/media/queries/nextUp';
import { viewKeys } from '@/media/queries/views';

const a = { serverId: 's1', userId: 'u1' };

it.each([
  ['views', viewKeys.views(a), ['jf', 's1', 'u1', 'views']],
  ['next up without a series', nextUpKeys.list(a, null), ['jf', 's1', 'u1', 'nextUp', 'all']],
  ['next up of a series', nextUpKeys.list(a, 'ser'), ['jf', 's1', 'u1', 'nextUp', 'ser']],
  ["a series' next episode, under its next up", nextUpKeys.seriesNext(a, 'ser'), ['jf', 's1', 'u1', 'nextUp', 'ser', 'resumable']],
  ['music without options', musicTabKeys.page(a, 'lib', 'albums'), ['jf', 's1', 'u1', 'music', 'lib', 'albums', {}]],
])('the key of %s', (_name, key, expected) => {
  expect(key).toEqual(expected);
});
