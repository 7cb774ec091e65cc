// What a download asks of the server besides the media and its playback answer: an item's
// lyrics. Media answers carry an ETag made from the file, honour If-Range with it, and can be
// slowed down or cut off by a knob.
import { statSync } from "node:fs";

export function addDownloadRoutes({ route, itemOr404, HttpError }) {
  // A LyricDto when the seeded item has `Lyrics` (a list of {Text, Start}), else 404 as Jellyfin.
  route("GET", "/Audio/{itemId}/Lyrics", (ctx) => {
    const item = itemOr404(ctx.params.itemId);
    if (!Array.isArray(item.Lyrics) || item.Lyrics.length === 0) throw HttpError.notFound();
    return { Metadata: {}, Lyrics: item.Lyrics };
  });
}

/** Any file of this machine as a media answer (the `file` knob): {path, size, contentType}. */
export function mediaAt(path) {
  return { path, size: statSync(path).size, contentType: "application/octet-stream" };
}

/** The strong validator of a media file, as ASP.NET's file results send it. */
export function etagOf(path) {
  const { size, mtimeMs } = statSync(path);
  return `"${size.toString(16)}-${Math.floor(mtimeMs).toString(16)}"`;
}

/**
 * Writes bytes `start`..`end` of the file stream to `res`, at most `knob.rate` bytes a second,
 * and destroys the connection after `knob.cut` bytes (the headers still promise them all).
 */
export function pipeMedia(stream, res, knob) {
  const rate = knob?.rate;
  const cut = knob?.cut;
  if (!rate && cut === undefined) {
    stream.pipe(res);
    return;
  }
  let sent = 0;
  const started = Date.now();
  res.on("close", () => stream.destroy());
  stream.on("data", (chunk) => {
    let piece = chunk;
    if (cut !== undefined && sent + piece.length >= cut) {
      piece = piece.subarray(0, Math.max(0, cut - sent));
      stream.destroy();
      res.write(piece, () => res.socket?.destroy());
      return;
    }
    sent += piece.length;
    res.write(piece);
    if (rate) {
      const ahead = (sent / rate) * 1000 - (Date.now() - started);
      if (ahead > 0) {
        stream.pause();
        setTimeout(() => stream.resume(), ahead);
      }
    }
  });
  stream.on("end", () => res.end());
}
