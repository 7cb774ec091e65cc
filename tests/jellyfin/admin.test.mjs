// The administration calls of the test server, held to Jellyfin 10.10: who may call them, the
// shapes of their answers (the @jellyfin/sdk models), and what they do: sessions and devices made
// by tokens, commands and messages, tasks that run and stop, libraries that refresh, the activity
// list, the log files and the system calls.
import { test, before, after, beforeEach, describe } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startServer } from "./server.mjs";
import { library, ids } from "./fixtures.mjs";

const sdkModels = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web/node_modules/@jellyfin/sdk/lib/generated-client/models");
async function modelFields(model) {
  const text = await readFile(path.join(sdkModels, `${model}.d.ts`), "utf8");
  return [...text.matchAll(/^\s*'(\w+)'\??:/gm)].map((m) => m[1]).sort();
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

let server;
let tokens;

const TASKS = [
  { Key: "RefreshLibrary", Name: "Scan Media Library", Category: "Library", DurationMs: 600, Triggers: [{ Type: "IntervalTrigger", IntervalTicks: 432_000_000_000 }] },
  { Key: "Broken", Name: "Broken Task", Category: "Maintenance", DurationMs: 100, Fails: "Disk full" },
  { Key: "Secret", Name: "Hidden Task", IsHidden: true },
];

function seed(extra = {}) {
  server.seed({
    ...library(),
    tokens: [
      { User: "anna", Token: "anna-tv", Client: "Jellyfin Web", Device: "Living room TV", DeviceId: "tv-1", Version: "10.10.7" },
      { User: "ben", Token: "ben-phone", Client: "Jellyfin Android", Device: "Pixel", DeviceId: "phone-1", Version: "2.6.1" },
    ],
    tasks: TASKS,
    admin: { refreshMs: 400, scanMs: 300 },
    ...extra,
  });
  tokens = { anna: server.issueToken("anna", { DeviceId: "bench" }), ben: "ben-phone" };
}

before(async () => {
  server = await startServer({ serverId: "0123456789abcdef0123456789abcdef" });
});
after(() => server.stop());
beforeEach(() => seed());

async function call(method, path, { as = "anna", body, headers = {} } = {}) {
  const auth = as === null ? {} : { Authorization: `MediaBrowser Token="${tokens[as] ?? as}"` };
  const res = await fetch(server.url + path, {
    method,
    headers: { ...auth, ...(body !== undefined ? { "Content-Type": "application/json" } : {}), ...headers },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  let json = null;
  try {
    json = text === "" ? null : JSON.parse(text);
  } catch {
    // Plain text.
  }
  return { status: res.status, text, json, headers: res.headers };
}
const taskId = async (key) => (await call("GET", "/ScheduledTasks")).json.find((t) => t.Key === key).Id;

describe("who may call what", () => {
  // [call, an administrator's status, a user's status]; no token is always 401 but for the restart.
  const table = [
    ["GET", "/System/Info", 200, 200],
    ["GET", "/Sessions?activeWithinSeconds=960", 200, 200],
    ["GET", "/Localization/ParentalRatings", 200, 200],
    ["GET", "/Devices", 200, 403],
    ["GET", "/Library/VirtualFolders", 200, 403],
    ["POST", `/Items/${ids.movies}/Refresh?metadataRefreshMode=Default&imageRefreshMode=Default`, 204, 403],
    ["GET", "/ScheduledTasks?isHidden=false", 200, 403],
    ["GET", "/System/ActivityLog/Entries?startIndex=0&limit=50", 200, 403],
    ["GET", "/System/Logs", 200, 403],
    ["GET", "/System/Logs/Log?name=log_20240101.log", 200, 403],
    ["POST", "/System/Shutdown", 204, 403],
    ["GET", "/System/Info/Storage", 404, 403],
  ];
  for (const [method, path, admin, user] of table) {
    test(`${method} ${path}`, async () => {
      assert.equal((await call(method, path, { as: null })).status, 401);
      assert.equal((await call(method, path, { as: "ben" })).status, user);
      assert.equal((await call(method, path)).status, admin);
    });
  }

  test("a restart is allowed to anyone on the local network, even without a token", async () => {
    for (const as of [null, "ben", "anna"]) assert.equal((await call("POST", "/System/Restart", { as })).status, 204);
    assert.equal(server.admin().restarts, 3);
  });
});

describe("system information", () => {
  test("has the API's fields; seeded values replace the defaults; storage only when seeded", async () => {
    const info = (await call("GET", "/System/Info")).json;
    const fields = await modelFields("system-info");
    // LocalAddress has no value on this server, so the server leaves it out.
    assert.deepEqual([...Object.keys(info), "LocalAddress"].sort(), fields);
    assert.deepEqual([info.Id, info.ServerName, info.CanSelfRestart, info.HasPendingRestart], ["0123456789abcdef0123456789abcdef", "Test Jellyfin", true, false]);
    seed({ system: { CanSelfRestart: false, HasPendingRestart: true }, storage: { Libraries: [] } });
    const changed = (await call("GET", "/System/Info")).json;
    assert.deepEqual([changed.CanSelfRestart, changed.HasPendingRestart], [false, true]);
    assert.deepEqual((await call("GET", "/System/Info/Storage")).json, { Libraries: [] });
    await call("POST", "/System/Shutdown");
    assert.equal((await call("GET", "/System/Info")).json.IsShuttingDown, true);
  });
});

describe("sessions", () => {
  const playing = {
    sessions: [{ Token: "ben-phone", NowPlayingItemId: ids.alpha, PositionTicks: 10_000_000, PlayMethod: "Transcode", SupportsMediaControl: true, SupportsRemoteControl: true,
      TranscodingInfo: { IsVideoDirect: false, IsAudioDirect: true, VideoCodec: "h264", AudioCodec: "aac", Bitrate: 8_000_000, CompletionPercentage: 40, HardwareAccelerationType: "vaapi", TranscodeReasons: ["VideoCodecNotSupported"] } }],
  };

  test("are one per client and device, with what plays there; a user sees only their own", async () => {
    seed(playing);
    const list = (await call("GET", "/Sessions?activeWithinSeconds=960")).json;
    assert.deepEqual(list.map((s) => s.DeviceName).sort(), ["Bench", "Living room TV", "Pixel"].map((n) => (n === "Bench" ? "Test device" : n)).sort());
    const phone = list.find((s) => s.DeviceId === "phone-1");
    const fields = await modelFields("session-info-dto");
    for (const key of Object.keys(phone)) assert.ok(fields.includes(key), key);
    assert.deepEqual([phone.UserName, phone.Client, phone.ApplicationVersion, phone.NowPlayingItem.Name, phone.PlayState.PlayMethod, phone.PlayState.PositionTicks], ["ben", "Jellyfin Android", "2.6.1", "Alpha", "Transcode", 10_000_000]);
    assert.equal(phone.PlayState.PlaySessionId, undefined);
    assert.equal(phone.TranscodingInfo.HardwareAccelerationType, "vaapi");
    assert.match(phone.Id, /^[0-9a-f]{32}$/);
    const own = (await call("GET", "/Sessions", { as: "ben" })).json;
    assert.deepEqual(own.map((s) => s.DeviceId), ["phone-1"]);
    assert.equal(own[0].TranscodingInfo.HardwareAccelerationType, "none");
  });

  test("activeWithinSeconds leaves out the sessions idle for longer", async () => {
    seed({ sessions: [{ Token: "anna-tv", LastActivityDate: new Date(Date.now() - 2000_000).toISOString() }] });
    const ids_ = (await call("GET", "/Sessions?activeWithinSeconds=960")).json.map((s) => s.DeviceId);
    assert.ok(!ids_.includes("tv-1"));
    assert.ok((await call("GET", "/Sessions")).json.some((s) => s.DeviceId === "tv-1"));
  });

  test("take play-state commands and messages as the server passes them on", async () => {
    seed(playing);
    const id = server.sessionIdOf("ben-phone");
    assert.equal((await call("POST", `/Sessions/${id}/Playing/pause`)).status, 204);
    const paused = (await call("GET", "/Sessions")).json.find((s) => s.Id === id);
    assert.equal(paused.PlayState.IsPaused, true);
    await call("POST", `/Sessions/${id}/Playing/Stop`);
    const stopped = (await call("GET", "/Sessions")).json.find((s) => s.Id === id);
    assert.deepEqual([stopped.NowPlayingItem, stopped.TranscodingInfo], [undefined, undefined]);
    assert.equal((await call("POST", `/Sessions/${id}/Playing/Explode`)).status, 400);
    assert.equal((await call("POST", "/Sessions/ffffffffffffffffffffffffffffffff/Playing/Pause")).status, 404);
    assert.equal((await call("POST", `/Sessions/${id}/Message`, { body: { Header: "", Text: "Hello", TimeoutMs: 15000 } })).status, 204);
    assert.deepEqual(server.admin().messages, [{ SessionId: id, Header: "Message from Server", Text: "Hello", TimeoutMs: 15000 }]);
    assert.deepEqual(server.admin().commands.map((c) => c.Command), ["Pause", "Stop"]);
  });
});

describe("devices", () => {
  test("are listed newest first with the API's fields; removing one signs its sessions out", async () => {
    await call("GET", "/Users/Me", { as: "anna-tv" });
    const answer = (await call("GET", "/Devices")).json;
    assert.equal(answer.TotalRecordCount, answer.Items.length);
    // The asking device is the one used last, then the television that just asked.
    assert.deepEqual(answer.Items.map((d) => d.Id), ["bench", "tv-1", "phone-1"]);
    const fields = await modelFields("device-info-dto");
    for (const key of Object.keys(answer.Items[1])) assert.ok(fields.includes(key), key);
    assert.deepEqual([answer.Items[1].LastUserName, answer.Items[1].AppName, answer.Items[1].Name], ["anna", "Jellyfin Web", "Living room TV"]);
    assert.equal((await call("DELETE", "/Devices?id=phone-1")).status, 204);
    assert.equal((await call("GET", "/Users/Me", { as: "ben" })).status, 401);
    assert.equal((await call("DELETE", "/Devices?id=phone-1")).status, 404);
    assert.ok(!(await call("GET", "/Devices")).json.Items.some((d) => d.Id === "phone-1"));
  });
});

describe("scheduled tasks", () => {
  test("have the API's fields, sorted by name, hidden ones only when asked", async () => {
    const list = (await call("GET", "/ScheduledTasks?isHidden=false")).json;
    assert.deepEqual(list.map((t) => t.Name), ["Broken Task", "Scan Media Library"]);
    const fields = await modelFields("task-info");
    for (const key of Object.keys(list[1])) assert.ok(fields.includes(key), key);
    assert.deepEqual([list[1].State, list[1].Key, list[1].Triggers[0].Type], ["Idle", "RefreshLibrary", "IntervalTrigger"]);
    assert.equal((await call("GET", "/ScheduledTasks")).json.length, 3);
  });

  test("a started task runs with rising progress and ends completed; starting it again does nothing", async () => {
    const id = await taskId("RefreshLibrary");
    assert.equal((await call("POST", `/ScheduledTasks/Running/${id}`)).status, 204);
    const first = (await call("GET", `/ScheduledTasks/${id}`)).json;
    assert.equal(first.State, "Running");
    await sleep(250);
    assert.equal((await call("POST", `/ScheduledTasks/Running/${id}`)).status, 204);
    const later = (await call("GET", `/ScheduledTasks/${id}`)).json;
    assert.ok(later.CurrentProgressPercentage > first.CurrentProgressPercentage && later.CurrentProgressPercentage < 100, String(later.CurrentProgressPercentage));
    await sleep(500);
    const done = (await call("GET", `/ScheduledTasks/${id}`)).json;
    assert.deepEqual([done.State, done.CurrentProgressPercentage, done.LastExecutionResult.Status], ["Idle", undefined, "Completed"]);
    assert.ok(Date.parse(done.LastExecutionResult.EndTimeUtc) >= Date.parse(done.LastExecutionResult.StartTimeUtc));
  });

  test("a stopped task is cancelling, then cancelled; stopping an idle one is a server error", async () => {
    const id = await taskId("RefreshLibrary");
    assert.equal((await call("DELETE", `/ScheduledTasks/Running/${id}`)).status, 500);
    await call("POST", `/ScheduledTasks/Running/${id}`);
    assert.equal((await call("DELETE", `/ScheduledTasks/Running/${id}`)).status, 204);
    assert.equal((await call("GET", `/ScheduledTasks/${id}`)).json.State, "Cancelling");
    await sleep(500);
    const ended = (await call("GET", `/ScheduledTasks/${id}`)).json;
    assert.deepEqual([ended.State, ended.LastExecutionResult.Status], ["Idle", "Cancelled"]);
    assert.equal((await call("POST", "/ScheduledTasks/Running/ffff")).status, 404);
  });

  test("a failing task ends failed with its message and an error in the activity list", async () => {
    const id = await taskId("Broken");
    await call("POST", `/ScheduledTasks/Running/${id}`);
    await sleep(200);
    const failed = (await call("GET", `/ScheduledTasks/${id}`)).json;
    assert.deepEqual([failed.LastExecutionResult.Status, failed.LastExecutionResult.ErrorMessage], ["Failed", "Disk full"]);
    const [entry] = (await call("GET", "/System/ActivityLog/Entries")).json.Items;
    assert.deepEqual([entry.Name, entry.Type, entry.Severity, entry.Overview], ["Broken Task failed", "TaskFailed", "Error", "Disk full"]);
  });
});

describe("libraries", () => {
  test("are the collection folders as virtual folders; a refresh shows progress until it ends", async () => {
    const folders = (await call("GET", "/Library/VirtualFolders")).json;
    assert.deepEqual(folders.map((f) => [f.Name, f.CollectionType, f.ItemId, f.RefreshStatus]), [
      ["Movies", "movies", ids.movies, "Idle"], ["Shows", "tvshows", ids.shows, "Idle"], ["Music", "music", ids.music, "Idle"],
    ]);
    const fields = await modelFields("virtual-folder-info");
    for (const key of Object.keys(folders[0])) assert.ok(fields.includes(key), key);
    assert.deepEqual(folders[0].Locations, ["/media/Movies"]);
    assert.equal((await call("POST", `/Items/${ids.movies}/Refresh?metadataRefreshMode=FullRefresh&imageRefreshMode=FullRefresh&replaceAllMetadata=true&replaceAllImages=true`)).status, 204);
    await sleep(100);
    const busy = (await call("GET", "/Library/VirtualFolders")).json[0];
    assert.equal(busy.RefreshStatus, "Active");
    assert.ok(busy.RefreshProgress > 0 && busy.RefreshProgress < 100);
    await sleep(400);
    assert.equal((await call("GET", "/Library/VirtualFolders")).json[0].RefreshStatus, "Idle");
    assert.equal((await call("POST", `/Items/${ids.movies}/Refresh?metadataRefreshMode=Everything`)).status, 400);
    assert.equal((await call("POST", "/Items/ffffffffffffffffffffffffffffffff/Refresh")).status, 404);
  });

  test("a scan of every library answers once it has gone through them", async () => {
    const started = Date.now();
    assert.equal((await call("POST", "/Library/Refresh")).status, 204);
    assert.ok(Date.now() - started >= 280, "answered before the scan ended");
  });

  test("the running library scan task shows as every library's refresh", async () => {
    await call("POST", `/ScheduledTasks/Running/${await taskId("RefreshLibrary")}`);
    await sleep(100);
    assert.ok((await call("GET", "/Library/VirtualFolders")).json.every((f) => f.RefreshStatus === "Active"));
  });
});

describe("activity", () => {
  test("pages newest first with the total and start", async () => {
    const activity = Array.from({ length: 7 }, (_, i) => ({ Name: `Entry ${i}`, Type: i % 2 ? "AuthenticationSucceeded" : "VideoPlayback", Date: new Date(Date.UTC(2024, 0, 1 + i)).toISOString() }));
    activity.push({ Name: "Boom", Type: "TaskFailed", Severity: "Error", Date: "2023-12-31T00:00:00.000Z", ShortOverview: "Running time: 1 seconds" });
    seed({ activity });
    const first = (await call("GET", "/System/ActivityLog/Entries?startIndex=0&limit=3")).json;
    assert.deepEqual([first.TotalRecordCount, first.StartIndex, first.Items.map((e) => e.Name)], [8, 0, ["Entry 6", "Entry 5", "Entry 4"]]);
    const last = (await call("GET", "/System/ActivityLog/Entries?startIndex=6&limit=3")).json;
    assert.deepEqual([last.StartIndex, last.Items.map((e) => e.Name)], [6, ["Entry 0", "Boom"]]);
    const fields = await modelFields("activity-log-entry");
    for (const key of Object.keys(last.Items[1])) assert.ok(fields.includes(key), key);
    assert.deepEqual([last.Items[1].Severity, typeof last.Items[1].Id], ["Error", "number"]);
    assert.equal((await call("GET", "/System/ActivityLog/Entries?minDate=2024-01-06T00:00:00Z")).json.TotalRecordCount, 2);
  });
});

describe("logs", () => {
  const text = "line one\n".repeat(1000);
  const logs = [
    { Name: "old.log", Text: "old\n", DateModified: "2024-01-01T00:00:00.000Z" },
    { Name: "log_new.txt", Text: text, DateModified: "2024-02-01T00:00:00.000Z" },
    { Name: "notes.json", Text: "{}", DateModified: "2024-03-01T00:00:00.000Z" },
  ];

  test("are the log and text files, newest first, with their sizes", async () => {
    seed({ logs });
    const list = (await call("GET", "/System/Logs")).json;
    assert.deepEqual(list.map((l) => [l.Name, l.Size]), [["log_new.txt", text.length], ["old.log", 4]]);
    const fields = await modelFields("log-file");
    assert.deepEqual(Object.keys(list[0]).sort(), fields);
  });

  test("one is answered whole whatever Range asks, as Jellyfin sends it; 404 for an unknown name", async () => {
    seed({ logs });
    const whole = await call("GET", "/System/Logs/Log?name=LOG_NEW.txt", { headers: { Range: "bytes=0-99" } });
    assert.deepEqual([whole.status, whole.text.length, whole.headers.get("content-range")], [200, text.length, null]);
    assert.match(whole.headers.get("content-type"), /^text\/plain/);
    const missing = await call("GET", "/System/Logs/Log?name=nope.log");
    assert.deepEqual([missing.status, missing.text], [404, "Log file not found."]);
    assert.equal((await call("GET", "/System/Logs/Log")).status, 400);
  });

  test("seeded to honour ranges, one is answered in parts with their place in the file", async () => {
    seed({ logs, admin: { logRanges: true } });
    const part = await call("GET", "/System/Logs/Log?name=log_new.txt", { headers: { Range: "bytes=100-199" } });
    assert.deepEqual([part.status, part.text, part.headers.get("content-range")], [206, text.slice(100, 200), `bytes 100-199/${text.length}`]);
    const tail = await call("GET", "/System/Logs/Log?name=log_new.txt", { headers: { Range: `bytes=8990-99999` } });
    assert.equal(tail.headers.get("content-range"), `bytes 8990-${text.length - 1}/${text.length}`);
    assert.equal((await call("GET", "/System/Logs/Log?name=log_new.txt", { headers: { Range: "bytes=9000-9001" } })).status, 416);
  });
});

test("parental ratings are the server's list in ascending value, with the values it adds", async () => {
  const ratings = (await call("GET", "/Localization/ParentalRatings", { as: "ben" })).json;
  assert.deepEqual(ratings[0], { Name: "Unrated" });
  const values = ratings.filter((r) => r.Value !== undefined).map((r) => r.Value);
  assert.deepEqual(values, [...values].sort((a, b) => a - b));
  assert.deepEqual(ratings.filter((r) => r.Value === 10).map((r) => r.Name).slice(0, 2), ["PG", "TV-PG"]);
  assert.ok(ratings.some((r) => r.Name === "Banned" && r.Value === 1001));
});
