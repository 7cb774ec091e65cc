// Users, their policies, configurations and passwords as Jellyfin 10.10 keeps them (and 10.11 for
// the names it takes): the whole
// UserPolicy with the server's defaults, the list and one user for anyone signed in, and the
// administrator's calls that make, change and remove users with the refusals Jellyfin answers
// (the last administrator, a disabled administrator, an administrator without a password).
export const AUTH_PROVIDER = "Jellyfin.Server.Implementations.Users.DefaultAuthenticationProvider";
export const RESET_PROVIDER = "Jellyfin.Server.Implementations.Users.DefaultPasswordResetProvider";

const SYNCPLAY_ACCESS = ["CreateAndJoinGroups", "JoinGroups", "None"];
// The server's user name rule: word characters of any script (letters, marks, decimal digits,
// connectors such as "_"), blanks and - ' . @. 10.11 also takes "+" and refuses a blank at
// either end.
const WORD = "\\p{L}\\p{Mn}\\p{Nd}\\p{Pc}";
const NAME_1010 = new RegExp(`^[${WORD} \\-'.@]+$`, "u");
const NAME_1011 = new RegExp(`^(?!\\s)[${WORD} \\-'.@+]+(?<!\\s)$`, "u");

/** Whether a server version is 10.11 or later. */
function isAtLeast1011(version) {
  const [major, minor] = String(version ?? "").split(".").map(Number);
  return major > 10 || (major === 10 && minor >= 11);
}

/** Whether the server of this version takes the name for a new user. */
export function validUserName(name, version) {
  return typeof name === "string" && name.trim() !== "" && (isAtLeast1011(version) ? NAME_1011 : NAME_1010).test(name);
}

/** A policy as the server's UserPolicy starts out: what a body that leaves a field out gets. */
export function newUserPolicy() {
  return {
    IsAdministrator: false,
    IsHidden: true,
    EnableCollectionManagement: false,
    EnableSubtitleManagement: false,
    EnableLyricManagement: false,
    IsDisabled: false,
    MaxParentalRating: null,
    BlockedTags: [],
    AllowedTags: [],
    EnableUserPreferenceAccess: true,
    AccessSchedules: [],
    BlockUnratedItems: [],
    EnableRemoteControlOfOtherUsers: false,
    EnableSharedDeviceControl: true,
    EnableRemoteAccess: true,
    EnableLiveTvManagement: true,
    EnableLiveTvAccess: true,
    EnableMediaPlayback: true,
    EnableAudioPlaybackTranscoding: true,
    EnableVideoPlaybackTranscoding: true,
    EnablePlaybackRemuxing: true,
    ForceRemoteSourceTranscoding: false,
    EnableContentDeletion: false,
    EnableContentDeletionFromFolders: [],
    EnableContentDownloading: true,
    EnableSyncTranscoding: true,
    EnableMediaConversion: true,
    EnabledDevices: [],
    EnableAllDevices: true,
    EnabledChannels: [],
    EnableAllChannels: true,
    EnabledFolders: [],
    EnableAllFolders: true,
    InvalidLoginAttemptCount: 0,
    LoginAttemptsBeforeLockout: -1,
    MaxActiveSessions: 0,
    EnablePublicSharing: true,
    BlockedMediaFolders: [],
    BlockedChannels: [],
    RemoteClientBitrateLimit: 0,
    AuthenticationProviderId: AUTH_PROVIDER,
    PasswordResetProviderId: RESET_PROVIDER,
    SyncPlayAccess: "CreateAndJoinGroups",
  };
}

/**
 * The policy of a seeded user: one that was made and then shown on the sign-in screen, so not
 * hidden; an administrator may also delete content and control other users' sessions, as the
 * server's first user can.
 */
export function seededPolicy(isAdmin, overrides = {}) {
  const admin = isAdmin ? { IsAdministrator: true, EnableContentDeletion: true, EnableRemoteControlOfOtherUsers: true } : {};
  return { ...newUserPolicy(), IsHidden: false, ...admin, ...overrides };
}

export function defaultConfiguration() {
  return {
    AudioLanguagePreference: null,
    PlayDefaultAudioTrack: true,
    SubtitleLanguagePreference: "",
    DisplayMissingEpisodes: false,
    GroupedFolders: [],
    SubtitleMode: "Default",
    DisplayCollectionsView: false,
    EnableLocalPassword: false,
    OrderedViews: [],
    LatestItemsExcludes: [],
    MyMediaExcludes: [],
    HidePlayedInLatest: true,
    RememberAudioSelections: true,
    RememberSubtitleSelections: true,
    EnableNextEpisodeAutoPlay: true,
    CastReceiverId: null,
  };
}

