// The together pieces as a page of the real program runs them: the client's own room, follower,
// protocol and player ports, loaded from the module server, talking through the nearby bridge to
// the program's nearby module. Installed into a page as `window.qt`; the end-to-end suite and the
// following benchmark drive it from there.
import { execFile } from "node:child_process";
import { connect } from "node:net";
import { promisify } from "node:util";

const run = promisify(execFile);

/**
 * A video of `seconds` with a keyframe every second (so that libmpv's seeks land at once), made
 * with ffmpeg at `path`. It has no sound: ALSA's null device takes sound in large periods, and
 * libmpv's clock would then move in steps of a fifth of a second.
 */
export async function longVideo(path, seconds) {
  await run("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=size=320x180:rate=25:duration=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", path,
  ]);
  return path;
}

/** A tone of `seconds` as an mp3 at `path`. */
export async function longTone(path, seconds) {
  await run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", `sine=frequency=330:duration=${seconds}`, "-c:a", "libmp3lame", "-b:a", "96k", path]);
  return path;
}

/** A peer of the test's own: the framed socket's magic, then whatever frames it likes. */
export function rawPeer(port, host = "127.0.0.1") {
  const socket = connect(port, host);
  let buffer = Buffer.alloc(0);
  const texts = [];
  socket.on("data", (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    while (buffer.length >= 4 && buffer.length >= 4 + buffer.readUInt32BE(0)) {
      const n = buffer.readUInt32BE(0);
      texts.push(buffer.subarray(4, 4 + n).toString("utf8"));
      buffer = buffer.subarray(4 + n);
    }
  });
  const closed = new Promise((resolve) => socket.on("close", resolve));
  socket.on("error", () => {});
  const frame = (text) => {
    const body = Buffer.from(text, "utf8");
    const head = Buffer.alloc(4);
    head.writeUInt32BE(body.length);
    return Buffer.concat([head, body]);
  };
  socket.write("QLM1");
  return { send: (...list) => socket.write(Buffer.concat(list.map(frame))), raw: (bytes) => socket.write(bytes), texts, closed, end: () => socket.destroy() };
}

