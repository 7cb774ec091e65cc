/// <reference types="node" />
// The store of installed extensions, loading manifests from a real HTTP server on 127.0.0.1 and
// the install request.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';

import { secureStore } from '@/accounts/pageStores';
import { install, loadManifest, requestInstall, useInstallRequest } from '@/extensions/install';
import {
  effectiveValues,
  getExtension,
  readStoredExtensions,
  removeExtension,
  setAdminFact,
  setAuto,
  setOptions,
  setValue,
  upsertExtension,
  useExtensions,
  type ExtensionsState,
} from '@/extensions/store';
import { storage } from '@/storage';

import { installLoopbackFetch } from '../support/loopback-fetch';
import { manifestOf, rawManifest, recordOf } from './fixtures';

installLoopbackFetch();

const empty = (): ExtensionsState => ({ list: [], values: {}, auto: {}, options: {} });
const stored = () => JSON.parse(storage.getString('extensions.v1') ?? 'null') as ExtensionsState;

beforeEach(() => {
  useExtensions.setState(empty());
  storage.remove('extensions.v1');
});

const settings = [
  { type: 'text', key: 'apiKey', label: 'API key', secret: true, default: 'none' },
  { type: 'text', key: 'user', label: 'User', source: 'jellyfin.userName', default: 'guest' },
  { type: 'text', key: 'note', label: 'Note' },
  { type: 'toggle', key: 'admin', label: 'Admin', source: 'jellyfin.isAdmin' },
  { type: 'toggle', key: 'loud', label: 'Loud', default: true },
  { type: 'toggle', key: 'quiet', label: 'Quiet' },
  { type: 'choice', key: 'lib', label: 'Library', options: [{ value: 'films', label: 'Films' }], default: 'shows' },
  { type: 'choice', key: 'first', label: 'First', options: [{ value: 'a', label: 'A' }] },
  { type: 'choice', key: 'fetched', label: 'Fetched', optionsSource: '/libs' },
  { type: 'choice', key: 'bare', label: 'Bare' },
];

describe('setting values', () => {
  const record = recordOf({ contributes: { settings } });
  const account = { serverUrl: 'http://127.0.0.1:9', serverId: 's1', userId: 'u1', userName: 'anna', token: 't' };

  beforeEach(() => {
    upsertExtension(record);
    setAdminFact(null);
  });

  it('takes each from the first place that has one', () => {
    setAdminFact({ serverId: 's1', userId: 'u1', isAdmin: true });
    setOptions('tagger', 'fetched', [{ value: 'music', label: 'Music' }]);
    expect(effectiveValues(record.manifest, useExtensions.getState(), account)).toEqual({
      apiKey: 'none',
      user: 'anna',
      note: '',
      admin: true,
      loud: true,
      quiet: false,
      lib: 'shows',
      first: 'a',
      fetched: 'music',
      bare: '',
    });
    setAuto('tagger', 'user', 'auto-user');
    setAuto('tagger', 'lib', 'films');
    setValue('tagger', 'lib', 'kids');
    setValue('tagger', 'loud', false);
    expect(effectiveValues(record.manifest, useExtensions.getState(), account)).toMatchObject({ user: 'auto-user', lib: 'kids', loud: false });
    // Signed out, the source gives nothing and the default answers.
    expect(effectiveValues(record.manifest, useExtensions.getState(), null)).toMatchObject({ user: 'auto-user', admin: false });
  });

  it('counts the administrator fact only for the account it was read for', () => {
    setAdminFact({ serverId: 's1', userId: 'someone-else', isAdmin: true });
    expect(effectiveValues(record.manifest, useExtensions.getState(), account).admin).toBe(false);
  });

  it('keeps a secret in the secure store and only a marker in extensions.v1', () => {
    setValue('tagger', 'apiKey', 'sk-123');
    expect(secureStore.get('ext.tagger.apiKey')).toBe('sk-123');
    expect(stored().values).toEqual({ tagger: { apiKey: '•' } });
    expect(storage.getString('extensions.v1')).not.toContain('sk-123');
    expect(effectiveValues(record.manifest, useExtensions.getState(), account).apiKey).toBe('sk-123');
    setValue('tagger', 'apiKey', '');
    expect(secureStore.get('ext.tagger.apiKey')).toBeNull();
    expect(stored().values).toEqual({ tagger: {} });
  });

  it('removes an extension with its secrets, values, filled-in values and option lists', () => {
    upsertExtension(recordOf({ id: 'other' }));
    setValue('tagger', 'apiKey', 'sk-123');
    setValue('tagger', 'note', 'hi');
    setAuto('tagger', 'lib', 'films');
    setOptions('tagger', 'fetched', [{ value: 'a', label: 'A' }]);
    removeExtension('tagger');
    expect(secureStore.get('ext.tagger.apiKey')).toBeNull();
    expect(stored()).toEqual({ list: [expect.objectContaining({ manifest: expect.objectContaining({ id: 'other' }) })], values: {}, auto: {}, options: {} });
  });
});

