// The server's own administration as Jellyfin 10.10 answers it: system information, the sessions
// and devices that tokens make, the libraries as virtual folders with their refreshes, scheduled
// tasks that run with progress and end, the activity list, the log files, restart and shutdown,
// and the parental ratings. Who may call what follows the server's authorization policies: most
// of it needs an administrator (403 for anyone else); the system information, sessions and
// ratings take any signed-in user; a restart is allowed to anyone on the local network.
//
// Seeded through the server's `seed` with these optional parts (see README.md):
//   system   fields of SystemInfo that differ from the defaults (CanSelfRestart, HasPendingRestart, …)
//   storage  a SystemStorageDto; without it /System/Info/Storage is 404, as on 10.10
//   sessions [{Token, NowPlayingItemId, PositionTicks, IsPaused, PlayMethod, MediaSourceId,
//            TranscodingInfo, LastActivityDate, SupportsMediaControl, SupportsRemoteControl}]
//   tasks    [{Name, Key, Category, Description, IsHidden, Triggers, LastExecutionResult, DurationMs, Fails}]
//   activity [{Name, Type, Date, Severity, ShortOverview, Overview, UserId, ItemId}]
//   logs     [{Name, Text, DateModified, DateCreated}]
//   admin    {refreshMs, scanMs, logRanges}
const TICKS_PER_HOUR = 36_000_000_000;
const PLAYSTATE_COMMANDS = ["Stop", "Pause", "Unpause", "NextTrack", "PreviousTrack", "Seek", "Rewind", "FastForward", "PlayPause"];
const REFRESH_MODES = ["None", "ValidationOnly", "Default", "FullRefresh"];
const CANCEL_MS = 400;

// Jellyfin's own tasks with their keys, categories and default triggers (one hidden, as some are).
const interval = (hours) => ({ Type: "IntervalTrigger", IntervalTicks: hours * TICKS_PER_HOUR });
const DEFAULT_TASKS = [
  { Key: "RefreshLibrary", Name: "Scan Media Library", Category: "Library", Description: "Scans your media library for new files and refreshes metadata.", Triggers: [interval(12)] },
  { Key: "RefreshChapterImages", Name: "Extract Chapter Images", Category: "Library", Description: "Creates thumbnails for videos that have chapters.", Triggers: [{ Type: "DailyTrigger", TimeOfDayTicks: 2 * TICKS_PER_HOUR, MaxRuntimeTicks: 4 * TICKS_PER_HOUR }] },
  { Key: "RefreshPeople", Name: "Refresh People", Category: "Library", Description: "Updates metadata for actors and directors in your media library.", Triggers: [interval(24 * 7)] },
  { Key: "DeleteCacheFiles", Name: "Clean Cache Directory", Category: "Maintenance", Description: "Deletes cache files no longer needed by the system.", Triggers: [interval(24)] },
  { Key: "CleanLogFiles", Name: "Clean Log Directory", Category: "Maintenance", Description: "Deletes log files that are more than 3 days old.", Triggers: [interval(24)] },
  { Key: "DeleteTranscodeFiles", Name: "Clean Transcode Directory", Category: "Maintenance", Description: "Deletes transcode files more than one day old.", Triggers: [{ Type: "StartupTrigger" }, interval(24)] },
  { Key: "PluginUpdates", Name: "Update Plugins", Category: "Application", Description: "Downloads and installs updates for plugins that are configured to update automatically.", Triggers: [{ Type: "StartupTrigger" }, interval(24)] },
  { Key: "RefreshChannels", Name: "Refresh Channels", Category: "Internet Channels", Description: "Refreshes internet channel information.", Triggers: [interval(24)], IsHidden: true },
];

const DEFAULT_LOG = [
  "[2024-01-01 00:00:00.000 +00:00] [INF] [1] Main: Jellyfin version: 10.10.7",
  "[2024-01-01 00:00:01.000 +00:00] [INF] [1] Emby.Server.Implementations.ApplicationHost: Arguments: []",
  "[2024-01-01 00:00:02.000 +00:00] [WRN] [7] Emby.Server.Implementations.Library.LibraryManager: Library folder /media/old is inaccessible or empty, skipping",
  "[2024-01-01 00:00:03.000 +00:00] [ERR] [9] Jellyfin.Api.Middleware.ExceptionMiddleware: Error processing request. URL GET /Items/broken.",
  "[2024-01-01 00:00:04.000 +00:00] [INF] [1] Main: Startup complete 0:00:04.1",
  "",
].join("\n");