const BOOLEAN_FIELDS = Object.entries(newUserPolicy()).filter(([, v]) => typeof v === "boolean").map(([k]) => k);
const LIST_FIELDS = Object.entries(newUserPolicy()).filter(([, v]) => Array.isArray(v)).map(([k]) => k);
const NUMBER_FIELDS = ["InvalidLoginAttemptCount", "LoginAttemptsBeforeLockout", "MaxActiveSessions", "RemoteClientBitrateLimit"];

/** The answer ASP.NET gives a body that does not bind: 400 with its problem details. */
function validationProblem(HttpError, errors) {
  const error = new HttpError(400, "");
  error.body = {
    type: "https://tools.ietf.org/html/rfc9110#section-15.5.1",
    title: "One or more validation errors occurred.",
    status: 400,
    errors,
  };
  error.contentType = "application/problem+json; charset=utf-8";
  return error;
}

/**
 * A posted UserPolicy as the server binds it: every field the body leaves out takes the
 * constructor's default (not the user's current value), and the two provider ids must be there.
 */
export function bindPolicy(body, HttpError) {
  if (body === null || typeof body !== "object" || Array.isArray(body)) {
    throw validationProblem(HttpError, { "": ["A non-empty request body is required."] });
  }
  const errors = {};
  for (const key of ["AuthenticationProviderId", "PasswordResetProviderId"]) {
    if (typeof body[key] !== "string" || body[key] === "") errors[key] = [`The ${key} field is required.`];
  }
  for (const key of BOOLEAN_FIELDS) {
    if (body[key] !== undefined && typeof body[key] !== "boolean") errors[key] = [`The JSON value could not be converted to System.Boolean. Path: $.${key}`];
  }
  for (const key of LIST_FIELDS) {
    if (body[key] !== undefined && body[key] !== null && !Array.isArray(body[key])) errors[key] = [`The JSON value could not be converted. Path: $.${key}`];
  }
  // Numbers may come as text too: the server reads numbers from strings.
  for (const key of NUMBER_FIELDS) {
    if (typeof body[key] === "string" && /^-?\d+$/.test(body[key])) body[key] = Number(body[key]);
    if (body[key] !== undefined && !Number.isInteger(body[key])) errors[key] = [`The JSON value could not be converted to System.Int32. Path: $.${key}`];
  }
  if (body.MaxParentalRating !== undefined && body.MaxParentalRating !== null && !Number.isInteger(body.MaxParentalRating)) {
    errors.MaxParentalRating = ["The JSON value could not be converted to System.Nullable`1[System.Int32]. Path: $.MaxParentalRating"];
  }
  if (body.SyncPlayAccess !== undefined && !SYNCPLAY_ACCESS.includes(body.SyncPlayAccess)) {
    errors.SyncPlayAccess = ["The JSON value could not be converted to MediaBrowser.Model.Enums.SyncPlayUserAccessType. Path: $.SyncPlayAccess"];
  }
  if (Object.keys(errors).length > 0) throw validationProblem(HttpError, errors);
  const known = new Set(Object.keys(newUserPolicy()));
  const policy = newUserPolicy();
  for (const [key, value] of Object.entries(body)) if (known.has(key) && value !== undefined) policy[key] = value;
  for (const key of LIST_FIELDS) policy[key] ??= [];
  // The server keeps "no lockout" as no number and reads a 0 as its default of three attempts.
  if (policy.LoginAttemptsBeforeLockout === 0) policy.LoginAttemptsBeforeLockout = 3;
  return policy;
}

