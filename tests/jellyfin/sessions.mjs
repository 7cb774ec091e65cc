// Playback information and the three playback reports, as Jellyfin 10.10 answers them: the
// item's media sources (a stream the caller may not play directly gets a transcoding address),
// and the start, progress and stopped reports, which move the user's resume point as the
// server's own rules do. The reports also tell the session what it plays, which a SyncPlay
// group its session creates takes over.
import { randomBytes } from "node:crypto";

const MIN_RESUME_PERCENT = 5;
const MAX_RESUME_PERCENT = 90;

export function addSessionRoutes({ route, self, itemOr404, mediaSources, patchUserData, userData, sessionOf }) {
  route("POST", "/Items/{itemId}/PlaybackInfo", (ctx) => {
    self(ctx);
    const item = itemOr404(ctx.params.itemId);
    const body = ctx.json() ?? {};
    const playSessionId = randomBytes(16).toString("hex");
    const direct = body.EnableDirectPlay !== false;
    const directStream = body.EnableDirectStream !== false;
    const wanted = body.MediaSourceId ?? ctx.q.get("mediaSourceId");
    let sources = mediaSources(item);
    if (wanted) sources = sources.filter((s) => s.Id === wanted);
    const answer = sources.map((source) => {
      const out = { ...source, SupportsDirectPlay: source.SupportsDirectPlay && direct, SupportsDirectStream: source.SupportsDirectStream && directStream };
      if (!out.SupportsDirectPlay && source.SupportsTranscoding && item.MediaType === "Video") {
        const query = new URLSearchParams({ DeviceId: ctx.authHeader?.DeviceId ?? "", MediaSourceId: source.Id, PlaySessionId: playSessionId, VideoCodec: "h264", AudioCodec: "aac" });
        if (typeof body.AudioStreamIndex === "number") query.set("AudioStreamIndex", String(body.AudioStreamIndex));
        out.TranscodingUrl = `/Videos/${item.Id}/master.m3u8?${query}`;
        out.TranscodingSubProtocol = "hls";
        out.TranscodingContainer = "ts";
      }
      return out;
    });
    return { MediaSources: answer, PlaySessionId: playSessionId };
  });

  const positionOf = (body) => (typeof body.PositionTicks === "number" && body.PositionTicks > 0 ? body.PositionTicks : 0);
  const queueOf = (body) => (Array.isArray(body.NowPlayingQueue) ? body.NowPlayingQueue.map((e) => e?.Id).filter((id) => typeof id === "string").map((id) => id.replace(/-/g, "").toLowerCase()) : null);

  /**
   * What the session plays, as Jellyfin keeps it from the reports: the item, the position and
   * the pause, and the queue whenever a report carries a non-empty one. A stop forgets the
   * position and the pause but, like Jellyfin, not the item nor the queue.
   */
  function nowPlaying(ctx, item, body, stopped = false) {
    const session = sessionOf(ctx);
    if (!session) return;
    const before = session.nowPlaying ?? { queue: [] };
    const queue = queueOf(body);
    session.nowPlaying = {
      itemId: item.Id,
      positionTicks: stopped ? 0 : positionOf(body),
      isPaused: stopped ? false : body.IsPaused === true,
      queue: queue !== null && (stopped || queue.length > 0) ? queue : before.queue,
    };
  }

  route("POST", "/Sessions/Playing", (ctx) => {
    self(ctx);
    const body = ctx.json() ?? {};
    nowPlaying(ctx, itemOr404(body.ItemId ?? ""), body);
    return null;
  });
  // Progress keeps the position as it is; the resume rules apply when playback stops.
  route("POST", "/Sessions/Playing/Progress", (ctx) => {
    const user = self(ctx);
    const body = ctx.json() ?? {};
    const item = itemOr404(body.ItemId ?? "");
    patchUserData(user.Id, item.Id, { PlaybackPositionTicks: positionOf(body) });
    nowPlaying(ctx, item, body);
    return null;
  });
  route("POST", "/Sessions/Playing/Stopped", (ctx) => {
    const user = self(ctx);
    const body = ctx.json() ?? {};
    const item = itemOr404(body.ItemId ?? "");
    nowPlaying(ctx, item, body, true);
    const position = positionOf(body);
    const runtime = item.RunTimeTicks ?? mediaSources(item)[0]?.RunTimeTicks ?? 0;
    const percent = runtime > 0 ? (100 * position) / runtime : 0;
    const last = new Date().toISOString();
    if (percent >= MAX_RESUME_PERCENT) {
      const count = userData(user.Id, item).PlayCount + 1;
      patchUserData(user.Id, item.Id, { Played: true, PlaybackPositionTicks: 0, PlayCount: count, LastPlayedDate: last });
    } else {
      patchUserData(user.Id, item.Id, { PlaybackPositionTicks: percent < MIN_RESUME_PERCENT ? 0 : position, LastPlayedDate: last });
    }
    return null;
  });
}

/** The playback reports the server received, in order, each with its parsed body. */
export function playbackReports(requests) {
  const kinds = { "/sessions/playing": "start", "/sessions/playing/progress": "progress", "/sessions/playing/stopped": "stopped" };
  return requests
    .filter((r) => r.method === "POST" && kinds[r.path.toLowerCase()] !== undefined)
    .map((r) => ({ kind: kinds[r.path.toLowerCase()], body: JSON.parse(r.body || "{}"), at: r.at }));
}
