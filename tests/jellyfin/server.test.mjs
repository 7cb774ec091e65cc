import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { request as httpRequest } from "node:http";

import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { startServer, parseAuthorization } from "./server.mjs";
import { library, ids } from "./fixtures.mjs";

// The generated Jellyfin API the web client is built on: its calls and types say what a real
// server serves, so the server is held to them.
const sdkRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web/node_modules/@jellyfin/sdk/lib");
const sdk = (file) => import(pathToFileURL(path.join(sdkRoot, file)).href);
/** The field names of one generated model, read from its type declaration. */
async function modelFields(model) {
  const text = await readFile(path.join(sdkRoot, "generated-client/models", `${model}.d.ts`), "utf8");
  return [...text.matchAll(/^\s*'(\w+)'\?:/gm)].map((m) => m[1]).sort();
}
async function sdkApi(token) {
  const { Jellyfin } = await sdk("index.js");
  const jellyfin = new Jellyfin({
    clientInfo: { name: "Quillmar", version: "0.1.0" },
    deviceInfo: { name: "Web Browser", id: "sdk-device" },
  });
  return jellyfin.createApi(server.url, token);
}

const AUTH = 'MediaBrowser Client="Quillmar", Device="Web%20Browser", DeviceId="d%2C1", Version="0.1.0"';

let server;
let token;

before(async () => {
  server = await startServer({ serverId: "0123456789abcdef0123456789abcdef" });
});
after(() => server.stop());

function reseed() {
  server.knobs.clear();
  server.seed(library());
  token = server.issueToken("anna");
}

