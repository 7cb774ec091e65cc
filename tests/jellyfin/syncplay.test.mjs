// SyncPlay and the WebSocket on the test server, held to what Jellyfin 10.10's group states do.
// Members are real clients: the generated API for the calls and its own WebSocket subscription
// (on the `ws` package, which the SDK's socket needs as a global in Node) for what comes back.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

import { startServer } from "./server.mjs";
import { isoTime } from "./syncplay.mjs";

const webRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web");
const { WebSocket } = createRequire(path.join(webRoot, "package.json"))("ws");
globalThis.WebSocket ??= WebSocket;
const sdkRoot = path.join(webRoot, "node_modules/@jellyfin/sdk/lib");
const sdk = (file) => import(pathToFileURL(path.join(sdkRoot, file)).href);
const { Jellyfin } = await sdk("index.js");
const { getSessionApi, getSyncPlayApi, getSystemApi } = await sdk("utils/api/index.js");

async function modelFields(model) {
  const text = await readFile(path.join(sdkRoot, "generated-client/models", `${model}.d.ts`), "utf8");
  return [...text.matchAll(/^\s*'(\w+)'\?:/gm)].map((m) => m[1]).sort();
}
const keys = (o) => Object.keys(o).sort();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(check, what, ms = 3000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (check()) return;
    await sleep(10);
  }
  assert.fail(`timed out waiting for ${what}`);
}

const ITEMS = {
  film: "10000000000000000000000000000001",
  other: "10000000000000000000000000000002",
  t1: "30000000000000000000000000000001",
  t2: "30000000000000000000000000000002",
  t3: "30000000000000000000000000000003",
  hidden: "60000000000000000000000000000001",
};
const MOVIES = "f0000000000000000000000000000001";
const MUSIC = "f0000000000000000000000000000002";
const SECRET = "f0000000000000000000000000000003";
const SECOND = 10_000_000;

function seedData({ annaAccess, benAccess, carlAccess } = {}) {
  const policy = (access) => (access ? { SyncPlayAccess: access } : {});
  return {
    users: [
      { Name: "anna", Policy: policy(annaAccess) },
      { Name: "ben", Policy: policy(benAccess) },
      { Name: "carl", Policy: { ...policy(carlAccess), EnableAllFolders: false, EnabledFolders: [MOVIES, MUSIC] } },
    ],
    libraries: [
      { Id: MOVIES, Name: "Movies", CollectionType: "movies" },
      { Id: MUSIC, Name: "Music", CollectionType: "music" },
      { Id: SECRET, Name: "Secret", CollectionType: "movies" },
    ],
    items: [
      { Id: ITEMS.film, Name: "Film", Type: "Movie", ParentId: MOVIES, RunTimeTicks: 600 * SECOND },
      { Id: ITEMS.other, Name: "Other", Type: "Movie", ParentId: MOVIES, RunTimeTicks: 300 * SECOND },
      { Id: ITEMS.t1, Name: "One", Type: "Audio", ParentId: MUSIC, RunTimeTicks: 100 * SECOND },
      { Id: ITEMS.t2, Name: "Two", Type: "Audio", ParentId: MUSIC, RunTimeTicks: 100 * SECOND },
      { Id: ITEMS.t3, Name: "Three", Type: "Audio", ParentId: MUSIC, RunTimeTicks: 100 * SECOND },
      { Id: ITEMS.hidden, Name: "Hidden", Type: "Movie", ParentId: SECRET, RunTimeTicks: 100 * SECOND },
    ],
  };
}

let server;
const members = [];

/** A signed-in device with its socket: what the server sends it collects in `inbox`. */
async function member(user, deviceId = `${user}-device`, target = server) {
  const token = target.issueToken(user, { Client: "Quillmar", Device: "Test", DeviceId: deviceId, Version: "0.1.0" });
  const jellyfin = new Jellyfin({ clientInfo: { name: "Quillmar", version: "0.1.0" }, deviceInfo: { name: "Test", id: deviceId } });
  const api = jellyfin.createApi(target.url, token);
  const inbox = [];
  const stop = api.subscribe(["SyncPlayGroupUpdate", "SyncPlayCommand"], (m) => inbox.push(m));
  await until(() => api.webSocket?.socketStatus === WebSocket.OPEN, `${user}'s socket`);
  const m = {
    user, token, api, inbox, sp: getSyncPlayApi(api),
    stop,
    /** The messages since the last look, as [kind, detail] pairs, once nothing more comes. */
    async take() {
      let seen = -1;
      while (seen !== inbox.length) {
        seen = inbox.length;
        await sleep(60);
      }
      return inbox.splice(0).map((msg) => msg.Data);
    },
  };
  members.push(m);
  return m;
}
const kinds = (messages) => messages.map((d) => d.Command ?? (d.Type === "StateUpdate" ? `State:${d.Data.State}` : d.Type));

