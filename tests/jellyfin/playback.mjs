// The player's media for the test server: a Matroska file with an embedded text subtitle, a
// WebVTT file served as an external subtitle, and an HTTP Live Stream, all made by ffmpeg the
// first time they are asked for and kept under the system's temporary folder.
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// Bump the folder name when a recipe changes, so old caches are not served.
export const PLAYBACK_DIR = join(tmpdir(), "quillmar-test-playback-v1");

export const PLAYBACK_SECONDS = 6;
export const EMBEDDED_LINE = "Embedded line";
export const EXTERNAL_LINE = "External line";
const HLS_SEGMENT_SECONDS = 2;
// The subtitle formats Jellyfin's encoder writes ("js" is taken as "json").
const SUBTITLE_FORMATS = new Set(["ass", "json", "js", "srt", "subrip", "ssa", "vtt", "webvtt", "ttml"]);

const SRT = `1\n00:00:00,000 --> 00:00:${String(PLAYBACK_SECONDS).padStart(2, "0")},000\n${EMBEDDED_LINE}\n`;
const VTT = `WEBVTT\n\n00:00.000 --> 00:${String(PLAYBACK_SECONDS).padStart(2, "0")}.000\n${EXTERNAL_LINE}\n`;

const source = [
  "-f", "lavfi", "-i", `testsrc2=size=320x180:rate=25:duration=${PLAYBACK_SECONDS}`,
  "-f", "lavfi", "-i", `sine=frequency=440:duration=${PLAYBACK_SECONDS}`,
];
const h264 = ["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "64k"];
const ffmpeg = (args) => run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...args]);

// Each kind is made in a folder of its own and renamed into place whole, so racing test
// processes never serve half a stream.
const recipes = {
  async subtitled(dir) {
    writeFileSync(join(dir, "subtitle.srt"), SRT);
    await ffmpeg([...source, "-i", join(dir, "subtitle.srt"), "-map", "0", "-map", "1", "-map", "2", ...h264,
      "-c:s", "srt", "-metadata:s:s:0", "language=eng", join(dir, "video.mkv")]);
  },
  async vtt(dir) {
    writeFileSync(join(dir, "subtitle.vtt"), VTT);
  },
  async hls(dir) {
    await ffmpeg([...source, ...h264, "-f", "hls", "-hls_time", String(HLS_SEGMENT_SECONDS), "-hls_list_size", "0",
      "-hls_playlist_type", "vod", "-hls_segment_filename", join(dir, "%d.ts"), join(dir, "index.m3u8")]);
  },
};

const pending = new Map();

async function make(kind) {
  const target = join(PLAYBACK_DIR, kind);
  if (existsSync(target)) return target;
  mkdirSync(PLAYBACK_DIR, { recursive: true });
  const partial = join(PLAYBACK_DIR, `${process.pid}-${Date.now()}-${kind}`);
  mkdirSync(partial);
  try {
    await recipes[kind](partial);
    try {
      renameSync(partial, target);
    } catch (error) {
      // Another process finished first; its copy is as good.
      if (!existsSync(target)) throw error;
    }
  } finally {
    rmSync(partial, { recursive: true, force: true });
  }
  return target;
}

function folder(kind) {
  if (!pending.has(kind)) {
    const made = make(kind);
    made.catch(() => pending.delete(kind));
    pending.set(kind, made);
  }
  return pending.get(kind);
}

const fileOf = (path, contentType) => ({ path, size: statSync(path).size, contentType });

/**
 * Adds the player's routes, as Jellyfin 10.10 names them: `stream.mkv` (the subtitled file),
 * the subtitle stream, and the HLS master and media playlists with their segments. Playlist
 * entries carry the query they were asked with, the token included, as Jellyfin's do.
 */
export function addPlaybackRoutes({ route, itemOr404, HttpError }) {
  route("GET", "/Videos/{itemId}/stream.mkv", async (ctx) => {
    itemOr404(ctx.params.itemId);
    return ctx.file(fileOf(join(await folder("subtitled"), "video.mkv"), "video/x-matroska"));
  });
  route("GET", "/Videos/{itemId}/{mediaSourceId}/Subtitles/{index}/{startTicks}/Stream.{format}", async (ctx) => {
    itemOr404(ctx.params.itemId);
    const format = ctx.params.format.toLowerCase();
    // A format Jellyfin cannot write is an ArgumentException; of those it can, this server writes WebVTT only.
    if (!SUBTITLE_FORMATS.has(format)) throw new HttpError(400);
    if (format !== "vtt" && format !== "webvtt") throw new HttpError(501, "The test server writes subtitles as WebVTT only.");
    return ctx.file(fileOf(join(await folder("vtt"), "subtitle.vtt"), "text/vtt"));
  });
  const query = (ctx) => new URL(ctx.req.url, "http://localhost").search;
  const PLAYLIST = "application/vnd.apple.mpegurl";
  route("GET", "/Videos/{itemId}/master.m3u8", async (ctx) => {
    itemOr404(ctx.params.itemId);
    await folder("hls");
    return ctx.text(`#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=600000,RESOLUTION=320x180\nmain.m3u8${query(ctx)}\n`, PLAYLIST);
  });
  route("GET", "/Videos/{itemId}/main.m3u8", async (ctx) => {
    itemOr404(ctx.params.itemId);
    const index = readFileSync(join(await folder("hls"), "index.m3u8"), "utf8");
    return ctx.text(index.replace(/^(\d+)\.ts$/gm, (_, n) => `hls1/main/${n}.ts${query(ctx)}`), PLAYLIST);
  });
  // Jellyfin's "{segmentId}.{container}"; the route table would read its dot as any character.
  route("GET", "/Videos/{itemId}/hls1/{playlistId}/{segment}", async (ctx) => {
    itemOr404(ctx.params.itemId);
    const dir = await folder("hls");
    const segment = /^(\d+)\.ts$/.exec(ctx.params.segment);
    if (!segment || !existsSync(join(dir, `${segment[1]}.ts`))) throw new HttpError(404);
    return ctx.file(fileOf(join(dir, `${segment[1]}.ts`), "video/mp2t"));
  });
}
