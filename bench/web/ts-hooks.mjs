// Lets Node run the web client's own TypeScript modules, as the bundler would: "@/…" names the
// client's src folder, imports may leave out ".ts"/".tsx", and the types are stripped by the
// client's own TypeScript; the client's own CSS under src is its text. Bare package names resolve
// from the client's node_modules.
//
// QM_TS_CACHE names a folder that keeps the stripped modules between runs, so that a run whose
// modules are all there never loads TypeScript (seconds of start-up on a slow machine).
import { createHash } from 'node:crypto';
import { mkdir, readFile, rename, writeFile } from 'node:fs/promises';
import { existsSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const web = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../web');
const src = path.join(web, 'src');
const webParent = pathToFileURL(path.join(web, 'package.json')).href;
let typescript = null;
const ts = () => (typescript ??= createRequire(path.join(web, 'package.json'))('typescript'));
const cacheDir = process.env.QM_TS_CACHE || null;

const isFile = (file) => existsSync(file) && statSync(file).isFile();

function withExtension(base) {
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, path.join(base, 'index.ts'), path.join(base, 'index.tsx')]) {
    if (isFile(candidate)) return candidate;
  }
  return null;
}

export async function resolve(specifier, context, next) {
  if (specifier.startsWith('@/')) {
    const found = withExtension(path.join(src, specifier.slice(2)));
    if (found) return { url: pathToFileURL(found).href, shortCircuit: true };
  }
  const parent = context.parentURL?.startsWith('file:') ? fileURLToPath(context.parentURL) : null;
  if (parent && (specifier.startsWith('./') || specifier.startsWith('../')) && parent.startsWith(src)) {
    const found = withExtension(path.resolve(path.dirname(parent), specifier));
    if (found) return { url: pathToFileURL(found).href, shortCircuit: true };
  }
  const bare = !specifier.startsWith('.') && !specifier.startsWith('/') && !specifier.includes(':');
  if (bare && parent && !parent.startsWith(web)) return next(specifier, { ...context, parentURL: webParent });
  return next(specifier, context);
}

export async function load(url, context, next) {
  if (url.endsWith('.css') && url.startsWith('file:') && fileURLToPath(url).startsWith(src)) {
    const css = await readFile(fileURLToPath(url), 'utf8');
    return { format: 'module', source: `export default ${JSON.stringify(css)};`, shortCircuit: true };
  }
  if (!/\.tsx?$/.test(url)) return next(url, context);
  const file = fileURLToPath(url);
  const text = await readFile(file, 'utf8');
  const cached = cacheDir && path.join(cacheDir, `${createHash('sha256').update(file).update('\0').update(text).digest('hex')}.js`);
  if (cached && existsSync(cached)) return { format: 'module', source: await readFile(cached, 'utf8'), shortCircuit: true };
  const { outputText } = ts().transpileModule(text, {
    compilerOptions: { module: ts().ModuleKind.ESNext, target: ts().ScriptTarget.ES2022, jsx: ts().JsxEmit.ReactJSX, verbatimModuleSyntax: false },
    fileName: file,
  });
  if (cached) {
    // Written whole under another name first: another process may be reading the folder. A
    // folder that cannot be written (a read-only one) only costs the time.
    const part = `${cached}.${process.pid}`;
    await mkdir(cacheDir, { recursive: true })
      .then(() => writeFile(part, outputText))
      .then(() => rename(part, cached))
      .catch(() => {});
  }
  return { format: 'module', source: outputText, shortCircuit: true };
}
