// The web client's download engine and file store over the real shell: their own source files,
// compiled and evaluated in the program's web view, driving the shell's download and file
// commands against the Jellyfin test server on 127.0.0.1.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, waitFor, withoutDownloads } from "./driver.mjs";
import { startServer } from "../jellyfin/server.mjs";

const web = join(dirname(fileURLToPath(import.meta.url)), "../../web");
const ts = createRequire(join(web, "package.json"))("typescript");

// The two modules import only types, so each compiles to a script of its own.
const compiled = (file) =>
  ts.transpileModule(readFileSync(join(web, "src/downloads", file), "utf8"), {
    compilerOptions: { module: ts.ModuleKind.CommonJS, target: ts.ScriptTarget.ES2020 },
  }).outputText;

let s, jellyfin, dir, movieId, token;

before(async () => {
  jellyfin = await startServer({ host: "127.0.0.1", port: 0 });
  const seeded = jellyfin.seed({
    users: [{ Name: "anna" }],
    libraries: [{ Name: "Films", CollectionType: "movies" }],
    items: [{ Name: "Short", Type: "Movie", ImageTags: { Primary: "p1" } }],
  });
  movieId = seeded.items.Short;
  token = jellyfin.issueToken("anna");
  s = await launch();
  await withoutDownloads(s);
  dir = `${s.dataHome}/com.marovex.quillmar.desktop`;
  mkdirSync(join(dir, "downloads/collections/album1"), { recursive: true });
  mkdirSync(join(dir, "downloads/old1"), { recursive: true });
  writeFileSync(join(dir, "downloads/old1/media.mp4"), "kept");
  await s.exec(
    `const [engineCode, filesCode, dataDir] = arguments;
     const load = (code, deps) => {
       const module = { exports: {} };
       new Function("exports", "require", "module", code)(module.exports, (name) => deps[name], module);
       return module.exports;
     };
     const engineModule = load(engineCode, {});
     const filesModule = load(filesCode, { "./engine": engineModule });
     // Every command the two send, with the moment its answer came, in sending order.
     const sent = [];
     const invoke = (name, args) => {
       const entry = { name, answered: false };
       sent.push(entry);
       return window.__quillmarShell.invoke(name, args).finally(() => { entry.answered = true; });
     };
     // The page's own download channel keeps working; the engine listens beside it.
     const listeners = new Set();
     const events = [];
     const channel = window.__quillmarDesktop.download;
     window.__quillmarDesktop.download = (value) => {
       channel(value);
       events.push(value);
       for (const listener of listeners) listener(value);
     };
     const onDownloadEvent = (listener) => { listeners.add(listener); return () => listeners.delete(listener); };
     const assetUrl = (path) => "asset://localhost/" + encodeURIComponent(path);
     const files = filesModule.createDesktopFiles(invoke, dataDir, assetUrl);
     const firstSpace = files.diskSpace();
     const engine = engineModule.createDesktopEngine(invoke, onDownloadEvent, () => files.idle());
     const heard = [];
     const listener = {
       onBegin: (id, expected) => heard.push(["begin", id, expected]),
       onProgress: (id, done, total) => heard.push(["progress", id, done, total]),
       onDone: (id, bytes) => heard.push(["done", id, bytes]),
       onError: (id, message, code) => heard.push(["error", id, message, code]),
     };
     window.__downloads = { engine, files, sent, events, heard, listener, firstSpace };`,
    [compiled("engine.ts"), compiled("files.ts"), dir],
  );
});
after(async () => {
  await s?.close();
  await jellyfin?.stop();
});

const inPage = async (body, args = []) => {
  const r = await s.execAsync(`const d = window.__downloads; ${body}`, args);
  assert.equal(r.ok, true, JSON.stringify(r.value));
  return r.value;
};
const streamUrl = (id) => `${jellyfin.url}/Videos/${id}/stream?static=true&ApiKey=${token}`;
const heardFor = (id) => inPage(`return d.heard.filter((e) => e[1] === arguments[0]);`, [id]);

test("events that come before the engine is configured are dropped", async () => {
  const url = streamUrl(movieId);
  await inPage(`await d.engine.start({ id: "early", url: arguments[0], destination: d.files.absolutePath("downloads/early/media.mp4") });`, [url]);
  await waitFor(() => inPage(`return d.events.some((e) => e.id === "early" && e.type === "done");`), { what: "the early download" });
  await inPage(`d.engine.configure(d.listener, { maxParallel: 2 });`);
  assert.deepEqual(await heardFor("early"), []);
  assert.ok(existsSync(join(dir, "downloads/early/media.mp4")));
});

test("a start the shell refuses reaches the listener as an error with code 0", async () => {
  await inPage(`d.engine.configure(d.listener);
    await d.engine.start({ id: "outside", url: arguments[0], destination: "/tmp/quillmar-outside.mp4", headers: null });`, [streamUrl(movieId)]);
  assert.deepEqual(await heardFor("outside"), [["error", "outside", "the destination is outside the app data folder", 0]]);
  assert.equal(existsSync("/tmp/quillmar-outside.mp4"), false);
});

