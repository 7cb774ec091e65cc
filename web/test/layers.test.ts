// The layout's rules: the lint rule that keeps the shared layers below the domain, the domain
// below the features and the features below the composition module, run by the project's own
// ESLint configuration on imports written into files of each kind of folder; and the import graph
// between the folders of src/, read from the sources, which has no cycle and nothing above the
// composition module.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const web = path.resolve(__dirname, '..');

// ESLint loads its configuration with import(), which jest's module sandbox does not offer, so
// it runs in a Node process of its own, once for the whole table.
const linter = `
const { ESLint } = require('eslint');
(async () => {
  const eslint = new ESLint({ cwd: process.cwd() });
  const found = [];
  for (const [filePath, code] of JSON.parse(process.argv[1])) {
    const [result] = await eslint.lintText(code, { filePath });
    found.push(result.messages.filter((m) => m.ruleId === 'import/no-restricted-paths').length > 0);
  }
  process.stdout.write(JSON.stringify(found));
})();`;

const cases: [file: string, from: string, refused: boolean][] = [
  ['src/ui/Probe.tsx', '@/accounts', true],
  ['src/theme/probe.ts', '../signin/messages', true],
  ['src/desktop/probe.ts', '@/player/MiniPlayer', true],
  ['src/query/probe.ts', '@/extensions/queries', true],
  ['src/api/probe.ts', '@/storage', false],
  ['src/ui/probe.ts', '@/desktop/features', false],
  ['src/desktop/probe.ts', './contract', false],
  ['src/signin/probe.ts', '@/accounts', false],
  ['src/accounts/probe.ts', '@/ui', false],
  ['src/playback/probe.ts', '@/downloads', true],
  ['src/playback/probe.ts', '../player/player', true],
  ['src/media/probe.ts', '@/accounts/model', true],
  ['src/media/probe.ts', '@/offline/outbox', true],
  ['src/playback/probe.ts', '@/media/records', false],
  ['src/playback/probe.ts', './streamPlan', false],
  ['src/media/probe.ts', '@/storage', false],
  ['src/player/probe.ts', '@/playback/playerStore', false],
  ['src/downloads/probe.ts', '@/media/records', false],
  ['src/accounts/probe.ts', '@app/_layout', true],
  ['src/ui/probe.ts', '../../app/now-playing', true],
  ['src/playback/probe.ts', '@app/player', true],
  ['src/player/probe.ts', '@/composition', true],
  ['src/downloads/probe.ts', '../composition/offline', true],
  ['src/playback/probe.ts', '@/composition/playback', true],
  ['src/ui/probe.ts', '@/composition', true],
  ['src/composition/probe.ts', '@/player/player', false],
  ['src/composition/probe.ts', '@/downloads/DownloadsScreen', false],
  ['src/composition/probe.ts', './menu', false],
  ['src/services/probe.ts', '@/audio/session', true],
  ['src/ui/probe.ts', '@/services/registry', false],
  ['src/navigation/probe.ts', '@/accounts/flows', true],
  ['src/navigation/probe.ts', '@/ui/Button', false],
  ['src/accounts/probe.ts', '@/navigation/routes', false],
];

it('refuses an import from a higher tier or from the route tree, and nothing else', () => {
  const files = cases.map(([file, from]) => [path.join(web, file), `import * as probe from '${from}';\nexport default probe;\n`]);
  const output = execFileSync(process.execPath, ['-e', linter, JSON.stringify(files)], { cwd: web, encoding: 'utf8' });
  const refused = JSON.parse(output) as boolean[];
  expect(cases.map(([file, from], i) => `${file} <- ${from}: ${refused[i] ? 'refused' : 'allowed'}`)).toEqual(
    cases.map(([file, from, expected]) => `${file} <- ${from}: ${expected ? 'refused' : 'allowed'}`),
  );
}, 60_000);

// Every way a module names another: import and export … from, a bare import, import() and require.
const SPECIFIER = /\b(?:from\s*|import\s*\(\s*|import\s+|require\s*\(\s*)(['"])([^'"]+)\1/g;

/** The folders of src/ each folder imports from, counting `@/` and relative imports that leave it. */
function folderGraph(src: string): Map<string, Set<string>> {
  const graph = new Map<string, Set<string>>();
  const visit = (dir: string) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) visit(file);
      else if (/\.(ts|tsx|js|jsx)$/.test(entry.name)) {
        const from = path.relative(src, file).split(path.sep)[0];
        const edges = graph.get(from) ?? new Set<string>();
        graph.set(from, edges);
        for (const [, , spec] of fs.readFileSync(file, 'utf8').matchAll(SPECIFIER)) {
          let target: string;
          if (spec.startsWith('@/')) target = spec.slice(2);
          else if (spec.startsWith('.')) target = path.relative(src, path.resolve(path.dirname(file), spec));
          else continue;
          const to = target.split(/[\\/]/)[0];
          if (to !== from && to !== '..') edges.add(to);
        }
      }
    }
  };
  visit(src);
  return graph;
}

/** One cycle of the graph as "a -> b -> a", or null when it has none. */
function findCycle(graph: Map<string, Iterable<string>>): string | null {
  const done = new Set<string>();
  const trail: string[] = [];
  const walk = (node: string): string | null => {
    const at = trail.indexOf(node);
    if (at >= 0) return [...trail.slice(at), node].join(' -> ');
    if (done.has(node)) return null;
    trail.push(node);
    for (const next of graph.get(node) ?? []) {
      const cycle = walk(next);
      if (cycle) return cycle;
    }
    trail.pop();
    done.add(node);
    return null;
  };
  for (const node of [...graph.keys()].sort()) {
    const cycle = walk(node);
    if (cycle) return cycle;
  }
  return null;
}

it.each<[string, Record<string, string[]>, string | null]>([
  ['no edges', { a: [] }, null],
  ['a chain', { a: ['b'], b: ['c'], c: [] }, null],
  ['a diamond', { a: ['b', 'c'], b: ['d'], c: ['d'], d: [] }, null],
  ['two folders that import each other', { a: ['b'], b: ['a'] }, 'a -> b -> a'],
  ['a longer loop behind a chain', { a: ['b'], b: ['c'], c: ['d'], d: ['b'] }, 'b -> c -> d -> b'],
])('the cycle finder answers for %s', (_, edges, cycle) => {
  expect(findCycle(new Map(Object.entries(edges)))).toBe(cycle);
});

it('reads the folder imports from the sources, and they form no cycle', () => {
  const graph = folderGraph(path.join(web, 'src'));
  const edge = (from: string, to: string) => graph.get(from)?.has(to) ?? false;
  // A reader that missed imports would find no cycle either.
  expect([edge('player', 'playback'), edge('downloads', 'media'), edge('ui', 'theme'), edge('playback', 'player')]).toEqual([true, true, true, false]);
  expect(findCycle(graph)).toBeNull();
});

it('has no folder of src/ import the composition module, which imports the features', () => {
  const graph = folderGraph(path.join(web, 'src'));
  expect(graph.get('composition')?.has('player')).toBe(true);
  expect([...graph].filter(([, to]) => to.has('composition')).map(([from]) => from)).toEqual([]);
});
