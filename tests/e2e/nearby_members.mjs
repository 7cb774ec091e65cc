// Programs on machines of their own (two_programs.mjs) as the nearby suites and benchmarks drive
// them: signed in to the Jellyfin test server, the page's own modules found in its module table,
// and its together state, player and toasts read in one look.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { startServer } from "../jellyfin/server.mjs";
import { waitFor } from "./driver.mjs";
import { findModules, signIn } from "./page_client.mjs";
import { longVideo } from "./together_page.mjs";

const SECOND = 10_000_000;
const PASSWORD = "secret";
export const FILM_SECONDS = 150;
export const ids = {
  movies: "f0000000000000000000000000000001",
  film: "10000000000000000000000000000001",
};
export const FILM = { Id: ids.film, Name: "Film", Type: "Movie" };
// How far apart two libmpv players may be: playing, and paused.
export const IN_STEP = 0.15;
export const PAUSED_IN_STEP = 0.3;

const NAMES = ["nearbySlot", "useTogetherStore", "downloads", "useDownloadsStore", "playerState", "playerStore", "videoSession", "useToastStore", "desktopLink"];
// Runs in a page once `window.__client` holds NAMES: keeps the toasts shown, and `look()` tells
// what the player and the together state show, with the wall-clock time of that reading.
const INSTALL = `
const c = window.__client;
window.toasts = [];
c.useToastStore.subscribe((s, before) => { if (s.current && s.current !== before.current) window.toasts.push(s.current.text); });
window.nearby = () => c.nearbySlot.get();
// The player's errors, for a failure's message.
window.playerErrors = [];
c.playerStore.subscribe((s, before) => { if (s.error && s.error !== before.error) window.playerErrors.push(s.error); });
// libmpv's own position, and the wall-clock time it held: the bridge's answer takes a varying
// time, so the quickest of a few reads is the one kept.
const mpvNow = async () => {
  let best = null;
  for (let i = 0; i < 4; i++) {
    const t0 = performance.now();
    const pos = await window.__quillmarShell.invoke("mpv_get_property", { name: "time-pos" }).catch(() => null);
    const t1 = performance.now();
    if (pos !== null && pos !== "" && (best === null || t1 - t0 < best.took)) best = { took: t1 - t0, time: performance.timeOrigin + (t0 + t1) / 2, position: Number(pos) };
  }
  return best ?? { time: performance.timeOrigin + performance.now(), position: c.videoSession().direct.position };
};
// Where a member's sense of time may be off, for a failure's message: its link clock against a
// fresh best-of-ten calibration, and its engine's position against libmpv's own at one moment.
window.diag = async () => {
  let best = null;
  for (let i = 0; i < 10; i++) {
    const t0 = performance.now();
    const native = await window.__quillmarShell.invoke("nearby_call", { cmd: "monotonicNow", args: [] });
    const t1 = performance.now();
    if (best === null || t1 - t0 < best.took) best = { took: t1 - t0, offset: native - (t0 + t1) / 2 };
  }
  const linkOffset = c.desktopLink.monotonicNow() - performance.now();
  const { time, position } = await mpvNow();
  const engine = c.videoSession().direct.position;
  const engineAt = performance.timeOrigin + performance.now();
  const playing = c.playerState().playing;
  return {
    clockError: Math.round(linkOffset - best.offset), calibrationTook: Math.round(best.took),
    engineError: Math.round((engine - (position + (playing ? (engineAt - time) / 1000 : 0))) * 1000),
  };
};
window.look = async () => {
  const { time, position } = await mpvNow();
  // A follower nudges libmpv's speed; carrying a reading on at 1x would misplace it by that much.
  const rate = Number(await window.__quillmarShell.invoke("mpv_get_property", { name: "speed" }).catch(() => 1)) || 1;
  const st = c.playerState();
  const t = c.useTogetherStore.getState();
  return {
    time,
    position,
    rate,
    playing: st.playing, status: st.status, id: st.now?.item.Id ?? null,
    phase: t.phase, role: t.role, source: t.source, mode: t.mode, notice: t.notice, onlyHostControls: t.onlyHostControls,
    rejoin: t.rejoin,
    members: t.members.map((m) => ({ id: m.id, name: m.name, away: !!m.away })),
    requests: t.requests.map((r) => ({ inviteId: r.inviteId, name: r.name, have: r.have })),
    hosts: t.hosts.map((h) => ({ peerId: h.peerId, sessionId: h.advert.sessionId, hostName: h.advert.hostName, epoch: h.advert.epoch })),
  };
};
return true;`;

/**
 * The Jellyfin test server on the machines' server address, with these users (by name, each
 * with the one password) and the film, made with ffmpeg in `work`.
 */
export async function filmServer(address, users, work) {
  const seed = {
    users: users.map((Name, n) => ({ Id: `a00000000000000000000000000000${String(n + 1).padStart(2, "0")}`, Name, Password: PASSWORD })),
    libraries: [{ Id: ids.movies, Name: "Movies", CollectionType: "movies" }],
    items: [{
      ...FILM, ParentId: ids.movies, RunTimeTicks: FILM_SECONDS * SECOND,
      MediaSources: [{ Id: ids.film, Container: "mkv", Protocol: "File", SupportsDirectPlay: true, SupportsTranscoding: true, Bitrate: 300_000,
        MediaStreams: [{ Index: 0, Type: "Video", Codec: "h264", Height: 180, Width: 320, IsDefault: true }] }],
    }],
  };
  const jellyfin = await startServer({ host: address, port: 0, serverName: "Living room", seed });
  const film = await longVideo(join(work, "film.mkv"), FILM_SECONDS);
  jellyfin.knobs.set(new RegExp(`^/(Videos|Items)/${ids.film}/(stream|download)`, "i"), { file: film });
  return jellyfin;
}