async function get(path, { headers = {}, method = "GET", body, auth = true } = {}) {
  const res = await fetch(server.url + path, {
    method,
    headers: {
      ...(auth ? { Authorization: `${AUTH}, Token="${token}"` } : {}),
      ...(body !== undefined ? { "Content-Type": "application/json" } : {}),
      ...headers,
    },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return res;
}

const names = (answer) => (answer.Items ?? answer).map((i) => i.Name);

describe("sign-in and identity", () => {
  before(reseed);

  test("the authorization header's values are percent-decoded", () => {
    assert.deepEqual(parseAuthorization('MediaBrowser Client="Quill%20mar", Device="a%22b", DeviceId="x,y", Version="1", Token="t"'), {
      Client: "Quill mar",
      Device: 'a"b',
      DeviceId: "x,y",
      Version: "1",
      Token: "t",
    });
    assert.equal(parseAuthorization("Bearer abc"), null);
  });

  test("sign-in answers a token that then authorises calls, and sign-out revokes it", async () => {
    const wrong = await get("/Users/AuthenticateByName", { method: "POST", body: { Username: "anna", Pw: "nope" }, auth: false, headers: { Authorization: AUTH } });
    assert.equal(wrong.status, 401);
    const res = await get("/users/authenticatebyname", { method: "POST", body: { Username: "anna", Pw: "secret" }, auth: false, headers: { Authorization: AUTH } });
    assert.equal(res.status, 200);
    const answer = await res.json();
    assert.equal(answer.ServerId, server.serverId);
    assert.equal(answer.User.Id, ids.anna);
    assert.equal(answer.User.PrimaryImageTag, "face1");
    assert.equal(answer.SessionInfo.DeviceId, "d,1");
    assert.equal(answer.SessionInfo.DeviceName, "Web Browser");

    const me = await fetch(`${server.url}/Users/Me`, { headers: { Authorization: `${AUTH}, Token="${answer.AccessToken}"` } });
    assert.equal((await me.json()).Policy.IsAdministrator, true);
    const logout = await fetch(`${server.url}/Sessions/Logout`, { method: "POST", headers: { Authorization: `${AUTH}, Token="${answer.AccessToken}"` } });
    assert.equal(logout.status, 204);
    const after = await fetch(`${server.url}/Users/Me`, { headers: { Authorization: `${AUTH}, Token="${answer.AccessToken}"` } });
    assert.equal(after.status, 401);
  });

  test("a new sign-in signs out the user's older session on that device, and no other", async () => {
    const device = (id) => `MediaBrowser Client="Quillmar", Device="Desk", DeviceId="${id}", Version="0.1.0"`;
    const signIn = async (user, pw, deviceId) =>
      (await (await get("/Users/AuthenticateByName", { method: "POST", body: { Username: user, Pw: pw }, auth: false, headers: { Authorization: device(deviceId) } })).json()).AccessToken;
    const status = async (t) => (await fetch(`${server.url}/Users/Me`, { headers: { Authorization: `${device("any")}, Token="${t}"` } })).status;
    const first = await signIn("anna", "secret", "desk-1");
    const elsewhere = await signIn("anna", "secret", "desk-2");
    // The device id is compared as it was sent.
    const otherCase = await signIn("anna", "secret", "DESK-1");
    const ben = await signIn("ben", "", "desk-1");
    const again = await signIn("anna", "secret", "desk-1");
    assert.deepEqual(
      [await status(first), await status(elsewhere), await status(otherCase), await status(ben), await status(again), await status(token)],
      [401, 200, 200, 200, 200, 200],
    );
  });

  test("a missing or unknown token is refused on every authenticated route; public info needs none", async () => {
    for (const path of ["/Users/Me", "/UserViews", "/Items", `/Items/${ids.alpha}`, `/Videos/${ids.alpha}/stream.mp4`]) {
      assert.equal((await fetch(server.url + path)).status, 401, path);
      assert.equal((await fetch(server.url + path, { headers: { Authorization: `${AUTH}, Token="bogus"` } })).status, 401, path);
    }
    const info = await (await fetch(`${server.url}/system/info/public`)).json();
    assert.equal(info.Id, "0123456789abcdef0123456789abcdef");
    assert.equal(info.ProductName, "Jellyfin Server");
    assert.ok(info.Version);
  });

  test("the token may travel as the ApiKey query key, in any case", async () => {
    assert.equal((await fetch(`${server.url}/Users/Me?apikey=${token}`)).status, 200);
    assert.equal((await fetch(`${server.url}/Users/Me?ApiKey=${token}`)).status, 200);
  });

  test("Quick Connect: initiate, poll, approve, authenticate", async () => {
    assert.equal(await (await fetch(`${server.url}/QuickConnect/Enabled`)).text(), "true");
    const init = await (await fetch(`${server.url}/QuickConnect/Initiate`, { method: "POST", headers: { Authorization: AUTH } })).json();
    const poll = async () => (await (await fetch(`${server.url}/QuickConnect/Connect?Secret=${init.Secret}`)).json()).Authenticated;
    assert.equal(await poll(), false);
    const early = await fetch(`${server.url}/Users/AuthenticateWithQuickConnect`, { method: "POST", headers: { Authorization: AUTH, "Content-Type": "application/json" }, body: JSON.stringify({ Secret: init.Secret }) });
    assert.equal(early.status, 404);
    assert.equal(server.authorizeQuickConnect(init.Code, "ben"), true);
    assert.equal(await poll(), true);
    const res = await fetch(`${server.url}/Users/AuthenticateWithQuickConnect`, { method: "POST", headers: { Authorization: AUTH, "Content-Type": "application/json" }, body: JSON.stringify({ Secret: init.Secret }) });
    const answer = await res.json();
    assert.equal(answer.User.Name, "ben");
    assert.ok(answer.AccessToken);
  });
});

describe("what Jellyfin demands of a new session", () => {
  before(reseed);

  const header = (without) =>
    "MediaBrowser " +
    Object.entries({ Client: "Quillmar", Device: "Web%20Browser", DeviceId: "d1", Version: "0.1.0" })
      .filter(([part]) => part !== without)
      .map(([part, value]) => `${part}="${value}"`)
      .join(", ");
  const post = (route, authorization, body) =>
    fetch(server.url + route, {
      method: "POST",
      headers: { ...(authorization === null ? {} : { Authorization: authorization }), "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
  async function approvedSecret() {
    const init = await (await post("/QuickConnect/Initiate", header(), {})).json();
    assert.equal(server.authorizeQuickConnect(init.Code, "ben"), true);
    return init.Secret;
  }

  test("signing in and Quick Connect refuse a header without the client, device, device id or version", async () => {
    const calls = [
      ["/Users/AuthenticateByName", async () => ({ Username: "anna", Pw: "secret" })],
      ["/QuickConnect/Initiate", async () => ({})],
      ["/Users/AuthenticateWithQuickConnect", async () => ({ Secret: await approvedSecret() })],
    ];
    for (const [route, body] of calls) {
      for (const without of ["Client", "Device", "DeviceId", "Version"]) {
        assert.equal((await post(route, header(without), await body())).status, 400, `${route} without ${without}`);
      }
      assert.equal((await post(route, null, await body())).status, 400, `${route} without a header`);
      assert.equal((await post(route, 'MediaBrowser Client="", Device="a", DeviceId="b", Version="1"', await body())).status, 400, `${route} with an empty client`);
      assert.equal((await post(route, header(), await body())).status, 200, route);
    }
    // Calls with a token need no more than the token.
    assert.equal((await fetch(`${server.url}/Users/Me`, { headers: { Authorization: `MediaBrowser Token="${token}"` } })).status, 200);
  });

  test("the generated API signs in, starts Quick Connect and reads user images as it is written", async () => {
    const api = await sdkApi();
    const signedIn = await api.authenticateUserByName("anna", "secret");
    assert.equal(signedIn.data.User.Name, "anna");
    assert.equal(signedIn.data.SessionInfo.DeviceId, "sdk-device");

    // The generated API has the model of Quick Connect's answers but no calls for it; the
    // requests carry its authorization header.
    const quickConnect = (route, method) => fetch(server.url + route, { method, headers: { Authorization: api.authorizationHeader } }).then((r) => r.json());
    const started = await quickConnect("/QuickConnect/Initiate", "POST");
    const polled = await quickConnect(`/QuickConnect/Connect?secret=${started.Secret}`, "GET");
    const fields = await modelFields("quick-connect-result");
    for (const answer of [started, polled]) {
      assert.deepEqual(Object.keys(answer).sort(), fields);
      assert.deepEqual(
        { DeviceId: answer.DeviceId, DeviceName: answer.DeviceName, AppName: answer.AppName, AppVersion: answer.AppVersion, Authenticated: answer.Authenticated },
        { DeviceId: "sdk-device", DeviceName: "Web Browser", AppName: "Quillmar", AppVersion: "0.1.0", Authenticated: false },
      );
      assert.ok(!Number.isNaN(Date.parse(answer.DateAdded)));
    }

    const { getImageApi } = await sdk("utils/api/index.js");
    const images = getImageApi(await sdkApi(signedIn.data.AccessToken));
    for (const request of [{ userId: ids.anna, tag: "face1" }, {}]) {
      const image = await images.getUserImage(request, { responseType: "arraybuffer" });
      assert.equal(image.status, 200, JSON.stringify(request));
      assert.deepEqual([...new Uint8Array(image.data).subarray(0, 2)], [0xff, 0xd8]);
    }
    await assert.rejects(images.getUserImage({ userId: ids.ben }), (error) => error.response?.status === 404);
    // Without a token, the user comes from the query alone.
    assert.equal((await fetch(`${server.url}/UserImage?userId=${ids.anna}&tag=face1`)).status, 200);
    const nobody = await fetch(`${server.url}/UserImage`);
    assert.deepEqual([nobody.status, await nobody.json()], [400, "UserId is required if unauthenticated"]);
  });
});

describe("CORS", () => {
  before(reseed);

  test("preflight is answered for any method and header, and no headers are exposed by default", async () => {
    const res = await fetch(`${server.url}/Users/Me`, {
      method: "OPTIONS",
      headers: { Origin: "http://page", "Access-Control-Request-Method": "DELETE", "Access-Control-Request-Headers": "authorization,x-custom" },
    });
    assert.equal(res.status, 204);
    assert.equal(res.headers.get("access-control-allow-origin"), "*");
    assert.match(res.headers.get("access-control-allow-methods"), /DELETE/);
    assert.match(res.headers.get("access-control-allow-headers"), /x-custom/);
    assert.equal((await get("/Users/Me")).headers.get("access-control-expose-headers"), null);
    server.knobs.exposeHeaders = "Content-Range";
    assert.equal((await get("/Users/Me")).headers.get("access-control-expose-headers"), "Content-Range");
  });
});

describe("browsing", () => {
  before(reseed);

  test("views list the libraries", async () => {
    const views = await (await get(`/UserViews?userId=${ids.anna}`)).json();
    assert.deepEqual(views.Items.map((v) => [v.Name, v.CollectionType, v.Type]), [
      ["Movies", "movies", "CollectionFolder"],
      ["Shows", "tvshows", "CollectionFolder"],
      ["Music", "music", "CollectionFolder"],
    ]);
  });

  test("/Items filters, sorts and pages; keys and list forms vary", async () => {
    const table = [
      [`/Items?ParentId=${ids.movies}&SortBy=SortName`, ["Alpha", "Beta", "Gamma"]],
      [`/Items?parentid=${ids.movies}&sortBy=ProductionYear&sortBy=SortName&sortOrder=Descending&sortOrder=Ascending`, ["Alpha", "Gamma", "Beta"]],
      [`/Items?parentId=${ids.movies}&sortBy=ProductionYear,SortName&sortOrder=Descending,Ascending&startIndex=1&limit=1`, ["Gamma"]],
      [`/Items?parentId=${ids.movies}&genres=Comedy&sortBy=SortName`, ["Beta", "Gamma"]],
      [`/Items?parentId=${ids.movies}&years=2001&years=1999&filters=IsUnplayed&sortBy=SortName`, ["Alpha", "Beta", "Gamma"]],
      [`/Items?parentId=${ids.shows}&recursive=true&includeItemTypes=Episode&filters=IsPlayed`, ["Pilot"]],
      [`/Items?recursive=true&searchTerm=alp`, ["Alpha"]],
      [`/Items?ids=${ids.gamma},${ids.alpha}`, ["Gamma", "Alpha"]],
      [`/Items?recursive=true&personIds=50000000000000000000000000000001`, ["Beta"]],
      [`/Items?recursive=true&albumArtistIds=${ids.artist}&includeItemTypes=MusicAlbum`, ["First Album"]],
      [`/Items?parentId=${ids.album}&sortBy=ParentIndexNumber,IndexNumber,SortName`, ["Opening", "Closing"]],
      [`/Items?recursive=true&mediaTypes=Audio&includeItemTypes=Audio&sortBy=SortName`, ["Closing", "Opening"]],
    ];
    for (const [path, expected] of table) {
      const res = await get(path);
      assert.equal(res.status, 200, path);
      assert.deepEqual(names(await res.json()), expected, path);
    }
    const paged = await (await get(`/Items?parentId=${ids.movies}&limit=2`)).json();
    assert.equal(paged.TotalRecordCount, 3);
    assert.equal(paged.Items.length, 2);
    // The library throws an ArgumentException for a parent it does not know.
    assert.equal((await get("/Items?parentId=ffffffffffffffffffffffffffffffff")).status, 400);
  });

  test("favourites and played state round-trip through the user data calls", async () => {
    assert.equal((await get(`/UserFavoriteItems/${ids.gamma}?userId=${ids.anna}`, { method: "POST" })).status, 200);
    assert.deepEqual(names(await (await get(`/Items?recursive=true&filters=IsFavorite`)).json()), ["Gamma"]);
    await get(`/UserFavoriteItems/${ids.gamma}`, { method: "DELETE" });
    assert.deepEqual(names(await (await get(`/Items?recursive=true&filters=IsFavorite`)).json()), []);

    await get(`/UserItems/${ids.alpha}/UserData?userId=${ids.anna}`, { method: "POST", body: { PlaybackPositionTicks: 5, Played: false, LastPlayedDate: "2024-06-01T00:00:00.000Z" } });
    const resume = await (await get(`/UserItems/Resume?userId=${ids.anna}&mediaTypes=Video&enableTotalRecordCount=false&limit=20`)).json();
    assert.deepEqual(names(resume), ["Alpha", "Beta"]);
    await get(`/UserPlayedItems/${ids.alpha}`, { method: "POST" });
    assert.equal(server.userData("anna", ids.alpha).Played, true);
    assert.deepEqual(names(await (await get(`/UserItems/Resume?mediaTypes=Video`)).json()), ["Beta"]);
  });

  test("next up follows the last played episode, also across seasons", async () => {
    assert.deepEqual(names(await (await get(`/Shows/NextUp?userId=${ids.anna}&enableResumable=false&limit=20`)).json()), ["Second"]);
    await get(`/UserPlayedItems/${ids.s1e2}`, { method: "POST" });
    assert.deepEqual(names(await (await get(`/Shows/NextUp?seriesId=${ids.show}`)).json()), ["Return"]);
    const fresh = server.issueToken("ben");
    const res = await fetch(`${server.url}/Shows/NextUp?seriesId=${ids.show}`, { headers: { Authorization: `${AUTH}, Token="${fresh}"` } });
    assert.deepEqual(names(await res.json()), ["Pilot"]);
  });

  test("seasons, episodes, latest, similar, artists, genres, persons and playlists", async () => {
    const seasons = await (await get(`/Shows/${ids.show}/Seasons`)).json();
    assert.deepEqual(seasons.Items.map((s) => [s.Name, s.ChildCount]), [["Season 1", 2], ["Season 2", 1]]);
    assert.deepEqual(names(await (await get(`/Shows/${ids.show}/Episodes?seasonId=${ids.season1}`)).json()), ["Pilot", "Second"]);
    assert.deepEqual(names(await (await get(`/Shows/${ids.show}/Episodes?startItemId=${ids.s1e2}&limit=2`)).json()), ["Second", "Return"]);
    const latest = await (await get(`/Items/Latest?parentId=${ids.movies}&limit=2`)).json();
    assert.ok(Array.isArray(latest));
    assert.deepEqual(names(latest), ["Gamma", "Beta"]);
    assert.deepEqual(names(await (await get(`/Items/Latest?parentId=${ids.music}`)).json()), ["First Album"]);
    assert.deepEqual(names(await (await get(`/Items/${ids.alpha}/Similar?limit=16`)).json()), ["Gamma", "Beta"]);
    const artists = await (await get(`/Artists/AlbumArtists?parentId=${ids.music}&fields=ItemCounts`)).json();
    assert.deepEqual(artists.Items.map((a) => [a.Name, a.AlbumCount, a.SongCount]), [["The Testers", 1, 2]]);
    const genres = await (await get(`/Genres?parentId=${ids.movies}`)).json();
    assert.deepEqual(names(genres), ["Comedy", "Drama"]);
    const byGenre = await (await get(`/Items?recursive=true&genreIds=${genres.Items[0].Id}&sortBy=SortName`)).json();
    assert.deepEqual(names(byGenre), ["Beta", "Gamma"]);
    assert.deepEqual(names(await (await get(`/Persons?searchTerm=pat&limit=12`)).json()), ["Pat Actor"]);
    assert.deepEqual(names(await (await get(`/Artists?searchTerm=test&limit=12`)).json()), ["The Testers"]);
    const playlist = await (await get(`/Playlists/${ids.playlist}/Items`)).json();
    assert.deepEqual(names(playlist), ["Closing", "Opening"]);
    assert.ok(playlist.Items.every((i) => typeof i.PlaylistItemId === "string"));
    const filters = await (await get(`/Items/Filters?parentId=${ids.movies}`)).json();
    assert.deepEqual(filters.Genres, ["Comedy", "Drama"]);
    assert.deepEqual(filters.Years, [2001, 1999]);
  });

  test("one item carries its media sources and user data; lists leave the sources out", async () => {
    const item = await (await get(`/Items/${ids.alpha}?userId=${ids.anna}`)).json();
    assert.equal(item.MediaSources[0].Container, "mp4");
    assert.deepEqual(item.MediaStreams.map((s) => s.Type), ["Video", "Audio"]);
    assert.equal(typeof item.UserData.Played, "boolean");
    const list = await (await get(`/Items?parentId=${ids.movies}`)).json();
    assert.equal(list.Items[0].MediaSources, undefined);
    const withSources = await (await get(`/Items?parentId=${ids.movies}&fields=MediaSources`)).json();
    assert.ok(withSources.Items[0].MediaSources);
    assert.equal((await get(`/Items/ffffffffffffffffffffffffffffffff`)).status, 404);
  });
});

describe("media", () => {
  before(reseed);

  function rawGet(path, headers = {}) {
    return new Promise((resolve, reject) => {
      const req = httpRequest(server.url + path, { headers }, (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      });
      req.on("error", reject);
      req.end();
    });
  }

  test("video streams are real MP4 files with byte ranges", async () => {
    const whole = await rawGet(`/Videos/${ids.alpha}/stream.mp4?static=true&ApiKey=${token}`);
    assert.equal(whole.status, 200);
    assert.equal(whole.body.subarray(4, 8).toString(), "ftyp");
    const size = whole.body.length;
    const table = [
      ["bytes=0-9", 206, `bytes 0-9/${size}`, whole.body.subarray(0, 10)],
      ["bytes=10-", 206, `bytes 10-${size - 1}/${size}`, whole.body.subarray(10)],
      ["bytes=-4", 206, `bytes ${size - 4}-${size - 1}/${size}`, whole.body.subarray(size - 4)],
      [`bytes=${size}-`, 416, `bytes */${size}`, Buffer.alloc(0)],
    ];
    for (const [range, status, contentRange, body] of table) {
      const part = await rawGet(`/Videos/${ids.alpha}/stream.mp4?static=true&ApiKey=${token}`, { Range: range });
      assert.equal(part.status, status, range);
      assert.equal(part.headers["content-range"], contentRange, range);
      assert.deepEqual(part.body, body, range);
    }
  });

  test("audio and images are real files; an item without that image answers 404", async () => {
    const audio = await rawGet(`/Audio/${ids.track1}/universal?UserId=${ids.anna}&ApiKey=${token}`);
    assert.equal(audio.headers["content-type"], "audio/mpeg");
    assert.ok(audio.body.length > 1000);
    const image = await rawGet(`/Items/${ids.alpha}/Images/Primary?tag=pa&fillWidth=80&quality=90`);
    assert.equal(image.status, 200);
    assert.deepEqual([...image.body.subarray(0, 2)], [0xff, 0xd8]);
    assert.equal((await rawGet(`/Items/${ids.gamma}/Images/Backdrop/0`)).status, 200);
    assert.equal((await rawGet(`/Items/${ids.beta}/Images/Primary`)).status, 404);
    assert.equal((await rawGet(`/Users/${ids.anna}/Images/Primary?tag=face1`)).status, 200);
  });

  test("images are kept a year when their address names a tag, as Jellyfin answers them", async () => {
    const table = [
      [`/Items/${ids.alpha}/Images/Primary?tag=pa&fillWidth=80`, {}, "public, max-age=31536000"],
      [`/Items/${ids.alpha}/Images/Primary`, {}, "public"],
      [`/Items/${ids.gamma}/Images/Backdrop/0?tag=b0`, {}, "public, max-age=31536000"],
      [`/Items/${ids.alpha}/Images/Primary?tag=pa`, { "Cache-Control": "no-cache" }, "no-cache, no-store, must-revalidate"],
      [`/UserImage?userId=${ids.anna}&tag=face1`, {}, "public, max-age=31536000"],
    ];
    for (const [path, headers, cacheControl] of table) {
      const image = await rawGet(path, headers);
      assert.equal(image.status, 200, path);
      assert.equal(image.headers["cache-control"], cacheControl, path);
      assert.equal(image.headers.vary, "Accept", path);
    }
    const missing = await rawGet(`/Items/${ids.beta}/Images/Primary?tag=none`);
    assert.equal(missing.headers["cache-control"], undefined);
  });

  test("items carry a valid blur hash for each image tag, their parents' among them, in the SDK's shape", async () => {
    server.seed({
      ...library(),
      items: [
        ...library().items,
        { Id: "e1", Name: "Late", Type: "Episode", SeriesId: ids.show, SeasonId: ids.season1, SeriesPrimaryImageTag: "sp", ParentBackdropItemId: ids.show, ParentBackdropImageTags: ["sb"], ImageTags: { Primary: "ep" } },
      ],
    });
    token = server.issueToken("anna");
    const hashTypes = await modelFields("base-item-dto-image-blur-hashes");
    const table = [
      [ids.alpha, { Primary: ["pa"] }],
      [ids.gamma, { Backdrop: ["b0"] }],
      ["e1", { Primary: ["ep", "sp"], Backdrop: ["sb"] }],
      [ids.beta, null],
    ];
    for (const [id, expected] of table) {
      const item = await (await get(`/Items/${id}`)).json();
      if (expected === null) {
        assert.equal(item.ImageBlurHashes, undefined, id);
        continue;
      }
      assert.deepEqual(Object.fromEntries(Object.entries(item.ImageBlurHashes).map(([type, byTag]) => [type, Object.keys(byTag).sort()])), expected, id);
      for (const [type, byTag] of Object.entries(item.ImageBlurHashes)) {
        assert.ok(hashTypes.includes(type), type);
        for (const hash of Object.values(byTag)) assertBlurHash(hash);
      }
    }
    reseed();
  });
});

describe("errors", () => {
  before(reseed);

  // What Jellyfin 10.10's controllers answer: a controller's own text as a JSON string, a bare
  // NotFound() as ASP.NET's problem details, a request that does not bind as its validation
  // problem, and a thrown exception as "Error processing request." in plain text.
  test("each failure answers with the status and body Jellyfin gives it", async () => {
    const problem = (status, title, extra = {}) => ({ status, title, ...extra });
    const cases = [
      ["a playlist that is not one", `/Playlists/${ids.alpha}/Items`, {}, 404, "Playlist not found"],
      ["a song without lyrics", `/Audio/${ids.track1}/Lyrics`, {}, 404, problem(404, "Not Found")],
      ["an image the item lacks", `/Items/${ids.beta}/Images/banner`, {}, 404, "Beta does not have an image of type Banner"],
      ["an image of an unknown item", "/Items/ffffffffffffffffffffffffffffffff/Images/Primary", {}, 404, problem(404, "Not Found")],
      ["a user without a picture", `/Users/${ids.ben}/Images/Primary`, {}, 404, problem(404, "Not Found")],
      ["an unknown Quick Connect secret", "/QuickConnect/Connect?secret=nope", {}, 404, "Unknown secret"],
      ["a number that is not one", "/Items?startIndex=abc", {}, 400, problem(400, "One or more validation errors occurred.", { errors: { startIndex: ["The value 'abc' is not valid."] } })],
      ["an unknown parent", "/Items?parentId=ffffffffffffffffffffffffffffffff", {}, 400, "Error processing request."],
      ["an unknown user", "/Items?userId=ffffffffffffffffffffffffffffffff", {}, 404, "Error processing request."],
      ["a playlist without a name", "/Playlists", { method: "POST", body: {} }, 500, "Error processing request."],
    ];
    for (const [what, path, options, status, expected] of cases) {
      const res = await get(path, options);
      assert.equal(res.status, status, what);
      const type = res.headers.get("content-type");
      if (typeof expected === "string" && expected === "Error processing request.") {
        assert.match(type, /^text\/plain/, what);
        assert.equal(await res.text(), expected, what);
      } else if (typeof expected === "string") {
        assert.match(type, /^application\/json/, what);
        assert.equal(await res.json(), expected, what);
      } else {
        const body = await res.json();
        assert.match(body.traceId, /^00-[0-9a-f]{32}-[0-9a-f]{16}-00$/, what);
        assert.match(body.type, /^https:\/\/tools\.ietf\.org\/html\/rfc9110#section-15\.5\.\d$/, what);
        assert.deepEqual({ status: body.status, title: body.title, ...(body.errors ? { errors: body.errors } : {}) }, expected, what);
      }
    }
    server.seed({ ...library(), quickConnect: false });
    token = server.issueToken("anna");
    const disabled = await get("/QuickConnect/Connect?secret=nope", { auth: false });
    assert.deepEqual([disabled.status, await disabled.json()], [401, "Quick connect is disabled"]);
    reseed();
  });
});

describe("trickplay", () => {
  const delta = "10000000000000000000000000000004";
  const sheets = { [delta]: { 320: { Width: 320, Height: 180, TileWidth: 10, TileHeight: 10, ThumbnailCount: 130, Interval: 10000, Bandwidth: 4000 } } };
  before(() => {
    server.knobs.clear();
    server.seed({ ...library(), items: [...library().items, { Id: delta, Name: "Delta", Type: "Movie", ParentId: ids.movies, Trickplay: sheets }] });
    token = server.issueToken("anna");
  });
  after(reseed);

  test("serves the sheets an item's Trickplay map names, to the session only", async () => {
    const item = await (await get(`/Items/${delta}`)).json();
    assert.deepEqual(item.Trickplay, sheets);
    assert.deepEqual(Object.keys(sheets[delta][320]).sort(), await modelFields("trickplay-info-dto"));
    const table = [
      [`/Videos/${delta}/Trickplay/320/0.jpg?mediaSourceId=${delta}&ApiKey=${token}`, 200],
      [`/Videos/${delta}/Trickplay/320/1.jpg?mediaSourceId=${delta}&ApiKey=${token}`, 200],
      [`/Videos/${delta}/Trickplay/320/2.jpg?mediaSourceId=${delta}&ApiKey=${token}`, 404],
      [`/Videos/${delta}/Trickplay/640/0.jpg?mediaSourceId=${delta}&ApiKey=${token}`, 404],
      [`/Videos/${ids.alpha}/Trickplay/320/0.jpg?ApiKey=${token}`, 404],
      [`/Videos/${delta}/Trickplay/320/0.jpg?mediaSourceId=${delta}`, 401],
    ];
    for (const [path, status] of table) {
      const answer = await fetch(server.url + path);
      assert.equal(answer.status, status, path);
      if (status === 200) {
        assert.equal(answer.headers.get("content-type"), "image/jpeg");
        assert.deepEqual([...new Uint8Array(await answer.arrayBuffer()).subarray(0, 2)], [0xff, 0xd8]);
      }
    }
  });
});

const BASE83 = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";
/** A blur hash decoders accept: its first character gives the component counts, and so its length. */
function assertBlurHash(hash) {
  assert.equal(typeof hash, "string");
  assert.ok([...hash].every((c) => BASE83.includes(c)), hash);
  const size = BASE83.indexOf(hash[0]);
  const x = (size % 9) + 1;
  const y = Math.floor(size / 9) + 1;
  assert.equal(hash.length, 4 + 2 * x * y, hash);
}

describe("knobs and instances", () => {
  before(reseed);

  test("a knob replaces the answer of its route for a number of requests", async () => {
    server.knobs.set("/Users/Me", { status: 500, times: 1 });
    server.knobs.set("/Items/*", { method: "GET", status: 403 });
    assert.equal((await get("/Users/Me")).status, 500);
    assert.equal((await get("/users/me")).status, 200);
    assert.equal((await get(`/Items/${ids.alpha}`)).status, 403);
    server.knobs.clear("/Items/*");
    assert.equal((await get(`/Items/${ids.alpha}`)).status, 200);
    server.knobs.set("/System/Info/Public", { body: "<html>not here</html>", contentType: "text/html", times: 1 });
    assert.equal(await (await fetch(`${server.url}/System/Info/Public`)).text(), "<html>not here</html>");
  });

  test("a dropped connection fails the request without an answer", async () => {
    server.knobs.set("/Users/Me", { drop: true, times: 1 });
    await assert.rejects(get("/Users/Me"));
  });

  test("a delayed answer arrives after the other requests", async () => {
    server.knobs.set("/Users/Me", { delay: 300, times: 1 });
    const order = [];
    await Promise.all([
      get("/Users/Me").then(() => order.push("slow")),
      get("/UserViews").then(() => order.push("fast")),
    ]);
    assert.deepEqual(order, ["fast", "slow"]);
  });

  test("several instances run side by side with their own ids and users", async () => {
    const other = await startServer({ host: "127.0.0.2", serverId: "ffffffffffffffffffffffffffffffff" });
    try {
      other.seed({ users: [{ Name: "carl", Password: "x" }] });
      const info = await (await fetch(`${other.url}/System/Info/Public`)).json();
      assert.equal(info.Id, "ffffffffffffffffffffffffffffffff");
      assert.match(other.url, /^http:\/\/127\.0\.0\.2:/);
      assert.equal((await fetch(`${other.url}/Users/Me`, { headers: { Authorization: `${AUTH}, Token="${token}"` } })).status, 401);
      other.seed({ server: { Id: "eeee" } });
      assert.equal((await (await fetch(`${other.url}/System/Info/Public`)).json()).Id, "eeee");
    } finally {
      await other.stop();
    }
  });
});

describe("the household library", () => {
  test("views include live TV as a view of its own, which no recursive listing counts as an item", async () => {
    const { mediaLibrary, mediaIds } = await import("./media-library.mjs");
    const household = await startServer({ seed: mediaLibrary() });
    try {
      const key = household.issueToken("anna");
      const call = async (path) => (await fetch(household.url + path, { headers: { Authorization: `${AUTH}, Token="${key}"` } })).json();
      const views = await call("/UserViews");
      assert.deepEqual(views.Items.map((v) => [v.Name, v.Type, v.CollectionType]), [
        ["Movies", "CollectionFolder", "movies"],
        ["Shows", "CollectionFolder", "tvshows"],
        ["Music", "CollectionFolder", "music"],
        ["Playlists", "CollectionFolder", "playlists"],
        ["Collections", "CollectionFolder", "boxsets"],
        ["Live TV", "UserView", "livetv"],
      ]);
      const everything = await call("/Items?recursive=true&enableTotalRecordCount=true");
      assert.ok(!everything.Items.some((i) => i.Type === "UserView" || i.Type === "CollectionFolder"));
      // The finished series counts what anna has left of it.
      const series = await call(`/Items/${mediaIds.northern}`);
      assert.equal(series.UserData.UnplayedItemCount, 4);
    } finally {
      await household.stop();
    }
  });
});

test("downloads: the playback answer, lyrics, ETag with If-Range, and the slow and cut knobs", async () => {
  const server = await startServer({ host: "127.0.0.1", port: 0 });
  try {
    const seeded = server.seed({
      users: [{ Name: "anna" }],
      items: [
        { Name: "Film", Type: "Movie" },
        { Name: "Song", Type: "Audio", Lyrics: [{ Text: "la", Start: 0 }] },
        { Name: "Quiet", Type: "Audio" },
      ],
    });
    const token = server.issueToken("anna");
    const headers = { Authorization: `MediaBrowser Token="${token}"` };
    const film = seeded.items.Film;
    const info = await (await fetch(`${server.url}/Items/${film}/PlaybackInfo`, { method: "POST", headers, body: "{}" })).json();
    assert.equal(info.MediaSources[0].Id, film);
    assert.match(info.PlaySessionId, /^[0-9a-f]{32}$/);
    const lyrics = await fetch(`${server.url}/Audio/${seeded.items.Song}/Lyrics`, { headers });
    assert.deepEqual((await lyrics.json()).Lyrics, [{ Text: "la", Start: 0 }]);
    assert.equal((await fetch(`${server.url}/Audio/${seeded.items.Quiet}/Lyrics`, { headers })).status, 404);

    const url = `${server.url}/Videos/${film}/stream?static=true&ApiKey=${token}`;
    const whole = await fetch(url);
    const bytes = Buffer.from(await whole.arrayBuffer());
    const etag = whole.headers.get("etag");
    assert.match(etag, /^"[0-9a-f]+-[0-9a-f]+"$/);
    const same = await fetch(url, { headers: { Range: "bytes=10-", "If-Range": etag } });
    assert.equal(same.status, 206);
    const changed = await fetch(url, { headers: { Range: "bytes=10-", "If-Range": '"other"' } });
    assert.equal(changed.status, 200);
    assert.equal(Buffer.from(await changed.arrayBuffer()).length, bytes.length);

    server.knobs.set(`/Videos/${film}/stream`, { cut: 1000, times: 1 });
    const cut = await fetch(url);
    assert.equal(cut.headers.get("content-length"), String(bytes.length));
    await assert.rejects(cut.arrayBuffer());

    server.knobs.set(`/Videos/${film}/stream`, { rate: 4 * bytes.length, times: 1 });
    const slow = await fetch(url);
    assert.deepEqual(Buffer.from(await slow.arrayBuffer()), bytes);
  } finally {
    await server.stop();
  }
});
