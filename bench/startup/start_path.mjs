// The scripts the page fetches before its first screen: the ones its HTML names, and the route
// chunks of that screen's routes, looked up in the export's route table. The web view keeps no
// resource timing for the program's own scheme and drops each chunk's script element once it has
// run, so the page itself cannot list them.
import { readFileSync, statSync } from "node:fs";
import { join } from "node:path";

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** Raw bytes and files of the scripts `dist`'s page loads for the screen of `routes` (app-relative files). */
export function startPathScripts(dist, routes) {
  const html = readFileSync(join(dist, "index.html"), "utf8");
  const files = [...html.matchAll(/<script[^>]*\ssrc="([^"]+)"/g)].map((m) => m[1]);
  const table = files.map((f) => readFileSync(join(dist, f), "latin1")).find((code) => code.includes('"./_layout.tsx":{'));
  if (table === undefined) throw new Error("start path: no route table in the page's scripts");
  // The route table's module: one lazy getter per route, each naming an entry of its dependency map.
  const at = table.indexOf('"./_layout.tsx":{');
  const deps = table.slice(at).match(/\{(?:"\d+":\d+,)+"paths":\{[^}]*\}\}/);
  if (deps === null) throw new Error("start path: the route table's dependency map was not found");
  const map = JSON.parse(deps[0]);
  for (const route of routes) {
    const getter = table.match(new RegExp(`"\\./${escape(route)}":\\{[^}]*?\\(\\w+\\[(\\d+)\\],\\w+\\.paths\\)\\}`));
    const file = getter && map.paths[map[getter[1]]];
    if (!file) throw new Error(`start path: no chunk for the route ${route}`);
    files.push(file);
  }
  return { bytes: files.reduce((n, f) => n + statSync(join(dist, f)).size, 0), files };
}
