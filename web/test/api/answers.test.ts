// Answers the client cannot use, from the Jellyfin test server (tests/jellyfin/) made to send
// them: fields of the wrong type, JSON cut short, and answers far larger than any real one. Each
// is an error with a text of its own, never an empty result handed on; a right answer keeps every
// field, the unchecked ones too.
import {
  describeError,
  getApi,
  getCurrentUser,
  getItem,
  getLatest,
  getLibraryPage,
  getViews,
  MAX_ANSWER_BYTES,
  search,
  type Item,
  type LibraryQuery,
} from '@/api';
import { shouldRetry } from '@/query/client';
import { quietFailedRequests, serverForFile, signedInCache, type Knob, type Route } from '../support/jellyfin';

const ids = {
  anna: 'a0000000000000000000000000000001',
  movies: 'f0000000000000000000000000000001',
  alpha: '10000000000000000000000000000001',
};
const seed = {
  users: [{ Id: ids.anna, Name: 'anna', Password: 'secret' }],
  libraries: [{ Id: ids.movies, Name: 'Movies', CollectionType: 'movies' }],
  items: [{ Id: ids.alpha, Name: 'Alpha', Type: 'Movie', ParentId: ids.movies }],
};
const server = serverForFile(seed);
quietFailedRequests();
// Each broken answer is logged with where its shape went wrong; that is not under test here.
beforeEach(() => jest.spyOn(console, 'warn').mockImplementation(() => {}));
afterEach(() => jest.restoreAllMocks());

const UNREADABLE = { kind: 'invalid', title: "The server's answer cannot be read" };
const TOO_LARGE = { kind: 'invalid', title: "The server's answer is too large", message: 'It is larger than 32 MiB, far more than any answer this app reads.' };
const query: LibraryQuery = { parentId: ids.movies, includeItemTypes: ['Movie'], sortBy: 'SortName', sortOrder: 'Ascending' };

type Call = (api: ReturnType<typeof getApi>) => Promise<unknown>;
const calls: Record<string, [Route, Call]> = {
  libraries: ['/UserViews', (api) => getViews(api, ids.anna)],
  'a library page': ['/Items', (api) => getLibraryPage(api, ids.anna, { ...query }, 0, 60)],
  'an item': [`/Items/${ids.alpha}`, (api) => getItem(api, ids.anna, ids.alpha)],
  'the latest items': ['/Items/Latest', (api) => getLatest(api, ids.anna, ids.movies)],
  'the user': ['/Users/Me', (api) => getCurrentUser(api)],
  'a search': ['/Artists', (api) => search(api, ids.anna, 'al')],
};

async function failure(name: keyof typeof calls, knob: Knob): Promise<unknown> {
  const [route, call] = calls[name];
  const cache = await signedInCache(server(), 'anna', 'secret', ids.anna);
  await server().knob(route, knob);
  return call(cache.api).then(
    (answer) => ({ answered: answer }),
    (error: unknown) => error,
  );
}

const json = (body: unknown): Knob => ({ body });
const text = (body: string): Knob => ({ body, contentType: 'text/plain' });

describe('an answer of the wrong shape fails its call, and is not tried again', () => {
  it.each<[string, keyof typeof calls, Knob]>([
    ['Items a text', 'libraries', json({ Items: 'Movies' })],
    ['Name a number', 'libraries', json({ Items: [{ Id: 'x', Name: 7, Type: 'CollectionFolder' }] })],
    ['an item of a list a text', 'a library page', json({ Items: ['Alpha'], TotalRecordCount: 1 })],
    ['TotalRecordCount a text', 'a library page', json({ Items: [], TotalRecordCount: 'many' })],
    ['UserData a list', 'an item', json({ Id: ids.alpha, Name: 'Alpha', UserData: [] })],
    ['an image tag a number', 'an item', json({ Id: ids.alpha, ImageTags: { Primary: 5 } })],
    ['MediaSources an object', 'an item', json({ Id: ids.alpha, MediaSources: { Id: 'm' } })],
    ['a stream of a source with a text for its index', 'an item', json({ Id: ids.alpha, MediaSources: [{ MediaStreams: [{ Index: 'one' }] }] })],
    ['a list where an object was asked', 'an item', json([{ Id: ids.alpha }])],
    ['an object where a list was asked', 'the latest items', json({ Items: [] })],
    ['Policy a text', 'the user', json({ Id: ids.anna, Name: 'anna', Policy: 'admin' })],
    ['one of three search answers broken', 'a search', json({ Items: 'none' })],
    ['JSON cut short', 'libraries', text('{"Items":[{"Id":"x","Name":"Mov')],
    ['JSON cut short in a page', 'a library page', text('{"Items":[],"TotalRecordCount":')],
    ['a web page', 'the user', { body: '<html><body>Welcome</body></html>', contentType: 'text/html' }],
    ['nothing at all', 'an item', json(null)],
  ])('%s (%s)', async (_, name, knob) => {
    const error = await failure(name, knob);
    expect(describeError(error)).toMatchObject(UNREADABLE);
    expect(shouldRetry(0, error)).toBe(false);
  });

  it('passes a right answer on whole, with the fields nothing checks', async () => {
    const cache = await signedInCache(server(), 'anna', 'secret', ids.anna);
    await server().knob('/UserViews', json({ Items: [{ Id: 'v', Name: 'Movies', Type: 'CollectionFolder', CustomPrefs: { a: 1 }, Etag: 'e' }], TotalRecordCount: 1 }));
    const views: Item[] = await getViews(cache.api, ids.anna);
    expect(views).toEqual([{ Id: 'v', Name: 'Movies', Type: 'CollectionFolder', CustomPrefs: { a: 1 }, Etag: 'e' }]);
  });

  it('keeps the texts of failed requests, whatever their body', async () => {
    const error = await failure('libraries', { status: 500, body: '<html>Oops</html>', contentType: 'text/html' });
    expect(describeError(error)).toMatchObject({ kind: 'server', title: 'Server error' });
  });
});

describe('an answer past the bound is cut off with a text of its own', () => {
  it.each<[string, Knob['flood']]>([
    ['one that states its length', { bytes: MAX_ANSWER_BYTES + 1024, declared: true }],
    ['one larger than the bound without saying so', { bytes: MAX_ANSWER_BYTES + 4 * 1024 * 1024 }],
    ['one without end', {}],
  ])('%s', async (_, flood) => {
    const started = Date.now();
    const error = await failure('libraries', { flood });
    expect(describeError(error)).toMatchObject(TOO_LARGE);
    expect(shouldRetry(0, error)).toBe(false);
    // Well before the 20 s a request may take: it was cut off, not read to its end or its time-out.
    expect(Date.now() - started).toBeLessThan(15_000);
  });

  it('reads an answer just inside the bound', async () => {
    const error = await failure('libraries', { flood: { bytes: 2 * 1024 * 1024 } });
    // Cut off at a length that is no JSON, it is unreadable: but it was read, not refused.
    expect(describeError(error)).toMatchObject(UNREADABLE);
  });
});
