// The lint rule that keeps the shared layers below the features, run by the project's own ESLint
// configuration on imports written into files of each kind of folder.
import { execFileSync } from 'node:child_process';
import path from 'node:path';

const web = path.resolve(__dirname, '../..');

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
];

it('refuses a shared layer an import from a feature folder, and nothing else', () => {
  const files = cases.map(([file, from]) => [path.join(web, file), `import * as probe from '${from}';\nexport default probe;\n`]);
  const output = execFileSync(process.execPath, ['-e', linter, JSON.stringify(files)], { cwd: web, encoding: 'utf8' });
  const refused = JSON.parse(output) as boolean[];
  expect(cases.map(([file, from], i) => `${file} <- ${from}: ${refused[i] ? 'refused' : 'allowed'}`)).toEqual(
    cases.map(([file, from, expected]) => `${file} <- ${from}: ${expected ? 'refused' : 'allowed'}`),
  );
}, 60_000);