async function fresh(seed = {}) {
  for (const m of members.splice(0)) m.stop();
  server.knobs.clear();
  server.seed(seedData(seed));
}

before(async () => {
  server = await startServer({ keepAliveSeconds: 60 });
});
after(async () => {
  for (const m of members.splice(0)) m.stop();
  await server.stop();
});

const when = (d) => Date.parse(d.When);
const group = () => server.syncPlay.groups()[0];
const playingId = () => group().Queue[group().PlayingItemIndex].PlaylistItemId;
const report = (extra = {}) => ({ When: isoTime(server.syncPlay.now()), PositionTicks: 0, IsPlaying: false, PlaylistItemId: playingId(), ...extra });
const ready = (m, extra) => m.sp.syncPlayReady({ readyRequestDto: report(extra) });

/** Anna's group playing the film from `start`, everyone ready, and the messages so far taken. */
async function playingGroup(start = 0, others = []) {
  const anna = await member("anna");
  await anna.sp.syncPlayCreateGroup({ newGroupRequestDto: { GroupName: "Film night" } });
  const id = group().GroupId;
  const rest = [];
  for (const name of others) {
    const m = await member(name);
    await m.sp.syncPlayJoinGroup({ joinGroupRequestDto: { GroupId: id } });
    rest.push(m);
  }
  await anna.sp.syncPlaySetNewQueue({ playRequestDto: { PlayingQueue: [ITEMS.film], PlayingItemPosition: 0, StartPositionTicks: start } });
  for (const m of [anna, ...rest]) await ready(m, { PositionTicks: start });
  await until(() => group().State === "Playing", "the group to play");
  for (const m of [anna, ...rest]) await m.take();
  return [anna, ...rest];
}

describe("the socket", () => {
  before(() => fresh());

  test("an upgrade needs a valid token on any path, in the query or the token headers; without one it is forbidden", async () => {
    const token = server.issueToken("anna");
    const open = (path, headers = {}) =>
      new Promise((resolve) => {
        const ws = new WebSocket(server.url.replace("http", "ws") + path, { headers });
        ws.on("message", (data) => {
          resolve({ status: 101, first: JSON.parse(String(data)), ws });
        });
        ws.on("unexpected-response", (_, res) => {
          let body = "";
          res.on("data", (c) => (body += c));
          res.on("end", () => resolve({ status: res.statusCode, body }));
        });
      });
    const table = [
      ["/socket", {}, 403],
      ["/socket?api_key=wrong", {}, 403],
      [`/socket?ApiKey=${token}`, {}, 101],
      [`/socket?api_key=${token}&deviceId=other`, {}, 101],
      [`/anywhere/at/all?apikey=${token}`, {}, 101],
      ["/socket", { "X-Emby-Token": token }, 101],
      ["/socket", { "X-MediaBrowser-Token": token }, 101],
      ["/socket", { Authorization: `MediaBrowser Token="${token}"` }, 101],
    ];
    for (const [path, headers, status] of table) {
      const answer = await open(path, headers);
      assert.equal(answer.status, status, path);
      if (status === 403) assert.equal(answer.body, "Error processing request.");
      else {
        assert.deepEqual(keys(answer.first), ["Data", "MessageId", "MessageType"]);
        assert.equal(answer.first.MessageType, "ForceKeepAlive");
        assert.equal(answer.first.Data, 60);
        assert.match(answer.first.MessageId, /^[0-9a-f]{32}$/);
        answer.ws.close();
      }
    }
  });

  test("a KeepAlive is answered; a socket that never sends one is reminded, then dropped", async () => {
    const quick = await startServer({ keepAliveSeconds: 1, seed: seedData() });
    try {
      const token = quick.issueToken("anna");
      const ws = new WebSocket(`${quick.url.replace("http", "ws")}/socket?api_key=${token}`);
      const heard = [];
      ws.on("message", (d) => heard.push(JSON.parse(String(d))));
      const closed = new Promise((resolve) => ws.on("close", () => resolve(Date.now())));
      await new Promise((resolve) => ws.on("open", resolve));
      const opened = Date.now();
      ws.send(JSON.stringify({ MessageType: "KeepAlive" }));
      await until(() => heard.some((m) => m.MessageType === "KeepAlive"), "the answer");
      const droppedAt = await closed;
      // The answered KeepAlive counts: silence is measured from it, and the watch runs every fifth of the time-out.
      assert.ok(droppedAt - opened >= 1000 && droppedAt - opened < 2000, `dropped after ${droppedAt - opened} ms`);
      assert.ok(heard.filter((m) => m.MessageType === "ForceKeepAlive").length >= 2, "reminded before it was dropped");

      // The SDK's socket answers ForceKeepAlive every half time-out and stays.
      const kept = await member("ben", "ben-device", quick);
      await sleep(2500);
      assert.equal(kept.api.webSocket.socketStatus, WebSocket.OPEN);
      assert.deepEqual(Object.values(quick.openSockets()), [1]);
    } finally {
      await quick.stop();
    }
  });

  test("a session's last socket closing ends it, and with it its place in the group", async () => {
    await fresh();
    const [anna, ben] = await playingGroup(0, ["ben"]);
    ben.stop();
    const seen = await anna.take();
    assert.deepEqual(kinds(seen), ["UserLeft"]);
    assert.equal(seen[0].Data, "ben");
    assert.deepEqual(group().Participants, ["anna"]);
  });
});

