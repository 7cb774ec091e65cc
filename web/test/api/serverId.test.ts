// Server ids in their dashed and plain, upper- and lower-case forms name one server.
import { sameServerId } from '@/api/serverId';

test.each([
  ['abc-DEF', 'ABCdef', true],
  ['0123-4567', '01234567', true],
  ['a', 'b', false],
  ['', '', false],
  ['---', '', false],
  ['abc', null, false],
])('sameServerId(%j, %j) is %s', (a, b, same) => {
  expect(sameServerId(a, b as string)).toBe(same);
});
