// Playback information and the playback reports of the test server: the media sources it
// answers, the reports it keeps in order, and the resume point they leave behind.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";

import { startServer } from "./server.mjs";
import { library, ids } from "./fixtures.mjs";

let server;
let token;

before(async () => {
  server = await startServer({});
  server.seed(library());
  token = server.issueToken("anna");
});
after(() => server.stop());

const post = (path, body) =>
  fetch(server.url + path, { method: "POST", headers: { "Content-Type": "application/json", Authorization: `MediaBrowser Token="${token}"` }, body: JSON.stringify(body) });

test("PlaybackInfo answers the item's sources with a play session; without direct play, a transcoding address", async () => {
  const direct = await (await post(`/Items/${ids.alpha}/PlaybackInfo?userId=${ids.anna}`, { UserId: ids.anna })).json();
  assert.match(direct.PlaySessionId, /^[0-9a-f]{32}$/);
  assert.equal(direct.MediaSources.length, 1);
  assert.equal(direct.MediaSources[0].Id, ids.alpha);
  assert.equal(direct.MediaSources[0].SupportsDirectPlay, true);
  assert.equal(direct.MediaSources[0].TranscodingUrl, undefined);

  const forced = await (await post(`/Items/${ids.alpha}/PlaybackInfo`, { EnableDirectPlay: false, EnableDirectStream: false, AudioStreamIndex: 1 })).json();
  const source = forced.MediaSources[0];
  assert.equal(source.SupportsDirectPlay, false);
  assert.equal(source.TranscodingSubProtocol, "hls");
  const url = new URL(source.TranscodingUrl, server.url);
  assert.equal(url.pathname, `/Videos/${ids.alpha}/master.m3u8`);
  assert.equal(url.searchParams.get("PlaySessionId"), forced.PlaySessionId);
  assert.equal(url.searchParams.get("AudioStreamIndex"), "1");
  const playlist = await fetch(`${url}&ApiKey=${token}`);
  assert.equal(playlist.status, 200);

  assert.equal((await post(`/Items/${ids.alpha}/PlaybackInfo`, { MediaSourceId: "nope" }).then((r) => r.json())).MediaSources.length, 0);
  assert.equal((await post("/Items/ffffffffffffffffffffffffffffffff/PlaybackInfo", {})).status, 404);
});

test("the reports are kept in order; stopping moves the resume point by the server's rules", async () => {
  const before = server.requests.length;
  const base = { ItemId: ids.gamma, MediaSourceId: ids.gamma, PlaySessionId: "p1" };
  // Gamma runs 3 s: 1 s is a resume point, 0.1 s is too early, 2.8 s counts as watched.
  for (const [path, ticks] of [["/Sessions/Playing", 0], ["/Sessions/Playing/Progress", 5_000_000], ["/Sessions/Playing/Stopped", 10_000_000]]) {
    assert.equal((await post(path, { ...base, PositionTicks: ticks })).status, 204);
  }
  assert.deepEqual(
    server.playbackReports().filter((r, n) => n >= server.playbackReports().length - 3).map((r) => [r.kind, r.body.PositionTicks]),
    [["start", 0], ["progress", 5_000_000], ["stopped", 10_000_000]],
  );
  assert.ok(server.requests.length >= before + 3);
  assert.equal(server.userData("anna", ids.gamma).PlaybackPositionTicks, 10_000_000);
  await post("/Sessions/Playing/Stopped", { ...base, PositionTicks: 1_000_000 });
  assert.equal(server.userData("anna", ids.gamma).PlaybackPositionTicks, 0);
  await post("/Sessions/Playing/Stopped", { ...base, PositionTicks: 28_000_000 });
  assert.deepEqual([server.userData("anna", ids.gamma).Played, server.userData("anna", ids.gamma).PlaybackPositionTicks], [true, 0]);
  assert.equal((await post("/Sessions/Playing", { ItemId: "ffffffffffffffffffffffffffffffff" })).status, 404);
});
