// The page's list of downloads damaged while the program was closed: the value cut short, made
// garbage or of a layout the page does not know, one record of it spoiled, and WebKit's
// local-storage file itself damaged or gone. The real program downloads a film and a song from
// the Jellyfin test server once; each case starts it again on a copy of that data folder with
// the damage done. Every file of both downloads must stay byte for byte, both downloads must be
// listed again, and a damaged value must be kept aside as it was.
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";

import { ids, library } from "../jellyfin/fixtures.mjs";
import { startServer } from "../jellyfin/server.mjs";
import { launch, waitFor } from "../e2e/driver.mjs";
import { findModules, signIn } from "../e2e/page_client.mjs";
import { scratch } from "./support.mjs";

export const path = "page records";

const ID = "com.marovex.quillmar.desktop";
const KEY = "quillmar:downloads.records";
const ASIDE = "quillmar:downloads.records.unreadable";
const WANTED = [ids.alpha, ids.track1];

let jellyfin;
let pristine; // the data home after the downloads, copied for each case
let truth; // every file below the downloads folder, by its path there, with its bytes

const storageFile = (home) => join(home, ID, "webview", "localstorage", "app_localhost_0.localstorage");
const downloadsOf = (home) => join(home, ID, "downloads");

function filesBelow(dir) {
  const out = new Map();
  const walk = (d) => {
    for (const entry of readdirSync(d, { withFileTypes: true })) {
      const p = join(d, entry.name);
      if (entry.isDirectory()) walk(p);
      else out.set(relative(dir, p), readFileSync(p));
    }
  };
  if (existsSync(dir)) walk(dir);
  return out;
}

// WebKit keeps each value of the page's local storage as UTF-16 in one SQLite table.
const SQL = `
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
if sys.argv[2] == "get":
    row = db.execute("select value from ItemTable where key = ?", (sys.argv[3],)).fetchone()
    sys.stdout.write("" if row is None else bytes(row[0]).decode("utf-16-le"))
else:
    db.execute("update ItemTable set value = ? where key = ?", (sys.stdin.read().encode("utf-16-le"), sys.argv[3]))
    db.commit()
`;
const stored = (home, key) => execFileSync("/usr/bin/python3", ["-c", SQL, storageFile(home), "get", key]).toString();
const store = (home, key, text) => execFileSync("/usr/bin/python3", ["-c", SQL, storageFile(home), "set", key], { input: text });

export async function before() {
  jellyfin = await startServer({ host: "127.0.0.1", port: 0, serverName: "Living room", seed: library() });
  pristine = join(scratch("page-records"), "home");
  const s = await launch({ dataHome: pristine });
  try {
    await signIn(s, jellyfin.url, "anna", "secret");
    await findModules(s, ["downloads", "useDownloadsStore"]);
    await s.execAsync(`const c = window.__client;
      await c.downloads.download({ Id: arguments[0], Name: "Alpha", Type: "Movie" });
      await c.downloads.download({ Id: arguments[1], Name: "Opening", Type: "Audio", AlbumId: arguments[2] });`, [ids.alpha, ids.track1, ids.album]);
    await waitFor(async () => {
      const records = await s.exec(`return window.__client.useDownloadsStore.getState().records`);
      return WANTED.every((id) => records[id]?.state === "completed");
    }, { timeout: 60000, what: "both downloads to complete" });
  } finally {
    await s.close({ keepData: true });
  }
  const kept = JSON.parse(stored(pristine, KEY) || "null");
  if (!WANTED.every((id) => kept?.records?.[id]?.state === "completed")) throw new Error("the list of downloads was not stored before the program ended");
  truth = filesBelow(downloadsOf(pristine));
  if (!WANTED.every((id) => truth.has(`${id}/item.json`))) throw new Error(`the downloads' folders hold ${[...truth.keys()].join(", ")}`);
}

export async function after() {
  await jellyfin?.stop();
}