describe("who may call what", () => {
  test("SyncPlayAccess decides; GetUtcTime needs no sign-in; the token headers are accepted", async () => {
    await fresh({ annaAccess: "CreateAndJoinGroups", benAccess: "JoinGroups", carlAccess: "None" });
    const tokens = { anna: server.issueToken("anna"), ben: server.issueToken("ben"), carl: server.issueToken("carl") };
    const call = async (user, method, route, body) =>
      (await fetch(server.url + route, {
        method,
        headers: { "X-Emby-Token": tokens[user], "Content-Type": "application/json" },
        body: body === undefined ? undefined : JSON.stringify(body),
      })).status;
    const table = [
      ["anna", "GET", "/SyncPlay/List", undefined, 200],
      ["anna", "POST", "/SyncPlay/Unpause", undefined, 403],
      ["anna", "POST", "/SyncPlay/Ping", { Ping: 10 }, 204],
      ["anna", "POST", "/SyncPlay/New", { GroupName: "g" }, 204],
      ["anna", "POST", "/SyncPlay/Unpause", undefined, 204],
      ["ben", "POST", "/SyncPlay/New", { GroupName: "b" }, 403],
      ["ben", "GET", "/SyncPlay/List", undefined, 200],
      ["ben", "POST", "/SyncPlay/Leave", undefined, 403],
      ["carl", "GET", "/SyncPlay/List", undefined, 403],
      ["carl", "POST", "/SyncPlay/Join", { GroupId: "0".repeat(32) }, 403],
      ["carl", "POST", "/SyncPlay/Ping", { Ping: 10 }, 403],
    ];
    for (const [user, method, route, body, status] of table) assert.equal(await call(user, method, route, body), status, `${user} ${route}`);
    // A user in a group may make the group calls from any of its sessions; a session outside it hears NotInGroup.
    const elsewhere = await member("anna", "anna-tablet");
    const res = await fetch(`${server.url}/SyncPlay/Pause`, { method: "POST", headers: { "X-MediaBrowser-Token": elsewhere.token } });
    assert.equal(res.status, 204);
    const [notice] = await elsewhere.take();
    assert.deepEqual(notice, { GroupId: "0".repeat(32), Type: "NotInGroup", Data: "" });

    const bad = await fetch(`${server.url}/SyncPlay/Join`, { method: "POST", headers: { "X-Emby-Token": tokens.ben, "Content-Type": "application/json" }, body: '{"GroupId":"not-a-guid"}' });
    assert.equal(bad.status, 400);
    const missing = await fetch(`${server.url}/Items/${"9".repeat(32)}`, { headers: { "X-Emby-Token": tokens.ben } });
    assert.equal(missing.status, 404);
    assert.equal(missing.headers.get("content-type"), "text/plain; charset=utf-8");
    assert.equal(await missing.text(), "Error processing request.");

    const clock = await getSystemApi((await member("ben")).api).getUtcTime();
    const anonymous = await (await fetch(`${server.url}/GetUtcTime`)).json();
    for (const answer of [clock.data, anonymous]) {
      assert.deepEqual(keys(answer), await modelFields("utc-time-response"));
      const [t1, t2] = [Date.parse(answer.RequestReceptionTime), Date.parse(answer.ResponseTransmissionTime)];
      assert.ok(t1 <= t2 && Math.abs(t2 - Date.now()) < 1000);
    }
    server.syncPlay.clockOffset = 5000;
    const ahead = await (await fetch(`${server.url}/GetUtcTime`)).json();
    assert.ok(Math.abs(Date.parse(ahead.ResponseTransmissionTime) - Date.now() - 5000) < 500);
    server.syncPlay.clockOffset = 0;
  });
});