test("a start waits for the folder and the removal of the old file, so a fast transfer's file stays", async () => {
  mkdirSync(join(dir, "downloads/m1"), { recursive: true });
  writeFileSync(join(dir, "downloads/m1/media.mp4"), "an older download of the same item");
  const sentBefore = await inPage(`return d.sent.length;`);
  // A large write first keeps the chain busy for a while; the transfer itself ends at once.
  await inPage(
    `d.engine.configure(d.listener);
     d.files.writeText("downloads/m1/notes.txt", "x".repeat(8 * 1024 * 1024));
     d.files.ensureDir("downloads/m1");
     d.files.remove("downloads/m1/media.mp4");
     const started = d.engine.start({ id: "m1", url: arguments[0], destination: d.files.absolutePath("downloads/m1/media.mp4"),
                                      headers: { Authorization: "MediaBrowser Token=\\"" + arguments[1] + "\\"" } });
     await started;`,
    [streamUrl(movieId), token],
  );
  await waitFor(async () => (await heardFor("m1")).some((e) => e[0] === "done" || e[0] === "error"), { what: "the transfer to end" });
  const heard = await heardFor("m1");
  const last = heard.at(-1);
  assert.equal(last[0], "done", JSON.stringify(heard));
  assert.equal(heard[0][0], "begin");
  const file = join(dir, "downloads/m1/media.mp4");
  // Everything queued before has run by now, so nothing can still remove the file.
  await inPage(`await d.files.idle();`);
  assert.ok(existsSync(file), "the completed download's file is there");
  assert.equal(statSync(file).size, last[2]);
  const order = await inPage(`return d.sent.slice(arguments[0]).map((e) => e.name);`, [sentBefore]);
  assert.deepEqual(order, ["files_write_text", "files_ensure_dir", "files_remove", "download_start"]);
  const streamed = jellyfin.requests.filter((r) => r.path.toLowerCase() === `/videos/${movieId}/stream`);
  assert.ok(streamed.length > 0);
  assert.match(streamed.at(-1).headers.authorization, /Token="/);
});

test("the shell's finished tasks are listed until they are forgotten", async () => {
  const listed = await inPage(`return await d.engine.existing();`);
  const m1 = listed.find((t) => t.id === "m1");
  assert.equal(m1.state, "done");
  assert.equal(m1.bytesDone, statSync(join(dir, "downloads/m1/media.mp4")).size);
  assert.equal(listed.some((t) => t.id === "outside"), false);
  await inPage(`d.engine.finish("m1"); d.engine.finish("early");`);
  await waitFor(async () => (await inPage(`return (await d.engine.existing()).length;`)) === 0, { what: "the tasks to be forgotten" });
  assert.ok(existsSync(join(dir, "downloads/m1/media.mp4")), "finish leaves the file");
  // Pausing a task the shell does not know is answered, not thrown.
  await inPage(`await d.engine.pause("nobody"); await d.engine.resume("nobody"); await d.engine.stop("nobody");`);
});

test("the listings and the disk space are the ones read at start", async () => {
  const start = await inPage(`const first = await d.firstSpace; await d.files.ready;
    return { first, listed: d.files.listDirs("/downloads/").sort(), collections: d.files.listDirs("downloads/collections"),
             other: d.files.listDirs("downloads/old1"), space: await d.files.diskSpace() };`);
  assert.equal(start.first, null);
  assert.deepEqual(start.listed, ["collections", "old1"]);
  assert.deepEqual(start.collections, ["album1"]);
  assert.deepEqual(start.other, []);
  assert.ok(start.space.free > 0 && start.space.total >= start.space.free, JSON.stringify(start.space));
  const later = await inPage(`d.files.ensureDir("downloads/new1"); await d.files.idle(); return d.files.listDirs("downloads");`);
  assert.equal(later.includes("new1"), false);
  assert.ok(existsSync(join(dir, "downloads/new1")));
  assert.equal(await inPage(`return d.files.documentsDir();`), "asset://localhost/" + encodeURIComponent(dir));
  assert.equal(await inPage(`return d.files.absolutePath("/downloads/x/media.mp4");`), `${dir}/downloads/x/media.mp4`);
});

test("small files are fetched after the folders asked for and read back through their local address", async () => {
  const image = `${jellyfin.url}/Items/${movieId}/Images/Primary?ApiKey=${token}`;
  const r = await inPage(
    `d.files.ensureDir("downloads/art1");
     const bytes = await d.files.fetchFile(arguments[0], "downloads/art1/primary.jpg", null);
     d.files.writeText("downloads/art1/lyrics.json", '{"Lyrics":[]}');
     await d.files.idle();
     const text = await d.files.readUriText(d.files.documentsDir() + "%2Fdownloads%2Fart1%2Flyrics.json");
     const missing = await d.files.readUriText("asset://localhost/" + encodeURIComponent(arguments[1] + "/downloads/art1/none.json"));
     let refused = null;
     try { await d.files.fetchFile(arguments[0].replace("Primary", "Nothing"), "downloads/art1/x.jpg"); } catch (e) { refused = String(e); }
     return { bytes, text, missing, refused };`,
    [image, dir],
  );
  assert.equal(r.bytes, statSync(join(dir, "downloads/art1/primary.jpg")).size);
  assert.ok(r.bytes > 0);
  assert.equal(r.text, '{"Lyrics":[]}');
  assert.equal(r.missing, null);
  assert.match(r.refused, /^HTTP 4\d\d$/);
});

test("a removal of the folder that holds every download is refused before it reaches the shell", async () => {
  mkdirSync(join(dir, "downloads/gone1"), { recursive: true });
  writeFileSync(join(dir, "downloads/gone1/media.mp4"), "x");
  const sentBefore = await inPage(`return d.sent.length;`);
  await inPage(`for (const p of ["downloads", "/downloads/", "downloads/collections", "./downloads/.", "", "downloads/collections/"]) d.files.remove(p);
    d.files.remove("downloads/gone1");
    await d.files.idle();`);
  assert.deepEqual(await inPage(`return d.sent.slice(arguments[0]).map((e) => e.name);`, [sentBefore]), ["files_remove"]);
  assert.equal(existsSync(join(dir, "downloads/gone1")), false);
  assert.equal(readFileSync(join(dir, "downloads/old1/media.mp4"), "utf8"), "kept");
  assert.ok(existsSync(join(dir, "downloads/collections/album1")));
});
