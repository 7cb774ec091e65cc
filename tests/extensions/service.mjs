// An extension's HTTP service for the tests, as a user's own server would run one: it publishes
// its manifest and answers the requests of what it adds to the client (an item action that asks
// a tag and confirms, a Home row, a share target, a task the client follows, a page for the
// panel). It records every request it gets, answers CORS like a service meant for a browser page,
// and has switches for the hostile cases: a manifest far too large, of the wrong types, naming
// another host, or a redirect elsewhere.
import { createServer } from "node:http";

const PANEL_PAGE = `<!doctype html>
<html><head><meta charset="utf-8"><title>Board</title></head>
<body style="background:#fff;color:#000"><h1>Board</h1><p id="state">starting</p>
<script>
  const results = {};
  const probe = (name, read) => { try { results[name] = read(); } catch (e) { results[name] = "blocked"; } };
  probe("parentShell", () => typeof parent.__quillmarShell);
  probe("topHandlers", () => typeof top.webkit.messageHandlers);
  probe("parentStorage", () => parent.localStorage.length);
  probe("parentDocument", () => parent.document.title);
  results.ownShell = typeof window.__quillmarShell;
  // In the desktop program the frame has WebKit's message handlers of its own, the shell's among
  // them: a call through them, with or without a made-up secret, must be refused.
  const shellCall = async (message) => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmarShell;
    if (!handler) return "no handler";
    try {
      return { answered: await handler.postMessage(message) };
    } catch (e) {
      return "refused: " + (e && e.message ? e.message : String(e));
    }
  };
  results.ownToken = Object.keys(localStorage).join(",");

  let next = 1;
  const waiting = new Map();
  addEventListener("message", (event) => {
    if (event.source !== parent || !event.data || !waiting.has(event.data.id)) return;
    waiting.get(event.data.id)(event.data);
    waiting.delete(event.data.id);
  });
  const call = (method, params, id = next++) => new Promise((resolve) => {
    waiting.set(id, resolve);
    parent.postMessage({ quillmar: 1, id, method, params }, "*");
    setTimeout(() => { if (waiting.delete(id)) resolve("no reply"); }, 2000);
  });
  const report = (body) => fetch("report", { method: "POST", body: JSON.stringify(body) });

  (async () => {
    results.unknownMethod = await call("eval", { code: "1" });
    results.objectId = await new Promise((resolve) => {
      parent.postMessage({ quillmar: 1, id: { x: 1 }, method: "toast", params: { text: "object id" } }, "*");
      setTimeout(() => resolve("no reply"), 1000);
    });
    // A frame inside the panel, of the same origin, is another window: its requests are not the panel's.
    results.nested = await new Promise((resolve) => {
      const inner = document.createElement("iframe");
      inner.src = "forge";
      document.body.append(inner);
      setTimeout(() => resolve("sent"), 1500);
    });
    results.shellCalls = [
      await shellCall({ name: "secrets_load", args: {} }),
      await shellCall({ secret: "0".repeat(64), name: "app:version", args: {} }),
    ];
    results.context = await call("getContext", {});
    results.badItem = await call("openItem", { itemId: "../admin" });
    results.toast = await call("toast", { text: "Hello from the board" });
    document.getElementById("state").textContent = "reported";
    await report(results);
    const open = new URLSearchParams(location.search).get("open");
    if (open) results.openItem = await call("openItem", { itemId: open });
  })();
</script></body></html>`;

const FORGE_PAGE = `<!doctype html><meta charset="utf-8"><script>
  top.postMessage({ quillmar: 1, id: 99, method: "toast", params: { text: "Forged toast" } }, "*");
  parent.postMessage({ quillmar: 1, id: 98, method: "toast", params: { text: "Forged toast" } }, "*");
</script>`;

export const ALL_PERMISSIONS = ["network", "itemPath", "jellyfinToken"];

export function manifestFor(origin, { itemId, id = "tagger", version = "1.0.0", permissions = ALL_PERMISSIONS } = {}) {
  return {
    schemaVersion: 1,
    id,
    name: "Tagger",
    version,
    description: "Tags the films you choose.",
    baseUrl: origin,
    permissions,
    headers: { "X-Tagger-User": "{{settings.user}}" },
    contributes: {
      settings: [
        { type: "text", key: "user", label: "User", source: "jellyfin.userName" },
        { type: "text", key: "apiKey", label: "API key", secret: true },
        { type: "choice", key: "library", label: "Library", optionsSource: "/libraries", matchLibrary: true },
      ],
      itemActions: [
        {
          id: "tag",
          title: "Tag it",
          when: { types: ["Movie"] },
          inputs: [{ type: "text", key: "tag", title: "Tag", message: "A word for {{item.name}}", default: "classic" }],
          confirm: { title: "Tag {{item.name}}?", message: "It gets the tag {{input.tag}}.", action: "Tag" },
          request: {
            method: "POST",
            path: "/items/{{item.id}}/tag",
            query: { library: "{{settings.library}}" },
            body: { tag: "{{input.tag}}", name: "{{item.name}}", path: "{{item.path}}", libraryName: "{{item.libraryName}}", admin: "{{jellyfin.isAdmin}}" },
          },
        },
      ],
      homeSections: [{ id: "picks", title: "Tagger picks", feed: "/feed", shape: "thumb", refreshSeconds: 5 }],
      shareTargets: [{ id: "save", title: "Save for later", hosts: ["*.media.localhost"], request: { path: "/share", body: { url: "{{share.url}}" } } }],
      panels: [{ id: "board", title: "Board", url: `/panel?user={{jellyfin.userName}}${itemId ? `&open=${itemId}` : ""}` }],
    },
  };
}