describe("groups: joining and leaving", () => {
  test("creating answers 204 and the group arrives over the socket; its shapes are the API's", async () => {
    await fresh();
    const anna = await member("anna");
    const made = await anna.sp.syncPlayCreateGroup({ newGroupRequestDto: { GroupName: "Film night" } });
    assert.equal(made.status, 204);
    const [joined, stop] = await anna.take();
    assert.equal(joined.Type, "GroupJoined");
    assert.match(joined.GroupId, /^[0-9a-f]{32}$/);
    assert.deepEqual(keys(joined), await modelFields("sync-play-group-joined-update"));
    assert.deepEqual(keys(joined.Data), await modelFields("group-info-dto"));
    assert.deepEqual({ ...joined.Data, LastUpdatedAt: undefined }, { GroupId: joined.GroupId, GroupName: "Film night", State: "Idle", Participants: ["anna"], LastUpdatedAt: undefined });
    // An idle group tells the newcomer to stop.
    assert.equal(stop.Command, "Stop");
    assert.deepEqual(keys(stop), await modelFields("send-command"));

    const list = await anna.sp.syncPlayGetGroups();
    assert.deepEqual(list.data.map((g) => g.GroupId), [joined.GroupId]);
    // GET /SyncPlay/{id} came with 10.11.
    await assert.rejects(anna.sp.syncPlayGetGroup({ id: joined.GroupId }), (e) => e.response?.status === 404);
  });

  test("a session that plays something makes it the group's: its queue at its position, waiting for it, then as it was", async () => {
    const progress = (m, body) => getSessionApi(m.api).reportPlaybackProgress({ playbackProgressInfo: body });
    const stopped = (m, body) => getSessionApi(m.api).reportPlaybackStopped({ playbackStopInfo: body });
    const queue = [{ Id: ITEMS.t1, PlaylistItemId: "p1" }, { Id: ITEMS.t2, PlaylistItemId: "p2" }, { Id: ITEMS.t3, PlaylistItemId: "p3" }];
    const table = [
      // [case, reports, playlist, index, start seconds, state once ready, commands once ready]
      ["playing the second song", async (m) => progress(m, { ItemId: ITEMS.t2, PositionTicks: 30 * SECOND, IsPaused: false, NowPlayingQueue: queue }), [ITEMS.t1, ITEMS.t2, ITEMS.t3], 1, 30, "Playing", ["Unpause"]],
      ["paused in the film", async (m) => progress(m, { ItemId: ITEMS.film, PositionTicks: 120 * SECOND, IsPaused: true, NowPlayingQueue: [{ Id: ITEMS.film, PlaylistItemId: "f" }] }), [ITEMS.film], 0, 120, "Paused", []],
      // A client that tells no queue leaves the group without a playing entry.
      ["playing without a queue", async (m) => progress(m, { ItemId: ITEMS.film, PositionTicks: 60 * SECOND, IsPaused: false }), [], -1, 60, "Waiting", []],
      // A stop forgets the position and the pause, but not the item nor the queue.
      ["stopped after a song", async (m) => {
        await progress(m, { ItemId: ITEMS.t3, PositionTicks: 50 * SECOND, IsPaused: true, NowPlayingQueue: queue });
        await stopped(m, { ItemId: ITEMS.t3, PositionTicks: 50 * SECOND });
      }, [ITEMS.t1, ITEMS.t2, ITEMS.t3], 2, 0, "Playing", ["Unpause"]],
    ];
    for (const [what, reports, playlist, index, start, after, commands] of table) {
      await fresh();
      const anna = await member("anna");
      await reports(anna);
      await anna.sp.syncPlayCreateGroup({ newGroupRequestDto: { GroupName: "Ours" } });
      const seen = await anna.take();
      assert.deepEqual(kinds(seen), ["GroupJoined", "PlayQueue"], what);
      assert.equal(seen[0].Data.State, "Waiting", what);
      const update = seen[1].Data;
      assert.deepEqual([update.Playlist.map((e) => e.ItemId), update.PlayingItemIndex, update.StartPositionTicks, update.Reason], [playlist, index, start * SECOND, "NewPlaylist"], what);
      if (index === -1) continue;
      await ready(anna, { PositionTicks: start * SECOND });
      await until(() => group().State === after, `${what}: the group ${after}`);
      assert.deepEqual(kinds(await anna.take()).filter((k) => !k.startsWith("State:")), commands, what);
    }
    // A session that never played makes an idle group, as before.
    await fresh();
    const ben = await member("ben");
    await ben.sp.syncPlayCreateGroup({ newGroupRequestDto: { GroupName: "Empty" } });
    assert.deepEqual(kinds(await ben.take()), ["GroupJoined", "Stop"]);
  });

  test("from 10.11 on, creating answers the group and it can be read by id", async () => {
    const later = await startServer({ version: "10.11.3", seed: seedData() });
    try {
      const anna = await member("anna", "anna-1011", later);
      const made = await anna.sp.syncPlayCreateGroup({ newGroupRequestDto: { GroupName: "New" } });
      assert.equal(made.status, 200);
      assert.deepEqual(keys(made.data), await modelFields("group-info-dto"));
      const read = await anna.sp.syncPlayGetGroup({ id: made.data.GroupId });
      assert.equal(read.data.GroupName, "New");
      await assert.rejects(anna.sp.syncPlayGetGroup({ id: "1".repeat(32) }), (e) => e.response?.status === 404);
    } finally {
      await later.stop();
    }
  });

  test("joining: the others hear who came; leaving: GroupLeft with the dashed id, the others hear who went", async () => {
    await fresh();
    const anna = await member("anna");
    await anna.sp.syncPlayCreateGroup({ newGroupRequestDto: { GroupName: "g" } });
    await anna.take();
    const id = group().GroupId;
    const ben = await member("ben");
    await ben.sp.syncPlayJoinGroup({ joinGroupRequestDto: { GroupId: id } });
    const benSaw = await ben.take();
    assert.deepEqual(kinds(benSaw), ["GroupJoined", "Stop"]);
    assert.deepEqual(benSaw[0].Data.Participants, ["anna", "ben"]);
    assert.deepEqual((await anna.take()).map((d) => [d.Type, d.Data]), [["UserJoined", "ben"]]);

    await ben.sp.syncPlayLeaveGroup();
    const [left] = await ben.take();
    assert.deepEqual(left, { GroupId: id, Type: "GroupLeft", Data: `${id.slice(0, 8)}-${id.slice(8, 12)}-${id.slice(12, 16)}-${id.slice(16, 20)}-${id.slice(20)}` });
    assert.deepEqual((await anna.take()).map((d) => [d.Type, d.Data]), [["UserLeft", "ben"]]);
    await anna.sp.syncPlayLeaveGroup();
    await anna.take();
    assert.deepEqual((await anna.sp.syncPlayGetGroups()).data, [], "the last one out ends the group");
  });

  test("a group that is gone, or whose queue the user may not see, cannot be joined", async () => {
    await fresh();
    const anna = await member("anna");
    await anna.sp.syncPlayCreateGroup({ newGroupRequestDto: { GroupName: "g" } });
    await anna.sp.syncPlaySetNewQueue({ playRequestDto: { PlayingQueue: [ITEMS.hidden], PlayingItemPosition: 0, StartPositionTicks: 0 } });
    const id = group().GroupId;
    const carl = await member("carl");
    assert.deepEqual((await carl.sp.syncPlayGetGroups()).data, [], "a group carl may not watch is not listed");
    await carl.sp.syncPlayJoinGroup({ joinGroupRequestDto: { GroupId: id } });
    await carl.sp.syncPlayJoinGroup({ joinGroupRequestDto: { GroupId: "1".repeat(32) } });
    const seen = await carl.take();
    assert.deepEqual(seen, [
      { GroupId: id, Type: "LibraryAccessDenied", Data: "" },
      { GroupId: "0".repeat(32), Type: "GroupDoesNotExist", Data: "" },
    ]);
    // Carl is in no group, so a leave is refused before it gets that far.
    await assert.rejects(carl.sp.syncPlayLeaveGroup(), (e) => e.response?.status === 403);
  });
});

