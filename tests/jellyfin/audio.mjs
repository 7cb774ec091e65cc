// Music as Jellyfin 10.10 streams it: each audio item is a real MP3, FLAC or AAC-in-M4A file (the
// item's `Container`, MP3 when it has none), and the universal address decides from the caller's
// containers and bit-rate limit whether to send that file as it is (with Range) or a transcode
// (without Range), or to redirect to a remote source's own address.
import { mediaFile } from "./media.mjs";

/** What each container holds, as the item's media source describes it. */
export const AUDIO_FORMATS = {
  mp3: { kind: "audio", codec: "mp3", bitrate: 96_000, title: "MP3 - Mono" },
  flac: { kind: "audio-flac", codec: "flac", bitrate: 400_000, title: "FLAC - Mono" },
  m4a: { kind: "audio-m4a", codec: "aac", bitrate: 64_000, title: "AAC - Mono" },
};

const lower = (s) => String(s ?? "").toLowerCase();

export const audioFormatOf = (item) => AUDIO_FORMATS[lower(item.Container)] ?? AUDIO_FORMATS.mp3;

/** Whether the caller's `Container` list ("mp3,m4a|aac,flac") takes the source as it is. */
function directPlayable(source, q) {
  const codec = lower(source.MediaStreams?.find((s) => s.Type === "Audio")?.Codec);
  const fits = q.list("Container").some((entry) => {
    const [container, ...codecs] = entry.split("|").map(lower);
    return container === lower(source.Container) && (codecs.length === 0 || codecs.includes(codec));
  });
  const max = Number(q.get("MaxStreamingBitrate"));
  return fits && !(max > 0 && (source.Bitrate ?? 0) > max);
}

export function addAudioRoutes({ route, itemOr404, mediaSources, HttpError }) {
  const ownFile = (item) => mediaFile(audioFormatOf(item).kind);
  const serveStatic = async (ctx) => ctx.file(await ownFile(itemOr404(ctx.params.itemId)));

  route("GET", "/Audio/{itemId}/universal", async (ctx) => {
    const item = itemOr404(ctx.params.itemId);
    const source = mediaSources(item)[0];
    // Jellyfin takes the first source of none, which fails as an ArgumentException.
    if (!source) throw new HttpError(400);
    const remote = source.SupportsDirectPlay && lower(source.Protocol) === "http" && source.IsRemote;
    if (remote && (ctx.q.bool("EnableRedirection") ?? true) && ctx.q.bool("EnableRemoteMedia") === true) return ctx.redirect(source.Path);
    if (directPlayable(source, ctx.q)) return ctx.file(await ownFile(item));
    if (lower(ctx.q.get("TranscodingProtocol")) === "hls") throw new HttpError(501, "The test server does not transcode audio to HLS.");
    const container = lower(ctx.q.get("TranscodingContainer") ?? "mp3");
    const format = AUDIO_FORMATS[container];
    if (!format) throw new HttpError(501, `The test server cannot transcode audio to ${container}.`);
    // A progressive transcode is written while it is sent, so it has no byte ranges.
    return ctx.file({ ...(await mediaFile(format.kind)), ranges: false });
  });
  route("GET", "/Audio/{itemId}/stream", serveStatic);
  route("GET", "/Audio/{itemId}/stream.{container}", serveStatic);
}
