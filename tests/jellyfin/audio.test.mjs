// The universal audio address of the test server: real files made by ffmpeg, sent as they are
// with byte ranges when the caller takes their container, else transcoded, and a remote source
// redirected to its own address only when the caller allows remote media.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startServer } from "./server.mjs";

let server;
let items;
let token;
const work = mkdtempSync(join(tmpdir(), "quillmar-audio-routes-"));
const REMOTE = "http://127.0.0.1:9/remote/radio.mp3";

before(async () => {
  server = await startServer({ host: "127.0.0.1", port: 0 });
  items = server.seed({
    users: [{ Name: "anna" }],
    items: [
      { Name: "Song", Type: "Audio" },
      { Name: "Lossless", Type: "Audio", Container: "flac" },
      { Name: "Tune", Type: "Audio", Container: "m4a" },
      {
        Name: "Radio", Type: "Audio",
        MediaSources: [{
          Id: "radio", Protocol: "Http", IsRemote: true, Path: REMOTE, Container: "mp3", Bitrate: 96_000,
          SupportsDirectPlay: true, SupportsDirectStream: true, SupportsTranscoding: true,
          MediaStreams: [{ Index: 0, Type: "Audio", Codec: "mp3" }],
        }],
      },
    ],
  }).items;
  token = server.issueToken("anna");
});
after(async () => {
  await server.stop();
  rmSync(work, { recursive: true, force: true });
});

const WEB_CONTAINERS = "mp3,flac,m4a|aac,webm|opus";
function universal(name, params = {}, headers = {}) {
  const query = new URLSearchParams({
    Container: WEB_CONTAINERS, TranscodingContainer: "mp3", TranscodingProtocol: "http", AudioCodec: "mp3",
    MaxStreamingBitrate: "140000000", EnableRedirection: "true", EnableRemoteMedia: "false", ApiKey: token,
  });
  for (const [key, value] of Object.entries(params)) {
    if (value === null) query.delete(key);
    else query.set(key, value);
  }
  return fetch(`${server.url}/Audio/${items[name]}/universal?${query}`, { headers, redirect: "manual" });
}

/** The codec ffprobe finds in the bytes. */
function codecOf(bytes) {
  const file = join(work, `probe-${Math.random().toString(36).slice(2)}`);
  writeFileSync(file, bytes);
  return execFileSync("ffprobe", ["-v", "error", "-select_streams", "a:0", "-show_entries", "stream=codec_name", "-of", "csv=p=0", file], { encoding: "utf8" }).trim();
}

test("each song is its own real file, described by its media source", async () => {
  const table = [
    ["Song", "mp3", "audio/mpeg", "mp3"],
    ["Lossless", "flac", "audio/flac", "flac"],
    ["Tune", "m4a", "audio/mp4", "aac"],
  ];
  for (const [name, container, type, codec] of table) {
    const answer = await universal(name);
    assert.equal(answer.status, 200, name);
    assert.equal(answer.headers.get("content-type"), type, name);
    assert.equal(answer.headers.get("accept-ranges"), "bytes", name);
    assert.equal(codecOf(Buffer.from(await answer.arrayBuffer())), codec, name);

    const item = await (await fetch(`${server.url}/Items/${items[name]}?ApiKey=${token}`)).json();
    assert.equal(item.MediaSources[0].Container, container, name);
    assert.equal(item.MediaStreams[0].Codec, codec, name);
    const own = await fetch(`${server.url}/Audio/${items[name]}/stream?static=true&ApiKey=${token}`);
    assert.equal(own.headers.get("content-type"), type, name);
  }
});

test("a song sent as it is answers byte ranges", async () => {
  const whole = Buffer.from(await (await universal("Lossless")).arrayBuffer());
  const size = whole.length;
  const part = await universal("Lossless", {}, { Range: "bytes=4-99" });
  assert.equal(part.status, 206);
  assert.equal(part.headers.get("content-range"), `bytes 4-99/${size}`);
  assert.deepEqual(Buffer.from(await part.arrayBuffer()), whole.subarray(4, 100));
  assert.equal((await universal("Lossless", {}, { Range: `bytes=${size}-` })).status, 416);
});

test("a container the caller does not take, or a bit rate over its limit, gets a transcode without ranges", async () => {
  const table = [
    ["FLAC not among the containers", "Lossless", { Container: "mp3,m4a|aac" }],
    ["M4A whose codec the caller does not take", "Tune", { Container: "mp3,m4a|alac" }],
    ["FLAC over the bit-rate limit", "Lossless", { MaxStreamingBitrate: "128000" }],
  ];
  for (const [name, item, params] of table) {
    const answer = await universal(item, params, { Range: "bytes=10-" });
    assert.equal(answer.status, 200, name);
    assert.equal(answer.headers.get("content-type"), "audio/mpeg", name);
    assert.equal(answer.headers.get("accept-ranges"), null, name);
    assert.equal(codecOf(Buffer.from(await answer.arrayBuffer())), "mp3", name);
  }
  const m4a = await universal("Lossless", { Container: "mp3", TranscodingContainer: "m4a", AudioCodec: "aac" });
  assert.equal(codecOf(Buffer.from(await m4a.arrayBuffer())), "aac");
  const hls = await universal("Lossless", { Container: "mp3", TranscodingProtocol: "hls" });
  assert.equal(hls.status, 501);
  assert.match(await hls.text(), /HLS/);
});

test("a remote source is redirected to only when remote media is allowed and redirection is on", async () => {
  // null leaves the parameter out, so the server's default applies.
  const table = [
    [{ EnableRemoteMedia: "true" }, 302],
    [{ EnableRemoteMedia: "True", EnableRedirection: null }, 302],
    [{ EnableRemoteMedia: "false" }, 200],
    [{ EnableRemoteMedia: null }, 200],
    [{ EnableRemoteMedia: "true", EnableRedirection: "false" }, 200],
  ];
  for (const [params, status] of table) {
    const answer = await universal("Radio", params);
    assert.equal(answer.status, status, JSON.stringify(params));
    assert.equal(answer.headers.get("location"), status === 302 ? REMOTE : null, JSON.stringify(params));
    await answer.arrayBuffer();
  }
});
