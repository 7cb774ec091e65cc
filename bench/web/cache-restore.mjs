// Start-up with a persisted query cache of about 2 MB: the time from reading the account's stored
// text to its first answer being readable from a fresh cache, through the client's own persister
// and TanStack's restore, against JSON.parse of the same text in the same run (the floor any
// restore pays). Runs alternate between the two, and the medians are printed.
import { register } from 'node:module';
import { performance } from 'node:perf_hooks';

register('./ts-hooks.mjs', import.meta.url);

const runs = Number(process.env.RUNS ?? 15);
const TARGET_BYTES = 2 * 1024 * 1024;

// Node has no page storage; this one keeps texts as the browser's does, so the persister reads
// the same string a page would.
class PageStorage {
  #items = new Map();
  get length() {
    return this.#items.size;
  }
  key(i) {
    return [...this.#items.keys()][i] ?? null;
  }
  getItem(key) {
    return this.#items.has(key) ? this.#items.get(key) : null;
  }
  setItem(key, value) {
    this.#items.set(key, String(value));
  }
  removeItem(key) {
    this.#items.delete(key);
  }
  clear() {
    this.#items.clear();
  }
}
globalThis.localStorage = new PageStorage();

const { QueryClient, dehydrate } = await import('@tanstack/query-core');
const { persistQueryClientRestore } = await import('@tanstack/query-persist-client-core');
const { cacheStorage } = await import('@/storage');
const { cacheStorageKey, kindKey, shouldPersistQuery, inScope } = await import('@/query/scope');
const { CACHE_BUSTER, CACHE_MAX_AGE, persisterFor } = await import('@/query/persist');

// The keys of the answers the list screens cache, as their query modules make them
// (media/queries/views `viewKeys.views`, home/queries `homeKeys.latest`, media/queries/items
// `itemKeys.item`, library/queries `libraryKeys.pages`). Those modules also hold the screens'
// hooks, which reach the native modules Node cannot load, so the keys are built here from the
// same account-and-kind start; the one library query below is already in its normal form (one
// type, one genre).
const queryKeys = {
  views: (s) => kindKey(s, 'views'),
  latest: (s, libraryId) => [...kindKey(s, 'latest'), libraryId],
  item: (s, itemId) => [...kindKey(s, 'item'), itemId],
  library: (s, query) => [...kindKey(s, 'library'), query],
};

// The cache's own settings (the root layout mounts the restore with these) come from the persister.
const newClient = () => new QueryClient({ defaultOptions: { queries: { gcTime: CACHE_MAX_AGE, staleTime: 60_000 } } });

const scope = { serverId: 'a1b2c3d4e5f60718293a4b5c6d7e8f90', userId: 'f0e1d2c3b4a5968778695a4b3c2d1e0f' };

// Items shaped as the server sends them to list screens, ids and tags as long as Jellyfin's.
const BLURHASH = 'T~JuZI,$n~j]WnayW;WCW;baf6W;';
const hex = (n, width = 32) => n.toString(16).padStart(width, '0');
function item(n, type, parentId) {
  return {
    Name: `Title number ${n}`,
    ServerId: scope.serverId,
    Id: hex(n),
    Etag: hex(n * 7, 32),
    DateCreated: new Date(Date.UTC(2024, 0, 1) + n * 60_000).toISOString(),
    CanDelete: false,
    CanDownload: true,
    SortName: `title number ${n}`,
    PremiereDate: '2020-05-01T00:00:00.0000000Z',
    OfficialRating: 'PG-13',
    CommunityRating: 7.1,
    RunTimeTicks: 54_000_000_000,
    ProductionYear: 2020,
    IsFolder: false,
    Type: type,
    ParentId: parentId,
    UserData: { PlaybackPositionTicks: 0, PlayCount: 0, IsFavorite: false, Played: false, Key: hex(n), ItemId: hex(n) },
    PrimaryImageAspectRatio: 0.6666666666666666,
    VideoType: 'VideoFile',
    ImageTags: { Primary: hex(n * 13), Thumb: hex(n * 17) },
    BackdropImageTags: [hex(n * 19)],
    ImageBlurHashes: {
      Primary: { [hex(n * 13)]: BLURHASH },
      Thumb: { [hex(n * 17)]: BLURHASH },
      Backdrop: { [hex(n * 19)]: BLURHASH },
    },
    LocationType: 'FileSystem',
    MediaType: 'Video',
  };
}

/** The stored text of an account whose Home and library pages filled about 2 MB. */
function storedText() {
  const client = newClient();
  const libraries = [hex(1, 32).replace(/^0/, 'f'), hex(2, 32).replace(/^0/, 'f')];
  client.setQueryData(queryKeys.views(scope), { items: libraries.map((id, i) => ({ ...item(i, 'CollectionFolder', null), Id: id })), total: 2 });
  let n = 100;
  let page = 0;
  const size = () => JSON.stringify(dehydrate(client)).length;
  while (size() < TARGET_BYTES) {
    const library = libraries[page % 2];
    const items = Array.from({ length: 60 }, () => item(n++, 'Movie', library));
    client.setQueryData(queryKeys.latest(scope, `${library}-${page}`), items.slice(0, 16));
    client.setQueryData(queryKeys.library(scope, { parentId: library, includeItemTypes: ['Movie'], sortBy: 'SortName', sortOrder: 'Ascending', genres: [String(page)] }), {
      pages: [{ items, total: 5000, startIndex: 0 }],
      pageParams: [0],
    });
    for (const one of items.slice(0, 10)) client.setQueryData(queryKeys.item(scope, one.Id), one);
    page++;
  }
  const state = dehydrate(client, { shouldDehydrateQuery: (q) => q.state.data !== undefined && inScope(q.queryKey, scope) && shouldPersistQuery(q.queryKey) });
  // Entries unused for their keep time would hold Node open on their timers.
  client.clear();
  return JSON.stringify({ buster: CACHE_BUSTER, timestamp: Date.now(), clientState: state });
}

const text = storedText();
const key = cacheStorageKey(scope);
cacheStorage.set(key, text);
const persister = persisterFor(scope);
const viewsKey = queryKeys.views(scope);

async function restoreOnce() {
  const client = newClient();
  const start = performance.now();
  await persistQueryClientRestore({ queryClient: client, persister, maxAge: CACHE_MAX_AGE, buster: CACHE_BUSTER });
  const views = client.getQueryData(viewsKey);
  const took = performance.now() - start;
  if (!views || views.items.length !== 2) throw new Error('the restored cache lacks the account\'s views');
  client.clear();
  return took;
}

function parseOnce() {
  const start = performance.now();
  const parsed = JSON.parse(cacheStorage.getString(key));
  const took = performance.now() - start;
  if (parsed.clientState.queries.length === 0) throw new Error('nothing parsed');
  return took;
}

// Warm both paths once so neither pays the first compilation.
await restoreOnce();
parseOnce();
const restores = [];
const parses = [];
for (let i = 0; i < runs; i++) {
  if (i % 2 === 0) {
    parses.push(parseOnce());
    restores.push(await restoreOnce());
  } else {
    restores.push(await restoreOnce());
    parses.push(parseOnce());
  }
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const entries = JSON.parse(text).clientState.queries.length;
const parseMs = median(parses);
const restoreMs = median(restores);
console.log(`persisted cache: ${(text.length / 1024 / 1024).toFixed(2)} MB, ${entries} entries (${runs} alternating runs, medians)`);
console.log(`  baseline JSON.parse of the text: ${parseMs.toFixed(2)} ms`);
console.log(`  restore to first cached answer:  ${restoreMs.toFixed(2)} ms`);
console.log(`  ratio: ${(restoreMs / parseMs).toFixed(2)}x`);
