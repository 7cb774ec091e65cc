// Shared pieces of the browser tests: a static server for the built client and Debian's
// Chromium with a profile of its own.
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '../..');
export const distDir = process.env.QUILLMAR_DIST ?? path.join(repo, 'dist');

const require = createRequire(path.join(repo, 'web/package.json'));
const { chromium } = require('playwright-core');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.ico': 'image/x-icon',
  '.ttf': 'font/ttf',
  '.svg': 'image/svg+xml',
};

/**
 * Serves `root` on 127.0.0.1. Like the desktop shell's page scheme, a path that names no file
 * answers with index.html, so deep links and "/config.json" behave as they do there.
 */
export async function serveDist(root = distDir) {
  const index = await readFile(path.join(root, 'index.html'));
  const server = createServer(async (request, response) => {
    const url = new URL(request.url ?? '/', 'http://localhost');
    let file = null;
    try {
      const wanted = path.resolve(root, '.' + decodeURIComponent(url.pathname));
      // Nothing outside the served folder, whatever the path says.
      if (wanted.startsWith(root + path.sep) && (await stat(wanted)).isFile()) file = wanted;
    } catch {
      // Not a file: the page itself answers.
    }
    const body = file === null ? index : await readFile(file);
    const type = file === null ? TYPES['.html'] : TYPES[path.extname(file)] ?? 'application/octet-stream';
    response.writeHead(200, { 'content-type': type, 'cache-control': 'no-store' });
    response.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

export const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

/** A fresh browser profile; `close` ends the browser and removes the profile. */
export async function launchBrowser(options = {}) {
  const profile = await mkdtemp(path.join(tmpdir(), 'quillmar-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_FLAGS, ...(options.args ?? [])],
    viewport: options.viewport ?? { width: 1280, height: 800 },
    colorScheme: options.colorScheme ?? 'dark',
  });
  return {
    context,
    async close() {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// Nothing listens on the discard port, so any request the signed-in screens make fails at once.
const SERVER_URL = 'http://127.0.0.1:9';

/** A session the shell treats as signed in, as the accounts store leaves it between loads. */
export const SIGNED_IN = {
  'quillmar:accounts': JSON.stringify({
    schemaVersion: 1,
    servers: [
      {
        id: 'srv1',
        name: 'Living room',
        version: '10.10.7',
        addresses: [{ url: SERVER_URL, kind: 'internal' }],
        mode: 'auto',
        lastUrl: SERVER_URL,
        users: [{ userId: 'usr1', userName: 'anna', userImageTag: null }],
      },
    ],
    active: { serverId: 'srv1', userId: 'usr1' },
  }),
  'quillmar:session.active': JSON.stringify({ serverUrl: SERVER_URL, serverId: 'srv1', serverName: 'Living room', userId: 'usr1', userName: 'anna' }),
  // Outside the desktop window (and in it without a keyring) the token lives in page storage.
  'quillmar:secure.token.srv1.usr1': 'browser-test-token',
};

/** Seeds local storage before any page script runs. */
export async function seedStorage(context, entries) {
  await context.addInitScript((pairs) => {
    if (sessionStorage.getItem('__seeded') === '1') return;
    for (const [key, value] of Object.entries(pairs)) localStorage.setItem(key, value);
    sessionStorage.setItem('__seeded', '1');
  }, entries);
}

/** Makes the page see the desktop shell's bridge object, as the desktop window injects it. */
export async function pretendDesktop(context) {
  await context.addInitScript(() => {
    window.__quillmarShell = { invoke: () => Promise.reject('No such command.'), mediaBase: null };
  });
}

export const tabNames = (page) => page.getByRole('tablist', { name: 'Main' }).getByRole('tab').allTextContents();

/**
 * Page storage of a session with `user` on a Jellyfin test server, as a sign-in leaves it, with
 * a token the server issued without a request.
 */
export function signedInTo(server, user, { userId, userName = user, imageTag = null, serverName = 'Living room' } = {}) {
  const token = server.issueToken(user);
  const url = server.url;
  return {
    'quillmar:accounts': JSON.stringify({
      schemaVersion: 1,
      servers: [
        {
          id: server.serverId,
          name: serverName,
          version: '10.10.7',
          addresses: [{ url, kind: 'internal' }],
          mode: 'auto',
          lastUrl: url,
          users: [{ userId, userName, userImageTag: imageTag }],
        },
      ],
      active: { serverId: server.serverId, userId },
    }),
    'quillmar:session.active': JSON.stringify({ serverUrl: url, serverId: server.serverId, serverName, userId, userName, userImageTag: imageTag }),
    [`quillmar:secure.token.${server.serverId}.${userId}`]: token,
  };
}

/**
 * Page storage of a Jellyfin test server saved with each of `users` signed in to it (by their
 * `ids`), the first one active; `token(name)` gives each user's token (by default one the server
 * issues without a request).
 */
export function signedInUsers(server, users, ids, { serverName = 'Living room', token = (name) => server.issueToken(name) } = {}) {
  const serverId = server.serverId;
  const url = server.url;
  const active = users[0];
  const entries = {
    'quillmar:accounts': JSON.stringify({
      schemaVersion: 1,
      servers: [
        {
          id: serverId,
          name: serverName,
          version: '10.10.7',
          addresses: [{ url, kind: 'internal' }],
          mode: 'auto',
          lastUrl: url,
          users: users.map((name) => ({ userId: ids[name], userName: name, userImageTag: null })),
        },
      ],
      active: { serverId, userId: ids[active] },
    }),
    'quillmar:session.active': JSON.stringify({ serverUrl: url, serverId, serverName, userId: ids[active], userName: active }),
  };
  for (const name of users) entries[`quillmar:secure.token.${serverId}.${ids[name]}`] = token(name);
  return entries;
}

/**
 * Where the built client defines each of `names` as an export: the ids of the bundle's modules
 * whose code assigns that export, read from the served files. The page's own module table
 * (Metro's `__r`) gives the live export from an id, so a test can reach a piece of the client
 * that no screen shows yet without the client carrying anything for tests.
 */
export async function exportedBy(names, root = distDir) {
  const dir = path.join(root, '_expo/static/js/web');
  const { readdir } = await import('node:fs/promises');
  const found = Object.fromEntries(names.map((name) => [name, []]));
  for (const file of await readdir(dir)) {
    if (!file.endsWith('.js')) continue;
    const text = await readFile(path.join(dir, file), 'utf8');
    const ends = [...text.matchAll(/\},(\d+),\[[\d,]*\]\);/g)];
    let start = 0;
    for (const end of ends) {
      const body = text.slice(start, end.index);
      for (const name of names) {
        const defines = body.includes(`.${name}=`) || body.includes(`"${name}",{enumerable`) || body.includes(`'${name}',{enumerable`);
        if (defines) found[name].push(Number(end[1]));
      }
      start = end.index + end[0].length;
    }
  }
  return found;
}

/**
 * Gives the page `window.__client`: each of `found`'s names (from `exportedBy`) as the live
 * export of the first of its modules that has it. Run again after every load.
 */
export async function reachExports(page, found) {
  await page.evaluate((table) => {
    const client = {};
    for (const [name, ids] of Object.entries(table)) {
      for (const id of ids) {
        try {
          const exports = globalThis.__r(id);
          if (exports && typeof exports === 'object' && name in exports) {
            client[name] = exports[name];
            break;
          }
        } catch {
          // A module of a chunk that is not loaded.
        }
      }
      if (!(name in client)) throw new Error(`no module of the page exports ${name}`);
    }
    window.__client = client;
  }, found);
}

/** Signs in from the address screen through the sign-in screen, as a user does. */
export async function signInThroughScreens(page, address, user, password) {
  const visible = (locator) => locator.filter({ visible: true }).first();
  const heading = (name) => visible(page.getByRole('heading', { level: 1, name, exact: true }));
  await heading('quillmar').waitFor({ timeout: 15000 });
  await visible(page.getByLabel('Server address', { exact: true })).fill(address);
  await visible(page.getByRole('button', { name: 'Continue', exact: true })).click();
  await heading('Sign in').waitFor({ timeout: 15000 });
  await visible(page.getByLabel('Username', { exact: true })).fill(user);
  await visible(page.getByLabel('Password', { exact: true })).fill(password);
  await visible(page.getByRole('button', { name: 'Sign in', exact: true })).click();
  await heading('Home').waitFor({ timeout: 15000 });
}

/**
 * Polls `fn(arg)` in the page until it answers truthy, for up to 20 s; on time out the error
 * names `what` and adds what `explain()` tells of the page.
 */
export async function waitInPage(page, fn, arg, what, explain = async () => '') {
  for (let i = 0; i < 200; i++) {
    const value = await page.evaluate(fn, arg);
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`timed out waiting for ${what}; ${await explain()}`);
}

/**
 * The look-ups most page tests make: the first visible match of a locator, a heading or button
 * by its exact name, the GET requests `jellyfin` received for a path, and a poll of `check` for
 * up to 15 s that answers its last value.
 */
export function pageTools(page, jellyfin) {
  const visible = (locator) => locator.filter({ visible: true }).first();
  return {
    visible,
    heading: (name, level = 1) => visible(page.getByRole('heading', { level, name, exact: true })),
    button: (name) => visible(page.getByRole('button', { name, exact: true })),
    gets: (p) => jellyfin.requests.filter((r) => r.method === 'GET' && r.path.toLowerCase() === p.toLowerCase()),
    async until(check, what) {
      const end = Date.now() + 15000;
      while (Date.now() < end) {
        const value = await check();
        if (value) return value;
        await page.waitForTimeout(50);
      }
      throw new Error(`timed out waiting for ${what}`);
    },
  };
}

/** The colour the page shows at one point of the viewport, as [red, green, blue]. */
export async function pixelAt(page, x, y) {
  const png = await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } });
  return page.evaluate(async (data) => {
    const bitmap = await createImageBitmap(await (await fetch(`data:image/png;base64,${data}`)).blob());
    const canvas = new OffscreenCanvas(1, 1);
    const context = canvas.getContext('2d');
    context.drawImage(bitmap, 0, 0);
    return [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)];
  }, png.toString('base64'));
}

/** Whether two colours of `pixelAt` differ by no more than `tolerance` in every channel. */
export const sameColour = (a, b, tolerance = 6) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

/** Where the text of an element begins on the page, without the element's own padding. */
export const textLeft = (locator) =>
  locator.evaluate((el) => {
    const range = document.createRange();
    range.selectNodeContents(el);
    return range.getBoundingClientRect().left;
  });

/** Where the first thing drawn inside an element begins: a row's art or number after its padding. */
export const contentLeft = async (locator) => (await locator.locator(':scope > *').first().boundingBox()).x;
