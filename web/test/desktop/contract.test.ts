// The page's contract with the shell against the shell's own table in src/bridge/contract.hpp:
// a command or channel on one side only is a call that fails or an event that nobody hears.
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { channelNames, commandNames } from '@/desktop/contract';

const TABLE = path.resolve(__dirname, '../../../src/bridge/contract.hpp');

/** The body of `name[] = { … };` in the header. */
function block(source: string, name: string): string {
  const start = source.indexOf(`${name}[] = {`);
  if (start < 0) throw new Error(`${TABLE} has no table ${name}`);
  return source.slice(start, source.indexOf('};', start));
}

function shellTable() {
  const source = readFileSync(TABLE, 'utf8');
  const commands = block(source, 'kCommands');
  const channels = block(source, 'kChannels');
  return {
    commands: [...commands.matchAll(/\{\s*"([a-z_]+)"\s*,\s*Mode::(?:Sync|Async)\s*\}/g)].map((m) => m[1]),
    // Every entry of the command table, however it is written, to catch one the pattern misses.
    commandEntries: commands.match(/\{\s*"/g)?.length ?? 0,
    channels: [...channels.slice(channels.indexOf('{')).matchAll(/"([a-z]+)"/g)].map((m) => m[1]),
  };
}

const onlyIn = (a: readonly string[], b: readonly string[]) => a.filter((name) => !b.includes(name)).sort();

describe('the contract with the shell', () => {
  const shell = shellTable();

  it('reads every entry of the shell table, each name once', () => {
    expect(shell.commands).toHaveLength(shell.commandEntries);
    expect(shell.commands.length).toBeGreaterThan(0);
    expect(new Set(shell.commands).size).toBe(shell.commands.length);
    expect(new Set(shell.channels).size).toBe(shell.channels.length);
  });

  it.each([
    ['commands', () => shell.commands, commandNames],
    ['channels', () => shell.channels, channelNames],
  ])('has the same %s on both sides', (_what, shellNames, pageNames) => {
    expect({ onlyInTheShell: onlyIn(shellNames(), pageNames), onlyInThePage: onlyIn(pageNames, shellNames()) }).toEqual({
      onlyInTheShell: [],
      onlyInThePage: [],
    });
  });
});
