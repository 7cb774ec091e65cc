// A stand-in for a Jellyfin 10.10 server, for tests of the client: the same paths, field names,
// status codes and CORS answers on the calls the client makes, seeded per test.
//
//   const server = await startServer({ serverId: "…" });
//   const seeded = server.seed({ users: [{ Name: "anna", Password: "pw" }], libraries: [...], items: [...] });
//   server.knobs.set("/Users/Me", { status: 500, times: 1 });
//   ...
//   await server.stop();
//
// See README.md beside this file for the seeding format and the knobs.
import { createServer } from "node:http";
import { createHash, randomBytes } from "node:crypto";
import { createReadStream } from "node:fs";

import { mediaFile } from "./media.mjs";
import { addPlaybackRoutes } from "./playback.mjs";
import { addSessionRoutes, playbackReports } from "./sessions.mjs";
import { addDownloadRoutes, etagOf, mediaAt, pipeMedia } from "./downloads.mjs";
import { addAudioRoutes, audioFormatOf } from "./audio.mjs";
import { addPlaylistRoutes } from "./playlists.mjs";
import { addMixRoutes } from "./mix.mjs";
import { addAncestorRoutes } from "./ancestors.mjs";
import { addSockets } from "./socket.mjs";
import { addSyncPlayRoutes } from "./syncplay.mjs";
import { addUserRoutes, defaultConfiguration, seededPolicy } from "./users.mjs";
import { addAdminRoutes } from "./admin.mjs";

const TICKS_PER_SECOND = 10_000_000;
// The blur hash (3 × 4 components) of the picture every image address serves, worked out from
// its pixels (work it out again when the image recipe in media.mjs changes), and the time that
// picture is said to have changed last.
export const TEST_IMAGE_BLURHASH = "T~JuZI,$n~j]WnayW;WCW;baf6W;";
const TEST_IMAGE_MODIFIED = "Mon, 01 Jan 2024 00:00:00 GMT";

export class HttpError extends Error {
  constructor(status, message = "") {
    super(message);
    this.status = status;
  }

  /**
   * What a controller's `NotFound("…")`, `BadRequest("…")` or `Unauthorized("…")` answers: the
   * text as the JSON string the API's JSON formatter writes.
   */
  static said(status, text) {
    const error = new HttpError(status, text);
    error.body = text;
    error.contentType = "application/json; charset=utf-8";
    return error;
  }

  /** What a controller's bare `NotFound()` answers: ASP.NET's problem details of the status. */
  static notFound() {
    const error = new HttpError(404);
    error.problem = { type: "https://tools.ietf.org/html/rfc9110#section-15.5.5", title: "Not Found", status: 404, traceId: traceId() };
    return error;
  }

  /** A request ASP.NET could not bind: 400 with the errors by parameter ({name: [text]}). */
  static invalid(errors) {
    const error = new HttpError(400);
    error.problem = { type: "https://tools.ietf.org/html/rfc9110#section-15.5.1", title: "One or more validation errors occurred.", status: 400, errors, traceId: traceId() };
    return error;
  }
}

// The W3C trace context ASP.NET puts into its problem details.
// Jellyfin's image types, as its messages name them.
const IMAGE_TYPES = ["Primary", "Art", "Backdrop", "Banner", "Logo", "Thumb", "Disc", "Box", "Screenshot", "Menu", "Chapter", "BoxRear", "Profile"];
const imageTypeName = (type) => IMAGE_TYPES.find((t) => t.toLowerCase() === String(type).toLowerCase()) ?? type;

const traceId = () => `00-${randomBytes(16).toString("hex")}-${randomBytes(8).toString("hex")}-00`;

const newId = () => randomBytes(16).toString("hex");
const stableId = (text) => createHash("md5").update(text).digest("hex");
const lower = (s) => String(s).toLowerCase();

// ---------------------------------------------------------------------------------------------
// Requests

/** Query keys compared without case; list values given as repeated keys or comma lists. */
class Query {
  constructor(searchParams) {
    this.values = new Map();
    for (const [key, value] of searchParams) {
      const k = lower(key);
      if (!this.values.has(k)) this.values.set(k, []);
      this.values.get(k).push(value);
    }
  }
  get(name) {
    const all = this.values.get(lower(name));
    return all === undefined ? undefined : all[0];
  }
  has(name) {
    return this.values.has(lower(name));
  }
  list(name) {
    const all = this.values.get(lower(name)) ?? [];
    return all.flatMap((v) => v.split(",")).map((v) => v.trim()).filter((v) => v !== "");
  }
  bool(name) {
    const v = this.get(name);
    return v === undefined ? undefined : lower(v) === "true";
  }
  int(name) {
    const v = this.get(name);
    if (v === undefined || v === "") return undefined;
    const n = Number(v);
    // ASP.NET names the parameter as the key of its error, not in the text.
    if (!Number.isInteger(n)) throw HttpError.invalid({ [name]: [`The value '${v}' is not valid.`] });
    return n;
  }
}

/**
 * The parts of a "MediaBrowser" (or "Emby") authorization header, values decoded as the
 * server decodes them; null for any other header.
 */
export function parseAuthorization(header) {
  if (typeof header !== "string") return null;
  const m = /^\s*(MediaBrowser|Emby)\s+(.*)$/is.exec(header);
  if (!m) return null;
  const parts = {};
  const text = m[2];
  let i = 0;
  while (i < text.length) {
    while (i < text.length && (text[i] === " " || text[i] === ",")) i++;
    const eq = text.indexOf("=", i);
    if (eq < 0) break;
    const key = text.slice(i, eq).trim();
    i = eq + 1;
    let value;
    if (text[i] === '"') {
      const end = text.indexOf('"', i + 1);
      value = text.slice(i + 1, end < 0 ? text.length : end);
      i = end < 0 ? text.length : end + 1;
    } else {
      const end = text.indexOf(",", i);
      value = text.slice(i, end < 0 ? text.length : end).trim();
      i = end < 0 ? text.length : end;
    }
    try {
      parts[key] = decodeURIComponent(value.replace(/\+/g, " "));
    } catch {
      parts[key] = value;
    }
  }
  return parts;
}

/** The token a request carries, wherever Jellyfin looks for one. */
function tokenOf(req, q, auth) {
  return auth?.Token || req.headers["x-emby-token"] || req.headers["x-mediabrowser-token"] || q.get("ApiKey") || q.get("api_key") || null;
}

// ---------------------------------------------------------------------------------------------
// Seeded state

const FOLDER_TYPES = new Set([
  "CollectionFolder", "Folder", "UserView", "Series", "Season", "MusicAlbum", "MusicArtist",
  "BoxSet", "Playlist", "PhotoAlbum",
]);
const VIDEO_TYPES = new Set(["Movie", "Episode", "Video", "MusicVideo", "Trailer"]);
const AUDIO_TYPES = new Set(["Audio", "AudioBook"]);

function makeState(serverId, defaults) {
  return {
    info: {
      Id: serverId,
      ServerName: defaults.serverName ?? "Test Jellyfin",
      Version: defaults.version ?? "10.10.7",
      ProductName: "Jellyfin Server",
      OperatingSystem: "",
      StartupWizardCompleted: true,
      LocalAddress: defaults.localAddress ?? null,
    },
    users: new Map(),
    items: new Map(),
    order: [],
    userData: new Map(),
    tokens: new Map(),
    quickConnect: { enabled: true, requests: new Map() },
  };
}

