// Runs test servers in a process of their own, steered through standard input: one JSON request
// per line, {id, op, server?, args}, answered on standard output with {id, result} or
// {id, error}. Test runners that cannot load this folder's ES modules (jest) use it.
import { createInterface } from "node:readline";

import { startServer } from "./server.mjs";

const servers = new Map();
let next = 1;

function plainRequest(r) {
  return { method: r.method, path: r.path, url: r.url, query: Object.fromEntries(r.query.values), headers: r.headers, auth: r.auth, body: r.body };
}

function reviveRoute(route) {
  return route && typeof route === "object" && typeof route.regex === "string" ? new RegExp(route.regex, route.flags ?? "i") : route;
}

const ops = {
  async start(_, options = {}) {
    const server = await startServer(options);
    const name = String(next++);
    servers.set(name, server);
    return { name, url: server.url, serverId: server.serverId };
  },
  seed: (s, data) => s.seed(data),
  knob: (s, route, knob) => void s.knobs.set(reviveRoute(route), knob),
  // JSON carries a missing route as null; that means every knob.
  clearKnobs: (s, route) => void s.knobs.clear(route == null ? undefined : reviveRoute(route)),
  exposeHeaders: (s, value) => void (s.knobs.exposeHeaders = value),
  issueToken: (s, user, device) => s.issueToken(user, device),
  revokeToken: (s, token) => s.revokeToken(token),
  authorizeQuickConnect: (s, code, user) => s.authorizeQuickConnect(code, user),
  userData: (s, user, itemId) => s.userData(user, itemId),
  requests: (s) => s.requests.map(plainRequest),
  clearRequests: (s) => void s.requests.splice(0),
  syncPlayGroups: (s) => s.syncPlay.groups(),
  syncPlayMessages: (s) => s.syncPlay.messages(),
  syncPlayClockOffset: (s, ms) => void (s.syncPlay.clockOffset = ms),
  async stop(s, _, name) {
    await s.stop();
    servers.delete(name);
  },
};

const lines = createInterface({ input: process.stdin });
// One request at a time, in order: a seed sent right after a start must find its server.
let queue = Promise.resolve();
lines.on("line", (line) => {
  queue = queue.then(() => handle(line));
});

async function handle(line) {
  let id = null;
  try {
    const message = JSON.parse(line);
    id = message.id;
    const op = ops[message.op];
    if (!op) throw new Error(`unknown operation ${message.op}`);
    const server = message.server === undefined ? undefined : servers.get(String(message.server));
    if (message.op !== "start" && !server) throw new Error(`no server ${message.server}`);
    const args = message.args ?? [];
    const result = message.op === "stop" ? await op(server, undefined, String(message.server)) : await op(server, ...args);
    process.stdout.write(JSON.stringify({ id, result: result ?? null }) + "\n");
  } catch (error) {
    process.stdout.write(JSON.stringify({ id, error: String(error?.message ?? error) }) + "\n");
  }
}
lines.on("close", async () => {
  await queue;
  await Promise.all([...servers.values()].map((s) => s.stop()));
  process.exit(0);
});
