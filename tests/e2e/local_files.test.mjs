// Files of the data folder as the page reads them: the local-file scheme and the loopback
// media server, from inside the real web view.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, symlinkSync } from "node:fs";
import { join } from "node:path";
import { launch, withoutDownloads } from "./driver.mjs";

let s, dir;
const big = Buffer.alloc(3 * 1024 * 1024);
for (let i = 0; i < big.length; i++) big[i] = (i * 31 + (i >> 10)) & 255;

before(async () => {
  s = await launch();
  await withoutDownloads(s);
  dir = `${s.dataHome}/com.marovex.quillmar.desktop`;
  mkdirSync(join(dir, "downloads/collections/a b"), { recursive: true });
  writeFileSync(join(dir, "downloads/collections/a b/notes.txt"), "hello from downloads");
  writeFileSync(join(dir, "downloads/video.bin"), big);
  writeFileSync(join(dir, "secret.json"), "{}");
  symlinkSync(join(dir, "secret.json"), join(dir, "downloads/leak.json"));
});
after(async () => {
  await s?.close();
});

// Fetches each address in the page and reports status, a few headers and the body's size
// and first bytes.
async function fetchAll(urls, headers = {}) {
  const r = await s.execAsync(
    `const [urls, headers] = arguments;
     const out = [];
     for (const u of urls) {
       try {
         const res = await fetch(u, { headers });
         const body = new Uint8Array(await res.arrayBuffer());
         out.push({ status: res.status, type: res.headers.get("content-type"), range: res.headers.get("content-range"),
                    size: body.length, head: Array.from(body.slice(0, 4)), text: new TextDecoder().decode(body.slice(0, 64)) });
       } catch (e) { out.push({ error: String(e) }); }
     }
     return out;`,
    [urls, headers],
  );
  assert.equal(r.ok, true, JSON.stringify(r.value));
  return r.value;
}

const asset = (p) => "asset://localhost/" + encodeURIComponent(p);

test("the local-file scheme serves the downloads folder and nothing else", async () => {
  const [inside, outside, viaLink, traversal] = await fetchAll([
    asset(`${dir}/downloads/collections/a b/notes.txt`),
    asset(`${dir}/secret.json`),
    asset(`${dir}/downloads/leak.json`),
    asset(`${dir}/downloads/../secret.json`),
  ]);
  assert.equal(inside.status, 200);
  assert.equal(inside.text, "hello from downloads");
  for (const refused of [outside, viaLink, traversal]) assert.equal(refused.status, 403, JSON.stringify(refused));
});

test("ranges of a large file are answered in pieces of at most 1,024,000 bytes", async () => {
  const url = asset(`${dir}/downloads/video.bin`);
  const [first] = await fetchAll([url], { Range: "bytes=0-4999999" });
  assert.equal(first.status, 206);
  assert.equal(first.size, 1024000);
  assert.equal(first.range, `bytes 0-1023999/${big.length}`);
  const [last] = await fetchAll([url], { Range: "bytes=-10" });
  assert.equal(last.status, 206);
  assert.equal(last.range, `bytes ${big.length - 10}-${big.length - 1}/${big.length}`);
  assert.deepEqual(last.head, Array.from(big.subarray(big.length - 10, big.length - 6)));
  const [beyond] = await fetchAll([url], { Range: `bytes=${big.length + 5}-` });
  assert.equal(beyond.status, 416);
  const [whole] = await fetchAll([url]);
  assert.equal(whole.status, 200);
  assert.equal(whole.size, big.length);
});

test("the media server serves the same files behind its token", async () => {
  const base = await s.exec("return window.__quillmarShell.mediaBase");
  assert.match(base, /^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/$/);
  const tokenless = base.replace(/[0-9a-f]{32}\/$/, "");
  const [served, outside, noToken] = await fetchAll([
    base + encodeURIComponent(`${dir}/downloads/collections/a b/notes.txt`),
    base + encodeURIComponent(`${dir}/secret.json`),
    tokenless + encodeURIComponent(`${dir}/downloads/collections/a b/notes.txt`),
  ]);
  assert.equal(served.status, 200);
  assert.equal(served.text, "hello from downloads");
  assert.equal(outside.status, 403);
  // Without the token nothing is served; the refusal carries no CORS grant, so the page may
  // see it only as a failed fetch.
  assert.ok(noToken.error || noToken.status === 404, JSON.stringify(noToken));
});
