// Users and their policies on the test server, held to Jellyfin 10.10's rules: who may make,
// change and remove users, what a posted policy becomes, and the sessions that a disabled
// account, a new password or a removal ends.
import { test, before, after, beforeEach, describe } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startServer } from "./server.mjs";
import { library, ids } from "./fixtures.mjs";

const sdkModels = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../web/node_modules/@jellyfin/sdk/lib/generated-client/models");
/** Every field name of one generated model, optional or not. */
async function modelFields(model) {
  const text = await readFile(path.join(sdkModels, `${model}.d.ts`), "utf8");
  return [...text.matchAll(/^\s*'(\w+)'\??:/gm)].map((m) => m[1]).sort();
}

const carl = "a0000000000000000000000000000003";
let server;
let tokens;

before(async () => {
  server = await startServer({ serverId: "0123456789abcdef0123456789abcdef" });
});
after(() => server.stop());
beforeEach(() => {
  const seed = library();
  seed.users.push({ Id: carl, Name: "carl", Password: "pw3" });
  server.seed(seed);
  tokens = { anna: server.issueToken("anna"), ben: server.issueToken("ben"), carl: server.issueToken("carl", { DeviceId: "carl-phone" }) };
});

const AUTH = 'MediaBrowser Client="Test", Device="Bench", DeviceId="bench-1", Version="1.0"';
async function call(method, path, { as = "anna", body } = {}) {
  const headers = { Authorization: as === null ? AUTH : `${AUTH}, Token="${tokens[as] ?? as}"` };
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const res = await fetch(server.url + path, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
  const text = await res.text();
  let json = null;
  try {
    json = text === "" ? null : JSON.parse(text);
  } catch {
    // A plain text answer.
  }
  return { status: res.status, text, json, type: res.headers.get("content-type") };
}
const me = async (as) => (await call("GET", "/Users/Me", { as })).json;
const signIn = (name, pw) => call("POST", "/Users/AuthenticateByName", { as: null, body: { Username: name, Pw: pw } });

describe("the user records", () => {
  test("carry the whole policy and configuration of the API", async () => {
    const user = await me("ben");
    // MaxParentalRating has no value, and the server leaves out what has none; the sub-rating is newer than 10.10.
    const policyFields = [...Object.keys(user.Policy), "MaxParentalRating"].sort();
    assert.deepEqual(policyFields, (await modelFields("user-policy")).filter((f) => f !== "MaxParentalSubRating"));
    assert.deepEqual(Object.keys(user.Configuration).sort(), await modelFields("user-configuration"));
    assert.equal(user.Policy.SyncPlayAccess, "CreateAndJoinGroups");
    assert.equal(user.Policy.LoginAttemptsBeforeLockout, -1);
    assert.equal(user.Policy.RemoteClientBitrateLimit, 0);
    assert.equal(user.Policy.EnableVideoPlaybackTranscoding, true);
  });

  test("are listed by name for any signed-in user, one by id, and filtered as asked", async () => {
    const list = await call("GET", "/Users", { as: "ben" });
    assert.deepEqual(list.json.map((u) => u.Name), ["anna", "ben", "carl"]);
    assert.equal((await call("GET", `/Users/${carl}`, { as: "ben" })).json.Name, "carl");
    assert.equal((await call("GET", "/Users/a0000000-0000-0000-0000-000000000003", { as: "ben" })).json.Name, "carl");
    assert.equal((await call("GET", "/Users/ffffffffffffffffffffffffffffffff")).status, 404);
    assert.equal((await call("GET", "/Users", { as: null })).status, 401);
    await call("POST", "/Users/New", { body: { Name: "dora" } });
    assert.deepEqual((await call("GET", "/Users?isHidden=true")).json.map((u) => u.Name), ["dora"]);
  });
});

describe("who may call what", () => {
  const full = async (id) => (await call("GET", `/Users/${id}`)).json.Policy;
  const table = [
    ["make a user", "POST", "/Users/New", () => ({ Name: "eve", Password: "x" }), 200],
    ["change a policy", "POST", `/Users/${carl}/Policy`, () => full(carl), 204],
    ["set another's password", "POST", `/Users/Password?userId=${carl}`, () => ({ CurrentPw: "", NewPw: "new" }), 204],
    ["remove another's password", "POST", `/Users/Password?userId=${carl}`, () => ({ ResetPassword: true }), 204],
    ["delete a user", "DELETE", `/Users/${carl}`, () => undefined, 204],
  ];
  for (const [what, method, path, body, ok] of table) {
    test(`${what}: an administrator may, a user is refused (403), no token is 401`, async () => {
      assert.equal((await call(method, path, { as: "ben", body: await body() })).status, 403);
      assert.equal((await call(method, path, { as: null, body: await body() })).status, 401);
      assert.equal((await call(method, path, { body: await body() })).status, ok);
    });
  }
});

describe("making a user", () => {
  test("answers the new user, hidden and with the server's defaults, and logs it", async () => {
    const made = await call("POST", "/Users/New", { body: { Name: "dora", Password: "pw" } });
    assert.equal(made.status, 200);
    assert.match(made.json.Id, /^[0-9a-f]{32}$/);
    assert.deepEqual([made.json.Name, made.json.HasPassword, made.json.Policy.IsHidden, made.json.Policy.IsAdministrator], ["dora", true, true, false]);
    assert.equal((await signIn("dora", "pw")).status, 200);
    const [entry] = (await call("GET", "/System/ActivityLog/Entries")).json.Items;
    assert.deepEqual([entry.Name, entry.Type, entry.UserId], ["User dora has been created", "UserCreated", made.json.Id]);
  });

  test("refuses a name that is taken (in any case), empty or with symbols", async () => {
    for (const Name of ["Carl", "", "  ", "a/b", "x<y"]) assert.equal((await call("POST", "/Users/New", { body: { Name } })).status, 400, Name);
    assert.equal((await call("POST", "/Users/New", { body: { Name: "o'neil.jr-2@home" } })).status, 200);
  });

  test("takes \"+\" from 10.11 on, which also refuses a blank at either end", async () => {
    const table = [
      ["10.10.7", "ben+tv", 400],
      ["10.10.7", " padded ", 200],
      ["10.10.7", "Zoë Ünal", 200],
      ["10.11.0", "ben+tv", 200],
      ["10.11.0", " padded", 400],
      ["10.11.0", "padded ", 400],
      ["10.11.0", "a!b", 400],
      ["10.11.0", "Zoë Ünal", 200],
    ];
    const other = await startServer({ version: "10.11.0" });
    try {
      other.seed(library());
      const admin = other.issueToken("anna");
      const at = { "10.10.7": [server, tokens.anna], "10.11.0": [other, admin] };
      const seen = [];
      for (const [version, Name] of table) {
        const [target, token] = at[version];
        const res = await fetch(`${target.url}/Users/New`, {
          method: "POST",
          headers: { Authorization: `${AUTH}, Token="${token}"`, "Content-Type": "application/json" },
          body: JSON.stringify({ Name }),
        });
        seen.push([version, Name, res.status]);
      }
      assert.deepEqual(seen, table);
    } finally {
      await other.stop();
    }
  });
});

describe("a posted policy", () => {
  test("replaces the whole policy: a field the body leaves out takes the server's default", async () => {
    const policy = (await call("GET", `/Users/${carl}`)).json.Policy;
    assert.equal(policy.IsHidden, false);
    const whole = { ...policy, EnableContentDownloading: false };
    assert.equal((await call("POST", `/Users/${carl}/Policy`, { body: whole })).status, 204);
    assert.deepEqual((await call("GET", `/Users/${carl}`)).json.Policy, whole);

    const partial = { EnableRemoteAccess: false, AuthenticationProviderId: policy.AuthenticationProviderId, PasswordResetProviderId: policy.PasswordResetProviderId };
    assert.equal((await call("POST", `/Users/${carl}/Policy`, { body: partial })).status, 204);
    const after = (await call("GET", `/Users/${carl}`)).json.Policy;
    assert.deepEqual([after.EnableRemoteAccess, after.EnableContentDownloading, after.IsHidden], [false, true, true]);
  });

  test("without the provider ids, or with a value of the wrong type, is refused with the problem", async () => {
    const policy = (await call("GET", `/Users/${carl}`)).json.Policy;
    const { AuthenticationProviderId: _a, ...missing } = policy;
    const refused = await call("POST", `/Users/${carl}/Policy`, { body: missing });
    assert.equal(refused.status, 400);
    assert.match(refused.type, /problem\+json/);
    assert.deepEqual(Object.keys(refused.json.errors), ["AuthenticationProviderId"]);
    for (const wrong of [{ IsDisabled: "yes" }, { SyncPlayAccess: "Always" }, { EnabledFolders: "all" }, { MaxParentalRating: 1.5 }]) {
      assert.equal((await call("POST", `/Users/${carl}/Policy`, { body: { ...policy, ...wrong } })).status, 400, JSON.stringify(wrong));
    }
    assert.equal((await call("POST", `/Users/${carl}/Policy`, { body: { ...policy, RemoteClientBitrateLimit: "8000000" } })).status, 204);
    assert.equal((await call("POST", "/Users/ffffffffffffffffffffffffffffffff/Policy", { body: policy })).status, 404);
  });

  test("keeps a lockout of 0 attempts as the server's three", async () => {
    const policy = (await call("GET", `/Users/${carl}`)).json.Policy;
    await call("POST", `/Users/${carl}/Policy`, { body: { ...policy, LoginAttemptsBeforeLockout: 0 } });
    assert.equal((await call("GET", `/Users/${carl}`)).json.Policy.LoginAttemptsBeforeLockout, 3);
  });
});

describe("disabling, administrators and removal", () => {
  const policyOf = async (id) => (await call("GET", `/Users/${id}`)).json.Policy;

  test("a disabled user cannot sign in (403) and the user's sessions end (401); others stay", async () => {
    const bensOther = server.issueToken("ben", { DeviceId: "ben-tv" });
    assert.equal((await call("POST", `/Users/${ids.ben}/Policy`, { body: { ...(await policyOf(ids.ben)), IsDisabled: true } })).status, 204);
    assert.equal((await signIn("ben", "")).status, 403);
    for (const token of [tokens.ben, bensOther]) assert.equal((await call("GET", "/Users/Me", { as: token })).status, 401);
    assert.equal((await call("GET", "/Users/Me", { as: "carl" })).status, 200);
    await call("POST", `/Users/${ids.ben}/Policy`, { body: { ...(await policyOf(ids.ben)), IsDisabled: false } });
    assert.equal((await signIn("ben", "")).status, 200);
  });

  test("an administrator cannot be disabled and the last one keeps the right, in Jellyfin's words", async () => {
    const policy = await policyOf(ids.anna);
    const disabled = await call("POST", `/Users/${ids.anna}/Policy`, { body: { ...policy, IsDisabled: true } });
    assert.deepEqual([disabled.status, disabled.text], [403, "Administrators cannot be disabled."]);
    const demoted = await call("POST", `/Users/${ids.anna}/Policy`, { body: { ...policy, IsAdministrator: false } });
    assert.deepEqual([demoted.status, demoted.text], [403, "There must be at least one user in the system with administrative access."]);
    await call("POST", `/Users/${carl}/Policy`, { body: { ...(await policyOf(carl)), IsAdministrator: true } });
    assert.equal((await call("POST", `/Users/${ids.anna}/Policy`, { body: { ...policy, IsAdministrator: false } })).status, 204);
  });

  test("deleting removes the user and ends its sessions; the last administrator stays", async () => {
    assert.equal((await call("DELETE", `/Users/${carl}`)).status, 204);
    assert.equal((await call("GET", `/Users/${carl}`)).status, 404);
    assert.equal((await call("GET", "/Users/Me", { as: "carl" })).status, 401);
    assert.equal((await call("DELETE", `/Users/${carl}`)).status, 404);
    assert.equal((await call("DELETE", `/Users/${ids.anna}`)).status, 400);
    assert.equal((await call("GET", `/Users/${ids.anna}`, { as: "ben" })).status, 200);
    const entries = (await call("GET", "/System/ActivityLog/Entries", { as: server.issueToken("anna") })).json.Items.map((e) => e.Type);
    assert.deepEqual(entries, ["UserDeleted"]);
  });
});

describe("passwords", () => {
  test("an administrator sets another's password without the old one; the user's sessions end", async () => {
    const set = await call("POST", `/Users/Password?userId=${carl}`, { body: { CurrentPw: "", NewPw: "fresh", ResetPassword: false } });
    assert.equal(set.status, 204);
    assert.equal((await call("GET", "/Users/Me", { as: "carl" })).status, 401);
    assert.equal((await call("GET", "/Users/Me")).status, 200);
    assert.equal((await signIn("carl", "pw3")).status, 401);
    assert.equal((await signIn("carl", "fresh")).status, 200);
  });

  test("a user changes their own with the current one; nobody else's", async () => {
    assert.equal((await call("POST", "/Users/Password", { as: "carl", body: { CurrentPw: "wrong", NewPw: "n" } })).text, "Invalid user or password entered.");
    const tablet = server.issueToken("carl", { DeviceId: "carl-tablet" });
    assert.equal((await call("POST", "/Users/Password", { as: "carl", body: { CurrentPw: "pw3", NewPw: "n" } })).status, 204);
    assert.equal((await call("GET", "/Users/Me", { as: "carl" })).status, 200);
    // The change signs the user's other sessions out.
    assert.equal((await call("GET", "/Users/Me", { as: tablet })).status, 401);
    const other = await call("POST", `/Users/Password?userId=${ids.ben}`, { as: "carl", body: { CurrentPw: "", NewPw: "x" } });
    assert.deepEqual([other.status, other.text], [403, "User is not allowed to update the password."]);
  });

  test("an administrator naming themselves must know their own; an administrator's cannot be emptied", async () => {
    assert.equal((await call("POST", `/Users/Password?userId=${ids.anna}`, { body: { CurrentPw: "", NewPw: "n" } })).status, 403);
    assert.equal((await call("POST", `/Users/Password?userId=${ids.anna}`, { body: { ResetPassword: true } })).status, 400);
    assert.equal((await call("POST", `/Users/Password?userId=${ids.anna}`, { body: { CurrentPw: "secret", NewPw: " " } })).status, 400);
  });

  test("a reset leaves a user without a password", async () => {
    assert.equal((await call("POST", `/Users/Password?userId=${carl}`, { body: { ResetPassword: true } })).status, 204);
    assert.equal((await call("GET", `/Users/${carl}`)).json.HasPassword, false);
    assert.equal((await signIn("carl", "")).status, 200);
  });
});
