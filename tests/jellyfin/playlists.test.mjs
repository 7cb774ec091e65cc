// Playlist edits on the test server: entries are places, not items, so one song listed twice is
// moved and removed one place at a time; a playlist belongs to the user who made it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { startServer } from "./server.mjs";

let server;
let items;
let anna;
let ben;

before(async () => {
  server = await startServer({ host: "127.0.0.1", port: 0 });
  items = server.seed({
    users: [{ Name: "anna" }, { Name: "ben" }],
    libraries: [{ Name: "Playlists", CollectionType: "playlists" }],
    items: [
      { Name: "One", Type: "Audio" },
      { Name: "Two", Type: "Audio" },
    ],
  }).items;
  anna = server.issueToken("anna");
  ben = server.issueToken("ben");
});
after(() => server.stop());

const call = (method, path, { token = anna, body } = {}) =>
  fetch(`${server.url}${path}`, {
    method,
    headers: { Authorization: `MediaBrowser Token="${token}"`, ...(body ? { "Content-Type": "application/json" } : {}) },
    body: body ? JSON.stringify(body) : undefined,
  });
const entries = async (id) => (await (await call("GET", `/Playlists/${id}/Items`)).json()).Items;

test("entries of one song listed twice move and go one place at a time", async () => {
  const made = await call("POST", "/Playlists", { body: { Name: "Mix", Ids: [items.One, items.Two, items.One], MediaType: "Audio", IsPublic: false } });
  assert.equal(made.status, 200);
  const { Id } = await made.json();
  const playlist = await (await call("GET", `/Items/${Id}`)).json();
  assert.deepEqual([playlist.Type, playlist.MediaType, playlist.ChildCount, playlist.ParentId], ["Playlist", "Audio", 3, items.Playlists]);

  const places = async () => (await entries(Id)).map((e) => `${e.Name} ${e.PlaylistItemId}`);
  const [a, b, c] = await places();
  assert.notEqual(a, c, "the same song twice is two entries");
  const entryId = (place) => place.split(" ")[1];
  assert.equal((await call("POST", `/Playlists/${Id}/Items/${entryId(c)}/Move/0`)).status, 204);
  assert.deepEqual(await places(), [c, a, b]);

  assert.equal((await call("DELETE", `/Playlists/${Id}/Items?entryIds=${entryId(a)}`)).status, 204);
  assert.deepEqual(await places(), [c, b]);

  assert.equal((await call("POST", `/Playlists/${Id}/Items?ids=${items.One}`)).status, 204);
  assert.deepEqual((await entries(Id)).map((e) => e.Name), ["One", "Two", "One"]);
  // Jellyfin trips over an entry it does not have while it logs it.
  assert.equal((await call("POST", `/Playlists/${Id}/Items/nosuchentry/Move/1`)).status, 500);
});

test("a playlist is renamed by its update call and deleted only by its owner or an administrator", async () => {
  const { Id } = await (await call("POST", "/Playlists", { body: { Name: "Old", Ids: [items.Two] } })).json();
  assert.equal((await call("POST", `/Playlists/${Id}`, { body: { Name: "New" } })).status, 204);
  const renamed = await (await call("GET", `/Items/${Id}`)).json();
  assert.equal(renamed.Name, "New");
  assert.equal(renamed.MediaType, "Audio", "the first item's media type");

  assert.equal((await call("DELETE", `/Items/${Id}`, { token: ben })).status, 403);
  assert.equal((await call("DELETE", `/Items/${items.One}`)).status, 403, "a song needs an administrator");
  assert.equal((await call("DELETE", `/Items/${Id}`)).status, 204);
  assert.equal((await call("GET", `/Items/${Id}`)).status, 404);
});
