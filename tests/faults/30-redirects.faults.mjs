// Downloads that a server redirects: on its own origin, to another port (another origin, which
// must never see the page's token), on and on, and to an address that is no web address. A
// token that reaches the other server is a fault not survived.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { Engine, FileServer, bytesOf, pattern, scratch } from "./support.mjs";

export const path = "redirects";

const token = { "X-Emby-Token": "t0k", Authorization: 'MediaBrowser Token="t0k"' };
const file = pattern(5000, 1);
let home, other;
export async function before() {
  const top = scratch("redirects");
  home = await FileServer.start(join(top, "home"));
  other = await FileServer.start(join(top, "other"));
  writeFileSync(join(home.root, "a"), file);
  writeFileSync(join(other.root, "a"), file);
  writeFileSync(join(top, "secret"), "not for the download");
}
export async function after() {
  await home.stop();
  await other.stop();
}

const leaked = (server) => server.requests().some((r) => "x-emby-token" in r.headers || "authorization" in r.headers);

// One download of `query` on the home server, from a part file of `part` bytes when given.
function redirected(name, query, { part = 0, fails = false } = {}) {
  return {
    name,
    async run() {
      home.clearLog();
      other.clearLog();
      const data = join(scratch("redirect"), "data");
      const destination = join(data, "downloads", "a.bin");
      const engine = await Engine.open(data);
      try {
        if (part) {
          // A first try cut short, so that this one resumes.
          await engine.start("a", home.url("a", `cut=${part}`), destination, token);
          await engine.idle();
          home.clearLog();
        }
        await engine.start("a", home.url("a", query()), destination, token);
        await engine.idle();
      } finally {
        await engine.close();
      }
      const got = bytesOf(destination);
      const last = engine.last("a");
      if (leaked(other)) return { note: "the token reached the other origin", wrong: 1 };
      if (!home.requests().every((r) => r.headers["x-emby-token"] === "t0k")) return { note: "the token missed its own origin", wrong: 1 };
      if (part && other.requests().some((r) => r.headers.range !== `bytes=${part}-`)) return { note: "the range did not follow", wrong: 1 };
      if (fails) return got || last?.type !== "error" ? { wrong: 1, note: `last event ${JSON.stringify(last)}` } : {};
      if (!got) return { lost: 1, note: `no file; last event ${JSON.stringify(last)}` };
      return got.equals(file) ? {} : { wrong: 1, note: "the file is not the server's" };
    },
  };
}

export const cases = [
  redirected("a redirect on the same origin", () => "redirect=1"),
  redirected("a redirect to another port", () => `redirect=1&to=${other.port}`),
  redirected("a resume redirected to another port", () => `redirect=1&to=${other.port}`, { part: 3000 }),
  redirected("ten redirects in a row", () => "redirect=1&hops=10"),
  redirected("eleven redirects in a row", () => "redirect=1&hops=11", { fails: true }),
  redirected("a redirect to a local file", () => `redirect=1&location=${encodeURIComponent(`file://${join(home.root, "..", "secret")}`)}`, {
    fails: true,
  }),
];
