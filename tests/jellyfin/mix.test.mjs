// The test server's instant mixes: the songs that share a genre with the item, by every route a
// client uses, in library order and within the limit.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { startServer } from "./server.mjs";

const RECORD = "b0000000000000000000000000000001";
let server;
let items;
let headers;

before(async () => {
  server = await startServer({ host: "127.0.0.1", port: 0 });
  items = server.seed({
    users: [{ Name: "anna" }],
    items: [
      { Id: RECORD, Name: "Record", Type: "MusicAlbum", IsFolder: true },
      { Name: "Rock One", Type: "Audio", AlbumId: RECORD, Genres: ["Rock"] },
      { Name: "Jazz One", Type: "Audio", Genres: ["Jazz"] },
      { Name: "Rock Two", Type: "Audio", Genres: ["rock"] },
      { Name: "Quiet", Type: "Audio" },
    ],
  }).items;
  headers = { Authorization: `MediaBrowser Token="${server.issueToken("anna")}"` };
});
after(async () => {
  await server.stop();
});

const mix = async (path) => {
  const answer = await fetch(`${server.url}${path}`, { headers });
  return answer.status === 200 ? (await answer.json()).Items.map((i) => i.Name) : answer.status;
};

test("a mix holds the songs of the item's genres, by song, album and genre, within the limit", async () => {
  const genres = await (await fetch(`${server.url}/Genres`, { headers })).json();
  const rock = genres.Items.find((g) => g.Name.toLowerCase() === "rock");
  const cases = [
    [`/Songs/${items["Rock One"]}/InstantMix`, ["Rock One", "Rock Two"]],
    [`/Albums/${items.Record}/InstantMix?limit=1`, ["Rock One"]],
    [`/MusicGenres/InstantMix?id=${rock.Id}`, ["Rock One", "Rock Two"]],
    [`/Items/${items.Quiet}/InstantMix`, []],
    ["/Songs/00000000000000000000000000000000/InstantMix", 404],
  ];
  for (const [path, expected] of cases) assert.deepEqual(await mix(path), expected, path);
});
