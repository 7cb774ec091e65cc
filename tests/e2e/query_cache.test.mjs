// The persisted query cache inside the real program: an account's answers come back from the
// web view's storage after a reload without asking the server, and a second account never sees
// them. No screen reads server data through the cache yet, so the test mounts the client's own
// read hook (`useViewsQuery`) on the page's own cache and session, found in the page's module table.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { ids, library } from "../jellyfin/fixtures.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { launch, waitFor } from "./driver.mjs";
import { findModules, onScreen as onScreenOf, signIn as signInTo } from "./page_client.mjs";

let s;
let jellyfin;
before(async () => {
  const seed = library();
  seed.users = seed.users.map((user) => ({ ...user, Password: user.Name === "ben" ? "swordfish" : user.Password }));
  jellyfin = await startServer({ serverName: "Living room", version: "10.10.7", seed });
  s = await launch();
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
});

const onScreen = (name) => onScreenOf(s, name);
const signIn = (user, password) => signInTo(s, jellyfin.url, user, password);

const NAMES = ['useViewsQuery', 'queryClient', 'CacheApiContext', 'QueryClientProvider', 'apiForSession', 'getSession', 'createElement', 'createRoot'];

// In the page: mounts `useViewsQuery` for the signed-in account into #views-probe, from the modules
// that findModules kept as window.__client.
const MOUNT_VIEWS = `
  const client = window.__client;
  const { useViewsQuery, queryClient, CacheApiContext, QueryClientProvider, apiForSession, getSession, createElement: h, createRoot } = client;
  const host = document.createElement('div');
  host.id = 'views-probe';
  document.body.appendChild(host);
  function Views() {
    const views = useViewsQuery();
    return h('output', { 'data-status': views.status }, views.data ? views.data.map((v) => v.Name).join(',') : '');
  }
  createRoot(host).render(h(QueryClientProvider, { client: queryClient }, h(CacheApiContext.Provider, { value: apiForSession(getSession()) }, h(Views))));
`;

async function mountViews() {
  await findModules(s, NAMES);
  const mounted = await s.execAsync(MOUNT_VIEWS);
  assert.ok(mounted.ok, mounted.value);
}
const probe = () => s.exec(`const out = document.querySelector('#views-probe output');
  return out ? { status: out.dataset.status, names: out.textContent } : null`);
const stored = (userId) =>
  s.exec(`const text = localStorage.getItem(arguments[0]); return text === null ? null : JSON.parse(text)`, [
    `quillmar-query-cache:rq.${jellyfin.serverId}.${userId}`,
  ]);
const hasViews = (text) => !!text?.clientState.queries.some((q) => q.queryKey[3] === "views");
const viewRequests = () => jellyfin.requests.filter((r) => r.path === "/UserViews").length;

test("an account's cached answers survive a reload of the window, and a second account sees none of them", async () => {
  await signIn("anna", "secret");
  await mountViews();
  await waitFor(async () => (await probe())?.names === "Movies,Shows,Music", { what: "anna's views" });
  await waitFor(async () => hasViews(await stored(ids.anna)), { what: "anna's views in storage" });

  // From here the server fails every views call, so an answer can only come from storage.
  jellyfin.knobs.set("/UserViews", { status: 500 });
  const before = viewRequests();
  await s.exec("location.reload()");
  await onScreen("Home");
  await mountViews();
  const restored = await waitFor(async () => {
    const p = await probe();
    return p?.status === "success" || p?.status === "error" ? p : null;
  }, { what: "anna's views after the reload" });
  assert.deepEqual(restored, { status: "success", names: "Movies,Shows,Music" });
  assert.equal(viewRequests(), before, "no views request after the reload");

  await s.exec("location.href = '/add-account'");
  await signIn("ben", "swordfish");
  const keys = await s.exec("return window.__client ? null : 'reloaded'");
  assert.equal(keys, "reloaded", "the add-account flow loaded the page anew");
  await mountViews();
  const failing = await waitFor(async () => ((await probe())?.status === "error" ? await probe() : null), { what: "ben's views to fail" });
  assert.equal(failing.names, "", "ben sees none of anna's cached views");
  const inMemory = await s.exec("return window.__client.queryClient.getQueryCache().getAll().map((q) => q.queryKey)");
  assert.ok(!inMemory.some((k) => k[0] === "jf" && k[2] === ids.anna), JSON.stringify(inMemory));
  const annas = await stored(ids.anna);
  assert.ok(hasViews(annas) && annas.clientState.queries.every((q) => q.queryKey[2] === ids.anna));
  const bens = await stored(ids.ben);
  assert.ok(bens === null || bens.clientState.queries.every((q) => q.queryKey[2] === ids.ben));
});