/** A program as a test drives it: `run` a script body in its page, `look` at it, wait `until` it shows something. */
function member(name, session, names) {
  const run = async (body, args = []) => {
    const r = await session.execAsync(`const c = window.__client; ${body}`, args);
    if (!r.ok) throw new Error(`${name}: ${r.value}`);
    return r.value;
  };
  const look = () => run("return window.look()");
  return {
    name,
    session,
    run,
    look,
    diag: () => run("return window.diag()"),
    toasts: () => run("return window.toasts"),
    async until(what, check, timeout = 30000) {
      let last;
      try {
        return await waitFor(async () => ((last = await look()), check(last) ? last : null), { what: `${name}: ${what}`, timeout, interval: 100 });
      } catch (error) {
        const trail = await run("return { toasts: window.toasts, playerErrors: window.playerErrors }").catch(() => null);
        throw new Error(`${error.message}; last seen ${JSON.stringify(last)}; ${JSON.stringify(trail)}`);
      }
    },
    /** Loads the page anew, as a relaunch would, and finds its modules again. */
    async reload() {
      await session.exec("location.reload()");
      await waitFor(() => session.exec("return document.readyState === 'complete' && !!window.__quillmarDesktop && !window.look").catch(() => false), { what: `${name}: the reloaded page` });
      await findModules(session, names);
      assert.deepEqual(await session.execAsync(INSTALL), { ok: true, value: true });
    },
  };
}

/**
 * The program on `machine`, signed in to `jellyfin` as `user`; `extra` names more of the page's
 * modules to find, `env` adds to its environment (a sound server of the caller's, say).
 */
export async function startMember(machine, jellyfin, user, work, extra = [], env = {}) {
  const names = [...NAMES, ...extra];
  // No sound card here: ALSA's null device takes libmpv's sound, as a speaker would.
  const alsa = join(work, `asound-${user}.conf`);
  writeFileSync(alsa, "pcm.!default { type null }\n");
  const session = await machine.launch({ env: { ALSA_CONFIG_PATH: alsa, ...env } });
  await signIn(session, jellyfin.url, user, PASSWORD);
  await findModules(session, names);
  assert.deepEqual(await session.execAsync(INSTALL), { ok: true, value: true });
  return member(user, session, names);
}

/** How far apart two players are at one moment, in seconds (both read the machine's one wall clock). */
export async function gap(a, b) {
  const [x, y] = await Promise.all([a.look(), b.look()]);
  const yAtX = y.position + (y.playing ? ((x.time - y.time) / 1000) * y.rate : 0);
  return Math.abs(x.position - yAtX);
}

/** Waits for two players to come within `limit` seconds of each other; answers the gap. */
export async function inStep(a, b, limit, what) {
  let apart = Infinity;
  try {
    await waitFor(async () => (apart = await gap(a, b)) <= limit, { what, timeout: 20000, interval: 200 });
  } catch (error) {
    throw new Error(`${error.message}: ${Math.round(apart * 1000)} ms apart; ${a.name} ${JSON.stringify(await a.look())} ${JSON.stringify(await a.diag())}; ${b.name} ${JSON.stringify(await b.look())} ${JSON.stringify(await b.diag())}`);
  }
  console.log(`# ${what}: ${Math.round(apart * 1000)} ms apart; ${a.name} ${JSON.stringify(await a.diag())}; ${b.name} ${JSON.stringify(await b.diag())}`);
  return apart;
}

/** Downloads the film through the page's own download manager; answers the record's state. */
export const downloaded = (m) => m.run(`
  await c.downloads.download(arguments[0]);
  const done = () => c.useDownloadsStore.getState().records[arguments[0].Id]?.state === "completed";
  for (let i = 0; i < 600 && !done(); i++) await new Promise((r) => setTimeout(r, 100));
  return c.useDownloadsStore.getState().records[arguments[0].Id]?.state ?? null;`, [FILM]);

/** The host hosts its downloaded film; answers the session's id. */
export async function hostFilm(host, serverId) {
  assert.equal(await host.run("return nearby().canHostNearby(arguments[0])", [{ ...FILM, ServerId: serverId }]), true);
  await host.run("await nearby().host(arguments[0]); return null", [{ ...FILM, ServerId: serverId }]);
  const hosting = await host.until("hosting", (l) => l.phase.name === "hosting" && l.id === ids.film && l.status === "ready");
  return hosting.phase.sessionId;
}

/** The guest finds the host's session and asks to join; the host lets it in. Answers the guest's look once it is loaded. */
export async function joinAndAdmit(host, guest, sessionId) {
  await guest.run("nearby().browse(); return null");
  const found = await guest.until("the session found", (l) => l.hosts.some((h) => h.sessionId === sessionId));
  const entry = found.hosts.find((h) => h.sessionId === sessionId);
  assert.ok(entry.hostName.startsWith(`${host.name} · `), entry.hostName);
  await guest.run("nearby().join(arguments[0]); return null", [entry.peerId]);
  const asked = await host.until("the request", (l) => l.requests.some((r) => r.name.startsWith(`${guest.name} · `)));
  const request = asked.requests.find((r) => r.name.startsWith(`${guest.name} · `));
  await host.run("nearby().respond(arguments[0], true); return null", [request.inviteId]);
  return await guest.until("joined and loaded", (l) => l.phase.name === "joined" && l.id === ids.film && l.status === "ready");
}
