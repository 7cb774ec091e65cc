// The persisted query cache in Chromium: an account's answers come back from page storage after
// a reload without asking the server, and another account never sees them. No screen reads
// server data through the cache yet, so the test mounts the built client's own read hook
// (`useViewsQuery`), taken from the page's module table, on the page's own cache and session.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';

import { ids, library } from '../jellyfin/fixtures.mjs';
import { startServer } from '../jellyfin/server.mjs';
import { exportedBy, launchBrowser, reachExports, serveDist, signInThroughScreens } from './support.mjs';

let site;
let jellyfin;
let found;
before(async () => {
  site = await serveDist();
  const seed = library();
  seed.users = seed.users.map((user) => ({ ...user, Password: user.Name === 'ben' ? 'swordfish' : user.Password }));
  jellyfin = await startServer({ serverName: 'Living room', version: '10.10.7', seed });
  found = await exportedBy(['useViewsQuery', 'queryClient', 'CacheApiContext', 'QueryClientProvider', 'apiForSession', 'getSession', 'createElement', 'createRoot']);
});
after(async () => {
  await Promise.all([site?.close(), jellyfin?.stop()]);
});

/** Mounts the views hook for the signed-in account; its state is written to `#views-probe`. */
function mountViews(page) {
  return page.evaluate(() => {
    const { useViewsQuery, queryClient, CacheApiContext, QueryClientProvider, apiForSession, getSession, createElement: h, createRoot } = window.__client;
    const host = document.createElement('div');
    host.id = 'views-probe';
    document.body.appendChild(host);
    function Views() {
      const views = useViewsQuery();
      const names = views.data ? views.data.map((v) => v.Name).join(',') : '';
      return h('output', { 'data-status': views.status, 'data-fetching': String(views.isFetching) }, names);
    }
    const api = apiForSession(getSession());
    createRoot(host).render(h(QueryClientProvider, { client: queryClient }, h(CacheApiContext.Provider, { value: api }, h(Views))));
  });
}

const probe = (page) =>
  page.evaluate(() => {
    const out = document.querySelector('#views-probe output');
    return out ? { status: out.dataset.status, fetching: out.dataset.fetching, names: out.textContent } : null;
  });

async function until(what, read, ok) {
  let last;
  for (let i = 0; i < 150; i++) {
    last = await read();
    if (ok(last)) return last;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${what}: last seen ${JSON.stringify(last)}`);
}

/** The account's stored cache text, parsed, or null. */
const storedCache = (page, serverId, userId) =>
  page.evaluate((key) => {
    const text = localStorage.getItem(key);
    return text === null ? null : JSON.parse(text);
  }, `quillmar-query-cache:rq.${serverId}.${userId}`);

/** Every key in the page's cache memory. */
const cachedKeys = (page) => page.evaluate(() => window.__client.queryClient.getQueryCache().getAll().map((q) => q.queryKey));

const viewRequests = () => jellyfin.requests.filter((r) => r.path === '/UserViews').length;

describe('persisted query cache', () => {
  it('answers an account from page storage after a reload, and keeps a second account apart', async () => {
    const browser = await launchBrowser();
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    const serverId = jellyfin.serverId;
    try {
      await page.goto(site.origin + '/');
      await signInThroughScreens(page, jellyfin.url, 'anna', 'secret');
      await reachExports(page, found);
      await mountViews(page);
      await until('anna sees her views', () => probe(page), (p) => p?.names === 'Movies,Shows,Music');
      // Written once the throttle window has passed.
      const stored = await until('the views reach page storage', () => storedCache(page, serverId, ids.anna), (s) =>
        s?.clientState.queries.some((q) => q.queryKey[3] === 'views'),
      );
      assert.equal(stored.buster, 'v2');
      assert.ok(stored.clientState.queries.every((q) => q.queryKey[1] === serverId && q.queryKey[2] === ids.anna));

      // After the reload the server would fail every views call: the answer must come from storage.
      jellyfin.knobs.set('/UserViews', { status: 500 });
      const before = viewRequests();
      await page.reload();
      await page.getByRole('heading', { level: 1, name: 'Home', exact: true }).filter({ visible: true }).first().waitFor();
      await reachExports(page, found);
      await mountViews(page);
      const restored = await until('anna\'s views come back from storage', () => probe(page), (p) => p?.status === 'success');
      assert.equal(restored.names, 'Movies,Shows,Music');
      assert.equal(viewRequests(), before, 'no views request after the reload');

      // Ben signs in on the same page: anna's entries leave memory, and his own ask the server.
      await page.goto(site.origin + '/add-account');
      await signInThroughScreens(page, jellyfin.url, 'ben', 'swordfish');
      await reachExports(page, found);
      const keys = await until('anna\'s entries leave memory', () => cachedKeys(page), (all) => !all.some((k) => k[0] === 'jf' && k[2] === ids.anna));
      assert.ok(!keys.some((k) => k[0] === 'jf' && k[2] === ids.anna));
      await mountViews(page);
      const failing = await until('ben\'s views are asked of the server', () => probe(page), (p) => p?.status === 'error');
      assert.equal(failing.names, '', 'ben sees none of anna\'s cached views');
      assert.ok(viewRequests() > before);

      jellyfin.knobs.clear('/UserViews');
      await page.reload();
      await page.getByRole('heading', { level: 1, name: 'Home', exact: true }).filter({ visible: true }).first().waitFor();
      await reachExports(page, found);
      await mountViews(page);
      await until('ben sees his views', () => probe(page), (p) => p?.names === 'Movies,Shows,Music');
      const bens = await until('ben\'s text is written', () => storedCache(page, serverId, ids.ben), (s) =>
        s?.clientState.queries.some((q) => q.queryKey[3] === 'views'),
      );
      assert.ok(bens.clientState.queries.every((q) => q.queryKey[2] === ids.ben));
      // Anna's text stays hers.
      const annas = await storedCache(page, serverId, ids.anna);
      assert.ok(annas.clientState.queries.length > 0 && annas.clientState.queries.every((q) => q.queryKey[2] === ids.anna));
      assert.equal(errors.length, 0, errors.join('\n'));
    } finally {
      await browser.close();
    }
  });
});
