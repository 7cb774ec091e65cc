// The engine's task file damaged while the program was closed. Three tasks (paused, done,
// failed) with their files; after each damage the engine starts on the folder, lists its tasks,
// saves (a new download), and starts once more. Every record the damage spared must come back
// as it was, every file stay, and the damaged file be kept aside byte for byte.
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

import { Engine, FileServer, bytesOf, pattern, scratch } from "./support.mjs";

export const path = "task file";

let server;
export async function before() {
  server = await FileServer.start(join(scratch("task-file-www"), "www"));
  writeFileSync(join(server.root, "new"), pattern(4000, 4));
}
export async function after() {
  await server.stop();
}

// The folder as the program left it, and what each task is.
function lay(data) {
  const dl = join(data, "downloads");
  mkdirSync(dl, { recursive: true });
  const files = {
    [join(dl, "p.bin.part")]: pattern(3000, 1),
    [join(dl, "d.bin")]: pattern(5000, 2),
    [join(dl, "f.bin.part")]: pattern(2000, 3),
  };
  for (const [file, bytes] of Object.entries(files)) writeFileSync(file, bytes);
  const record = (id, state, done, total) => ({
    id,
    url: server.url(id),
    destination: join(dl, `${id}.bin`),
    headers: { "X-Emby-Token": "t" },
    state,
    bytes_done: done,
    bytes_total: total,
  });
  const records = [record("p", "paused", 3000, 5000), record("d", "done", 5000, 5000), record("f", "failed", 0, 5000)];
  const truth = { p: ["paused", 3000], d: ["done", 5000], f: ["failed", 2000] };
  return { files, records, truth };
}

const text = (records) => JSON.stringify(records);

// Each damage: the file's text made from the records, and the ids it spares.
const damages = [
  ["a count of -1 in one record of three", (r) => text([r[0], r[1], { ...r[2], bytes_done: -1 }]), ["p", "d"]],
  ["an unknown state in one record", (r) => text([r[0], r[1], { ...r[2], state: "queued" }]), ["p", "d"]],
  ["a key twice in one record", (r) => text(r).replace('{"id":"f"', '{"id":"f","id":"g"'), ["p", "d"]],
  ["a record that is not an object", (r) => `[${JSON.stringify(r[0])},7,${JSON.stringify(r[1])},${JSON.stringify(r[2])}]`, ["p", "d", "f"]],
  ["the file cut short in its last record", (r) => text(r).slice(0, -40), ["p", "d"]],
  ["the file cut short after its first record", (r) => text(r).slice(0, JSON.stringify(r[0]).length + 1), ["p"]],
  ["garbage instead of a list", () => "\u0000\u0013garbage]}", []],
  ["an empty file", () => "", []],
];

export const cases = damages.map(([name, damage, spared]) => ({
  name,
  async run() {
    const data = join(scratch("task-file"), "data");
    const { files, records, truth } = lay(data);
    const damaged = damage(records);
    writeFileSync(join(data, "download-tasks.json"), damaged);

    const found = { lost: 0, wrong: 0, note: [] };
    const check = (listed, when) => {
      for (const id of spared) {
        const t = listed.find((x) => x.id === id);
        if (!t) {
          found.lost += 1;
          found.note.push(`${id} lost ${when}`);
        } else if (t.state !== truth[id][0] || t.bytesDone !== truth[id][1]) {
          found.wrong += 1;
          found.note.push(`${id} listed ${t.state} ${t.bytesDone} ${when}`);
        }
      }
    };
    let engine = await Engine.open(data);
    check(await engine.existing(), "at the first start");
    // A change, so that the task file is saved.
    await engine.start("n", server.url("new"), join(data, "downloads", "n.bin"));
    await engine.idle();
    await engine.close();
    engine = await Engine.open(data);
    const listed = await engine.existing();
    await engine.close();
    check(listed, "after a save");
    if (listed.find((t) => t.id === "n")?.state !== "done") found.note.push("the new download is not done");
    if (!pattern(4000, 4).equals(bytesOf(join(data, "downloads", "n.bin")) ?? Buffer.alloc(0))) found.wrong += 1;

    for (const [file, bytes] of Object.entries(files)) {
      const now = bytesOf(file);
      if (!now) found.lost += 1;
      else if (!now.equals(bytes)) found.wrong += 1;
    }
    // The damaged file, kept aside under a name of its own.
    const aside = readdirSync(data).filter((f) => f.startsWith("download-tasks.json.damaged"));
    if (!aside.some((f) => readFileSync(join(data, f), "utf8") === damaged)) {
      found.lost += 1;
      found.note.push("the damaged file was not kept");
    }
    return { ...found, note: found.note.join("; ") };
  },
}));
