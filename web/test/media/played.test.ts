// What a change of the played state makes stale: a table over a real cache holding one answer of
// every kind for the account and the same answers for two others, and the mark itself against the
// Jellyfin test server (tests/jellyfin/).
import { QueryClient } from '@tanstack/react-query';

import { accountKeys } from '@/accounts/queries';
import { seriesKeys, similarKeys } from '@/detail/queries';
import { extensionFactsKeys, extensionKeys } from '@/extensions/queries';
import { homeKeys } from '@/home/queries';
import { libraryKeys } from '@/library/queries';
import { itemKeys } from '@/media/queries/items';
import { musicTabKeys } from '@/media/queries/music';
import { nextUpKeys } from '@/media/queries/nextUp';
import { invalidatePlayed, markPlayed } from '@/media/queries/played';
import { viewKeys } from '@/media/queries/views';
import { musicKeys } from '@/music/queries';
import { playlistKeys } from '@/playlists/queries';
import type { CacheScope } from '@/query/scope';
import { searchKeys } from '@/search/queries';
import { signInKeys } from '@/signin/queries';
import { quietFailedRequests, serverForFile, signedInCache } from '../support/jellyfin';

const anna = { serverId: 's1', userId: 'anna' };
const ben = { serverId: 's1', userId: 'ben' };
const annaElsewhere = { serverId: 's2', userId: 'anna' };
const films = { parentId: 'lib', includeItemTypes: ['Movie'], sortBy: 'SortName', sortOrder: 'Ascending' as const };

type Key = readonly unknown[];
const rows: [what: string, stale: boolean, key: (s: CacheScope) => Key][] = [
  ['the played item', true, (s) => itemKeys.item(s, 'ep')],
  ['its series, which counts its unplayed episodes', true, (s) => itemKeys.item(s, 'series')],
  ["an album's tracks", true, (s) => itemKeys.children(s, 'album', 'tracks')],
  ["a playlist's entries", true, (s) => playlistKeys.entries(s, 'mix')],
  ["a genre's albums", true, (s) => musicKeys.genreItems(s, 'lib', 'rock')],
  ['continue watching', true, (s) => homeKeys.resume(s, 'Video')],
  ['continue listening', true, (s) => homeKeys.resume(s, 'Audio')],
  ['next up', true, (s) => nextUpKeys.list(s, null)],
  ["a series' next episode", true, (s) => nextUpKeys.seriesNext(s, 'series')],
  ["a library's newest", true, (s) => homeKeys.latest(s, 'lib')],
  ["a library's pages", true, (s) => libraryKeys.pages(s, films)],
  ['seasons', true, (s) => seriesKeys.seasons(s, 'series')],
  ['episodes', true, (s) => seriesKeys.episodes(s, 'series', 'season')],
  ['similar titles', true, (s) => similarKeys.similar(s, 'ep')],
  ['a music tab', true, (s) => musicTabKeys.page(s, 'lib', 'albums')],
  ['the most played songs', true, (s) => musicKeys.played(s, 'lib', 'most')],
  ['search answers', true, (s) => searchKeys.results(s, 'alpha')],
  ['the libraries', false, (s) => viewKeys.views(s)],
  ["a library's filter choices", false, (s) => libraryKeys.filters(s, 'lib')],
  ['the playlist picker', false, (s) => playlistKeys.list(s, 'Audio')],
  ['whether the user administers the server', false, (s) => accountKeys.administrator(s)],
  ['what extensions tell about the item', false, (s) => extensionFactsKeys.facts(s, 'ep')],
];
const unscoped: [what: string, key: Key][] = [
  ['Quick Connect on a server', signInKeys.quickConnect('http://127.0.0.1:1')],
  ["an extension's feed", extensionKeys.feed('ext', 'section', undefined)],
];

function cacheWithEverything(): QueryClient {
  const client = new QueryClient();
  for (const scope of [anna, ben, annaElsewhere]) for (const [, , key] of rows) client.setQueryData(key(scope), ['answer']);
  for (const [, key] of unscoped) client.setQueryData(key, ['answer']);
  return client;
}

const isStale = (client: QueryClient, key: Key) => client.getQueryState(key)?.isInvalidated ?? false;

describe('a played change', () => {
  const client = cacheWithEverything();
  beforeAll(() => invalidatePlayed(anna, client));

  it.each(rows)('of the account: %s, stale: %s', (_what, stale, key) => {
    expect(isStale(client, key(anna))).toBe(stale);
  });

  it.each(rows)('of another user or server leaves %s alone', (_what, _stale, key) => {
    expect([isStale(client, key(ben)), isStale(client, key(annaElsewhere))]).toEqual([false, false]);
  });

  it.each(unscoped)('leaves answers of no account alone: %s', (_what, key) => {
    expect(isStale(client, key)).toBe(false);
  });
});

describe('marking an item played', () => {
  const ids = { anna: 'a0000000000000000000000000000001', movies: 'f0000000000000000000000000000001', alpha: '10000000000000000000000000000001' };
  const server = serverForFile({
    users: [{ Id: ids.anna, Name: 'anna', Password: 'secret' }],
    libraries: [{ Id: ids.movies, Name: 'Movies', CollectionType: 'movies' }],
    items: [{ Id: ids.alpha, Name: 'Alpha', Type: 'Movie', ParentId: ids.movies }],
  });

  quietFailedRequests();

  it('sets the mark on the server, then makes the answers that show it stale', async () => {
    const account = await signedInCache(server(), 'anna', 'secret', ids.anna);
    const client = new QueryClient();
    client.setQueryData(itemKeys.item(account.scope, ids.alpha), { Id: ids.alpha });
    client.setQueryData(viewKeys.views(account.scope), []);

    await markPlayed(account, ids.alpha, true, client);
    expect(await server().userData('anna', ids.alpha)).toMatchObject({ Played: true });
    expect([isStale(client, itemKeys.item(account.scope, ids.alpha)), isStale(client, viewKeys.views(account.scope))]).toEqual([true, false]);

    await markPlayed(account, ids.alpha, false, client);
    expect(await server().userData('anna', ids.alpha)).toMatchObject({ Played: false });
  });

  it('leaves the cache as it was when the server refuses the mark', async () => {
    const account = await signedInCache(server(), 'anna', 'secret', ids.anna);
    const client = new QueryClient();
    client.setQueryData(itemKeys.item(account.scope, ids.alpha), { Id: ids.alpha });
    await server().knob(`/UserPlayedItems/${ids.alpha}`, { status: 500 });

    await expect(markPlayed(account, ids.alpha, true, client)).rejects.toThrow();
    expect(isStale(client, itemKeys.item(account.scope, ids.alpha))).toBe(false);
  });
});