// Starts the program on a copy of the data folder that `damage` spoiled; answers what is lost.
// `more` lays further folders in the copy and answers their files, which must stay too, and the
// states the downloads they hold must be listed in again.
function damaged(name, damage, { keptAside = null, more = () => ({ files: new Map(), listed: {} }) } = {}) {
  return {
    name,
    async run() {
      const home = join(scratch("page-records-case"), "home");
      cpSync(pristine, home, { recursive: true });
      const value = damage(home);
      const extra = more(home);
      const wanted = { ...Object.fromEntries(WANTED.map((id) => [id, "completed"])), ...extra.listed };
      const s = await launch({ dataHome: home });
      let listed = null;
      let aside = null;
      let failure = null;
      try {
        await findModules(s, ["useDownloadsStore"]);
        listed = await waitFor(async () => {
          const records = await s.exec(`return window.__client.useDownloadsStore.getState().records`);
          return Object.entries(wanted).every(([id, state]) => records[id]?.state === state) ? records : null;
        }, { timeout: 30000, what: "every download to be listed" }).catch(() => null);
        aside = await s.exec(`return localStorage.getItem(arguments[0])`, [ASIDE]);
      } catch (error) {
        // What is on disk is counted all the same.
        failure = error;
      } finally {
        await s.close({ keepData: true });
      }
      const now = filesBelow(downloadsOf(home));
      let lost = 0;
      let wrong = 0;
      const all = new Map([...truth, ...extra.files]);
      for (const [file, bytes] of all) {
        if (!now.has(file)) lost++;
        else if (!now.get(file).equals(bytes)) wrong++;
      }
      rmSync(home, { recursive: true, force: true });
      if (lost || wrong) return { lost, wrong, note: `${lost} of ${all.size} files gone, ${wrong} changed` };
      if (failure) throw failure;
      if (!listed) throw new Error("the downloads were not listed again");
      if (keptAside && aside !== value) throw new Error(`kept aside: ${JSON.stringify(aside)?.slice(0, 80)}`);
      return {};
    },
  };
}

// The stored list changed by `change`, written back into WebKit's file.
const value = (change) => (home) => {
  const text = change(stored(home, KEY));
  store(home, KEY, text);
  return text;
};

// A film whose transfer was under way (its item and half its media as a part file, as the
// engine leaves them; its task gone with the engine's list) and a collection's folder, beside
// the two downloads.
const UNDER_WAY = "10000000000000000000000000000099";
function underWayAndCollection(home) {
  const media = [...truth.keys()].find((f) => f.startsWith(`${ids.alpha}/media.`));
  const item = JSON.parse(truth.get(`${ids.alpha}/item.json`).toString());
  const files = new Map([
    [`${UNDER_WAY}/item.json`, Buffer.from(JSON.stringify({ ...item, Id: UNDER_WAY, Name: "Under way" }))],
    [`${UNDER_WAY}/${media.split("/")[1]}.part`, truth.get(media).subarray(0, Math.floor(truth.get(media).length / 2))],
    [`collections/${ids.album}/primary.jpg`, Buffer.from("a collection's artwork")],
  ]);
  for (const [file, bytes] of files) {
    mkdirSync(dirname(join(downloadsOf(home), file)), { recursive: true });
    writeFileSync(join(downloadsOf(home), file), bytes);
  }
  return { files, listed: { [UNDER_WAY]: "paused" } };
}

export const cases = [
  damaged("the list cut to half its length", value((t) => t.slice(0, Math.floor(t.length / 2))), { keptAside: true }),
  damaged("the list made garbage", value(() => "\u0000\u0013garbage]}"), { keptAside: true }),
  damaged("the list of a later layout", value((t) => JSON.stringify({ ...JSON.parse(t), schemaVersion: 3 })), { keptAside: true }),
  damaged(
    "one record of the list spoiled",
    value((t) => {
      const list = JSON.parse(t);
      list.records[ids.alpha].item = "spoiled";
      return JSON.stringify(list);
    }),
    { keptAside: true },
  ),
  damaged("WebKit's storage file overwritten with garbage", (home) => writeFileSync(storageFile(home), "\u0000garbage".repeat(512))),
  damaged("WebKit's storage file cut to half", (home) => {
    const bytes = readFileSync(storageFile(home));
    writeFileSync(storageFile(home), bytes.subarray(0, Math.floor(bytes.length / 2)));
  }),
  damaged("WebKit's storage file gone", (home) => rmSync(storageFile(home))),
  damaged("WebKit's storage file gone, with a transfer under way and a collection's folder", (home) => rmSync(storageFile(home)), { more: underWayAndCollection }),
];
