// Serves the client's own source modules to a real browser, one file per request, so that a
// test can import a single module (a video engine, say) into a page and drive it there. Each
// TypeScript file is transpiled by itself; "@/…" and package names are rewritten into paths
// of this server, and a module asked without its extension is found as Metro would find it.
// A dynamic import stays a request of its own, so a test can see (and hold back) a chunk
// that the page fetches only when it needs it.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.resolve(here, "../../web");
const require = createRequire(path.join(web, "package.json"));
const ts = require("typescript");

const SOURCE_SUFFIXES = ["", ".ts", ".tsx", ".js", ".mjs", "/index.ts", "/index.tsx", "/index.js"];

async function isFile(file) {
  try {
    return (await stat(file)).isFile();
  } catch {
    return false;
  }
}

/** The served path of a package's ES module entry ("hls.js", "zod/mini"). */
async function packageEntry(specifier) {
  const parts = specifier.split("/");
  const name = specifier.startsWith("@") ? parts.slice(0, 2).join("/") : parts[0];
  const sub = specifier.slice(name.length);
  const root = path.join(web, "node_modules", name);
  const manifest = JSON.parse(await readFile(path.join(root, "package.json"), "utf8"));
  let target = manifest.exports?.[`.${sub}`] ?? (sub === "" ? manifest.exports?.["."] : undefined);
  if (target && typeof target === "object") target = target.import ?? target.default ?? target.browser;
  if (typeof target !== "string") target = sub === "" ? manifest.module ?? manifest.main ?? "index.js" : `.${sub}`;
  return `/node_modules/${name}/${target.replace(/^\.\//, "")}`;
}

async function rewriteSpecifiers(code) {
  const bare = new Set();
  const pattern = /(\bfrom\s*|\bimport\s*\(\s*|\bimport\s+)(["'])([^"']+)\2/g;
  for (const match of code.matchAll(pattern)) {
    const spec = match[3];
    if (!/^[./]|^[a-z]+:/i.test(spec)) bare.add(spec);
  }
  const mapped = new Map();
  for (const spec of bare) {
    if (spec.startsWith("@/")) {
      mapped.set(spec, `/src/${spec.slice(2)}`);
      continue;
    }
    // Text that only looks like an import (inside a string of a large package) names no package.
    const entry = await packageEntry(spec).catch(() => null);
    if (entry !== null) mapped.set(spec, entry);
  }
  return code.replace(pattern, (whole, lead, quote, spec) => (mapped.has(spec) ? `${lead}${quote}${mapped.get(spec)}${quote}` : whole));
}

function transpile(source, fileName) {
  return ts.transpileModule(source, {
    fileName,
    compilerOptions: {
      module: ts.ModuleKind.ESNext,
      target: ts.ScriptTarget.ES2022,
      jsx: ts.JsxEmit.ReactJSX,
      isolatedModules: true,
    },
  }).outputText;
}

/**
 * Starts the server on 127.0.0.1. `/src/…` are the client's sources, `/node_modules/…` its
 * packages, `/` an empty page. `hold(pathPrefix)` keeps answers for matching paths back until
 * the returned function is called; `requests` lists every path asked for.
 */
export async function serveModules() {
  const requests = [];
  const holds = [];
  const server = createServer(async (request, response) => {
    const url = new URL(request.url ?? "/", "http://localhost");
    const asked = decodeURIComponent(url.pathname);
    requests.push(asked);
    const headers = { "access-control-allow-origin": "*", "cache-control": "no-store" };
    try {
      for (const hold of holds.filter((h) => asked.startsWith(h.prefix))) await hold.released;
      if (asked === "/") {
        response.writeHead(200, { ...headers, "content-type": "text/html; charset=utf-8" });
        response.end("<!doctype html><html><head><meta charset=utf-8></head><body></body></html>");
        return;
      }
      const top = asked.startsWith("/src/") ? "src" : asked.startsWith("/node_modules/") ? "node_modules" : null;
      if (top === null) throw new Error("outside the served folders");
      const wanted = path.resolve(web, "." + asked);
      if (!wanted.startsWith(path.join(web, top) + path.sep)) throw new Error("outside the served folders");
      let file = null;
      for (const suffix of SOURCE_SUFFIXES) {
        if (await isFile(wanted + suffix)) {
          file = wanted + suffix;
          break;
        }
      }
      if (file === null) throw new Error("no such module");
      if (file !== wanted) {
        // The module's own relative imports resolve against the address it ends up at.
        response.writeHead(302, { ...headers, location: "/" + path.relative(web, file).split(path.sep).join("/") });
        response.end();
        return;
      }
      const text = await readFile(file, "utf8");
      let code;
      if (file.endsWith(".css")) code = `export default ${JSON.stringify(text)};`;
      else if (/\.tsx?$/.test(file)) code = await rewriteSpecifiers(transpile(text, file));
      else code = await rewriteSpecifiers(text);
      response.writeHead(200, { ...headers, "content-type": "text/javascript; charset=utf-8" });
      response.end(code);
    } catch (error) {
      response.writeHead(404, { ...headers, "content-type": "text/plain" });
      response.end(String(error?.message ?? error));
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    hold(prefix) {
      let release;
      const released = new Promise((resolve) => {
        release = resolve;
      });
      const hold = { prefix, released };
      holds.push(hold);
      return () => {
        holds.splice(holds.indexOf(hold), 1);
        release();
      };
    },
    close: () => new Promise((resolve) => {
      server.closeAllConnections?.();
      server.close(resolve);
    }),
  };
}
