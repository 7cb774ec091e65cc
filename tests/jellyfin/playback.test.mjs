// The player's media routes of the test server: what ffmpeg made, under Jellyfin's paths, with
// the token carried on from playlist to playlist to segment.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { startServer } from "./server.mjs";
import { library, ids } from "./fixtures.mjs";
import { EXTERNAL_LINE } from "./playback.mjs";

let server;
let token;
const work = mkdtempSync(join(tmpdir(), "quillmar-playback-routes-"));

before(async () => {
  server = await startServer({});
  server.seed(library());
  token = server.issueToken("anna");
});
after(async () => {
  await server.stop();
  rmSync(work, { recursive: true, force: true });
});

const get = (path) => fetch(server.url + path);

test("the Matroska stream holds H.264, AAC and an English text subtitle", async () => {
  const answer = await get(`/Videos/${ids.alpha}/stream.mkv?static=true&ApiKey=${token}`);
  assert.equal(answer.headers.get("content-type"), "video/x-matroska");
  const file = join(work, "v.mkv");
  writeFileSync(file, Buffer.from(await answer.arrayBuffer()));
  const probe = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-show_streams", "-of", "json", file]).toString());
  assert.deepEqual(
    probe.streams.map((s) => [s.index, s.codec_type, s.codec_name, s.tags?.language ?? null]),
    [[0, "video", "h264", null], [1, "audio", "aac", null], [2, "subtitle", "subrip", "eng"]],
  );
});

test("an external subtitle is served as WebVTT, other formats are not", async () => {
  const vtt = await get(`/Videos/${ids.alpha}/src/Subtitles/3/0/Stream.vtt?ApiKey=${token}`);
  assert.equal(vtt.headers.get("content-type"), "text/vtt");
  assert.match(await vtt.text(), new RegExp(`^WEBVTT\\n[^]*${EXTERNAL_LINE}`));
  // A format Jellyfin writes but this server does not is the server's own 501; one Jellyfin cannot write is its 400.
  assert.equal((await get(`/Videos/${ids.alpha}/src/Subtitles/3/0/Stream.ass?ApiKey=${token}`)).status, 501);
  const unknown = await get(`/Videos/${ids.alpha}/src/Subtitles/3/0/Stream.xyz?ApiKey=${token}`);
  assert.deepEqual([unknown.status, await unknown.text()], [400, "Error processing request."]);
});

test("the HLS playlists lead to every segment, each asked with the token", async () => {
  assert.equal((await get(`/Videos/${ids.alpha}/master.m3u8?MediaSourceId=${ids.alpha}`)).status, 401);
  const master = await get(`/Videos/${ids.alpha}/master.m3u8?MediaSourceId=${ids.alpha}&ApiKey=${token}`);
  assert.equal(master.headers.get("content-type"), "application/vnd.apple.mpegurl");
  const mainUri = (await master.text()).split("\n").find((l) => l.startsWith("main.m3u8"));
  assert.equal(mainUri, `main.m3u8?MediaSourceId=${ids.alpha}&ApiKey=${token}`);
  const main = await (await get(`/Videos/${ids.alpha}/${mainUri}`)).text();
  assert.match(main, /#EXT-X-ENDLIST/);
  const segments = main.split("\n").filter((l) => l.startsWith("hls1/"));
  assert.ok(segments.length >= 2, main);
  for (const segment of segments) {
    assert.match(segment, new RegExp(`ApiKey=${token}$`));
    const answer = await get(`/Videos/${ids.alpha}/${segment}`);
    assert.equal(answer.status, 200, segment);
    assert.equal(Buffer.from(await answer.arrayBuffer())[0], 0x47, "an MPEG-TS sync byte");
  }
  assert.equal((await get(`/Videos/${ids.alpha}/hls1/main/99.ts?ApiKey=${token}`)).status, 404);
});