describe('the stored list', () => {
  it('replaces a record of the same id, moving it to the end', () => {
    upsertExtension(recordOf({ id: 'a' }));
    upsertExtension(recordOf({ id: 'b' }));
    upsertExtension(recordOf({ id: 'a', version: '2.0.0' }));
    expect(useExtensions.getState().list.map((r) => [r.manifest.id, r.manifest.version])).toEqual([
      ['b', '1.0.0'],
      ['a', '2.0.0'],
    ]);
  });

  it('reads back only what still passes', () => {
    const good = recordOf({ id: 'good' });
    storage.set(
      'extensions.v1',
      JSON.stringify({
        list: [good, { ...good, manifest: { ...good.manifest, id: 'Bad' } }, { ...good, enabled: 'yes' }, good, 'x'],
        values: { good: { a: 'x', b: true, c: 5, d: { e: 1 } } },
        auto: [],
        options: { good: { lib: [{ value: 'v', label: 'V' }], broken: [{ value: 1 }] } },
      }),
    );
    expect(readStoredExtensions()).toEqual({ list: [good], values: { good: { a: 'x', b: true } }, auto: {}, options: { good: { lib: [{ value: 'v', label: 'V' }] } } });
    storage.set('extensions.v1', 'not json');
    expect(readStoredExtensions()).toEqual(empty());
  });

  it('keeps the first install time when an extension is installed again', () => {
    const first = install({ manifestUrl: 'http://127.0.0.1:9/m.json', manifest: manifestOf() }, { itemPath: false, jellyfinToken: false });
    const again = install({ manifestUrl: 'http://127.0.0.1:9/m.json', manifest: manifestOf({ version: '2' }) }, { itemPath: false, jellyfinToken: true });
    expect(again.installedAt).toBe(first.installedAt);
    expect(getExtension('tagger')).toMatchObject({ enabled: true, grants: { itemPath: false, jellyfinToken: true }, manifest: { version: '2' } });
  });
});

