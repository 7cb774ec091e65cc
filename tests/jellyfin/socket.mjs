// The server's WebSocket and the sessions it belongs to, as Jellyfin 10.10 keeps them.
//
// A session is one client on one device (its key is the client name and the device id), made by
// the first call or socket of a signed-in device and named by the MD5 of that key, so it keeps its
// id when it comes back. A WebSocket upgrade is accepted on any path when it carries a valid
// token (`ApiKey` or `api_key` in the query, or the token headers); anything else is refused with
// 403 before the upgrade. The socket joins the session of its token's device, or of the `deviceId`
// the address names. Right after it opens, the server sends "ForceKeepAlive" with the time-out in
// seconds; every "KeepAlive" the client sends is answered with one. Every fifth of the time-out the
// server looks at its sockets: one silent for three quarters of it is reminded with another
// "ForceKeepAlive", one silent for all of it is lost. When a session's last socket closes the
// session ends, and with it its place in a SyncPlay group.
//
// Jellyfin 10.10 only stops watching a lost socket and leaves it open (later versions close it);
// this server closes it, so that a client that stops answering keep-alives finds out as it would
// on a current server.
//
// Messages are JSON text frames {MessageType, MessageId, Data}. The WebSocket protocol itself is
// the `ws` package's, taken from the web client's installed modules.
import { createHash, randomBytes } from "node:crypto";
import { createRequire } from "node:module";

const { WebSocketServer, WebSocket } = createRequire(new URL("../../web/package.json", import.meta.url))("ws");

export const DEFAULT_KEEP_ALIVE_SECONDS = 60;
const WATCH_FACTOR = 0.2;
const REMIND_FACTOR = 0.75;

const lower = (s) => String(s).toLowerCase();
const messageId = () => randomBytes(16).toString("hex");

/**
 * Sessions and their sockets. `tokenOf(req, query)` finds the token a request carries;
 * `deviceOf(token)` answers the token's device record ({userId, client, device, deviceId,
 * version}) or null; `userName(userId)` the user's name. `refusal(path)` may answer a knob that
 * refuses the upgrade ({status} or {drop}).
 */
export function addSockets({ server, tokenOf, deviceOf, userName, refusal = () => null, keepAliveSeconds = DEFAULT_KEEP_ALIVE_SECONDS }) {
  const sessions = new Map();
  const endedListeners = [];
  const wss = new WebSocketServer({ noServer: true });
  /** Every message sent or received on a socket, in order, for tests to read. */
  const log = [];

  function sessionFor(record, deviceId = record.deviceId) {
    const key = `${lower(record.client)}|${lower(deviceId)}`;
    let session = sessions.get(key);
    if (!session || session.userId !== record.userId) {
      session = {
        Id: createHash("md5").update(key).digest("hex"),
        key,
        userId: record.userId,
        userName: userName(record.userId),
        client: record.client,
        deviceId,
        deviceName: record.device,
        sockets: new Set(),
      };
      sessions.set(key, session);
    }
    return session;
  }

  function end(session) {
    if (sessions.get(session.key) !== session) return;
    sessions.delete(session.key);
    for (const listener of endedListeners) listener(session);
  }

  function write(connection, message) {
    if (connection.ws.readyState !== WebSocket.OPEN) return;
    log.push({ at: Date.now(), sessionId: connection.session.Id, direction: "out", message });
    connection.ws.send(JSON.stringify(message));
  }

  const forceKeepAlive = (connection) => write(connection, { MessageType: "ForceKeepAlive", MessageId: messageId(), Data: keepAliveSeconds });

  const refuse = (socket, status) => {
    const body = "Error processing request.";
    socket.end(`HTTP/1.1 ${status} ${status === 403 ? "Forbidden" : "Error"}\r\nContent-Type: text/plain\r\nContent-Length: ${body.length}\r\nConnection: close\r\n\r\n${body}`);
  };

  server.on("upgrade", (req, socket, head) => {
    const url = new URL(req.url, "http://localhost");
    const knob = refusal(decodeURIComponent(url.pathname));
    if (knob?.drop) return void socket.destroy();
    if (knob?.status) return void refuse(socket, knob.status);
    const query = new Map([...url.searchParams].map(([k, v]) => [lower(k), v]));
    const token = tokenOf(req, query);
    const record = token ? deviceOf(token) : null;
    // Jellyfin refuses an upgrade without a token, or with one it does not know, as forbidden.
    if (!record) return void refuse(socket, 403);
    wss.handleUpgrade(req, socket, head, (ws) => {
      const session = sessionFor(record, query.get("deviceid") || record.deviceId);
      const connection = { ws, session, lastActivity: Date.now(), lastKeepAlive: Date.now() };
      session.sockets.add(connection);
      ws.on("message", (data, isBinary) => {
        connection.lastActivity = Date.now();
        let message;
        try {
          message = JSON.parse(isBinary ? Buffer.from(data).toString("utf8") : String(data));
        } catch {
          return;
        }
        log.push({ at: Date.now(), sessionId: session.Id, direction: "in", message });
        if (message?.MessageType === "KeepAlive") {
          connection.lastKeepAlive = Date.now();
          write(connection, { MessageType: "KeepAlive", MessageId: messageId() });
        }
      });
      ws.on("close", () => {
        session.sockets.delete(connection);
        if (![...session.sockets].some((c) => c.ws.readyState === WebSocket.OPEN)) end(session);
      });
      ws.on("error", () => ws.terminate());
      forceKeepAlive(connection);
    });
  });

  const watch = setInterval(() => {
    const now = Date.now();
    for (const session of sessions.values()) {
      for (const connection of session.sockets) {
        const silent = (now - connection.lastKeepAlive) / 1000;
        if (silent >= keepAliveSeconds) connection.ws.terminate();
        else if (silent > keepAliveSeconds * REMIND_FACTOR) forceKeepAlive(connection);
      }
    }
  }, keepAliveSeconds * WATCH_FACTOR * 1000);
  watch.unref();

  return {
    log,
    /** The session of a REST call: its token's device, or the device its authorization header names. */
    sessionOf(token, auth) {
      const record = deviceOf(token);
      if (!record) return null;
      return sessionFor({ ...record, client: auth?.Client || record.client, device: auth?.Device || record.device }, auth?.DeviceId || record.deviceId);
    },
    /** Sends one message to the session, on its most recently active open socket, as Jellyfin does. */
    send(sessionId, messageType, data) {
      const session = [...sessions.values()].find((s) => s.Id === sessionId);
      if (!session) return false;
      const open = [...session.sockets].filter((c) => c.ws.readyState === WebSocket.OPEN);
      if (open.length === 0) return false;
      const latest = open.reduce((a, b) => (b.lastActivity > a.lastActivity ? b : a));
      write(latest, { MessageType: messageType, MessageId: messageId(), Data: data });
      return true;
    },
    onSessionEnded(listener) {
      endedListeners.push(listener);
    },
    /** Open sockets by session id. */
    openSockets() {
      const out = {};
      for (const s of sessions.values()) {
        const open = [...s.sockets].filter((c) => c.ws.readyState === WebSocket.OPEN).length;
        if (open > 0) out[s.Id] = open;
      }
      return out;
    },
    close() {
      clearInterval(watch);
      for (const session of sessions.values()) for (const c of session.sockets) c.ws.terminate();
      wss.close();
    },
  };
}
