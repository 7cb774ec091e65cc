// Size of the built client as served (brotli, quality 11, file by file) and the time from
// navigation to the first screen in Chromium.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import path from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

import { distDir, launchBrowser, serveDist } from '../../tests/browser/support.mjs';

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

// The first screen is up when its heading has text; the page notes the moment itself, so the
// figure does not include the test driver's polling.
const server = await serveDist();
const browser = await launchBrowser();
try {
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  await page.addInitScript(() => {
    const observer = new MutationObserver(() => {
      const heading = document.querySelector('[role="heading"][aria-level="1"]');
      if (heading && heading.textContent) {
        window.__firstScreen = performance.now();
        observer.disconnect();
      }
    });
    observer.observe(document, { childList: true, subtree: true, characterData: true });
  });
  const times = [];
  for (let i = 0; i < runs; i++) {
    await page.goto(server.origin + '/');
    await page.waitForFunction(() => window.__firstScreen !== undefined);
    times.push(await page.evaluate(() => window.__firstScreen));
  }
  const sorted = [...times].sort((a, b) => a - b);
  console.log(
    `navigation to first screen (${runs} loads, no HTTP cache): first ${times[0].toFixed(0)} ms, ` +
      `median ${sorted[Math.floor(runs / 2)].toFixed(0)} ms, best ${sorted[0].toFixed(0)} ms`,
  );
} finally {
  await browser.close();
  await server.close();
}
