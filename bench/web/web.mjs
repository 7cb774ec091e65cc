// Size of the built client as served (brotli, quality 11, file by file) and truly cold loads of
// its first screen in Chromium against a blank page's.
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

import { distDir, launchBrowser, serveDist } from '../../tests/browser/support.mjs';
import { alternate, compare, median } from '../stats.mjs';

const runs = Number(process.env.RUNS ?? 7);

function files(dir) {
  return readdirSync(dir).flatMap((name) => {
    const full = path.join(dir, name);
    return statSync(full).isDirectory() ? files(full) : [full];
  });
}

const brotli = (data) =>
  brotliCompressSync(data, {
    params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: data.length },
  }).length;

const kib = (n) => `${(n / 1024).toFixed(1)} KiB`;

let raw = 0;
let compressed = 0;
const all = files(distDir);
for (const file of all) {
  const data = readFileSync(file);
  raw += data.length;
  compressed += brotli(data);
}
console.log(`whole build: ${all.length} files, ${kib(raw)} raw, ${kib(compressed)} brotli-11`);

const html = readFileSync(path.join(distDir, 'index.html'), 'utf8');
const entries = [...html.matchAll(/<script src="\/([^"]+)" defer><\/script>/g)].map((m) => m[1]);
let entryTotal = 0;
for (const entry of entries) {
  const data = readFileSync(path.join(distDir, entry));
  const size = brotli(data);
  entryTotal += size;
  console.log(`  ${path.basename(entry)}: ${kib(data.length)} raw, ${kib(size)} brotli-11`);
}
console.log(`entry scripts (${entries.length}): ${kib(entryTotal)} brotli-11`);

// Cold loads: a fresh browser profile each time (no HTTP cache, no code cache), alternating
// with a blank page's. The client's figure is the moment, as the page notes it, that the
// first screen's first text input is there and enabled; the blank page's is its first
// contentful paint. Every script the client's first screen fetches is counted.
const blankDir = mkdtempSync(path.join(tmpdir(), 'quillmar-bench-blank-'));
writeFileSync(path.join(blankDir, 'index.html'), '<!doctype html><meta charset="utf-8"><title>Blank</title><h1>Sign in</h1><input>\n');
const server = await serveDist();
const blank = await serveDist(blankDir);

async function coldLoad(origin, measure) {
  const browser = await launchBrowser();
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    const scripts = new Map();
    page.on('response', async (response) => {
      if (response.request().resourceType() !== 'script') return;
      try {
        scripts.set(response.url(), (await response.body()).length);
      } catch {
        // A script the page left before its body came.
      }
    });
    await page.addInitScript(() => {
      const observer = new MutationObserver(() => {
        const input = document.querySelector('input:not([disabled])');
        if (input) {
          window.__interactive = performance.now();
          observer.disconnect();
        }
      });
      observer.observe(document, { childList: true, subtree: true });
    });
    await page.goto(origin + '/');
    const at = await measure(page);
    await page.waitForLoadState('networkidle');
    return { at, scripts: [...scripts.entries()] };
  } finally {
    await browser.close();
  }
}

const toInput = async (page) => {
  await page.waitForFunction(() => window.__interactive !== undefined, null, { timeout: 60_000 });
  return page.evaluate(() => window.__interactive);
};
const toPaint = async (page) => {
  await page.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
  return page.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime);
};

// Parse and compile of the first screen's scripts, without running them, in a fresh page.
async function parseTime(sources) {
  const browser = await launchBrowser();
  try {
    const page = browser.context.pages()[0] ?? (await browser.context.newPage());
    await page.goto(blank.origin + '/');
    return await page.evaluate((texts) => {
      const t = performance.now();
      for (const text of texts) new Function(text);
      return performance.now() - t;
    }, sources);
  } finally {
    await browser.close();
  }
}

try {
  const [client, empty] = await alternate(
    runs,
    () => coldLoad(server.origin, toInput),
    () => coldLoad(blank.origin, toPaint),
  );
  const fetched = client.at(-1).scripts;
  const total = fetched.reduce((a, [, n]) => a + n, 0);
  const largest = fetched.reduce((a, b) => (b[1] > a[1] ? b : a), ['', 0]);
  console.log(`first screen fetches ${fetched.length} scripts, ${kib(total)} raw; the largest ${path.basename(largest[0])} ${kib(largest[1])}`);
  const sources = fetched.map(([url]) => {
    const file = path.join(distDir, new URL(url).pathname);
    return readFileSync(file, 'utf8');
  });
  const parses = [];
  for (let i = 0; i < Math.min(runs, 5); i++) parses.push(await parseTime(sources));
  compare('cold load, navigation to an interactive first screen', client.map((r) => r.at), 'blank page first paint',
    empty.map((r) => r.at), 'ms', 0);
  const budget = 4 * median(empty.map((r) => r.at)) + median(parses);
  console.log(`  parse and compile of those scripts: median ${median(parses).toFixed(0)} ms; ` +
    `budget 4 x blank paint + parse = ${budget.toFixed(0)} ms; the client ${(median(client.map((r) => r.at)) / budget).toFixed(2)} of it`);
} finally {
  await server.close();
  await blank.close();
  rmSync(blankDir, { recursive: true, force: true });
}