// Jellyfin's ratings of its default country (us) with the values it adds to every list.
const US_RATINGS = [
  ["Approved", 0], ["G", 0], ["TV-G", 0], ["TV-Y", 0], ["TV-Y7", 7], ["TV-Y7-FV", 7], ["PG", 10], ["TV-PG", 10],
  ["TV-PG-D", 10], ["TV-PG-L", 10], ["TV-PG-S", 10], ["TV-PG-V", 10], ["PG-13", 13], ["TV-14", 14], ["TV-14-D", 14],
  ["TV-14-L", 14], ["NC-17", 17], ["R", 17], ["TV-MA", 17], ["TV-X", 18], ["TV-AO", 18],
  ["Unrated", null], ["21", 21], ["XXX", 1000], ["Banned", 1001],
];

const withoutNulls = (record) => Object.fromEntries(Object.entries(record).filter(([, v]) => v !== null && v !== undefined));
const lower = (s) => String(s).toLowerCase();
const isLocal = (address) => /^(::ffff:)?(127\.|10\.|192\.168\.|172\.(1[6-9]|2\d|3[01])\.)/.test(address ?? "") || address === "::1";

export function addAdminRoutes({ route, HttpError, stableId, state, serverId, getItem, libraries }) {
  let admin;
  const fresh = () => ({
    system: {},
    storage: null,
    playing: new Map(),
    tasks: [],
    activity: [],
    nextActivityId: 1,
    logs: [],
    options: new Map(),
    refreshing: new Map(),
    refreshMs: 3000,
    scanMs: 1000,
    logRanges: false,
    messages: [],
    commands: [],
    restarts: 0,
    shutdowns: 0,
  });
  admin = fresh();

  const requireAdmin = (ctx) => {
    if (!ctx.user.Policy.IsAdministrator) throw new HttpError(403);
  };
  const now = () => Date.now();

  // -- activity ---------------------------------------------------------------------------------

  function log(entry) {
    admin.activity.push({
      Id: admin.nextActivityId++,
      Name: entry.Name,
      Overview: entry.Overview,
      ShortOverview: entry.ShortOverview,
      Type: entry.Type ?? "Unknown",
      ItemId: entry.ItemId,
      Date: entry.Date ?? new Date().toISOString(),
      UserId: entry.UserId ?? "00000000000000000000000000000000",
      Severity: entry.Severity ?? "Information",
    });
  }

  // -- sessions and devices ---------------------------------------------------------------------

  // One session per client and device, as the server keys them, of the token used last.
  function sessionList() {
    const byKey = new Map();
    for (const [token, t] of state().tokens) {
      const key = `${t.client}|${lower(t.deviceId)}`;
      const seen = byKey.get(key);
      if (!seen || (t.lastActivity ?? "") >= (seen.t.lastActivity ?? "")) byKey.set(key, { key, token, t });
    }
    return [...byKey.values()];
  }
  const sessionId = (key) => stableId(`session:${key}`);
  const playingFor = (key) => {
    if (!admin.playing.has(key)) admin.playing.set(key, {});
    return admin.playing.get(key);
  };

  function nowPlayingItem(play) {
    const item = play.NowPlayingItemId ? getItem(play.NowPlayingItemId) : null;
    if (!item) return play.NowPlayingItem ?? null;
    const fields = ["Name", "Id", "ServerId", "Type", "MediaType", "RunTimeTicks", "ProductionYear", "SeriesName", "SeriesId", "SeasonId",
      "IndexNumber", "ParentIndexNumber", "Album", "AlbumId", "AlbumArtist", "Artists", "ImageTags"];
    return withoutNulls(Object.fromEntries(fields.map((f) => [f, item[f]])));
  }

  function sessionDto({ key, t }, viewer) {
    const user = state().users.get(t.userId) ?? null;
    const play = admin.playing.get(key) ?? {};
    const item = nowPlayingItem(play);
    const mediaControl = play.SupportsMediaControl ?? false;
    const dto = {
      PlayState: withoutNulls({
        PositionTicks: item ? (play.PositionTicks ?? 0) : undefined,
        CanSeek: item !== null,
        IsPaused: item ? (play.IsPaused ?? false) : false,
        IsMuted: false,
        MediaSourceId: item ? (play.MediaSourceId ?? item.Id) : undefined,
        PlayMethod: item ? play.PlayMethod : undefined,
        RepeatMode: "RepeatNone",
        PlaybackOrder: "Default",
      }),
      AdditionalUsers: [],
      Capabilities: { PlayableMediaTypes: [], SupportedCommands: [], SupportsMediaControl: mediaControl, SupportsPersistentIdentifier: true },
      RemoteEndPoint: "127.0.0.1",
      PlayableMediaTypes: [],
      Id: sessionId(key),
      UserId: t.userId,
      UserName: user?.Name,
      Client: t.client,
      LastActivityDate: play.LastActivityDate ?? t.lastActivity,
      LastPlaybackCheckIn: "0001-01-01T00:00:00.0000000Z",
      DeviceName: admin.options.get(lower(t.deviceId))?.CustomName || t.device,
      NowPlayingItem: item ?? undefined,
      DeviceId: t.deviceId,
      ApplicationVersion: t.version,
      TranscodingInfo: item && play.TranscodingInfo ? { ...play.TranscodingInfo } : undefined,
      IsActive: true,
      SupportsMediaControl: mediaControl,
      SupportsRemoteControl: play.SupportsRemoteControl ?? false,
      NowPlayingQueue: [],
      HasCustomDeviceName: Boolean(admin.options.get(lower(t.deviceId))?.CustomName),
      ServerId: serverId(),
      UserPrimaryImageTag: user?.PrimaryImageTag ?? undefined,
      SupportedCommands: [],
    };
    // The server tells only administrators how a transcode is accelerated.
    if (dto.TranscodingInfo && !viewer.Policy.IsAdministrator) dto.TranscodingInfo.HardwareAccelerationType = "none";
    return withoutNulls(dto);
  }

  const sessionOr404 = (id) => {
    const found = sessionList().find((s) => sessionId(s.key) === id);
    // The server throws for an unknown session, so it says no more than that it is not found.
    if (!found) throw new HttpError(404);
    return found;
  };

  // One device per device id and user: a new sign-in on a device replaces that user's old one.
  function deviceList() {
    const byKey = new Map();
    for (const [token, t] of state().tokens) {
      const key = `${lower(t.deviceId)}|${t.userId}`;
      const seen = byKey.get(key);
      if (!seen || (t.lastActivity ?? "") >= (seen.t.lastActivity ?? "")) byKey.set(key, { token, t });
    }
    return [...byKey.values()]
      .map(({ token, t }) => withoutNulls({
        Name: t.device,
        CustomName: admin.options.get(lower(t.deviceId))?.CustomName,
        AccessToken: token,
        Id: t.deviceId,
        LastUserName: state().users.get(t.userId)?.Name,
        AppName: t.client,
        AppVersion: t.version,
        LastUserId: t.userId,
        DateLastActivity: t.lastActivity,
        Capabilities: { PlayableMediaTypes: [], SupportedCommands: [], SupportsMediaControl: false, SupportsPersistentIdentifier: true },
      }))
      .sort((a, b) => (a.DateLastActivity < b.DateLastActivity ? 1 : a.DateLastActivity > b.DateLastActivity ? -1 : a.Id < b.Id ? -1 : 1));
  }

  // -- tasks ------------------------------------------------------------------------------------

  function makeTask(raw) {
    const typeName = `Emby.Server.Implementations.ScheduledTasks.Tasks.${raw.Key ?? raw.Name}`;
    return {
      Id: raw.Id ?? stableId(typeName),
      Key: raw.Key ?? raw.Name,
      Name: raw.Name,
      Category: raw.Category ?? "Maintenance",
      Description: raw.Description ?? "",
      IsHidden: raw.IsHidden ?? false,
      Triggers: raw.Triggers ?? [],
      LastExecutionResult: raw.LastExecutionResult ?? null,
      durationMs: raw.DurationMs ?? 4000,
      fails: raw.Fails ?? null,
      running: null,
    };
  }

  // A running task moves on with the clock; it ends once its time is up, or once a stop took.
  function advance(task) {
    const run = task.running;
    if (!run) return;
    const at = now();
    const end = (status, error) => {
      const result = { StartTimeUtc: new Date(run.started).toISOString(), EndTimeUtc: new Date(at).toISOString(), Status: status, Name: task.Name, Key: task.Key, Id: task.Id };
      if (error) result.ErrorMessage = error;
      task.LastExecutionResult = result;
      task.running = null;
      if (status === "Failed") {
        log({ Name: `${task.Name} failed`, Type: "TaskFailed", Severity: "Error", Overview: error, ShortOverview: `Running time: ${Math.round((at - run.started) / 1000)} seconds` });
      }
    };
    if (run.cancelAt !== null) {
      if (at >= run.cancelAt) end("Cancelled");
      return;
    }
    if (at >= run.started + task.durationMs) end(task.fails ? "Failed" : "Completed", task.fails ?? undefined);
  }

  function taskDto(task) {
    advance(task);
    const run = task.running;
    const progress = run ? Math.min(100, Math.round((1000 * (now() - run.started)) / task.durationMs) / 10) : null;
    return withoutNulls({
      Name: task.Name,
      State: run ? (run.cancelAt !== null ? "Cancelling" : "Running") : "Idle",
      CurrentProgressPercentage: progress,
      Id: task.Id,
      LastExecutionResult: task.LastExecutionResult,
      Triggers: task.Triggers,
      Description: task.Description,
      Category: task.Category,
      IsHidden: task.IsHidden,
      Key: task.Key,
    });
  }
  const taskOr404 = (id) => {
    const task = admin.tasks.find((t) => lower(t.Id) === lower(id));
    if (!task) throw new HttpError(404);
    advance(task);
    return task;
  };

  // -- libraries --------------------------------------------------------------------------------

  const virtualFolders = () => libraries().filter((l) => l.Type === "CollectionFolder");
  function refreshOf(library) {
    const scan = admin.tasks.find((t) => t.Key === "RefreshLibrary");
    if (scan) advance(scan);
    if (scan?.running && scan.running.cancelAt === null) return Math.min(100, (100 * (now() - scan.running.started)) / scan.durationMs);
    const run = admin.refreshing.get(library.Id);
    if (!run) return null;
    const share = (now() - run.started) / run.durationMs;
    if (share >= 1) {
      admin.refreshing.delete(library.Id);
      return null;
    }
    return 100 * share;
  }
  function folderDto(library) {
    const progress = refreshOf(library);
    return withoutNulls({
      Name: library.Name,
      Locations: library.Locations ?? [`/media/${library.Name}`],
      CollectionType: library.CollectionType,
      LibraryOptions: { Enabled: true, EnableRealtimeMonitor: true, PathInfos: (library.Locations ?? [`/media/${library.Name}`]).map((Path) => ({ Path })) },
      ItemId: library.Id,
      PrimaryImageItemId: library.ImageTags?.Primary ? library.Id : undefined,
      RefreshProgress: progress === null ? undefined : Math.round(progress * 10) / 10,
      RefreshStatus: progress === null ? "Idle" : "Active",
    });
  }

  // -- routes -----------------------------------------------------------------------------------

  route("GET", "/System/Info", () => {
    const info = state().info;
    return withoutNulls({
      LocalAddress: info.LocalAddress,
      ServerName: info.ServerName,
      Version: info.Version,
      ProductName: info.ProductName,
      OperatingSystem: "Linux",
      Id: serverId(),
      StartupWizardCompleted: true,
      OperatingSystemDisplayName: "",
      PackageName: "",
      HasPendingRestart: false,
      IsShuttingDown: admin.shutdowns > 0,
      SupportsLibraryMonitor: true,
      WebSocketPortNumber: 8096,
      CompletedInstallations: [],
      CanSelfRestart: true,
      CanLaunchWebBrowser: false,
      ProgramDataPath: "/var/lib/jellyfin",
      WebPath: "/usr/share/jellyfin/web",
      ItemsByNamePath: "/var/lib/jellyfin/metadata",
      CachePath: "/var/cache/jellyfin",
      LogPath: "/var/log/jellyfin",
      InternalMetadataPath: "/var/lib/jellyfin/metadata",
      TranscodingTempPath: "/var/lib/jellyfin/transcodes",
      CastReceiverApplications: [],
      HasUpdateAvailable: false,
      EncoderLocation: "System",
      SystemArchitecture: "X64",
      ...admin.system,
    });
  });
  route("GET", "/System/Info/Storage", (ctx) => {
    requireAdmin(ctx);
    if (!admin.storage) throw new HttpError(404);
    return admin.storage;
  });
  // The policy of this call lets anyone on the local network through, signed in or not.
  route("POST", "/System/Restart", (ctx) => {
    if (!isLocal(ctx.req.socket.remoteAddress) && !ctx.user?.Policy.IsAdministrator) throw new HttpError(ctx.user ? 403 : 401);
    admin.restarts++;
    return null;
  }, { anonymous: true });
  route("POST", "/System/Shutdown", (ctx) => {
    requireAdmin(ctx);
    admin.shutdowns++;
    return null;
  });

  route("GET", "/Sessions", (ctx) => {
    const viewer = ctx.user;
    const within = ctx.q.int("activeWithinSeconds");
    const deviceId = ctx.q.get("deviceId");
    let list = sessionList();
    if (deviceId) list = list.filter((s) => lower(s.t.deviceId) === lower(deviceId));
    // Anyone but an administrator sees only the sessions of their own user.
    if (!viewer.Policy.IsAdministrator) list = list.filter((s) => s.t.userId === viewer.Id);
    let dtos = list.map((s) => sessionDto(s, viewer));
    if (within !== undefined && within > 0) {
      const since = now() - within * 1000;
      dtos = dtos.filter((s) => Date.parse(s.LastActivityDate) >= since);
    }
    return dtos;
  });
  route("POST", "/Sessions/{sessionId}/Message", (ctx) => {
    const session = sessionOr404(ctx.params.sessionId);
    const body = ctx.json();
    if (!body || typeof body.Text !== "string") throw new HttpError(400);
    admin.messages.push({ SessionId: sessionId(session.key), Header: body.Header || "Message from Server", Text: body.Text, TimeoutMs: body.TimeoutMs ?? null });
    return null;
  });
  // The test server plays the controlled client too: it does what a command asks at once.
  route("POST", "/Sessions/{sessionId}/Playing/{command}", (ctx) => {
    const command = PLAYSTATE_COMMANDS.find((c) => lower(c) === lower(ctx.params.command));
    if (!command) throw new HttpError(400);
    const session = sessionOr404(ctx.params.sessionId);
    admin.commands.push({ SessionId: sessionId(session.key), Command: command });
    const play = playingFor(session.key);
    if (command === "Pause") play.IsPaused = true;
    if (command === "Unpause") play.IsPaused = false;
    if (command === "PlayPause") play.IsPaused = !play.IsPaused;
    if (command === "Stop") {
      delete play.NowPlayingItemId;
      delete play.NowPlayingItem;
      delete play.TranscodingInfo;
    }
    return null;
  });
  route("DELETE", "/Videos/ActiveEncodings", (ctx) => {
    const deviceId = ctx.q.get("deviceId");
    const playSessionId = ctx.q.get("playSessionId");
    if (!deviceId || !playSessionId) throw new HttpError(400);
    for (const s of sessionList()) if (lower(s.t.deviceId) === lower(deviceId)) delete playingFor(s.key).TranscodingInfo;
    return null;
  });

  route("GET", "/Devices", (ctx) => {
    requireAdmin(ctx);
    const items = deviceList();
    return { Items: items, TotalRecordCount: items.length, StartIndex: 0 };
  });
  route("GET", "/Devices/Info", (ctx) => {
    requireAdmin(ctx);
    const device = deviceList().find((d) => lower(d.Id) === lower(ctx.q.get("id") ?? ""));
    if (!device) throw new HttpError(404);
    return device;
  });
  route("POST", "/Devices/Options", (ctx) => {
    requireAdmin(ctx);
    const id = ctx.q.get("id");
    if (!id) throw new HttpError(400);
    admin.options.set(lower(id), { CustomName: (ctx.json() ?? {}).CustomName ?? null });
    return null;
  });
  // Removing a device signs out every session it has.
  route("DELETE", "/Devices", (ctx) => {
    requireAdmin(ctx);
    const id = ctx.q.get("id");
    if (!id) throw new HttpError(400);
    if (!deviceList().some((d) => lower(d.Id) === lower(id))) throw new HttpError(404);
    for (const [token, t] of state().tokens) if (lower(t.deviceId) === lower(id)) state().tokens.delete(token);
    return null;
  });

  route("GET", "/Library/VirtualFolders", (ctx) => {
    requireAdmin(ctx);
    return virtualFolders().map(folderDto);
  });
  route("POST", "/Items/{itemId}/Refresh", (ctx) => {
    requireAdmin(ctx);
    for (const key of ["metadataRefreshMode", "imageRefreshMode"]) {
      const mode = ctx.q.get(key);
      if (mode !== undefined && !REFRESH_MODES.some((m) => lower(m) === lower(mode))) throw new HttpError(400);
    }
    const item = getItem(ctx.params.itemId);
    if (!item) throw new HttpError(404);
    admin.refreshing.set(item.Id, { started: now(), durationMs: admin.refreshMs });
    return null;
  });
  // The server answers once it has gone through every library, not when it starts.
  route("POST", "/Library/Refresh", async (ctx) => {
    requireAdmin(ctx);
    for (const library of virtualFolders()) admin.refreshing.set(library.Id, { started: now(), durationMs: admin.scanMs });
    await new Promise((resolve) => setTimeout(resolve, admin.scanMs));
    return null;
  });

  route("GET", "/ScheduledTasks", (ctx) => {
    requireAdmin(ctx);
    const hidden = ctx.q.bool("isHidden");
    return admin.tasks
      .filter((t) => hidden === undefined || t.IsHidden === hidden)
      .slice()
      .sort((a, b) => (a.Name < b.Name ? -1 : a.Name > b.Name ? 1 : 0))
      .map(taskDto);
  });
  route("GET", "/ScheduledTasks/{taskId}", (ctx) => {
    requireAdmin(ctx);
    return taskDto(taskOr404(ctx.params.taskId));
  });
  // Starting a task that runs already does nothing; the server queues no second run.
  route("POST", "/ScheduledTasks/Running/{taskId}", (ctx) => {
    requireAdmin(ctx);
    const task = taskOr404(ctx.params.taskId);
    if (!task.running) task.running = { started: now(), cancelAt: null };
    return null;
  });
  // Stopping one that does not run is an error of the server's (an InvalidOperationException).
  route("DELETE", "/ScheduledTasks/Running/{taskId}", (ctx) => {
    requireAdmin(ctx);
    const task = taskOr404(ctx.params.taskId);
    if (!task.running || task.running.cancelAt !== null) throw new HttpError(500, "Error processing request.");
    task.running.cancelAt = now() + CANCEL_MS;
    return null;
  });

  route("GET", "/System/ActivityLog/Entries", (ctx) => {
    requireAdmin(ctx);
    const start = ctx.q.int("startIndex") ?? 0;
    const limit = ctx.q.int("limit") ?? 100;
    const minDate = ctx.q.get("minDate");
    const hasUserId = ctx.q.bool("hasUserId");
    const empty = (id) => /^0+$/.test(String(id).replace(/-/g, ""));
    const all = admin.activity
      .filter((e) => !minDate || Date.parse(e.Date) >= Date.parse(minDate))
      .filter((e) => hasUserId === undefined || empty(e.UserId) !== hasUserId)
      .slice()
      .sort((a, b) => (a.Date < b.Date ? 1 : a.Date > b.Date ? -1 : b.Id - a.Id));
    return { Items: all.slice(start, start + limit).map(withoutNulls), TotalRecordCount: all.length, StartIndex: start };
  });

  const logFiles = () => admin.logs.filter((l) => /\.(txt|log)$/i.test(l.Name));
  route("GET", "/System/Logs", (ctx) => {
    requireAdmin(ctx);
    return logFiles()
      .map((l) => ({ DateCreated: l.DateCreated, DateModified: l.DateModified, Size: Buffer.byteLength(l.Text), Name: l.Name }))
      .sort((a, b) => (a.DateModified < b.DateModified ? 1 : a.DateModified > b.DateModified ? -1 : a.DateCreated < b.DateCreated ? 1 : a.DateCreated > b.DateCreated ? -1 : a.Name < b.Name ? -1 : 1));
  });
  // The whole file, whatever Range asks: the server sends it as a plain file result. Seeded
  // with `admin.logRanges` it honours Range, as a server that streams its files with ranges would.
  route("GET", "/System/Logs/Log", (ctx) => {
    requireAdmin(ctx);
    const name = ctx.q.get("name");
    if (!name) throw new HttpError(400);
    const file = admin.logs.find((l) => lower(l.Name) === lower(name));
    if (!file) throw new HttpError(404, "Log file not found.");
    const bytes = Buffer.from(file.Text);
    const range = /^bytes=(\d+)-(\d*)$/.exec(String(ctx.req.headers.range ?? "").trim());
    if (admin.logRanges && range) {
      const start = Number(range[1]);
      const end = Math.min(range[2] === "" ? bytes.length - 1 : Number(range[2]), bytes.length - 1);
      if (start >= bytes.length || start > end) {
        ctx.res.writeHead(416, { "Content-Range": `bytes */${bytes.length}` });
        ctx.res.end();
        return ctx.sent();
      }
      const part = bytes.subarray(start, end + 1);
      ctx.res.writeHead(206, { "Content-Type": "text/plain; charset=utf-8", "Content-Range": `bytes ${start}-${end}/${bytes.length}`, "Content-Length": part.length });
      ctx.res.end(part);
      return ctx.sent();
    }
    return ctx.text(file.Text, "text/plain; charset=utf-8");
  });

  route("GET", "/Localization/ParentalRatings", () =>
    US_RATINGS.map(([Name, Value]) => withoutNulls({ Name, Value })).sort((a, b) => (a.Value ?? -1) - (b.Value ?? -1)),
  );

  function seed(data = {}) {
    admin = fresh();
    admin.system = { ...(data.system ?? {}) };
    admin.storage = data.storage ?? null;
    Object.assign(admin, Object.fromEntries(Object.entries(data.admin ?? {}).filter(([k]) => ["refreshMs", "scanMs", "logRanges"].includes(k))));
    admin.tasks = (data.tasks ?? DEFAULT_TASKS).map(makeTask);
    for (const entry of data.activity ?? []) log(entry);
    const day = Date.UTC(2024, 0, 1);
    admin.logs = (data.logs ?? [{ Name: "log_20240101.log", Text: DEFAULT_LOG }]).map((l, i) => ({
      Name: l.Name,
      Text: l.Text ?? "",
      DateModified: l.DateModified ?? new Date(day + i * 86_400_000).toISOString(),
      DateCreated: l.DateCreated ?? l.DateModified ?? new Date(day + i * 86_400_000).toISOString(),
    }));
  }

  /** Seeds the play state of the sessions, once the tokens they belong to exist. */
  function seedSessions(data = {}) {
    for (const raw of data.sessions ?? []) {
      const t = state().tokens.get(raw.Token);
      if (!t) throw new Error(`sessions names no seeded token: ${raw.Token}`);
      const { Token, ...play } = raw;
      Object.assign(playingFor(`${t.client}|${lower(t.deviceId)}`), play);
    }
  }

  seed({});
  return {
    seed,
    seedSessions,
    log,
    /** What the server was asked to do that leaves no other trace. */
    inspect: () => ({
      messages: admin.messages,
      commands: admin.commands,
      restarts: admin.restarts,
      shutdowns: admin.shutdowns,
      tasks: admin.tasks.map(taskDto),
    }),
    sessionIdOf(token) {
      const t = state().tokens.get(token);
      return t ? sessionId(`${t.client}|${lower(t.deviceId)}`) : null;
    },
  };
}
