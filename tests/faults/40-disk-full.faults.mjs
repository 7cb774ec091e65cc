// A data folder on a disk of 256 KiB: a download larger than the disk fails with a clear text
// and keeps its part file; the full disk cannot take the task file's failed state, so the next
// start finds the task downloading, and must leave it be until there is room; with room, it goes
// on from its part file. A finished download beside it stays as it was throughout. The cases
// go on from one another.
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { Engine, FileServer, bytesOf, pattern, scratch, smallDisk } from "./support.mjs";

export const path = "disk full";

const big = pattern(1 << 20, 5);
const small = pattern(10000, 6);
let server, disk, data, destination, part, kept;
export async function before() {
  const top = scratch("disk");
  server = await FileServer.start(join(top, "www"));
  writeFileSync(join(server.root, "big"), big);
  writeFileSync(join(server.root, "small"), small);
  disk = smallDisk(join(top, "disk"), "256k");
  data = join(top, "disk", "data");
  destination = join(data, "downloads", "big.bin");
  part = `${destination}.part`;
}
export async function after() {
  disk?.release();
  await server.stop();
}

// The finished download beside the big one: still there, still right.
function smallKept() {
  const got = bytesOf(join(data, "downloads", "small.bin"));
  if (!got) return { lost: 1, note: "the finished download is gone" };
  return got.equals(small) ? {} : { wrong: 1, note: "the finished download changed" };
}

export const cases = [
  {
    name: "a download larger than the disk",
    async run() {
      const engine = await Engine.open(data);
      await engine.start("small", server.url("small"), join(data, "downloads", "small.bin"));
      await engine.idle();
      await engine.start("big", server.url("big"), destination);
      await engine.idle();
      await engine.close();
      const last = engine.last("big");
      if (last?.type !== "error" || !last.message.startsWith("Not enough disk space to continue the download"))
        throw new Error(`last event ${JSON.stringify(last)}`);
      kept = bytesOf(part);
      if (!kept?.length) return { lost: 1, note: "no part file" };
      if (!kept.equals(big.subarray(0, kept.length))) return { wrong: 1, note: "the part file is not the file's start" };
      return smallKept();
    },
  },
  {
    name: "the next start on the full disk",
    async run() {
      server.clearLog();
      const engine = await Engine.open(data);
      const listed = await engine.existing();
      await engine.idle();
      await engine.close();
      const task = listed.find((t) => t.id === "big");
      if (server.requests().length) throw new Error("it restarted by itself");
      if (task?.state !== "paused" || task.bytesDone !== kept.length) throw new Error(`listed ${JSON.stringify(task)}`);
      if (!bytesOf(part)?.equals(kept)) return { lost: 1, note: "the part file changed" };
      return smallKept();
    },
  },
  {
    name: "the next start with room again",
    async run() {
      disk.grow("16m");
      const engine = await Engine.open(data);
      await engine.existing();
      await engine.idle();
      await engine.close();
      const got = bytesOf(destination);
      if (!got) return { lost: 1, note: `no file; last event ${JSON.stringify(engine.last("big"))}` };
      if (!got.equals(big)) return { wrong: 1, note: "the file is not the server's" };
      const range = server.requests().at(-1)?.headers.range;
      if (range !== `bytes=${kept.length}-`) throw new Error(`it did not go on from its part file (${range})`);
      return smallKept();
    },
  },
];