function cors(request) {
  return {
    "access-control-allow-origin": "*",
    "access-control-allow-methods": "GET, POST, PUT, PATCH, DELETE",
    "access-control-allow-headers": request.headers["access-control-request-headers"] ?? "*",
    "access-control-max-age": "600",
  };
}

/**
 * Starts the service on `host` (any 127.0.0.x). `options.itemId` makes the panel open that item
 * once it has reported. `service.mode` switches the manifest: "normal", "huge" (5 MB), "wrong"
 * (a name that is a number), "elsewhere" (baseUrl on `options.elsewhere`); `service.redirect`
 * sends every action request on to that address. `service.id`, `service.version` and
 * `service.permissions` change what the manifest says, as a later release of the service would.
 * `service.feedMode` spoils the Home feed: "fail" (an error 500 with its text), "huge" (an
 * answer of 2 MB) or "silent" (no answer at all).
 */
export async function startExtension({ host = "127.0.0.1", itemId, elsewhere } = {}) {
  const requests = [];
  const reports = [];
  const polls = new Map();
  // `holdTasks` keeps every task running until it is set false, so that a slow page still sees
  // one halfway; otherwise a task is done after a few polls.
  const service = {
    requests, reports, mode: "normal", redirect: null, feed: [], feedMode: "ok", origin: "", holdTasks: false,
    id: "tagger", version: "1.0.0", permissions: ALL_PERMISSIONS,
  };
  const silent = new Set();

  const server = createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const url = new URL(request.url ?? "/", service.origin);
      requests.push({ method: request.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: request.headers, body });
      const headers = cors(request);
      const json = (value, status = 200) => {
        response.writeHead(status, { ...headers, "content-type": "application/json" });
        response.end(JSON.stringify(value));
      };
      if (request.method === "OPTIONS") return response.writeHead(204, headers).end();
      if (url.pathname === "/quillmar-extension.json") {
        const release = { itemId, id: service.id, version: service.version, permissions: service.permissions };
        if (service.mode === "huge") return json({ ...manifestFor(service.origin, release), padding: "p".repeat(5 * 1024 * 1024) });
        if (service.mode === "wrong") return json({ ...manifestFor(service.origin, release), name: 5 });
        if (service.mode === "elsewhere") return json(manifestFor(elsewhere, release));
        return json(manifestFor(service.origin, release));
      }
      if (service.redirect !== null && request.method !== "GET") {
        response.writeHead(307, { ...headers, location: service.redirect });
        return response.end();
      }
      if (url.pathname === "/libraries") return json({ options: [{ value: "films", label: "Movies" }, { value: "series", label: "Shows" }] });
      if (url.pathname === "/feed") {
        if (service.feedMode === "fail") return json({ error: "The picks are being rebuilt." }, 500);
        if (service.feedMode === "huge") return json({ items: service.feed, padding: "p".repeat(2 * 1024 * 1024) });
        // Left open until the service stops: the client's time limit has to end it.
        if (service.feedMode === "silent") return silent.add(response);
        return json({ items: service.feed });
      }
      const tag = /^\/items\/([^/]+)\/tag$/.exec(url.pathname);
      if (tag && request.method === "POST") {
        const sent = JSON.parse(body || "{}");
        return json({ task: { id: `tag-${tag[1]}`, title: `Tagging ${sent.name}`, statusUrl: `/tasks/tag-${tag[1]}`, intervalSeconds: 1 } });
      }
      const task = /^\/tasks\/(.+)$/.exec(url.pathname);
      if (task) {
        const n = (polls.get(task[1]) ?? 0) + 1;
        polls.set(task[1], n);
        // Halfway for a few polls, so that a test sees the progress, then done.
        if (n < 4 || service.holdTasks) return json({ state: "running", progress: 0.5, message: "Halfway there" });
        return json({ state: "done", toast: "Tagged", refresh: "item" });
      }
      if (url.pathname === "/share" && request.method === "POST") return json({ toast: `Saved ${JSON.parse(body || "{}").url}` });
      if (url.pathname === "/report" && request.method === "POST") {
        reports.push(JSON.parse(body || "{}"));
        return json({});
      }
      if (url.pathname === "/panel" || url.pathname === "/forge") {
        response.writeHead(200, { ...headers, "content-type": "text/html; charset=utf-8" });
        return response.end(url.pathname === "/panel" ? PANEL_PAGE : FORGE_PAGE);
      }
      json({ error: "No such thing here" }, 404);
    });
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  service.origin = `http://${host}:${server.address().port}`;
  service.stop = () => {
    for (const response of silent) response.destroy();
    server.closeAllConnections();
    return new Promise((resolve) => server.close(resolve));
  };
  return service;
}