function normaliseItem(raw, index, serverId) {
  const item = { ...raw };
  item.Id ??= newId();
  item.Name ??= item.Id;
  item.Type ??= "Movie";
  item.ServerId = serverId;
  item.IsFolder ??= FOLDER_TYPES.has(item.Type);
  if (item.MediaType === undefined) {
    if (VIDEO_TYPES.has(item.Type)) item.MediaType = "Video";
    else if (AUDIO_TYPES.has(item.Type)) item.MediaType = "Audio";
    else item.MediaType = "Unknown";
  }
  if (item.Type === "Episode") item.ParentId ??= item.SeasonId ?? item.SeriesId;
  if (item.Type === "Season") item.ParentId ??= item.SeriesId;
  if (item.Type === "Audio") item.ParentId ??= item.AlbumId;
  item.SortName ??= item.Name;
  // Seed order stands for creation order: the later an item is listed, the newer it is.
  item.DateCreated ??= new Date(Date.UTC(2024, 0, 1) + index * 60_000).toISOString();
  item.ImageTags ??= {};
  item.BackdropImageTags ??= [];
  item.Genres ??= [];
  return item;
}

// ---------------------------------------------------------------------------------------------
// Server

export async function startServer(options = {}) {
  const host = options.host ?? "127.0.0.1";
  let serverId = options.serverId ?? newId();
  let state = makeState(serverId, options);
  const requests = [];

  // Per-route answers that replace the normal one: delay, status, drop, body.
  const knobList = [];
  const knobs = {
    exposeHeaders: null,
    set(route, knob) {
      knobList.push({ route, ...knob });
      return knobs;
    },
    clear(route) {
      for (let i = knobList.length - 1; i >= 0; i--) {
        if (route === undefined || knobList[i].route === route) knobList.splice(i, 1);
      }
      knobs.exposeHeaders = route === undefined ? null : knobs.exposeHeaders;
    },
  };

  function knobFor(method, path) {
    for (const knob of knobList) {
      if (knob.method && lower(knob.method) !== lower(method)) continue;
      const r = knob.route;
      let hit;
      if (r instanceof RegExp) hit = r.test(path);
      else if (r.endsWith("*")) hit = lower(path).startsWith(lower(r.slice(0, -1)));
      else hit = lower(path) === lower(r);
      if (!hit) continue;
      if (knob.times !== undefined) {
        if (knob.times <= 0) continue;
        knob.times--;
      }
      return knob;
    }
    return null;
  }

  // -- users, tokens, items ---------------------------------------------------------------------

  function findUser(ref) {
    if (ref === undefined || ref === null) return null;
    const plain = lower(String(ref).replace(/-/g, ""));
    for (const user of state.users.values()) {
      if (lower(user.Id) === plain || user.Name === ref) return user;
    }
    return null;
  }

  function userDto(user) {
    return {
      Name: user.Name,
      ServerId: serverId,
      Id: user.Id,
      PrimaryImageTag: user.PrimaryImageTag ?? undefined,
      HasPassword: user.Password !== "",
      HasConfiguredPassword: user.Password !== "",
      EnableAutoLogin: false,
      LastLoginDate: user.LastLoginDate ?? null,
      LastActivityDate: user.LastActivityDate ?? null,
      Configuration: user.Configuration,
      Policy: Object.fromEntries(Object.entries(user.Policy).filter(([, v]) => v !== null)),
    };
  }

  function issueToken(userRef, device) {
    device ??= {};
    const user = findUser(userRef);
    if (!user) throw new Error(`no seeded user ${userRef}`);
    const token = device.Token ?? newId();
    state.tokens.set(token, {
      userId: user.Id,
      client: device.Client ?? "Test",
      device: device.Device ?? "Test device",
      deviceId: device.DeviceId ?? "test-device",
      version: device.Version ?? "0.0.0",
      lastActivity: new Date().toISOString(),
    });
    user.LastLoginDate = new Date().toISOString();
    return token;
  }

  function authResult(user, auth) {
    // A sign-in always makes a new session: a token the header still carries (empty, or an old
    // one) is not it.
    const { Token: _carried, ...device } = auth ?? {};
    // And it signs out the sessions this user had on this device before: one token per user and device.
    for (const [old, t] of state.tokens) if (t.userId === user.Id && t.deviceId === device.DeviceId) state.tokens.delete(old);
    const token = issueToken(user.Id, device);
    const t = state.tokens.get(token);
    return {
      User: userDto(user),
      SessionInfo: {
        Id: newId(),
        UserId: user.Id,
        UserName: user.Name,
        Client: t.client,
        DeviceName: t.device,
        DeviceId: t.deviceId,
        ApplicationVersion: t.version,
        ServerId: serverId,
        IsActive: true,
      },
      AccessToken: token,
      ServerId: serverId,
    };
  }

  function getItem(id) {
    if (id === undefined) return null;
    return state.items.get(lower(String(id).replace(/-/g, ""))) ?? null;
  }

  function dataKey(userId, itemId) {
    return `${userId}|${itemId}`;
  }

  function userData(userId, item) {
    const stored = state.userData.get(dataKey(userId, item.Id)) ?? {};
    const data = {
      PlaybackPositionTicks: stored.PlaybackPositionTicks ?? 0,
      PlayCount: stored.PlayCount ?? 0,
      IsFavorite: stored.IsFavorite ?? false,
      Played: stored.Played ?? false,
      Key: item.Id,
      ItemId: item.Id,
    };
    if (stored.LastPlayedDate) data.LastPlayedDate = stored.LastPlayedDate;
    if (item.RunTimeTicks && data.PlaybackPositionTicks > 0) {
      data.PlayedPercentage = (100 * data.PlaybackPositionTicks) / item.RunTimeTicks;
    }
    if (item.IsFolder) {
      const leaves = descendants(item.Id).filter((i) => !i.IsFolder);
      data.UnplayedItemCount = leaves.filter((i) => !userData(userId, i).Played).length;
      data.Played = leaves.length > 0 && data.UnplayedItemCount === 0;
    }
    return data;
  }

  function patchUserData(userId, itemId, patch) {
    const key = dataKey(userId, itemId);
    state.userData.set(key, { ...(state.userData.get(key) ?? {}), ...patch });
  }

  function children(parentId) {
    const own = state.order.map(getItem).filter((i) => i && i.ParentId && lower(i.ParentId) === lower(parentId));
    // A box set holds items that live in their own libraries; Jellyfin lists them as its children.
    const linked = (getItem(parentId)?.LinkedChildren ?? []).map((l) => getItem(l.ItemId)).filter(Boolean);
    return [...own, ...linked];
  }

  function isUnder(item, ancestorId) {
    const seen = new Set();
    let cur = item;
    while (cur && cur.ParentId && !seen.has(cur.Id)) {
      seen.add(cur.Id);
      if (lower(cur.ParentId) === lower(ancestorId)) return true;
      cur = getItem(cur.ParentId);
    }
    return false;
  }

  function descendants(ancestorId) {
    return state.order.map(getItem).filter((i) => i && isUnder(i, ancestorId));
  }

  // Top-level views: the libraries, and the views Jellyfin makes itself (live TV is a UserView).
  const isView = (i) => i.Type === "CollectionFolder" || (i.Type === "UserView" && !i.ParentId);

  function libraries() {
    return state.order.map(getItem).filter(isView);
  }

  function mediaSources(item) {
    if (item.MediaSources) return item.MediaSources;
    const ticks = item.RunTimeTicks ?? 3 * TICKS_PER_SECOND;
    if (item.MediaType === "Video") {
      return [{
        Id: item.Id, Name: item.Name, Type: "Default", Protocol: "File", Container: "mp4",
        RunTimeTicks: ticks, Bitrate: 300_000, ETag: stableId(`etag:${item.Id}`),
        SupportsDirectPlay: true, SupportsDirectStream: true, SupportsTranscoding: true,
        DefaultAudioStreamIndex: 1,
        MediaStreams: [
          { Index: 0, Type: "Video", Codec: "h264", Width: 320, Height: 180, VideoRangeType: "SDR",
            DisplayTitle: "180p H264 SDR", IsDefault: true, IsForced: false, IsExternal: false,
            IsTextSubtitleStream: false },
          { Index: 1, Type: "Audio", Codec: "aac", Language: "eng", Channels: 2,
            DisplayTitle: "English - AAC - Stereo", IsDefault: true, IsForced: false, IsExternal: false,
            IsTextSubtitleStream: false },
        ],
      }];
    }
    if (item.MediaType === "Audio") {
      const format = audioFormatOf(item);
      return [{
        Id: item.Id, Name: item.Name, Type: "Default", Protocol: "File", Container: item.Container ?? "mp3",
        RunTimeTicks: ticks, Bitrate: format.bitrate, ETag: stableId(`etag:${item.Id}`),
        SupportsDirectPlay: true, SupportsDirectStream: true, SupportsTranscoding: true,
        DefaultAudioStreamIndex: 0,
        MediaStreams: [
          { Index: 0, Type: "Audio", Codec: format.codec, Channels: 1, DisplayTitle: format.title,
            IsDefault: true, IsForced: false, IsExternal: false, IsTextSubtitleStream: false },
        ],
      }];
    }
    return [];
  }

  const DETAIL_ONLY = ["MediaSources", "MediaStreams", "Chapters", "People", "Overview", "Path", "ProviderIds"];

  /** The item as the user sees it; lists carry the detail fields only when asked for them. */
  function dto(item, userId, fields) {
    const out = { ...item };
    delete out.Password;
    delete out.PlaylistEntries;
    delete out.LinkedChildren;
    if (item.Type === "Playlist") out.ChildCount ??= (item.PlaylistEntries ?? []).length;
    if (item.IsFolder) {
      out.ChildCount ??= children(item.Id).length;
      if (item.Type === "Series" || item.Type === "Season" || item.Type === "MusicAlbum") {
        out.RecursiveItemCount ??= descendants(item.Id).filter((i) => !i.IsFolder).length;
      }
    }
    if (userId) out.UserData = userData(userId, item);
    if (item.MediaType === "Video" || item.MediaType === "Audio") {
      out.MediaSources = mediaSources(item);
      out.MediaStreams ??= out.MediaSources[0]?.MediaStreams ?? [];
      out.RunTimeTicks ??= out.MediaSources[0]?.RunTimeTicks;
      out.Chapters ??= [];
      out.Trickplay ??= {};
    }
    if (fields !== null) {
      const wanted = new Set(fields.map(lower));
      for (const f of DETAIL_ONLY) if (!wanted.has(lower(f))) delete out[f];
    }
    out.ImageBlurHashes ??= imageBlurHashes(item);
    if (out.ImageBlurHashes === null) delete out.ImageBlurHashes;
    return out;
  }

  // Jellyfin keeps a blur hash of every image it knows and sends them by image type and tag,
  // the parents' images (series, album, parent backdrop…) among the item's own. Every served
  // image is the same picture, so every tag gets that picture's hash; null when there is no image.
  function imageBlurHashes(item) {
    const byType = {};
    const add = (type, tag) => {
      if (typeof tag !== "string" || tag === "") return;
      (byType[type] ??= {})[tag] = TEST_IMAGE_BLURHASH;
    };
    for (const [type, tag] of Object.entries(item.ImageTags ?? {})) add(type, tag);
    for (const tag of item.BackdropImageTags ?? []) add("Backdrop", tag);
    for (const tag of item.ParentBackdropImageTags ?? []) add("Backdrop", tag);
    add("Primary", item.SeriesPrimaryImageTag);
    add("Primary", item.AlbumPrimaryImageTag);
    add("Primary", item.ParentPrimaryImageTag);
    add("Thumb", item.SeriesThumbImageTag);
    add("Thumb", item.ParentThumbImageTag);
    add("Logo", item.ParentLogoImageTag);
    add("Art", item.ParentArtImageTag);
    return Object.keys(byType).length ? byType : null;
  }

  function genreRecord(name, type = "Genre") {
    return { Name: name, Id: stableId(`genre:${lower(name)}`), Type: type, ServerId: serverId, ImageTags: {} };
  }

  // -- /Items filtering and sorting -------------------------------------------------------------

  function sortValue(item, key, userId) {
    switch (lower(key)) {
      case "sortname": return lower(item.SortName ?? item.Name);
      case "name": return lower(item.Name);
      case "datecreated": return item.DateCreated ?? "";
      case "premieredate": return item.PremiereDate ?? "";
      case "productionyear": return item.ProductionYear ?? 0;
      case "communityrating": return item.CommunityRating ?? 0;
      case "runtime": return item.RunTimeTicks ?? 0;
      case "indexnumber": return item.IndexNumber ?? 0;
      case "parentindexnumber": return item.ParentIndexNumber ?? 0;
      case "album": return lower(item.Album ?? "");
      case "albumartist": return lower(item.AlbumArtist ?? item.AlbumArtists?.[0]?.Name ?? "");
      case "artist": return lower(item.Artists?.[0] ?? item.ArtistItems?.[0]?.Name ?? "");
      case "random": return Math.random();
      case "playcount": return userId ? userData(userId, item).PlayCount : 0;
      case "dateplayed": return userId ? userData(userId, item).LastPlayedDate ?? "" : "";
      default: return 0;
    }
  }

  function sortItems(list, sortBy, sortOrder, userId) {
    if (sortBy.length === 0) return list;
    const keyed = list.map((item, i) => ({ item, i, keys: sortBy.map((k) => sortValue(item, k, userId)) }));
    keyed.sort((a, b) => {
      for (let k = 0; k < sortBy.length; k++) {
        const order = sortOrder[k] ?? sortOrder[0] ?? "Ascending";
        const sign = lower(order) === "descending" ? -1 : 1;
        if (a.keys[k] < b.keys[k]) return -sign;
        if (a.keys[k] > b.keys[k]) return sign;
      }
      return a.i - b.i;
    });
    return keyed.map((k) => k.item);
  }

  function page(list, q) {
    const start = q.int("startIndex") ?? 0;
    const limit = q.int("limit");
    return list.slice(start, limit === undefined ? undefined : start + limit);
  }

  function listAnswer(all, q, userId) {
    const items = page(all, q);
    const fields = q.list("fields");
    return {
      Items: items.map((i) => dto(i, userId, fields)),
      TotalRecordCount: q.bool("enableTotalRecordCount") === false ? items.length : all.length,
      StartIndex: q.int("startIndex") ?? 0,
    };
  }

  function matchesIds(values, ids) {
    const wanted = new Set(ids.map((v) => lower(v.replace(/-/g, ""))));
    return values.some((v) => v && wanted.has(lower(String(v).replace(/-/g, ""))));
  }

  function queryItems(q, userId) {
    const parentId = q.get("parentId");
    const recursive = q.bool("recursive") === true;
    let list;
    if (parentId !== undefined) {
      // The library's lookup throws an ArgumentException for a parent it does not know.
      if (!getItem(parentId)) throw new HttpError(400);
      list = recursive ? descendants(parentId) : children(parentId);
    } else if (recursive) {
      list = state.order.map(getItem).filter((i) => !isView(i));
    } else {
      list = libraries();
    }
    const types = q.list("includeItemTypes").map(lower);
    if (types.length) list = list.filter((i) => types.includes(lower(i.Type)));
    const excluded = q.list("excludeItemTypes").map(lower);
    if (excluded.length) list = list.filter((i) => !excluded.includes(lower(i.Type)));
    const mediaTypes = q.list("mediaTypes").map(lower);
    if (mediaTypes.length) list = list.filter((i) => mediaTypes.includes(lower(i.MediaType)));
    const ids = q.list("ids");
    if (ids.length) {
      list = ids.map(getItem).filter(Boolean);
    }
    const term = q.get("searchTerm");
    if (term) list = list.filter((i) => lower(i.Name).includes(lower(term)));
    const genres = q.list("genres").map(lower);
    if (genres.length) list = list.filter((i) => i.Genres.some((g) => genres.includes(lower(g))));
    const genreIds = q.list("genreIds");
    if (genreIds.length) list = list.filter((i) => matchesIds(i.Genres.map((g) => genreRecord(g).Id), genreIds));
    const years = q.list("years").map(Number);
    if (years.length) list = list.filter((i) => years.includes(i.ProductionYear));
    const artistIds = q.list("artistIds");
    if (artistIds.length) {
      list = list.filter((i) => matchesIds([...(i.ArtistItems ?? []), ...(i.AlbumArtists ?? [])].map((a) => a.Id), artistIds));
    }
    const albumArtistIds = q.list("albumArtistIds");
    if (albumArtistIds.length) list = list.filter((i) => matchesIds((i.AlbumArtists ?? []).map((a) => a.Id), albumArtistIds));
    const personIds = q.list("personIds");
    if (personIds.length) list = list.filter((i) => matchesIds((i.People ?? []).map((p) => p.Id), personIds));
    const filters = q.list("filters").map(lower);
    if (q.bool("isFavorite") === true) filters.push("isfavorite");
    for (const f of filters) {
      const data = (i) => userData(userId, i);
      if (f === "isplayed") list = list.filter((i) => data(i).Played);
      if (f === "isunplayed") list = list.filter((i) => !data(i).Played);
      if (f === "isfavorite") list = list.filter((i) => data(i).IsFavorite);
      if (f === "isresumable") list = list.filter((i) => data(i).PlaybackPositionTicks > 0);
      if (f === "isfolder") list = list.filter((i) => i.IsFolder);
      if (f === "isnotfolder") list = list.filter((i) => !i.IsFolder);
    }
    return sortItems(list, q.list("sortBy"), q.list("sortOrder"), userId);
  }

  function episodesOf(seriesId) {
    const eps = descendants(seriesId).filter((i) => i.Type === "Episode");
    return sortItems(eps, ["ParentIndexNumber", "IndexNumber"], ["Ascending"], null);
  }

  function albumArtists(parentId) {
    const albums = (parentId ? descendants(parentId) : state.order.map(getItem)).filter((i) => i.Type === "MusicAlbum");
    const seen = new Map();
    for (const album of albums) {
      for (const ref of album.AlbumArtists ?? []) {
        if (seen.has(lower(ref.Id))) continue;
        const artist = getItem(ref.Id) ?? { Id: ref.Id, Name: ref.Name, Type: "MusicArtist", IsFolder: true, ServerId: serverId, SortName: ref.Name, ImageTags: {}, Genres: [] };
        seen.set(lower(ref.Id), artist);
      }
    }
    return [...seen.values()];
  }

  // -- routes -----------------------------------------------------------------------------------

  const routes = [];
  const route = (method, pattern, handler, opts = {}) => {
    const names = [];
    const source = pattern.replace(/\{(\w+)\}/g, (_, name) => {
      names.push(name);
      return "([^/]+)";
    });
    routes.push({ method, regex: new RegExp(`^${source}/?$`, "i"), names, handler, anonymous: opts.anonymous === true });
  };

  const self = (ctx) => {
    const asked = ctx.q.get("userId");
    if (asked === undefined) return ctx.user;
    const user = findUser(asked);
    // A ResourceNotFoundException, as the controllers throw for a user they do not know.
    if (!user) throw new HttpError(404);
    if (user.Id !== ctx.user.Id && !ctx.user.Policy.IsAdministrator) throw new HttpError(403);
    return user;
  };
  const itemOr404 = (id) => {
    const item = getItem(id);
    if (!item) throw new HttpError(404);
    return item;
  };

  // A new session is a device's: like Jellyfin, refuse one whose authorization header does not
  // say which client, device and version asks (an ArgumentException there, so 400, whose message
  // only a server in development mode would send).
  const requireDevice = (auth) => {
    for (const part of ["Client", "DeviceId", "Device", "Version"]) {
      if (!auth?.[part]) throw new HttpError(400);
    }
    return auth;
  };

  // A. Discovery and sign-in
  route("GET", "/System/Info/Public", () => ({ ...state.info, Id: serverId }), { anonymous: true });
  route("GET", "/System/Ping", () => "Jellyfin Server", { anonymous: true });
  route("POST", "/Users/AuthenticateByName", (ctx) => {
    const auth = requireDevice(ctx.authHeader);
    const body = ctx.json() ?? {};
    const user = typeof body.Username === "string" ? findUser(body.Username) : null;
    if (!user || (body.Pw ?? "") !== user.Password) throw new HttpError(401, "Error processing request.");
    if (user.Policy.IsDisabled) throw new HttpError(403, "Error processing request.");
    return authResult(user, auth);
  }, { anonymous: true });
  route("GET", "/QuickConnect/Enabled", () => state.quickConnect.enabled, { anonymous: true });
  route("POST", "/QuickConnect/Initiate", (ctx) => {
    const auth = ctx.authHeader;
    for (const part of ["DeviceId", "Device", "Client", "Version"]) {
      if (!auth?.[part]) throw new HttpError(400);
    }
    if (!state.quickConnect.enabled) throw HttpError.said(401, "Quick connect is disabled");
    const request = {
      Authenticated: false,
      Secret: randomBytes(32).toString("hex"),
      Code: String(Math.floor(100000 + Math.random() * 900000)),
      DeviceId: auth.DeviceId,
      DeviceName: auth.Device,
      AppName: auth.Client,
      AppVersion: auth.Version,
      DateAdded: new Date().toISOString(),
      userId: null,
    };
    state.quickConnect.requests.set(request.Secret, request);
    const { userId, ...answer } = request;
    return answer;
  }, { anonymous: true });
  route("GET", "/QuickConnect/Connect", (ctx) => {
    if (!state.quickConnect.enabled) throw HttpError.said(401, "Quick connect is disabled");
    const request = state.quickConnect.requests.get(ctx.q.get("secret") ?? "");
    if (!request) throw HttpError.said(404, "Unknown secret");
    const { userId, ...answer } = request;
    return answer;
  }, { anonymous: true });
  route("POST", "/Users/AuthenticateWithQuickConnect", (ctx) => {
    const body = ctx.json() ?? {};
    const request = state.quickConnect.requests.get(body.Secret ?? "");
    // The manager keeps only approved secrets for this call; any other is a ResourceNotFoundException.
    if (!state.quickConnect.enabled) throw new HttpError(401);
    if (!request || !request.Authenticated) throw new HttpError(404);
    const auth = requireDevice(ctx.authHeader);
    state.quickConnect.requests.delete(body.Secret);
    return authResult(findUser(request.userId), auth);
  }, { anonymous: true });
  route("POST", "/Sessions/Logout", (ctx) => {
    state.tokens.delete(ctx.token);
    return null;
  });
  route("GET", "/Users/Me", (ctx) => userDto(ctx.user));

  // B. Browsing
  route("GET", "/UserViews", (ctx) => {
    const user = self(ctx);
    const views = libraries().map((lib) => dto(lib, user.Id, []));
    return { Items: views, TotalRecordCount: views.length, StartIndex: 0 };
  });
  route("GET", "/UserItems/Resume", (ctx) => {
    const user = self(ctx);
    const types = ctx.q.list("mediaTypes").map(lower);
    const parentId = ctx.q.get("parentId");
    let list = state.order.map(getItem).filter((i) => {
      if (i.IsFolder) return false;
      const data = userData(user.Id, i);
      return data.PlaybackPositionTicks > 0 && !data.Played;
    });
    if (types.length) list = list.filter((i) => types.includes(lower(i.MediaType)));
    if (parentId) list = list.filter((i) => isUnder(i, parentId));
    list = sortItems(list, ["DatePlayed"], ["Descending"], user.Id);
    return listAnswer(list, ctx.q, user.Id);
  });
  route("GET", "/Shows/NextUp", (ctx) => {
    const user = self(ctx);
    const wanted = ctx.q.get("seriesId");
    const resumable = ctx.q.bool("enableResumable") !== false;
    const series = wanted ? [itemOr404(wanted)] : state.order.map(getItem).filter((i) => i.Type === "Series");
    const next = [];
    for (const show of series) {
      const eps = episodesOf(show.Id);
      let last = -1;
      eps.forEach((e, i) => {
        if (userData(user.Id, e).Played) last = i;
      });
      if (last < 0 && !wanted) continue;
      const candidate = eps.slice(last + 1).find((e) => {
        const data = userData(user.Id, e);
        return !data.Played && (resumable || data.PlaybackPositionTicks === 0);
      });
      if (candidate) next.push(candidate);
    }
    return listAnswer(next, ctx.q, user.Id);
  });
  route("GET", "/Items/Latest", (ctx) => {
    const user = self(ctx);
    const parentId = ctx.q.get("parentId");
    const base = parentId ? descendants(parentId) : state.order.map(getItem);
    // Music libraries list their newest albums; the others their newest playable items.
    const music = parentId !== undefined && getItem(parentId)?.CollectionType === "music";
    let list = music ? base.filter((i) => i.Type === "MusicAlbum") : base.filter((i) => !i.IsFolder);
    const types = ctx.q.list("includeItemTypes").map(lower);
    if (types.length) list = list.filter((i) => types.includes(lower(i.Type)));
    list = sortItems(list, ["DateCreated"], ["Descending"], user.Id);
    const limit = ctx.q.int("limit") ?? 20;
    return list.slice(0, limit).map((i) => dto(i, user.Id, ctx.q.list("fields")));
  });
  route("GET", "/Items/Filters", (ctx) => {
    const user = self(ctx);
    const parentId = ctx.q.get("parentId");
    let list = parentId ? descendants(parentId) : state.order.map(getItem);
    const types = ctx.q.list("includeItemTypes").map(lower);
    if (types.length) list = list.filter((i) => types.includes(lower(i.Type)));
    void user;
    const genres = [...new Set(list.flatMap((i) => i.Genres))].sort();
    const years = [...new Set(list.map((i) => i.ProductionYear).filter(Boolean))].sort((a, b) => b - a);
    const ratings = [...new Set(list.map((i) => i.OfficialRating).filter(Boolean))].sort();
    const tags = [...new Set(list.flatMap((i) => i.Tags ?? []))].sort();
    return { Genres: genres, Tags: tags, OfficialRatings: ratings, Years: years };
  });
  route("GET", "/Items", (ctx) => {
    const user = self(ctx);
    return listAnswer(queryItems(ctx.q, user.Id), ctx.q, user.Id);
  });
  route("GET", "/Items/{itemId}", (ctx) => {
    const user = self(ctx);
    return dto(itemOr404(ctx.params.itemId), user.Id, null);
  });
  route("GET", "/Shows/{seriesId}/Seasons", (ctx) => {
    const user = self(ctx);
    itemOr404(ctx.params.seriesId);
    const seasons = sortItems(children(ctx.params.seriesId).filter((i) => i.Type === "Season"), ["IndexNumber"], ["Ascending"], null);
    return listAnswer(seasons, ctx.q, user.Id);
  });
  route("GET", "/Shows/{seriesId}/Episodes", (ctx) => {
    const user = self(ctx);
    itemOr404(ctx.params.seriesId);
    let eps = episodesOf(ctx.params.seriesId);
    const seasonId = ctx.q.get("seasonId");
    if (seasonId) eps = eps.filter((e) => lower(e.SeasonId ?? e.ParentId) === lower(seasonId));
    const startItemId = ctx.q.get("startItemId");
    if (startItemId) {
      const at = eps.findIndex((e) => lower(e.Id) === lower(startItemId.replace(/-/g, "")));
      eps = at < 0 ? [] : eps.slice(at);
    }
    return listAnswer(eps, ctx.q, user.Id);
  });
  route("GET", "/Items/{itemId}/Similar", (ctx) => {
    const user = self(ctx);
    const item = itemOr404(ctx.params.itemId);
    const genres = new Set(item.Genres.map(lower));
    const same = state.order.map(getItem).filter((i) => i.Id !== item.Id && i.Type === item.Type);
    const list = [...same.filter((i) => i.Genres.some((g) => genres.has(lower(g)))), ...same.filter((i) => !i.Genres.some((g) => genres.has(lower(g))))];
    return listAnswer(list, ctx.q, user.Id);
  });
  route("GET", "/Artists/AlbumArtists", (ctx) => {
    const user = self(ctx);
    let artists = albumArtists(ctx.q.get("parentId"));
    if (ctx.q.bool("isFavorite") === true) artists = artists.filter((a) => state.items.has(a.Id) && userData(user.Id, a).IsFavorite);
    artists = sortItems(artists, ctx.q.list("sortBy"), ctx.q.list("sortOrder"), user.Id);
    const answer = listAnswer(artists, ctx.q, user.Id);
    if (ctx.q.list("fields").map(lower).includes("itemcounts")) {
      for (const artist of answer.Items) {
        const albums = state.order.map(getItem).filter((i) => i.Type === "MusicAlbum" && matchesIds((i.AlbumArtists ?? []).map((a) => a.Id), [artist.Id]));
        artist.AlbumCount = albums.length;
        artist.SongCount = albums.reduce((n, a) => n + children(a.Id).filter((c) => c.Type === "Audio").length, 0);
      }
    }
    return answer;
  });
  route("GET", "/Artists", (ctx) => {
    const user = self(ctx);
    const term = ctx.q.get("searchTerm");
    const seeded = state.order.map(getItem).filter((i) => i.Type === "MusicArtist");
    const byId = new Map(seeded.map((a) => [lower(a.Id), a]));
    for (const a of albumArtists(ctx.q.get("parentId"))) byId.set(lower(a.Id), a);
    let list = [...byId.values()];
    if (term) list = list.filter((a) => lower(a.Name).includes(lower(term)));
    return listAnswer(sortItems(list, ["SortName"], ["Ascending"], null), ctx.q, user.Id);
  });
  route("GET", "/Genres", (ctx) => {
    const user = self(ctx);
    const parentId = ctx.q.get("parentId");
    const list = parentId ? descendants(parentId) : state.order.map(getItem);
    const names = [...new Set(list.flatMap((i) => i.Genres))].sort((a, b) => a.localeCompare(b));
    const music = parentId && getItem(parentId)?.CollectionType === "music";
    let genres = names.map((n) => genreRecord(n, music ? "MusicGenre" : "Genre"));
    if (ctx.q.bool("isFavorite") === true) genres = genres.filter((g) => state.userData.get(dataKey(user.Id, g.Id))?.IsFavorite);
    const answer = page(genres, ctx.q);
    return { Items: answer, TotalRecordCount: genres.length, StartIndex: ctx.q.int("startIndex") ?? 0 };
  });
  route("GET", "/Persons", (ctx) => {
    const term = ctx.q.get("searchTerm");
    const people = new Map();
    for (const item of state.order.map(getItem)) {
      for (const p of item.People ?? []) {
        if (!people.has(lower(p.Id))) people.set(lower(p.Id), { Name: p.Name, Id: p.Id, Type: "Person", ServerId: serverId, ImageTags: p.PrimaryImageTag ? { Primary: p.PrimaryImageTag } : {} });
      }
    }
    let list = [...people.values()];
    if (term) list = list.filter((p) => lower(p.Name).includes(lower(term)));
    const items = page(list, ctx.q);
    return { Items: items, TotalRecordCount: list.length, StartIndex: ctx.q.int("startIndex") ?? 0 };
  });
  route("GET", "/Playlists/{playlistId}/Items", (ctx) => {
    const user = self(ctx);
    const playlist = getItem(ctx.params.playlistId);
    if (playlist?.Type !== "Playlist") throw HttpError.said(404, "Playlist not found");
    const entries = playlist.PlaylistEntries ?? [];
    const all = entries.map((entry) => ({ item: getItem(entry.ItemId), entry })).filter((e) => e.item);
    const items = page(all, ctx.q);
    const fields = ctx.q.list("fields");
    return {
      Items: items.map(({ item, entry }) => ({ ...dto(item, user.Id, fields), PlaylistItemId: entry.PlaylistItemId })),
      TotalRecordCount: all.length,
      StartIndex: ctx.q.int("startIndex") ?? 0,
    };
  });
  const setFlag = (patch) => (ctx) => {
    const user = self(ctx);
    const item = itemOr404(ctx.params.itemId);
    patchUserData(user.Id, item.Id, patch(ctx));
    return userData(user.Id, item);
  };
  route("POST", "/UserFavoriteItems/{itemId}", setFlag(() => ({ IsFavorite: true })));
  route("DELETE", "/UserFavoriteItems/{itemId}", setFlag(() => ({ IsFavorite: false })));
  route("POST", "/UserPlayedItems/{itemId}", setFlag((ctx) => ({
    Played: true,
    PlaybackPositionTicks: 0,
    LastPlayedDate: ctx.q.get("datePlayed") ?? new Date().toISOString(),
  })));
  route("DELETE", "/UserPlayedItems/{itemId}", setFlag(() => ({ Played: false, PlaybackPositionTicks: 0 })));
  route("POST", "/UserItems/{itemId}/UserData", setFlag((ctx) => {
    const body = ctx.json() ?? {};
    const patch = {};
    for (const key of ["PlaybackPositionTicks", "Played", "LastPlayedDate", "IsFavorite", "PlayCount"]) {
      if (body[key] !== undefined) patch[key] = body[key];
    }
    return patch;
  }));

  // Media with Range, images without authentication (as Jellyfin serves them).
  const serveStream = (kind) => async (ctx) => {
    itemOr404(ctx.params.itemId);
    return ctx.file(await mediaFile(kind));
  };
  addPlaybackRoutes({ route, itemOr404, HttpError });
  // The sockets' sessions are made further down, before any request can come.
  addSessionRoutes({ route, self, itemOr404, mediaSources, patchUserData, userData, sessionOf: (ctx) => sockets.sessionOf(ctx.token, ctx.authHeader) });
  addDownloadRoutes({ route, itemOr404, HttpError });
  route("GET", "/Videos/{itemId}/stream", serveStream("video"));
  route("GET", "/Videos/{itemId}/stream.{container}", serveStream("video"));
  addAudioRoutes({ route, itemOr404, mediaSources, HttpError });
  addPlaylistRoutes({
    route, self, itemOr404, HttpError, newId, getItem,
    addItem(raw) {
      const item = normaliseItem(raw, state.order.length, serverId);
      state.items.set(lower(item.Id), item);
      state.order.push(item.Id);
      return item;
    },
    dropItem(item) {
      state.items.delete(lower(item.Id));
      state.order = state.order.filter((id) => lower(id) !== lower(item.Id));
    },
    playlistsFolder: () => libraries().find((l) => l.CollectionType === "playlists") ?? null,
  });
  addMixRoutes({ route, self, itemOr404, allItems: () => state.order.map(getItem), dto, genreId: (name) => genreRecord(name).Id });
  addAncestorRoutes({ route, self, itemOr404, getItem, dto });
  const admin = addAdminRoutes({ route, HttpError, stableId, state: () => state, serverId: () => serverId, getItem, libraries });
  addUserRoutes({ route, HttpError, newId, users: () => state.users, userDto, tokens: () => state.tokens, activity: admin.log, version: () => state.info.Version });
  // As Jellyfin answers images: an address with a tag names one version of the picture, kept for
  // a year; without a tag, cacheable for no set time; a request that asks for no cache gets none.
  const imageCacheHeaders = (ctx) => {
    ctx.res.setHeader("Vary", "Accept");
    const asked = String(ctx.req.headers["cache-control"] ?? "").split(",").map((v) => v.trim());
    if (asked.includes("no-cache")) {
      ctx.res.setHeader("Cache-Control", "no-cache, no-store, must-revalidate");
      ctx.res.setHeader("Pragma", "no-cache, no-store, must-revalidate");
      return;
    }
    ctx.res.setHeader("Cache-Control", ctx.q.get("tag") ? "public, max-age=31536000" : "public");
    ctx.res.setHeader("Last-Modified", TEST_IMAGE_MODIFIED);
  };
  const serveImage = async (ctx) => {
    const item = getItem(ctx.params.itemId);
    if (!item) throw HttpError.notFound();
    const type = ctx.params.type;
    const index = Number(ctx.params.index ?? 0);
    const has = lower(type) === "backdrop" ? item.BackdropImageTags.length > index : Object.keys(item.ImageTags).some((t) => lower(t) === lower(type));
    if (!has) throw HttpError.said(404, `${item.Name} does not have an image of type ${imageTypeName(type)}`);
    imageCacheHeaders(ctx);
    return ctx.file(await mediaFile("image"));
  };
  route("GET", "/Items/{itemId}/Images/{type}", serveImage, { anonymous: true });
  route("GET", "/Items/{itemId}/Images/{type}/{index}", serveImage, { anonymous: true });
  // Trickplay sheets need the session (in the authorization header, or as ApiKey). The sheet must exist:
  // a width the item's Trickplay map lacks, or a sheet past its thumbnails, is 404.
  route("GET", "/Videos/{itemId}/Trickplay/{width}/{index}.jpg", async (ctx) => {
    const item = itemOr404(ctx.params.itemId);
    const byWidth = item.Trickplay?.[ctx.q.get("mediaSourceId") ?? item.Id] ?? Object.values(item.Trickplay ?? {})[0];
    const info = byWidth?.[ctx.params.width];
    const index = Number(ctx.params.index);
    const perSheet = (info?.TileWidth || 1) * (info?.TileHeight || 1);
    if (!info || !Number.isInteger(index) || index < 0 || index * perSheet >= (info.ThumbnailCount ?? 0)) throw new HttpError(404);
    return ctx.file(await mediaFile("image"));
  });
  const serveUserImage = async (ctx, userId) => {
    if (userId === undefined) throw HttpError.said(400, "UserId is required if unauthenticated");
    const user = findUser(userId);
    if (!user || !user.PrimaryImageTag) throw HttpError.notFound();
    imageCacheHeaders(ctx);
    return ctx.file(await mediaFile("image"));
  };
  // The path of Jellyfin's API (and of its SDK); the user is the query's, else the caller.
  route("GET", "/UserImage", (ctx) => serveUserImage(ctx, ctx.q.get("userId") ?? ctx.user?.Id), { anonymous: true });
  // The older path, which Jellyfin still answers outside its API description.
  route("GET", "/Users/{userId}/Images/Primary", (ctx) => serveUserImage(ctx, ctx.params.userId), { anonymous: true });

  // -- HTTP -------------------------------------------------------------------------------------

  function cors(req, res) {
    res.setHeader("Access-Control-Allow-Origin", "*");
    if (knobs.exposeHeaders) {
      res.setHeader("Access-Control-Expose-Headers", knobs.exposeHeaders === true ? "*" : knobs.exposeHeaders);
    }
    if (req.method === "OPTIONS") {
      res.setHeader("Access-Control-Allow-Methods", req.headers["access-control-request-method"] ?? "GET, POST, DELETE, PUT, OPTIONS");
      res.setHeader("Access-Control-Allow-Headers", req.headers["access-control-request-headers"] ?? "*");
      res.setHeader("Access-Control-Max-Age", "86400");
    }
  }

  function send(res, status, body, contentType = "application/json; charset=utf-8") {
    if (body === null || body === undefined) {
      res.writeHead(status === 200 ? 204 : status);
      res.end();
      return;
    }
    const text = typeof body === "string" && !contentType.startsWith("application/json") ? body : JSON.stringify(body);
    res.writeHead(status, { "Content-Type": contentType, "Content-Length": Buffer.byteLength(text) });
    res.end(text);
  }

  // A list of items that goes on for `bytes` (without end when none is given), made as it goes
  // out; `declared` states its length beforehand.
  function flood(res, { bytes = null, declared = false }) {
    const entry = '{"Name":"Filler","Type":"Movie"},';
    const piece = Buffer.from(entry.repeat(Math.ceil(65536 / entry.length)));
    res.writeHead(200, { "Content-Type": "application/json", ...(declared && bytes !== null ? { "Content-Length": bytes } : {}) });
    let sent = 0;
    const head = Buffer.from('{"Items":[');
    const pump = () => {
      if (sent === 0) {
        res.write(head);
        sent = head.length;
      }
      while (!res.destroyed && (bytes === null || sent < bytes)) {
        const n = bytes === null ? piece.length : Math.min(piece.length, bytes - sent);
        sent += n;
        if (!res.write(n === piece.length ? piece : piece.subarray(0, n))) return void res.once("drain", pump);
      }
      res.end();
    };
    pump();
  }

  function sendFile(req, res, { path, size, contentType, ranges }, knob) {
    const headers = { "Content-Type": contentType, "Accept-Ranges": "bytes", ETag: etagOf(path) };
    const ifRange = req.headers["if-range"];
    let range = ifRange === undefined || ifRange === headers.ETag ? req.headers.range : undefined;
    // A file being written as it goes out (a transcode) is sent whole, without ranges or a validator.
    if (ranges === false) {
      range = undefined;
      delete headers["Accept-Ranges"];
      delete headers.ETag;
    }
    let start = 0;
    let end = size - 1;
    let status = 200;
    if (range !== undefined) {
      const m = /^bytes=(\d*)-(\d*)$/.exec(range.trim());
      if (m && (m[1] !== "" || m[2] !== "")) {
        if (m[1] === "") {
          start = Math.max(0, size - Number(m[2]));
        } else {
          start = Number(m[1]);
          if (m[2] !== "") end = Math.min(Number(m[2]), size - 1);
        }
        if (start >= size || start > end) {
          res.writeHead(416, { "Content-Range": `bytes */${size}` });
          res.end();
          return;
        }
        status = 206;
        headers["Content-Range"] = `bytes ${start}-${end}/${size}`;
      }
    }
    headers["Content-Length"] = end - start + 1;
    res.writeHead(status, headers);
    if (req.method === "HEAD") {
      res.end();
      return;
    }
    pipeMedia(createReadStream(path, { start, end }), res, knob);
  }

  async function readBody(req) {
    const chunks = [];
    for await (const chunk of req) chunks.push(chunk);
    return Buffer.concat(chunks).toString("utf8");
  }

  async function handle(req, res) {
    const url = new URL(req.url, "http://localhost");
    const path = decodeURIComponent(url.pathname);
    const q = new Query(url.searchParams);
    const authHeader = parseAuthorization(req.headers.authorization ?? req.headers["x-emby-authorization"]);
    const bodyText = await readBody(req);
    requests.push({
      at: Date.now(),
      method: req.method,
      path,
      url: req.url,
      query: q,
      headers: { ...req.headers },
      auth: authHeader,
      body: bodyText,
    });
    cors(req, res);
    if (req.method === "OPTIONS") {
      res.writeHead(204);
      res.end();
      return;
    }

    const knob = knobFor(req.method, path);
    if (knob?.delay) await new Promise((resolve) => setTimeout(resolve, knob.delay));
    if (knob?.drop) {
      req.socket.destroy();
      return;
    }
    if (knob?.status !== undefined || knob?.body !== undefined) {
      send(res, knob.status ?? 200, knob.body ?? null, knob.contentType);
      return;
    }
    if (knob?.file) {
      sendFile(req, res, mediaAt(knob.file), knob);
      return;
    }
    if (knob?.flood) {
      flood(res, knob.flood);
      return;
    }

    const method = req.method === "HEAD" ? "GET" : req.method;
    let matched = null;
    let params = {};
    let methodMismatch = false;
    for (const r of routes) {
      const m = r.regex.exec(path);
      if (!m) continue;
      if (r.method !== method) {
        methodMismatch = true;
        continue;
      }
      matched = r;
      params = Object.fromEntries(r.names.map((n, i) => [n, m[i + 1]]));
      break;
    }
    if (!matched) {
      send(res, methodMismatch ? 405 : 404, null);
      return;
    }

    const token = tokenOf(req, q, authHeader);
    const session = token ? state.tokens.get(token) : undefined;
    // As in Jellyfin, a token follows the device that last used it, so its socket joins that session.
    if (session && authHeader?.DeviceId) Object.assign(session, { deviceId: authHeader.DeviceId, ...(authHeader.Client ? { client: authHeader.Client } : {}), ...(authHeader.Device ? { device: authHeader.Device } : {}) });
    const user = session ? findUser(session.userId) : null;
    // The token of a disabled user is refused as an unknown one is.
    if (!matched.anonymous && (!user || user.Policy.IsDisabled)) {
      send(res, 401, null);
      return;
    }
    if (user) user.LastActivityDate = new Date().toISOString();
    if (session) session.lastActivity = new Date().toISOString();

    const ctx = {
      req, res, params, q, token, user, authHeader,
      json: () => {
        if (bodyText === "") return null;
        try {
          return JSON.parse(bodyText);
        } catch {
          // System.Text.Json's own words for the fault are not copied; the shape is ASP.NET's.
          throw HttpError.invalid({ $: ["The JSON value could not be read."] });
        }
      },
      file: (file) => ({ [FILE]: file }),
      redirect: (location) => ({ [REDIRECT]: location }),
      text: (body, contentType) => ({ [TEXT]: { body, contentType } }),
      sent: () => ({ [SENT]: true }),
    };
    try {
      const answer = await matched.handler(ctx);
      if (answer && answer[FILE]) sendFile(req, res, answer[FILE], knob);
      else if (answer && answer[REDIRECT]) {
        res.writeHead(302, { Location: answer[REDIRECT] });
        res.end();
      }
      else if (answer && answer[TEXT]) send(res, 200, answer[TEXT].body, answer[TEXT].contentType);
      else if (answer && answer[SENT]) return;
      else send(res, 200, answer);
    } catch (error) {
      if (error instanceof HttpError && error.problem) send(res, error.status, error.problem, "application/problem+json; charset=utf-8");
      else if (error instanceof HttpError && error.body !== undefined) send(res, error.status, error.body, error.contentType ?? "text/plain; charset=utf-8");
      // Jellyfin tells nothing of what went wrong unless its code gives a reason; the test server's own 501s say what it does not serve.
      else if (error instanceof HttpError) send(res, error.status, error.message || "Error processing request.", "text/plain; charset=utf-8");
      else send(res, 500, String(error?.stack ?? error), "text/plain; charset=utf-8");
    }
  }

  const FILE = Symbol("file");
  const TEXT = Symbol("text");
  const SENT = Symbol("sent");
  const REDIRECT = Symbol("redirect");
  const server = createServer((req, res) => {
    handle(req, res).catch((error) => {
      if (!res.headersSent) send(res, 500, String(error), "text/plain; charset=utf-8");
      else res.destroy();
    });
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(options.port ?? 0, host, resolve);
  });
  const { port } = server.address();
  const sockets = addSockets({
    server, tokenOf: (req, query) => tokenOf(req, { get: (k) => query.get(lower(k)) }, parseAuthorization(req.headers.authorization ?? req.headers["x-emby-authorization"])),
    deviceOf: (token) => state.tokens.get(token) ?? null, userName: (id) => findUser(id)?.Name ?? "",
    refusal: (path) => knobFor("GET", path), keepAliveSeconds: options.keepAliveSeconds,
  });
  const syncPlay = addSyncPlayRoutes({ route, HttpError, sockets, findUser, getItem, runTimeOf: (item) => item.RunTimeTicks ?? mediaSources(item)[0]?.RunTimeTicks ?? 0, version: () => state.info.Version });

  function seed(data = {}) {
    serverId = data.server?.Id ?? serverId;
    state = makeState(serverId, {
      serverName: data.server?.ServerName ?? options.serverName,
      version: data.server?.Version ?? options.version,
      localAddress: data.server?.LocalAddress ?? options.localAddress,
    });
    if (data.server?.ProductName) state.info.ProductName = data.server.ProductName;
    syncPlay.reset();
    state.quickConnect.enabled = data.quickConnect ?? true;
    for (const raw of data.users ?? []) {
      const user = {
        Id: raw.Id ?? newId(),
        Name: raw.Name,
        Password: raw.Password ?? "",
        PrimaryImageTag: raw.PrimaryImageTag ?? null,
        Policy: seededPolicy(raw.IsAdministrator === true, raw.Policy),
        Configuration: { ...defaultConfiguration(), ...(raw.Configuration ?? {}) },
      };
      state.users.set(user.Id, user);
    }
    const rawItems = [
      ...(data.libraries ?? []).map((l) => ({ Type: "CollectionFolder", CollectionType: "movies", ...l })),
      ...(data.items ?? []),
    ];
    rawItems.forEach((raw, index) => {
      const item = normaliseItem(raw, index, serverId);
      if (item.Type === "Playlist") {
        item.PlaylistEntries = (raw.PlaylistEntries ?? []).map((e) => (typeof e === "string" ? { ItemId: e, PlaylistItemId: newId() } : e));
      }
      state.items.set(lower(item.Id), item);
      state.order.push(item.Id);
    });
    for (const entry of data.userData ?? []) {
      const user = findUser(entry.User);
      if (!user) throw new Error(`userData names no seeded user: ${entry.User}`);
      const { User, ItemId, ...patch } = entry;
      patchUserData(user.Id, getItem(ItemId)?.Id ?? ItemId, patch);
    }
    admin.seed(data);
    for (const t of data.tokens ?? []) issueToken(t.User, t);
    admin.seedSessions(data);
    return {
      serverId,
      users: Object.fromEntries([...state.users.values()].map((u) => [u.Name, u.Id])),
      items: Object.fromEntries(state.order.map((id) => [getItem(id).Name, id])),
    };
  }

  if (options.seed) seed(options.seed);

  return {
    url: `http://${host}:${port}`,
    host,
    port,
    get serverId() {
      return serverId;
    },
    seed,
    knobs,
    requests,
    /** SyncPlay's groups, the messages it sent and the server clock's offset (syncplay.mjs). */
    syncPlay,
    /** Open WebSockets by session id. */
    openSockets: () => sockets.openSockets(),
    /** The start, progress and stopped reports received, in order, with their bodies. */
    playbackReports: () => playbackReports(requests),
    /** Messages, play-state commands, restarts and shutdowns the administration calls asked for. */
    admin: () => admin.inspect(),
    sessionIdOf: (token) => admin.sessionIdOf(token),
    issueToken,
    revokeToken: (token) => state.tokens.delete(token),
    /** Approves a pending Quick Connect code for a user, as the web dashboard would. */
    authorizeQuickConnect(code, userRef) {
      const user = findUser(userRef);
      for (const request of state.quickConnect.requests.values()) {
        if (request.Code === code && user) {
          request.Authenticated = true;
          request.userId = user.Id;
          return true;
        }
      }
      return false;
    },
    userData: (userRef, itemId) => {
      const user = findUser(userRef);
      const item = getItem(itemId);
      return user && item ? userData(user.Id, item) : null;
    },
    stop() {
      return new Promise((resolve) => {
        sockets.close();
        server.close(() => resolve());
        server.closeAllConnections();
      });
    },
  };
}
