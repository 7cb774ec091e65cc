// The manifest's checks, its permissions in words and the addresses tried for what the user types.
import { describePermission, manifestCandidates, parseManifest, safeHost } from '@/extensions/manifest';

import { rawManifest } from './fixtures';

const id64 = 'a'.repeat(64);
const many = (n: number, make: (i: number) => unknown) => Array.from({ length: n }, (_, i) => make(i));
const setting = (i: number) => ({ type: 'toggle', key: `k${i}`, label: 'Switch' });
const request = { path: '/run' };
const action = (id: string) => ({ id, title: 'Run', request });
const section = (id: string) => ({ id, title: 'Row', feed: '/feed' });
const share = (id: string) => ({ id, title: 'Send', request });
const panel = (id: string) => ({ id, title: 'Page', url: '/page' });

const IDENTIFIER = 'Use lower-case letters, digits, ".", "_" and "-"';
const KEY = 'Use letters, digits and "_", starting with a letter';

// Each rule with a value that passes (null) and one that fails with the first problem's text.
const cases: [string, Record<string, unknown>, string | null][] = [
  ['the smallest manifest', {}, null],
  ['an id of 64 characters and every allowed sign', { id: `${id64.slice(0, 58)}.9_b-c` }, null],
  ['an id with an upper-case letter', { id: 'Tagger' }, `id: ${IDENTIFIER}`],
  ['an id of 65 characters', { id: `${id64}a` }, `id: ${IDENTIFIER}`],
  ['an id starting with a dot', { id: '.tagger' }, `id: ${IDENTIFIER}`],
  ['an empty name', { name: '' }, 'name: Too small: expected string to have >=1 characters'],
  ['a name of 81 characters', { name: 'n'.repeat(81) }, 'name: Too big: expected string to have <=80 characters'],
  ['a version of 41 characters', { version: '1'.repeat(41) }, 'version: Too big: expected string to have <=40 characters'],
  ['a number for a version', { version: 1 }, 'version: Invalid input: expected string, received number'],
  ['a description of 501 characters', { description: 'd'.repeat(501) }, 'description: Too big: expected string to have <=500 characters'],
  ['a base URL in upper case', { baseUrl: 'HTTPS://127.0.0.1:3000/ext' }, null],
  ['a base URL of another scheme', { baseUrl: 'ftp://127.0.0.1/' }, 'baseUrl: The base URL must use http or https'],
  ['a base URL that is no URL', { baseUrl: 'http://' }, 'baseUrl: The base URL must use http or https'],
  ['an icon of 61 characters', { icon: 'i'.repeat(61) }, 'icon: Too big: expected string to have <=60 characters'],
  ['an unknown permission', { permissions: ['camera'] }, 'permissions.0: Invalid option: expected one of "network"|"itemPath"|"jellyfinToken"'],
  ['four permissions', { permissions: ['network', 'itemPath', 'jellyfinToken', 'network'] }, 'permissions: Too big: expected array to have <=3 items'],
  ['a header of 501 characters', { headers: { 'X-Key': 'h'.repeat(501) } }, 'headers.X-Key: Too big: expected string to have <=500 characters'],
  ['20 settings', { contributes: { settings: many(20, setting) } }, null],
  ['21 settings', { contributes: { settings: many(21, setting) } }, 'contributes.settings: Too big: expected array to have <=20 items'],
  ['a setting key starting with a digit', { contributes: { settings: [{ type: 'toggle', key: '1k', label: 'S' }] } }, `contributes.settings.0.key: ${KEY}`],
  ['a setting key of 41 characters', { contributes: { settings: [{ type: 'toggle', key: 'k'.repeat(41), label: 'S' }] } }, `contributes.settings.0.key: ${KEY}`],
  ['a setting of an unknown type', { contributes: { settings: [{ type: 'slider', key: 'k', label: 'S' }] } }, "contributes.settings.0.type: Invalid discriminator value. Expected 'text' | 'toggle' | 'choice'"],
  ['a toggle with a text source', { contributes: { settings: [{ type: 'toggle', key: 'k', label: 'S', source: 'jellyfin.userName' }] } }, 'contributes.settings.0.source: Invalid input: expected "jellyfin.isAdmin"'],
  ['a text setting with an unknown source', { contributes: { settings: [{ type: 'text', key: 'k', label: 'S', source: 'jellyfin.token' }] } }, expect.stringMatching(/^contributes\.settings\.0\.source: Invalid option/) as unknown as string],
  ['a choice of 101 options', { contributes: { settings: [{ type: 'choice', key: 'k', label: 'S', options: many(101, (i) => ({ value: `${i}`, label: 'L' })) }] } }, 'contributes.settings.0.options: Too big: expected array to have <=100 items'],
  ['an option value of 201 characters', { contributes: { settings: [{ type: 'choice', key: 'k', label: 'S', options: [{ value: 'v'.repeat(201), label: 'L' }] }] } }, 'contributes.settings.0.options.0.value: Too big: expected string to have <=200 characters'],
  ['an empty options source', { contributes: { settings: [{ type: 'choice', key: 'k', label: 'S', optionsSource: '' }] } }, 'contributes.settings.0.optionsSource: Too small: expected string to have >=1 characters'],
  ['20 item actions', { contributes: { itemActions: many(20, (i) => action(`a${i}`)) } }, null],
  ['21 item actions', { contributes: { itemActions: many(21, (i) => action(`a${i}`)) } }, 'contributes.itemActions: Too big: expected array to have <=20 items'],
  ['an action of an unknown method', { contributes: { itemActions: [{ ...action('a'), request: { method: 'TRACE', path: '/' } }] } }, expect.stringMatching(/^contributes\.itemActions\.0\.request\.method: Invalid option/) as unknown as string],
  ['an action path of 501 characters', { contributes: { itemActions: [{ ...action('a'), request: { path: 'p'.repeat(501) } }] } }, 'contributes.itemActions.0.request.path: Too big: expected string to have <=500 characters'],
  ['an action with six inputs', { contributes: { itemActions: [{ ...action('a'), inputs: many(6, (i) => ({ type: 'text', key: `k${i}`, title: 'T' })) }] } }, 'contributes.itemActions.0.inputs: Too big: expected array to have <=5 items'],
  ['a when of 31 types', { contributes: { itemActions: [{ ...action('a'), when: { types: many(31, () => 'Movie') } }] } }, 'contributes.itemActions.0.when.types: Too big: expected array to have <=30 items'],
  ['a when of 11 media types', { contributes: { itemActions: [{ ...action('a'), when: { mediaTypes: many(11, () => 'Video') } }] } }, 'contributes.itemActions.0.when.mediaTypes: Too big: expected array to have <=10 items'],
  ['a confirmation label of 41 characters', { contributes: { itemActions: [{ ...action('a'), confirm: { title: 'Sure?', action: 'a'.repeat(41) } }] } }, 'contributes.itemActions.0.confirm.action: Too big: expected string to have <=40 characters'],
  ['5 home sections', { contributes: { homeSections: many(5, (i) => section(`s${i}`)) } }, null],
  ['6 home sections', { contributes: { homeSections: many(6, (i) => section(`s${i}`)) } }, 'contributes.homeSections: Too big: expected array to have <=5 items'],
  ['a refresh of 4 seconds', { contributes: { homeSections: [{ ...section('s'), refreshSeconds: 4 }] } }, 'contributes.homeSections.0.refreshSeconds: Too small: expected number to be >=5'],
  ['a refresh of 3601 seconds', { contributes: { homeSections: [{ ...section('s'), refreshSeconds: 3601 }] } }, 'contributes.homeSections.0.refreshSeconds: Too big: expected number to be <=3600'],
  ['a refresh of 7.5 seconds', { contributes: { homeSections: [{ ...section('s'), refreshSeconds: 7.5 }] } }, 'contributes.homeSections.0.refreshSeconds: Invalid input: expected int, received number'],
  ['a section of an unknown shape', { contributes: { homeSections: [{ ...section('s'), shape: 'circle' }] } }, expect.stringMatching(/^contributes\.homeSections\.0\.shape: Invalid option/) as unknown as string],
  ['10 share targets', { contributes: { shareTargets: many(10, (i) => share(`t${i}`)) } }, null],
  ['11 share targets', { contributes: { shareTargets: many(11, (i) => share(`t${i}`)) } }, 'contributes.shareTargets: Too big: expected array to have <=10 items'],
  ['51 hosts', { contributes: { shareTargets: [{ ...share('t'), hosts: many(51, () => 'localhost') }] } }, 'contributes.shareTargets.0.hosts: Too big: expected array to have <=50 items'],
  ['5 panels', { contributes: { panels: many(5, (i) => panel(`p${i}`)) } }, null],
  ['6 panels', { contributes: { panels: many(6, (i) => panel(`p${i}`)) } }, 'contributes.panels: Too big: expected array to have <=5 items'],
  ['a panel id in upper case', { contributes: { panels: [panel('Board')] } }, `contributes.panels.0.id: ${IDENTIFIER}`],
  ['a list for an object', { contributes: [] }, 'contributes: Invalid input: expected object, received array'],
  ['two actions of one id', { contributes: { itemActions: [action('tag'), action('tag')] } }, 'contributes.itemActions: the id "tag" is used twice'],
  ['two settings of one key', { contributes: { settings: [setting(1), setting(1)] } }, 'contributes.settings: the id "k1" is used twice'],
  ['two panels of one id', { contributes: { panels: [panel('p'), panel('p')] } }, 'contributes.panels: the id "p" is used twice'],
];

