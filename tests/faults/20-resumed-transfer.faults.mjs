// Resumed downloads against a server that misbehaves, and an engine killed in the middle of
// one. A download that ends must end with the server's file as it is now, never a splice of two
// versions; one that fails must keep its part file for the next resume.
import { statSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Engine, FileServer, bytesOf, pattern, scratch, waitFor } from "./support.mjs";

export const path = "resumed transfer";

let server;
export async function before() {
  server = await FileServer.start(join(scratch("resume-www"), "www"));
}
export async function after() {
  await server.stop();
}

// `now` served, against the destination's file: done with the right bytes, or a wrong file.
function judge(engine, destination, now) {
  const got = bytesOf(destination);
  const last = engine.last("a");
  if (!got) return { lost: 1, note: `no file; last event ${JSON.stringify(last)}` };
  if (!got.equals(now)) return { wrong: 1, note: "the file is not the server's" };
  if (last?.type !== "done" || last.bytes !== now.length) return { wrong: 1, note: `last event ${JSON.stringify(last)}` };
  return {};
}

function serve(bytes, hoursAgo = 0) {
  const file = join(server.root, "a");
  writeFileSync(file, bytes);
  const at = Date.now() / 1000 - hoursAgo * 3600;
  utimesSync(file, at, at);
}

// A first download cut after 3000 bytes (query `first`), the server's file changed (or not),
// and the download started again on the same destination, which resumes it (query `then`).
function cutThenResume(name, { first, then, now = pattern(5000, 1) }) {
  return {
    name,
    async run() {
      const data = join(scratch("resume"), "data");
      const destination = join(data, "downloads", "a.bin");
      serve(pattern(5000, 1), 2);
      const engine = await Engine.open(data);
      try {
        await engine.start("a", server.url("a", `${first}&cut=3000`), destination);
        await engine.idle();
        if (bytesOf(`${destination}.part`)?.length !== 3000) return { lost: 1, note: "the cut download kept no part file" };
        serve(now);
        await engine.start("a", server.url("a", then), destination);
        await engine.idle();
        return judge(engine, destination, now);
      } finally {
        await engine.close();
      }
    },
  };
}

// The engine killed with kill -9 once the part file holds `share` of the file, then a new
// engine on the same folder, which resumes it by itself.
function killedAt(share, times = 1) {
  return {
    name: times === 1 ? `the engine killed at ${share * 100}% of a download` : `the engine killed ${times} times in a row`,
    async run() {
      const data = join(scratch("kill"), "data");
      const destination = join(data, "downloads", "a.bin");
      const big = pattern(4 << 20, 7);
      serve(big);
      let engine = await Engine.open(data);
      await engine.start("a", server.url("a", "slow=10"), destination, { "X-Emby-Token": "t" });
      for (let i = 1; i <= times; i++) {
        const at = Math.floor(big.length * share * (i / times));
        await waitFor(() => {
          try {
            return statSync(`${destination}.part`).size >= at;
          } catch {
            return false;
          }
        }, { what: "the part file to grow" });
        await engine.kill();
        engine = await Engine.open(data);
        await engine.existing(); // restarts what was downloading
      }
      await engine.idle();
      await engine.close();
      return judge(engine, destination, big);
    },
  };
}

export const cases = [
  cutThenResume("the file changed, the server ignores If-Range: a new ETag", { first: "ifrange=0", then: "ifrange=0", now: pattern(5000, 9) }),
  cutThenResume("the file changed, the server ignores If-Range: only a new Last-Modified", {
    first: "ifrange=0&etag=0&lastmod=1",
    then: "ifrange=0&etag=0&lastmod=1",
    now: pattern(5000, 9),
  }),
  cutThenResume("the file changed its length, no validators", { first: "etag=0", then: "etag=0", now: pattern(6000, 9) }),
  cutThenResume("the file changed, If-Range honoured", { first: "", then: "", now: pattern(5000, 9) }),
  cutThenResume("the server ignores Range", { first: "", then: "norange=1" }),
  cutThenResume("a 206 from another offset", { first: "", then: "start=0" }),
  cutThenResume("a 416 for a part shorter than the file", { first: "", then: "always416=1" }),
  cutThenResume("a body cut short, then resumed", { first: "", then: "" }),
  cutThenResume("a body cut short, resumed through a redirect", { first: "", then: "redirect=1" }),
  {
    name: "a 500 on the resume, then resumed again",
    async run() {
      const data = join(scratch("resume"), "data");
      const destination = join(data, "downloads", "a.bin");
      serve(pattern(5000, 1));
      const engine = await Engine.open(data);
      try {
        await engine.start("a", server.url("a", "cut=3000"), destination);
        await engine.idle();
        await engine.start("a", server.url("a", "status=500"), destination);
        await engine.idle();
        if (engine.last("a")?.code !== 500) return { wrong: 1, note: `last event ${JSON.stringify(engine.last("a"))}` };
        if (bytesOf(`${destination}.part`)?.length !== 3000) return { lost: 1, note: "the 500 cost the part file" };
        await engine.start("a", server.url("a"), destination);
        await engine.idle();
        return judge(engine, destination, pattern(5000, 1));
      } finally {
        await engine.close();
      }
    },
  },
  killedAt(0.1),
  killedAt(0.5),
  killedAt(0.9),
  killedAt(0.9, 3),
];
