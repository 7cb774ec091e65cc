// The signed-in page of the real program as tests and benchmarks drive it: its screens by their
// headings, the sign-in form, and the client's own modules found in the page's module table.
import { waitFor } from "./driver.mjs";

const HEADINGS = `[...document.querySelectorAll('[role="heading"][aria-level="1"]')]
  .filter((h) => h.offsetParent !== null).map((h) => h.textContent).join('|')`;

export const heading = (s) => s.exec(`return ${HEADINGS}`);

export async function onScreen(s, name) {
  let shown = "";
  try {
    await waitFor(async () => (shown = await heading(s).catch(() => "")) === name, { what: `the ${name} screen`, timeout: 30000 });
  } catch (error) {
    // What the page shows instead tells a slow page from one that went elsewhere.
    throw new Error(`${error.message}; on show: ${JSON.stringify(shown)}`);
  }
}

async function element(s, selector) {
  const found = await waitFor(
    () => s.exec(`return [...document.querySelectorAll(arguments[0])].find((e) => e.offsetParent !== null) ?? null`, [selector]),
    { what: selector },
  );
  return Object.values(found)[0];
}
const type = async (s, selector, text) => s.cmd("POST", `/element/${await element(s, selector)}/value`, { text });
const click = async (s, selector) => s.cmd("POST", `/element/${await element(s, selector)}/click`, {});

export async function signIn(s, url, user, password) {
  await onScreen(s, "quillmar");
  await type(s, 'input[aria-label="Server address"]', url);
  await click(s, '[role="button"][aria-label="Continue"]');
  await onScreen(s, "Sign in");
  await type(s, 'input[aria-label="Username"]', user);
  await type(s, 'input[aria-label="Password"]', password);
  await click(s, '[role="button"][aria-label="Sign in"]');
  await onScreen(s, "Home");
}

// Reads the bundles the page loaded and keeps, as window.__client, the exports of these names
// from the modules that have them.
const FIND = `
  const names = arguments[0];
  const client = {};
  const sources = new Set([...document.scripts].map((script) => script.src).filter(Boolean));
  for (const source of sources) {
    const text = await (await fetch(source)).text();
    for (const named of text.matchAll(new RegExp('"(/_expo/static/js/web/[^"]+?[.]js)"', 'g'))) sources.add(new URL(named[1], location.href).href);
    let start = 0;
    for (const end of text.matchAll(/\\},(\\d+),\\[[\\d,]*\\]\\);/g)) {
      const body = text.slice(start, end.index);
      start = end.index + end[0].length;
      for (const name of names) {
        if (name in client) continue;
        if (!body.includes('.' + name + '=') && !body.includes('"' + name + '",{enumerable')) continue;
        try {
          const exports = globalThis.__r(Number(end[1]));
          if (exports && typeof exports === 'object' && name in exports) client[name] = exports[name];
        } catch {}
      }
    }
  }
  const missing = names.filter((name) => !(name in client));
  if (missing.length) throw new Error('not in the page: ' + missing.join(', '));
  window.__client = client;
`;

export async function findModules(s, names) {
  const found = await s.execAsync(FIND, [names]);
  if (!found.ok) throw new Error(found.value);
}