describe("the group states", () => {
  test("a new queue waits for every member's Ready, then starts everyone at once", async () => {
    await fresh();
    const anna = await member("anna");
    await anna.sp.syncPlayCreateGroup({ newGroupRequestDto: { GroupName: "g" } });
    await anna.take();
    await anna.sp.syncPlaySetNewQueue({ playRequestDto: { PlayingQueue: [ITEMS.film], PlayingItemPosition: 0, StartPositionTicks: 30 * SECOND } });
    const [queue] = await anna.take();
    assert.equal(queue.Type, "PlayQueue");
    assert.deepEqual(keys(queue.Data), await modelFields("play-queue-update"));
    assert.deepEqual(keys(queue.Data.Playlist[0]), await modelFields("sync-play-queue-item"));
    assert.deepEqual(
      { ...queue.Data, LastUpdate: undefined, Playlist: queue.Data.Playlist.map((e) => e.ItemId) },
      { Reason: "NewPlaylist", LastUpdate: undefined, Playlist: [ITEMS.film], PlayingItemIndex: 0, StartPositionTicks: 30 * SECOND, IsPlaying: false, ShuffleMode: "Sorted", RepeatMode: "RepeatNone" },
    );
    assert.match(queue.Data.Playlist[0].PlaylistItemId, /^[0-9a-f]{32}$/);
    assert.equal(group().State, "Waiting");

    const sent = Date.now();
    await ready(anna, { PositionTicks: 30 * SECOND });
    const [unpause, state] = await anna.take();
    assert.equal(unpause.Command, "Unpause");
    assert.equal(unpause.PositionTicks, 30 * SECOND);
    assert.equal(unpause.PlaylistItemId, queue.Data.Playlist[0].PlaylistItemId);
    // A member that never pinged counts 500 ms: the start lies 2 × 500 ms ahead.
    assert.ok(Math.abs(when(unpause) - sent - 1000) < 150, `starts ${when(unpause) - sent} ms ahead`);
    assert.deepEqual(state.Data, { State: "Playing", Reason: "Ready" });
  });

  test("pause, unpause after pings, and a seek that waits for everyone at the new position", async () => {
    await fresh();
    const [anna, ben] = await playingGroup(0, ["ben"]);
    // The start lay a second ahead; the group then plays 0.3 s.
    await sleep(1300);
    await anna.sp.syncPlayPause();
    const paused = await ben.take();
    assert.deepEqual(kinds(paused), ["Pause", "State:Paused"]);
    // The position moved on by the time played.
    const at = paused[0].PositionTicks;
    assert.ok(at >= 0.3 * SECOND && at < 1.5 * SECOND, `paused at ${at}`);
    await anna.take();

    await anna.sp.syncPlayPing({ pingRequestDto: { Ping: 30 } });
    await ben.sp.syncPlayPing({ pingRequestDto: { Ping: 400 } });
    const sent = Date.now();
    await ben.sp.syncPlayUnpause();
    const [unpause] = await anna.take();
    assert.equal(unpause.Command, "Unpause");
    assert.ok(Math.abs(when(unpause) - sent - 800) < 150, `2 × the highest ping: ${when(unpause) - sent} ms`);
    await ben.take();

    await anna.sp.syncPlaySeek({ seekRequestDto: { PositionTicks: 9000 * SECOND } });
    const seek = await ben.take();
    assert.deepEqual(kinds(seek), ["Seek", "State:Waiting"]);
    assert.equal(seek[0].PositionTicks, 600 * SECOND, "a seek past the end lands on it");
    await anna.take();
    await anna.sp.syncPlaySeek({ seekRequestDto: { PositionTicks: 120 * SECOND } });
    await anna.take();
    await ben.take();

    // Ready far from the group's position: that member is sent to it again, the others are left alone.
    await ready(anna, { PositionTicks: 120 * SECOND });
    // Ready while another still loads: that member is told to hold where it is.
    assert.deepEqual(kinds(await anna.take()), ["Pause"]);
    await ready(ben, { PositionTicks: 120.6 * SECOND });
    assert.deepEqual(kinds(await ben.take()), ["Seek", "State:Waiting"]);
    assert.deepEqual(kinds(await anna.take()), ["State:Waiting"]);
    await ready(ben, { PositionTicks: 120.3 * SECOND });
    const started = await anna.take();
    assert.deepEqual(kinds(started), ["Unpause", "State:Playing"]);
    assert.equal(started[0].PositionTicks, 120 * SECOND);
  });

  test("a seek while paused stays paused once everyone is ready", async () => {
    await fresh();
    const [anna, ben] = await playingGroup(0, ["ben"]);
    await anna.sp.syncPlayPause();
    await anna.sp.syncPlaySeek({ seekRequestDto: { PositionTicks: 50 * SECOND } });
    await anna.take();
    await ben.take();
    await ready(anna, { PositionTicks: 50 * SECOND });
    assert.deepEqual(kinds(await anna.take()), [], "one member ready is not enough");
    await ready(ben, { PositionTicks: 50.2 * SECOND });
    const seen = await anna.take();
    assert.deepEqual(kinds(seen), ["Pause", "State:Paused"]);
    assert.equal(seen[0].PositionTicks, 50 * SECOND);
  });

  test("joining a playing group pauses the others and waits for the newcomer's Ready", async () => {
    await fresh();
    const [anna] = await playingGroup(10 * SECOND);
    await sleep(1200);
    const ben = await member("ben");
    await ben.sp.syncPlayJoinGroup({ joinGroupRequestDto: { GroupId: group().GroupId } });
    const benSaw = await ben.take();
    assert.deepEqual(kinds(benSaw), ["GroupJoined", "PlayQueue"]);
    const start = benSaw[1].Data.StartPositionTicks;
    assert.ok(start > 10 * SECOND, "the queue says where the group got to");
    const annaSaw = await anna.take();
    assert.deepEqual(kinds(annaSaw), ["UserJoined", "Pause"]);
    assert.equal(annaSaw[1].PositionTicks, start);
    assert.equal(group().State, "Waiting");

    await ready(ben, { PositionTicks: start });
    assert.deepEqual(kinds(await anna.take()), ["Unpause", "State:Playing"]);
  });

  // A member that loaded and plays on reports Ready with the time it said it; the server counts
  // that time only when it is within 2 s of its own clock.
  const lateReady = [
    ["a member on time, 3 s behind", 0, 3000],
    ["1.5 s ago, counted", -1500, 1500],
    ["2.5 s ago, too far off to count", -2500, 3000],
  ];
  for (const [name, whenOffset, lead] of lateReady) {
    test(`Ready while playing: ${name}`, async () => {
      await fresh();
      const [anna, ben] = await playingGroup(0, ["ben"]);
      await anna.sp.syncPlayPing({ pingRequestDto: { Ping: 100 } });
      await ben.sp.syncPlayPing({ pingRequestDto: { Ping: 100 } });
      await anna.sp.syncPlaySeek({ seekRequestDto: { PositionTicks: 100 * SECOND } });
      await ready(anna, { PositionTicks: 100 * SECOND });
      await anna.take();
      await ben.take();
      const sent = Date.now();
      await ready(ben, { PositionTicks: 97 * SECOND, IsPlaying: true, When: isoTime(server.syncPlay.now() + whenOffset) });
      const [unpause] = await anna.take();
      assert.equal(unpause.Command, "Unpause");
      assert.ok(Math.abs(when(unpause) - sent - lead) < 150, `the others start ${when(unpause) - sent} ms ahead`);
      // The member that plays on is not told to start again.
      assert.deepEqual(kinds(await ben.take()), ["State:Playing"]);
    });
  }

  test("Buffering while playing holds the others; Ready from the loaded member starts them", async () => {
    await fresh();
    const [anna, ben] = await playingGroup(0, ["ben"]);
    await ben.sp.syncPlayBuffering({ bufferRequestDto: report({ PositionTicks: 1 * SECOND, IsPlaying: false }) });
    assert.deepEqual(kinds(await anna.take()), ["Pause", "State:Waiting"]);
    assert.deepEqual(kinds(await ben.take()), ["State:Waiting"], "the loading member itself is not paused");
    // A report for another entry is answered with the queue.
    await ben.sp.syncPlayBuffering({ bufferRequestDto: report({ PlaylistItemId: "2".repeat(32) }) });
    const [queue] = await ben.take();
    assert.deepEqual([queue.Type, queue.Data.Reason], ["PlayQueue", "SetCurrentItem"]);
  });

  test("next and previous move from the entry that plays, once, and stop at the ends unless repeating", async () => {
    await fresh();
    const anna = await member("anna");
    await anna.sp.syncPlayCreateGroup({ newGroupRequestDto: { GroupName: "album" } });
    await anna.sp.syncPlaySetNewQueue({ playRequestDto: { PlayingQueue: [ITEMS.t1, ITEMS.t2, ITEMS.t3], PlayingItemPosition: 0, StartPositionTicks: 0 } });
    await ready(anna);
    await until(() => group().State === "Playing", "playing");
    await anna.take();
    const entries = group().Queue.map((e) => e.PlaylistItemId);
    const step = async (call, id) => {
      await anna.sp[call]({ [call === "syncPlayNextItem" ? "nextItemRequestDto" : "previousItemRequestDto"]: { PlaylistItemId: id } });
      return (await anna.take()).filter((d) => d.Type === "PlayQueue").map((d) => [d.Data.Reason, d.Data.PlayingItemIndex]);
    };
    assert.deepEqual(await step("syncPlayPreviousItem", entries[0]), [], "nothing before the first");
    assert.deepEqual(await step("syncPlayNextItem", entries[0]), [["NextItem", 1]]);
    assert.deepEqual(await step("syncPlayNextItem", entries[0]), [], "a stale entry moves nothing");
    assert.deepEqual(await step("syncPlayNextItem", entries[1]), [["NextItem", 2]]);
    assert.deepEqual(await step("syncPlayNextItem", entries[2]), [], "nothing after the last");
    await anna.sp.syncPlaySetRepeatMode({ setRepeatModeRequestDto: { Mode: "RepeatAll" } });
    const [repeat] = await anna.take();
    assert.deepEqual([repeat.Data.Reason, repeat.Data.RepeatMode], ["RepeatMode", "RepeatAll"]);
    assert.deepEqual(await step("syncPlayNextItem", entries[2]), [["NextItem", 0]]);
    assert.deepEqual(await step("syncPlayPreviousItem", entries[0]), [["PreviousItem", 2]]);
    await anna.sp.syncPlaySetPlaylistItem({ setPlaylistItemRequestDto: { PlaylistItemId: entries[1] } });
    const [set] = await anna.take();
    assert.deepEqual([set.Data.Reason, set.Data.PlayingItemIndex, set.Data.StartPositionTicks], ["SetCurrentItem", 1, 0]);

    await anna.sp.syncPlaySetShuffleMode({ setShuffleModeRequestDto: { Mode: "Shuffle" } });
    const [shuffled] = await anna.take();
    assert.equal(shuffled.Data.ShuffleMode, "Shuffle");
    assert.deepEqual([shuffled.Data.PlayingItemIndex, shuffled.Data.Playlist[0].PlaylistItemId], [0, entries[1]], "the playing entry heads the shuffled list");
    assert.deepEqual(shuffled.Data.Playlist.map((e) => e.PlaylistItemId).sort(), [...entries].sort());
    await anna.sp.syncPlaySetShuffleMode({ setShuffleModeRequestDto: { Mode: "Sorted" } });
    const [sorted] = await anna.take();
    assert.deepEqual([sorted.Data.PlayingItemIndex, sorted.Data.Playlist.map((e) => e.PlaylistItemId)], [1, entries]);
  });

  test("a stop returns the group to idle and stops everyone; a pause while idle stops only the caller", async () => {
    await fresh();
    const [anna, ben] = await playingGroup(0, ["ben"]);
    await anna.sp.syncPlayStop();
    assert.deepEqual(kinds(await ben.take()), ["Stop"]);
    await anna.take();
    assert.equal(group().State, "Idle");
    await anna.sp.syncPlayPause();
    assert.deepEqual(kinds(await anna.take()), ["Stop"]);
    assert.deepEqual(kinds(await ben.take()), []);
    // Unpausing an idle group plays its queue again from the start.
    await anna.sp.syncPlayUnpause();
    const queue = await ben.take();
    assert.deepEqual(queue.map((d) => [d.Type, d.Data?.Reason, d.Data?.StartPositionTicks]), [["PlayQueue", "NewPlaylist", 0]]);
  });

  test("commands and group updates travel in the API's message shapes", async () => {
    await fresh();
    const [anna] = await playingGroup(0);
    const raw = [];
    const token = server.issueToken("ben");
    const ws = new WebSocket(`${server.url.replace("http", "ws")}/socket?api_key=${token}`);
    ws.on("message", (d) => raw.push(JSON.parse(String(d))));
    await new Promise((resolve) => ws.on("open", resolve));
    await fetch(`${server.url}/SyncPlay/Join`, { method: "POST", headers: { "X-Emby-Token": token, "Content-Type": "application/json" }, body: JSON.stringify({ GroupId: group().GroupId }) });
    await anna.sp.syncPlaySeek({ seekRequestDto: { PositionTicks: SECOND } });
    await until(() => raw.some((m) => m.MessageType === "SyncPlayCommand"), "a command");
    ws.close();
    const update = raw.find((m) => m.MessageType === "SyncPlayGroupUpdate");
    const command = raw.find((m) => m.MessageType === "SyncPlayCommand");
    assert.deepEqual(keys(update), await modelFields("sync-play-group-update-message"));
    assert.deepEqual(keys(command), await modelFields("sync-play-command-message"));
    assert.match(command.MessageId, /^[0-9a-f]{32}$/);
    assert.match(command.Data.When, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{1,7}Z$/);
  });
});

test("times are written as Jellyfin writes them", () => {
  assert.equal(isoTime(Date.UTC(2024, 0, 1, 0, 0, 0, 0)), "2024-01-01T00:00:00.0000000Z");
  assert.equal(isoTime(Date.UTC(2024, 0, 1, 0, 0, 0, 120)), "2024-01-01T00:00:00.12Z");
  assert.equal(isoTime(Date.UTC(2024, 0, 1, 0, 0, 0, 5) + 0.25), "2024-01-01T00:00:00.00525Z");
});
