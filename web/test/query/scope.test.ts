import { itemKeys } from '@/media/queries/items';
import { viewKeys } from '@/media/queries/views';
import { inScope, shouldPersistQuery } from '@/query/scope';
import { searchKeys } from '@/search/queries';

const a = { serverId: 's1', userId: 'u1' };

describe('the account part of the keys', () => {
  it.each([
    [['jf', 's1', 'u1', 'views'], a, true],
    [['jf', 's1', 'u2', 'views'], a, false],
    [['jf', 's2', 'u1', 'views'], a, false],
    [['signin', 's1', 'u1'], a, false],
    [['jf', 's1', 'u1', 'views'], null, false],
  ])('inScope(%j)', (key, scope, expected) => {
    expect(inScope(key, scope)).toBe(expected);
  });

  it('persists everything but search answers', () => {
    expect(shouldPersistQuery(searchKeys.results(a, 'x'))).toBe(false);
    expect(shouldPersistQuery(itemKeys.item(a, 'search'))).toBe(true);
    expect(shouldPersistQuery(viewKeys.views(a))).toBe(true);
  });
});