export function addUserRoutes({ route, HttpError, newId, users, userDto, tokens, activity, version = () => "10.10.7" }) {
  const all = () => [...users().values()];
  const admins = () => all().filter((u) => u.Policy.IsAdministrator);
  const requireAdmin = (ctx) => {
    if (!ctx.user.Policy.IsAdministrator) throw new HttpError(403);
  };
  // Users are named by id here, in any case and with or without dashes, never by name.
  const userOr404 = (id, text = "") => {
    const plain = String(id).replace(/-/g, "").toLowerCase();
    const user = all().find((u) => u.Id.toLowerCase() === plain);
    if (!user) throw new HttpError(404, text);
    return user;
  };
  // Every token of the user but the one that asks: the server's RevokeUserTokens.
  const revokeTokens = (user, keep) => {
    for (const [token, session] of tokens()) if (session.userId === user.Id && token !== keep) tokens().delete(token);
  };
  const byName = (a, b) => (a.Name < b.Name ? -1 : a.Name > b.Name ? 1 : 0);
  const flag = (value) => (value === undefined ? undefined : String(value).toLowerCase() === "true");

  route("GET", "/Users", (ctx) => {
    const hidden = flag(ctx.q.get("isHidden"));
    const disabled = flag(ctx.q.get("isDisabled"));
    return all()
      .filter((u) => hidden === undefined || u.Policy.IsHidden === hidden)
      .filter((u) => disabled === undefined || u.Policy.IsDisabled === disabled)
      .sort(byName)
      .map(userDto);
  });

  route("POST", "/Users/New", (ctx) => {
    requireAdmin(ctx);
    const body = ctx.json() ?? {};
    const name = body.Name;
    if (!validUserName(name, version())) throw new HttpError(400, "Error processing request.");
    if (all().some((u) => u.Name.toLowerCase() === name.toLowerCase())) throw new HttpError(400, "Error processing request.");
    const user = {
      Id: newId(),
      Name: name,
      Password: typeof body.Password === "string" ? body.Password : "",
      PrimaryImageTag: null,
      Policy: newUserPolicy(),
      Configuration: defaultConfiguration(),
    };
    users().set(user.Id, user);
    activity({ Name: `User ${name} has been created`, Type: "UserCreated", UserId: user.Id });
    return userDto(user);
  });

  // The password of the caller, or with `userId` of another user (an administrator's call); the
  // older form names the user in the path.
  const changePassword = (ctx, asked) => {
    const user = asked === undefined ? ctx.user : userOr404(asked);
    const admin = ctx.user.Policy.IsAdministrator;
    if (user.Id !== ctx.user.Id && !admin) throw new HttpError(403, "User is not allowed to update the password.");
    const body = ctx.json() ?? {};
    if (body.ResetPassword === true) {
      if (user.Policy.IsAdministrator) throw new HttpError(400, "Error processing request.");
      user.Password = "";
      return null;
    }
    // Only an administrator changing someone else's password needs not know the current one.
    if (!admin || (asked !== undefined && user.Id === ctx.user.Id)) {
      if ((body.CurrentPw ?? "") !== user.Password) throw new HttpError(403, "Invalid user or password entered.");
    }
    const next = typeof body.NewPw === "string" ? body.NewPw : "";
    if (user.Policy.IsAdministrator && next.trim() === "") throw new HttpError(400, "Error processing request.");
    user.Password = next;
    revokeTokens(user, ctx.token);
    activity({ Name: `Password has been changed for user ${user.Name}`, Type: "UserPasswordChanged", UserId: user.Id });
    return null;
  };
  route("POST", "/Users/Password", (ctx) => changePassword(ctx, ctx.q.get("userId")));
  route("POST", "/Users/{userId}/Password", (ctx) => changePassword(ctx, ctx.params.userId));

  route("POST", "/Users/Configuration", (ctx) => {
    const asked = ctx.q.get("userId");
    const user = asked === undefined ? ctx.user : userOr404(asked);
    if (user.Id !== ctx.user.Id && !ctx.user.Policy.IsAdministrator) throw new HttpError(403, "User configuration update not allowed");
    user.Configuration = { ...defaultConfiguration(), ...(ctx.json() ?? {}) };
    return null;
  });

  route("GET", "/Users/{userId}", (ctx) => userDto(userOr404(ctx.params.userId, "User not found")));

  route("DELETE", "/Users/{userId}", (ctx) => {
    requireAdmin(ctx);
    const user = userOr404(ctx.params.userId);
    // The server revokes the user's sessions before it finds out that it may not delete the user.
    revokeTokens(user, null);
    if (users().size === 1) throw new HttpError(500, "Error processing request.");
    if (user.Policy.IsAdministrator && admins().length === 1) throw new HttpError(400, "Error processing request.");
    users().delete(user.Id);
    activity({ Name: `User ${user.Name} has been deleted`, Type: "UserDeleted" });
    return null;
  });

  route("POST", "/Users/{userId}/Policy", (ctx) => {
    requireAdmin(ctx);
    const user = userOr404(ctx.params.userId);
    const policy = bindPolicy(ctx.json(), HttpError);
    const wasAdmin = user.Policy.IsAdministrator;
    if (!policy.IsAdministrator && wasAdmin && admins().length === 1) {
      throw new HttpError(403, "There must be at least one user in the system with administrative access.");
    }
    if (policy.IsDisabled && wasAdmin) throw new HttpError(403, "Administrators cannot be disabled.");
    if (policy.IsDisabled && !user.Policy.IsDisabled) {
      if (all().filter((u) => !u.Policy.IsDisabled).length === 1) throw new HttpError(403, "There must be at least one enabled user in the system.");
      revokeTokens(user, ctx.token);
    }
    user.Policy = policy;
    return null;
  });
}