describe('the manifest', () => {
  it.each(cases)('%s', (_, over, error) => {
    const parsed = parseManifest(rawManifest(over));
    if (error === null) expect(parsed).toMatchObject({ ok: true });
    else expect(parsed).toEqual({ ok: false, error });
  });

  it.each([
    ['schema version 2', { ...rawManifest(), schemaVersion: 2 }, 'This app reads manifest schema version 1. The manifest has version 2.'],
    ['schema version "1"', { ...rawManifest(), schemaVersion: '1' }, 'This app reads manifest schema version 1. The manifest has version 1.'],
    ['no schema version', (({ schemaVersion: _, ...rest }) => rest)(rawManifest()), 'schemaVersion: Invalid input: expected 1'],
    ['a list', [rawManifest()], 'manifest: Invalid input: expected object, received array'],
    ['a text', 'quillmar', 'manifest: Invalid input: expected object, received string'],
  ])('refuses %s', (_, value, error) => {
    expect(parseManifest(value)).toEqual({ ok: false, error });
  });

  it('drops the fields it does not name, fills in the defaults and puts "network" first', () => {
    const parsed = parseManifest(
      rawManifest({
        script: 'alert(1)',
        permissions: ['jellyfinToken'],
        contributes: {
          extra: true,
          itemActions: [{ ...action('a'), onClick: 'x', confirm: { title: 'Sure?' } }],
          homeSections: [section('s')],
        },
      }),
    );
    expect(parsed.ok).toBe(true);
    if (!parsed.ok) return;
    const m = parsed.manifest as unknown as Record<string, unknown>;
    expect('script' in m).toBe(false);
    expect(parsed.manifest.permissions).toEqual(['network', 'jellyfinToken']);
    expect(parsed.manifest.contributes).toEqual({
      itemActions: [{ id: 'a', title: 'Run', confirm: { title: 'Sure?', action: 'Continue' }, request: { method: 'POST', path: '/run' } }],
      homeSections: [{ id: 's', title: 'Row', feed: '/feed', shape: 'thumb' }],
    });
    expect(parseManifest(rawManifest())).toMatchObject({ ok: true, manifest: { permissions: ['network'], contributes: {} } });
  });
});

