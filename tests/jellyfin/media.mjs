// Real media bytes for the test server, made with ffmpeg the first time each kind is asked for
// and kept under the system's temporary folder, so later runs start at once.
import { execFile } from "node:child_process";
import { mkdirSync, renameSync, statSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { promisify } from "node:util";

const run = promisify(execFile);

// Bump the folder name when a recipe changes, so old caches are not served.
export const MEDIA_DIR = join(tmpdir(), "quillmar-test-media-v1");

const recipes = {
  video: {
    file: "video.mp4",
    contentType: "video/mp4",
    args: [
      "-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=3",
      "-f", "lavfi", "-i", "sine=frequency=440:duration=3",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
      "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart", "-shortest",
    ],
  },
  audio: {
    file: "audio.mp3",
    contentType: "audio/mpeg",
    args: ["-f", "lavfi", "-i", "sine=frequency=660:duration=3", "-c:a", "libmp3lame", "-b:a", "96k"],
  },
  "audio-flac": {
    file: "audio.flac",
    contentType: "audio/flac",
    args: ["-f", "lavfi", "-i", "sine=frequency=550:duration=3", "-c:a", "flac"],
  },
  "audio-m4a": {
    file: "audio.m4a",
    contentType: "audio/mp4",
    args: ["-f", "lavfi", "-i", "sine=frequency=770:duration=3", "-c:a", "aac", "-b:a", "64k", "-movflags", "+faststart"],
  },
  image: {
    file: "image.jpg",
    contentType: "image/jpeg",
    args: ["-f", "lavfi", "-i", "testsrc2=size=400x600:duration=1", "-frames:v", "1", "-q:v", "5"],
  },
};

const pending = new Map();

async function make(kind) {
  const recipe = recipes[kind];
  if (!recipe) throw new Error(`no test media of kind ${kind}`);
  const target = join(MEDIA_DIR, recipe.file);
  try {
    const { size } = statSync(target);
    if (size > 0) return { path: target, size, contentType: recipe.contentType };
  } catch {
    // Not made yet.
  }
  mkdirSync(MEDIA_DIR, { recursive: true });
  // Several test processes may race for the same file; each writes its own and the rename
  // makes whichever finishes last the one that stays, always complete.
  const partial = join(MEDIA_DIR, `${process.pid}-${Date.now()}-${recipe.file}`);
  try {
    await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", ...recipe.args, partial]);
    renameSync(partial, target);
  } finally {
    rmSync(partial, { force: true });
  }
  return { path: target, size: statSync(target).size, contentType: recipe.contentType };
}

/** The file of one kind of media ("video", "audio", "audio-flac", "audio-m4a" or "image"): {path, size, contentType}. */
export function mediaFile(kind) {
  if (!pending.has(kind)) {
    const made = make(kind);
    made.catch(() => pending.delete(kind));
    pending.set(kind, made);
  }
  return pending.get(kind);
}