describe('loading a manifest', () => {
  let servers: Server[] = [];
  let answers: Record<string, (req: IncomingMessage, res: ServerResponse, origin: string) => void> = {};
  const hits: string[] = [];
  let a = '';
  let b = '';

  async function listen(host: string): Promise<string> {
    const server = createServer((req, res) => {
      const origin = `http://${req.headers.host}`;
      hits.push(origin + req.url);
      const answer = answers[origin + req.url];
      if (answer) answer(req, res, origin);
      else res.writeHead(404).end();
    });
    await new Promise<void>((r) => server.listen(0, host, r));
    servers.push(server);
    return `http://${host}:${(server.address() as { port: number }).port}`;
  }

  beforeAll(async () => {
    a = await listen('127.0.0.1');
    b = await listen('127.0.0.2');
  });
  afterAll(async () => {
    for (const server of servers) {
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    }
    servers = [];
  });
  beforeEach(() => {
    answers = {};
    hits.length = 0;
  });

  const json = (value: unknown) => (_req: IncomingMessage, res: ServerResponse) => res.writeHead(200, { 'content-type': 'application/json' }).end(JSON.stringify(value));

  it('tries the well-known address after the plain one, and finds the installed record', async () => {
    answers[`${a}/ext/.well-known/quillmar-extension.json`] = json(rawManifest({ baseUrl: `${a}/ext` }));
    upsertExtension(recordOf({ version: '0.9' }));
    const found = await loadManifest(`${a.replace('http://', '')}/ext/`);
    expect(hits).toEqual([`${a}/ext/quillmar-extension.json`, `${a}/ext/.well-known/quillmar-extension.json`]);
    expect(found.manifestUrl).toBe(`${a}/ext/.well-known/quillmar-extension.json`);
    expect(found.manifest.baseUrl).toBe(`${a}/ext`);
    expect(found.installed?.manifest.version).toBe('0.9');
  });

  it.each([
    ['wrong types', () => json(rawManifest({ name: 5 })), 'The manifest is not valid: name: Invalid input: expected string, received number'],
    ['a base URL on another host', () => json(rawManifest({ baseUrl: b })), 'The manifest is not valid: baseUrl: The base URL must be on 127.0.0.1, where the manifest is'],
    [
      'a size of 5 MB',
      () => (_req: IncomingMessage, res: ServerResponse) => {
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end(JSON.stringify(rawManifest({ description: 'x', padding: 'p'.repeat(5 * 1024 * 1024) })));
      },
      'The manifest is not valid: it is too large.',
    ],
  ])('refuses a manifest of %s at once', async (_, make, message) => {
    answers[`${a}/quillmar-extension.json`] = make();
    await expect(loadManifest(a)).rejects.toThrow(message);
    expect(hits).toEqual([`${a}/quillmar-extension.json`]);
  });

  it('does not follow the address to another host', async () => {
    answers[`${a}/quillmar-extension.json`] = (_req, res) => res.writeHead(302, { location: `${b}/quillmar-extension.json` }).end();
    answers[`${b}/quillmar-extension.json`] = json(rawManifest({ baseUrl: b }));
    await expect(loadManifest(`${a}/quillmar-extension.json`)).rejects.toThrow(`The address sent the app on to 127.0.0.2.`);
  });

  it.each([
    ['nothing typed', '  ', 'Enter an address, for example http://192.0.2.10:3000.'],
    ['no extension there', 'A', 'The extension answered with error 404.'],
    ['nothing listening', 'http://127.0.0.1:9', /^Cannot reach the extension/],
  ])('fails with %s', async (_, address, message) => {
    await expect(loadManifest(address === 'A' ? a : address)).rejects.toThrow(message);
  });

  it('loads at most ten addresses at once, each to its entry', async () => {
    answers[`${a}/one.json`] = json(rawManifest({ baseUrl: a }));
    const opened = jest.fn();
    const addresses = [`${a}/one.json`, ` ${a}/one.json `, '', ...Array.from({ length: 10 }, (_, i) => `http://127.0.0.1:9/${i}.json`)];
    const done = requestInstall(addresses, opened);
    expect(opened).toHaveBeenCalledTimes(1);
    expect(useInstallRequest.getState()).toMatchObject({ loading: true, entries: expect.arrayContaining([{ input: `${a}/one.json` }]) });
    await done;
    const { entries, loading } = useInstallRequest.getState();
    expect(loading).toBe(false);
    expect(entries).toHaveLength(10);
    expect(entries[0]).toMatchObject({ input: `${a}/one.json`, candidate: { manifest: { id: 'tagger' } } });
    expect(entries[9]).toMatchObject({ input: 'http://127.0.0.1:9/8.json', error: expect.stringMatching(/^Cannot reach the extension/) });
  });

  it('does nothing for no address', async () => {
    const opened = jest.fn();
    await requestInstall(['', '  '], opened);
    expect(opened).not.toHaveBeenCalled();
  });
});