// Runs in the page. Arguments: the module server's origin and the downloads folder the video
// session may play from (or null).
const PAGE = String.raw`
const [origin, downloads] = arguments;
const src = (p) => origin + "/src/" + p;
const desktop = await import(src("desktop"));
desktop.installDesktop();
const nearby = await import(src("desktop/nearby"));
await nearby.desktopLinkReady;
const link = nearby.desktopLink;
const { HostRoom } = await import(src("together/room"));
const { Follower } = await import(src("together/follower"));
const protocol = await import(src("together/protocol"));
const ports = await import(src("playback/ports"));
const { playerState } = await import(src("playback/playerStore"));

// A player that exists only as a clock: a stand-in where a second real player is not needed.
function clockPort() {
  let base = 0, at = performance.now(), playing = false, rate = 1;
  const now = () => (playing ? base + ((performance.now() - at) / 1000) * rate : base);
  const rebase = () => { base = now(); at = performance.now(); };
  return {
    position: now, isPlaying: () => playing, resync() {}, isBuffering: () => false,
    play() { rebase(); playing = true; }, pause() { rebase(); playing = false; },
    seek(s) { base = Math.max(0, s); at = performance.now(); }, setRate(r) { rebase(); rate = r; },
    onBuffering: () => () => {}, dispose() {},
  };
}

// A port over one of the page's own audio elements, seek-only as the audio port is.
function audioElementPort(url) {
  const el = new Audio(url);
  el.preload = "auto";
  document.body.appendChild(el);
  let playing = false;
  return {
    element: el,
    position: () => el.currentTime, isPlaying: () => playing, resync() {}, isBuffering: () => el.readyState < 3 && playing,
    play() { playing = true; el.play().catch(() => {}); }, pause() { playing = false; el.pause(); },
    seek(s) { el.currentTime = Math.max(0, s); }, setRate(r) { el.playbackRate = r; },
    drift: ports.SEEK_ONLY_DRIFT, onBuffering: () => () => {}, dispose() { el.pause(); el.remove(); },
  };
}

let video = null;
async function videoSession() {
  if (video) return video;
  const { MpvEngine } = await import(src("player/mpvEngine"));
  const { MPV_CAPABILITIES } = await import(src("playback/capabilities"));
  const { createVideoSession } = await import(src("player/videoSession"));
  // With the video view hidden libmpv draws no frames, and its clock then moves in steps.
  await desktop.mpv.setVideoVisible(true);
  video = createVideoSession({
    engine: new MpvEngine(),
    account: () => null,
    capabilities: () => MPV_CAPABILITIES,
    maxBitrate: () => 0,
    autoplayNext: () => false,
    downloads: { find: async () => null, folder: () => downloads, readText: async () => null, online: () => true },
    log: () => {},
  });
  return video;
}

// Each way of a socket stays in order; a send may be held back by the jitter first.
function jittered(jitter) {
  const last = new Map();
  return (socketId, text, extra = 0) => {
    const delay = jitter.max > 0 || extra > 0 ? Math.random() * jitter.max + extra : 0;
    if (delay === 0 && !last.has(socketId)) return link.send(socketId, text);
    const at = Math.max(last.get(socketId) ?? 0, performance.now() + delay);
    last.set(socketId, at);
    setTimeout(() => link.send(socketId, text), at - performance.now());
    return true;
  };
}

const opened = new Map();
const inbound = new Set();
const followers = new Map();
let room = null;
let hostAhead = 0;
const errors = [];
link.on("onSocketOpen", (b) => {
  if (b.inbound) inbound.add(b.socketId);
  opened.get(b.socketId)?.();
});
link.on("onSocketClosed", (b) => {
  if (inbound.delete(b.socketId)) room?.removeMember(b.socketId);
});
link.on("onFrame", (b) => {
  const message = protocol.decode(b.text, (reason) => errors.push(reason));
  if (!message) return;
  if (inbound.has(b.socketId)) room?.receive(b.socketId, message, b.receivedAt + hostAhead);
  else followers.get(b.socketId)?.follower.receive(message, b.receivedAt);
});

const qt = {
  desktop, link, protocol, ports, playerState, clockPort, audioElementPort, videoSession, errors,
  room: () => room,
  follower: (name) => [...followers.values()].find((f) => f.name === name)?.follower ?? null,
  // The host's clock runs "ahead" ms ahead of the module's, so a guest has something to learn.
  async host({ port, ahead = 0, jitter = { max: 0 }, kind = "video", startLead } = {}) {
    room?.dispose();
    hostAhead = ahead;
    const hostNow = () => link.monotonicNow() + hostAhead;
    const send = jittered(jitter);
    const started = await link.startServer("Quillmar test", protocol.encodeAdvert({ sessionId: "sid", hostName: "Test host", itemId: "long", itemName: "Long" }));
    room = new HostRoom(
      { sessionId: "sid", item: { id: "long", name: "Long", type: kind === "video" ? "Movie" : "Audio" }, stream: null, onlyHostControls: false, kind, startLead },
      { send: (m, peers) => { for (const p of peers ?? [...inbound]) send(p, protocol.encode(m)); }, now: hostNow, player: port },
    );
    return started.port;
  },
  async guest(name, { port, sessionPort, host = "127.0.0.1", jitter = { max: 0 }, upExtra = 0 }) {
    const send = jittered(jitter);
    const id = link.connectAddress(host, sessionPort);
    await new Promise((resolve, reject) => { opened.set(id, resolve); setTimeout(() => reject(new Error("the socket did not open")), 10000); });
    const samples = [];
    const follower = new Follower({ send: (m) => send(id, protocol.encode(m), upExtra), now: () => link.monotonicNow(), onSample: (s) => samples.push(s) });
    for (const [other, f] of followers) if (f.name === name) followers.delete(other);
    followers.set(id, { name, follower, samples });
    follower.start(name, []);
    follower.attach(port, false);
    return id;
  },
  samples: (name) => [...followers.values()].find((f) => f.name === name)?.samples ?? [],
  /**
   * Reads a player's position every "every" ms and keeps [module clock ms, seconds, playing]; a
   * read that took longer than "slow" ms says too little about when it was made and is left out.
   * Answers the list and the function that stops the reads.
   */
  record(read, { every = 100, slow = 40 } = {}) {
    const kept = [];
    let on = true;
    (async () => {
      while (on) {
        const t0 = link.monotonicNow();
        const [position, playing] = await read();
        const t1 = link.monotonicNow();
        if (t1 - t0 <= slow && Number.isFinite(position)) kept.push([(t0 + t1) / 2, position, playing]);
        await new Promise((r) => setTimeout(r, every));
      }
    })();
    return { kept, stop: () => { on = false; } };
  },
  mpvPosition: async () => {
    const pos = await desktop.mpv.get("time-pos");
    return [pos === null ? NaN : Number(pos), playerState().playing];
  },
};
window.qt = qt;
return { ready: true };
`;

/** Installs `window.qt` into the program's page; answers once the nearby link's clock is set. */
export async function installTogether(session, origin, downloads = null) {
  const r = await session.execAsync(PAGE, [origin, downloads]);
  if (!r.ok) throw new Error(`the together page did not load: ${r.value}`);
}
