// The test server's ancestors: an item's parents up to its library, then the root folder.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { startServer } from "./server.mjs";

let server;
let ids;
let headers;

before(async () => {
  server = await startServer({ host: "127.0.0.1", port: 0 });
  const [lib, series, season, episode] = ["a1", "a2", "a3", "a4"].map((p) => p.padEnd(32, "0"));
  server.seed({
    users: [{ Name: "anna" }],
    libraries: [{ Id: lib, Name: "Shows", CollectionType: "tvshows" }],
    items: [
      { Id: series, Name: "Harbour", Type: "Series", IsFolder: true, ParentId: lib },
      { Id: season, Name: "Season 1", Type: "Season", IsFolder: true, SeriesId: series },
      { Id: episode, Name: "Pilot", Type: "Episode", SeasonId: season, SeriesId: series },
    ],
  });
  ids = { episode };
  headers = { Authorization: `MediaBrowser Token="${server.issueToken("anna")}"` };
});
after(async () => {
  await server.stop();
});

test("lists the parents nearest first, then the library and the root; an unknown item is 404", async () => {
  const answer = await fetch(`${server.url}/Items/${ids.episode}/Ancestors`, { headers });
  assert.equal(answer.status, 200);
  assert.deepEqual((await answer.json()).map((i) => [i.Name, i.Type]), [
    ["Season 1", "Season"], ["Harbour", "Series"], ["Shows", "CollectionFolder"], ["Media Folders", "AggregateFolder"],
  ]);
  const missing = await fetch(`${server.url}/Items/ffffffffffffffffffffffffffffffff/Ancestors`, { headers });
  assert.equal(missing.status, 404);
});
