// The calls of the music browser and of search, made through the generated Jellyfin API the web
// client is built on, so their parameter names and answers are held to what a real server takes.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { startServer } from "./server.mjs";
import { mediaIds as ids, mediaLibrary } from "./media-library.mjs";

const sdkRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web/node_modules/@jellyfin/sdk/lib");
const sdk = (file) => import(pathToFileURL(path.join(sdkRoot, file)).href);

let server;
let apis;
before(async () => {
  server = await startServer({ seed: mediaLibrary() });
  const { Jellyfin } = await sdk("index.js");
  const api = new Jellyfin({ clientInfo: { name: "Quillmar", version: "0.1.0" }, deviceInfo: { name: "Test", id: "music-test" } }).createApi(server.url, server.issueToken("anna"));
  const { getArtistApi, getGenreApi, getPersonApi, getLibraryApi } = await sdk("utils/api/index.js");
  apis = { artists: getArtistApi(api), genres: getGenreApi(api), persons: getPersonApi(api), items: getLibraryApi(api) };
});
after(() => server.stop());

const names = (answer) => answer.data.Items.map((i) => i.Name);

describe("music and search calls", () => {
  test("songs and albums sort by artist, album artist and album, one key after another", async () => {
    const songs = (sortBy, sortOrder) => apis.items.getItems({ userId: ids.anna, parentId: ids.music, recursive: true, includeItemTypes: ["Audio"], sortBy, sortOrder });
    assert.deepEqual(names(await songs(["Artist", "SortName"], ["Ascending", "Ascending"])), [
      "Opening Hymn", "Second Verse", "Departure", "Low Fields", "Open Water", "Rain Song", "Wire Fence",
    ]);
    assert.deepEqual(names(await songs(["Album", "SortName"], ["Descending", "Ascending"])), [
      "Departure", "Open Water", "Opening Hymn", "Second Verse", "Low Fields", "Rain Song", "Wire Fence",
    ]);
    const albums = await apis.items.getItems({ parentId: ids.music, recursive: true, includeItemTypes: ["MusicAlbum"], sortBy: ["AlbumArtist", "SortName"], sortOrder: ["Descending", "Ascending"] });
    assert.deepEqual(names(albums), ["Field Recordings", "Night Ferry", "Hymns for Nobody"]);
    const shuffled = await apis.items.getItems({ parentId: ids.music, recursive: true, includeItemTypes: ["Audio"], sortBy: ["Random"] });
    assert.equal(shuffled.data.Items.length, 7);
  });

  test("searchTerm matches names in any case, on items, artists and people", async () => {
    const items = (searchTerm) => apis.items.getItems({ userId: ids.anna, recursive: true, searchTerm, includeItemTypes: ["Movie", "Series", "MusicAlbum", "Audio"], limit: 60 });
    assert.deepEqual(names(await items("HYMN")), ["Hymns for Nobody", "Opening Hymn"]);
    assert.deepEqual(names(await items("harbour")), ["Brass Harbour", "Harbour Watch"]);
    assert.deepEqual(names(await items("no such thing")), []);
    assert.deepEqual(names(await apis.artists.getArtists({ userId: ids.anna, searchTerm: "PINE", limit: 12 })), ["Marrow & Pine"]);
    assert.deepEqual(names(await apis.persons.getPersons({ searchTerm: "pine" })), []);
  });

  test("album artists, and a music library's genres as music genres whose ids find their albums", async () => {
    const artists = await apis.artists.getAlbumArtists({ parentId: ids.music, sortBy: ["SortName"], sortOrder: ["Ascending"], startIndex: 0, limit: 60 });
    assert.deepEqual(artists.data.Items.map((a) => [a.Name, a.Type]), [["Juniper Choir", "MusicArtist"], ["Marrow & Pine", "MusicArtist"]]);
    const genres = await apis.genres.getGenres({ parentId: ids.music, startIndex: 0, limit: 60 });
    assert.deepEqual(genres.data.Items.map((g) => [g.Name, g.Type]), [["Ambient", "MusicGenre"], ["Choral", "MusicGenre"], ["Folk", "MusicGenre"]]);
    assert.equal(genres.data.TotalRecordCount, 3);
    const folk = genres.data.Items[2].Id;
    const albums = await apis.items.getItems({ parentId: ids.music, genreIds: [folk], includeItemTypes: ["MusicAlbum"], recursive: true, sortBy: ["SortName"] });
    assert.deepEqual(names(albums), ["Field Recordings", "Night Ferry"]);
  });
});