describe('the addresses tried for what the user types', () => {
  it.each([
    ['a host and port', '127.0.0.1:3000', ['http://127.0.0.1:3000/quillmar-extension.json', 'http://127.0.0.1:3000/.well-known/quillmar-extension.json']],
    ['blanks around a path with a slash, a query and a fragment', '  https://127.0.0.1/ext/?a=1#top ', ['https://127.0.0.1/ext/quillmar-extension.json', 'https://127.0.0.1/ext/.well-known/quillmar-extension.json']],
    ['a file in upper case', 'http://127.0.0.1/EXT/Manifest.JSON', ['http://127.0.0.1/EXT/Manifest.JSON']],
    ['an upper-case scheme', 'HTTP://localhost:8080', ['http://localhost:8080/quillmar-extension.json', 'http://localhost:8080/.well-known/quillmar-extension.json']],
    ['a user name and password', 'http://me:secret@127.0.0.1:3000', ['http://127.0.0.1:3000/quillmar-extension.json', 'http://127.0.0.1:3000/.well-known/quillmar-extension.json']],
    ['nothing', '   ', []],
    ['no address', 'http://exa mple', []],
  ])('%s', (_, text, expected) => {
    expect(manifestCandidates(text)).toEqual(expected);
  });
});

describe('the permissions in words', () => {
  const manifest = { name: 'Tagger', baseUrl: 'http://127.0.0.1:3000/api' };
  it.each([
    ['network', 'Connect to 127.0.0.1:3000', 'Tagger receives the requests of its own buttons and rows. The app sends nothing to other addresses.', false],
    ['itemPath', 'Read file paths', 'Tagger receives the file path on the server of the items you use it on.', false],
    [
      'jellyfinToken',
      'Tagger can act as you on your Jellyfin server',
      'The app sends your sign-in token and the server address with each request to 127.0.0.1:3000. With the token, Tagger can do all that you can do on the server. Allow this only for an extension that you trust.',
      true,
    ],
  ] as const)('%s', (permission, title, detail, sensitive) => {
    expect(describePermission(permission, manifest)).toEqual({ title, detail, sensitive });
  });

  it('shows the text itself as the host of something that is no URL', () => {
    expect(safeHost('not a url')).toBe('not a url');
    expect(safeHost('https://LOCALHOST:8443/x')).toBe('localhost:8443');
  });
});
