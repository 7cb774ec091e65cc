/// <reference types="node" />
// Item actions and share targets run against a real extension server on 127.0.0.1: their inputs,
// confirmation, request and answer; and the conditions, links and feeds they depend on.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';

import { handleActionResponse, matchesWhen, needsItemFacts, runItemAction, runShareTarget } from '@/extensions/actions';
import { parseFeed } from '@/extensions/feeds';
import { answerPrompt, askChoice, askConfirm, askText, usePrompt, type Prompt } from '@/extensions/prompts';
import { findLink, matchesHosts, shareTargetsFor } from '@/extensions/share';
import { upsertExtension, useExtensions } from '@/extensions/store';
import { resetTasks, useTasks } from '@/extensions/tasks';
import { useToastStore } from '@/ui/toast';

import { installLoopbackFetch } from '../support/loopback-fetch';
import { signInWithoutServer } from '../support/session';
import { recordOf } from './fixtures';

installLoopbackFetch();

interface Hit {
  method: string;
  url: string;
  headers: IncomingMessage['headers'];
  body: string;
}

let server: Server;
let origin = '';
const hits: Hit[] = [];
let reply: (hit: Hit, res: ServerResponse) => void = (_hit, res) => res.end('{}');

beforeAll(async () => {
  server = createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      const hit = { method: req.method ?? '', url: req.url ?? '', headers: req.headers, body };
      hits.push(hit);
      reply(hit, res);
    });
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  origin = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  signInWithoutServer();
});
afterAll(async () => {
  server.closeAllConnections();
  await new Promise((r) => server.close(r));
});
beforeEach(() => {
  hits.length = 0;
  reply = (_hit, res) => res.end('{}');
  useExtensions.setState({ list: [], values: {}, auto: {}, options: {} });
  useToastStore.setState({ current: null });
  usePrompt.setState({ current: null });
  resetTasks();
});
afterEach(() => resetTasks());

const lastToast = () => useToastStore.getState().current;

const listening: (() => void)[] = [];
afterEach(() => listening.splice(0).forEach((stop) => stop()));

/** Answers each prompt as it shows, from the list, in order (then cancels); records what was asked. */
function answering(...answers: unknown[]): Prompt[] {
  const asked: Prompt[] = [];
  listening.push(
    usePrompt.subscribe((state) => {
      const prompt = state.current;
      if (prompt === null || asked.includes(prompt)) return;
      asked.push(prompt);
      const answer = answers.shift();
      queueMicrotask(() => answerPrompt(answer));
    }),
  );
  return asked;
}

const tagAction = {
  id: 'tag',
  title: 'Tag it',
  inputs: [
    { type: 'text', key: 'tag', title: 'Tag', message: 'For {{item.name}}', default: '{{item.name}} classic' },
    { type: 'choice', key: 'shelf', title: 'Shelf', options: [{ value: 'top', label: 'Top' }], default: 'top' },
  ],
  confirm: { title: 'Tag {{item.name}}?', message: 'Adds {{input.tag}} on {{input.shelf}}.', action: 'Tag' },
  destructive: true,
  request: { method: 'POST', path: '/items/{{item.id}}/tag', query: { user: '{{jellyfin.userName}}' }, body: { tag: '{{input.tag}}', shelf: '{{input.shelf}}', path: '{{item.path}}', admin: '{{jellyfin.isAdmin}}' } },
};
const item = { id: 'i/1', name: 'Heat', type: 'Movie', mediaType: 'Video', libraryName: 'Films', serverId: 's1', path: '/media/Heat.mkv' };

function tagger(grants = { itemPath: false, jellyfinToken: false }) {
  const record = recordOf({ baseUrl: origin, permissions: ['itemPath', 'jellyfinToken'], contributes: { itemActions: [tagAction] } }, { grants });
  upsertExtension(record);
  return record;
}

describe('running an item action', () => {
  it('asks its inputs with rendered defaults, confirms, and sends the request with the answers', async () => {
    reply = (_hit, res) => res.end(JSON.stringify({ toast: 'Tagged Heat' }));
    const record = tagger({ itemPath: true, jellyfinToken: true });
    const asked = answering('  heat-classic  ', 'top', true);
    await runItemAction(record, record.manifest.contributes.itemActions![0], item);
    expect(asked.map((p) => [p.kind, p.title, p.message, 'initial' in p ? p.initial : undefined])).toEqual([
      ['text', 'Tag', 'For Heat', 'Heat classic'],
      ['choice', 'Shelf', undefined, 'top'],
      ['confirm', 'Tag Heat?', 'Adds heat-classic on top.', undefined],
    ]);
    expect(asked[2]).toMatchObject({ actionLabel: 'Tag', destructive: true });
    expect(hits).toHaveLength(1);
    const [hit] = hits;
    expect(`${hit.method} ${hit.url}`).toBe('POST /items/i%2F1/tag?user=anna');
    expect(JSON.parse(hit.body)).toEqual({ tag: 'heat-classic', shelf: 'top', path: '/media/Heat.mkv', admin: false });
    expect(hit.headers['x-emby-token']).toBe('token-u1');
    expect(hit.headers.authorization).toBe('MediaBrowser Token="token-u1"');
    expect(lastToast()).toMatchObject({ text: 'Tagged Heat', icon: 'checkmark' });
  });

  it('sends neither path nor token without the grants', async () => {
    const record = tagger();
    answering('t', 'top', true);
    await runItemAction(record, record.manifest.contributes.itemActions![0], item);
    expect(JSON.parse(hits[0].body).path).toBe('');
    expect(hits[0].headers['x-emby-token']).toBeUndefined();
    expect(hits[0].headers.authorization).toBeUndefined();
    expect(lastToast()?.text).toBe('Tag it: sent to Tagger');
  });

  it.each([
    ['a cancelled text', [undefined]],
    ['a blank text', ['   ']],
    ['a cancelled choice', ['t', undefined]],
    ['a refused confirmation', ['t', 'top', false]],
  ])('ends silently at %s', async (_, answers) => {
    const record = tagger();
    answering(...answers);
    await runItemAction(record, record.manifest.contributes.itemActions![0], item);
    expect(hits).toEqual([]);
    expect(lastToast()).toBeNull();
  });

  it.each([
    ['its error text', (_hit: Hit, res: ServerResponse) => res.writeHead(500).end('{"error":"No such item"}'), 'No such item'],
    ['the status', (_hit: Hit, res: ServerResponse) => res.writeHead(404).end(), 'The extension answered with error 404.'],
  ])('shows a failure with %s and the warning icon', async (_, answer, text) => {
    reply = answer;
    const record = tagger();
    answering('t', 'top', true);
    await runItemAction(record, record.manifest.contributes.itemActions![0], item);
    expect(lastToast()).toMatchObject({ text, icon: 'exclamationmark.triangle' });
  });

  it('loads the options of a choice from its source with the answers so far', async () => {
    reply = (hit, res) => res.end(JSON.stringify(hit.url.startsWith('/shelves') ? { options: [{ value: 'low', label: 'Low' }] } : {}));
    const record = recordOf({
      baseUrl: origin,
      contributes: { itemActions: [{ ...tagAction, confirm: undefined, inputs: [tagAction.inputs[0], { type: 'choice', key: 'shelf', title: 'Shelf', source: '/shelves?for={{input.tag}}' }] }] },
    });
    upsertExtension(record);
    const asked = answering('a b', 'low');
    await runItemAction(record, record.manifest.contributes.itemActions![0], item);
    const choice = asked[1] as Extract<Prompt, { kind: 'choice' }>;
    await expect(choice.load()).resolves.toEqual([{ value: 'low', label: 'Low' }]);
    expect(hits.map((h) => `${h.method} ${h.url}`)).toContain('GET /shelves?for=a%20b');
  });
});

describe('an answer', () => {
  const record = recordOf();
  it.each([
    ['a toast text', { toast: 'Saved' }, 'Saved'],
    ['a toast object', { toast: { text: 'Saved!' } }, 'Saved!'],
    ['no toast', { other: 1 }, 'Fallback'],
    ['nothing', undefined, 'Fallback'],
    ['a list', ['Saved'], 'Fallback'],
    ['a toast of the wrong type', { toast: 5 }, 'Fallback'],
    ['a toast of 201 characters', { toast: 't'.repeat(201) }, 'Fallback'],
    ['an unknown refresh', { toast: 'Saved', refresh: 'everything' }, 'Fallback'],
  ])('with %s shows the right toast', (_, answer, text) => {
    handleActionResponse(record, answer, 'Fallback');
    expect(lastToast()).toMatchObject({ text, icon: 'checkmark' });
  });

  it('with a task follows it without the fallback', () => {
    handleActionResponse(record, { task: { title: 'Tagging', statusUrl: '/tasks/1' } }, 'Fallback');
    expect(lastToast()).toBeNull();
    expect(useTasks.getState().tasks).toMatchObject([{ title: 'Tagging', phase: 'running', progress: null, extensionName: 'Tagger' }]);
  });
});

describe('when an action applies', () => {
  const facts = { type: 'Movie', mediaType: 'Video', libraryName: 'Films ', path: '/media/films/Heat.mkv' };
  it.each([
    ['no condition', undefined, true],
    ['its type', { types: ['Episode', 'Movie'] }, true],
    ['another type', { types: ['Episode'] }, false],
    ['its media type', { mediaTypes: ['Video'] }, true],
    ['another media type', { mediaTypes: ['Audio'] }, false],
    ['its library in other case and blanks', { libraries: [' films'] }, true],
    ['another library', { libraries: ['Shows'] }, false],
    ['its path prefix', { pathPrefixes: ['/media/films/'] }, true],
    ['another path prefix', { pathPrefixes: ['/media/shows/'] }, false],
    ['all of them', { types: ['Movie'], libraries: ['Films'], pathPrefixes: ['/media'] }, true],
    ['one of them failing', { types: ['Movie'], libraries: ['Shows'] }, false],
    ['empty lists', { types: [], libraries: [] }, true],
  ])('%s', (_, when, expected) => {
    expect(matchesWhen(when, facts)).toBe(expected);
  });

  it('needs a path to match a prefix', () => {
    expect(matchesWhen({ pathPrefixes: [''] }, { ...facts, path: '' })).toBe(false);
  });

  it.each([
    ['a library condition', { when: { libraries: ['Films'] } }, { itemPath: false, jellyfinToken: false }, true],
    ['a path used with the grant', { request: { path: '/x', body: { p: '{{item.path}}' } } }, { itemPath: true, jellyfinToken: false }, true],
    ['a path used without the grant', { request: { path: '/x', body: { p: '{{item.path}}' } } }, { itemPath: false, jellyfinToken: false }, false],
    ['neither', {}, { itemPath: true, jellyfinToken: false }, false],
  ])('loads item facts for %s', (_, over, grants, expected) => {
    const record = recordOf({ permissions: ['itemPath'], contributes: { itemActions: [{ id: 'a', title: 'A', request: { path: '/x' }, ...over }] } }, { grants });
    expect(needsItemFacts([record])).toBe(expected);
    expect(needsItemFacts([{ ...record, enabled: false }])).toBe(false);
  });
});

describe('shared links', () => {
  it.each([
    ['a link in a sentence', 'Look at https://media.localhost/watch?v=1, it is good!', 'https://media.localhost/watch?v=1'],
    ['punctuation after it', '(see http://localhost/a).', 'http://localhost/a'],
    ['a link in quotes and angle brackets', 'x <http://localhost/q> "http://localhost/r"', 'http://localhost/q'],
    ['an upper-case scheme', 'HTTPS://LOCALHOST/A', 'https://localhost/A'],
    ['no link', 'ftp://localhost/file and text', null],
  ])('finds %s', (_, text, expected) => {
    expect(findLink(text)).toBe(expected);
  });

  it.each([
    ['no hosts', 'http://anything.localhost/', undefined, true],
    ['the domain of a "*." pattern', 'https://media.localhost/x', ['*.media.localhost'], true],
    ['a subdomain of it', 'https://a.b.media.localhost/x', [' *.Media.localhost '], true],
    ['a longer name ending in the same letters', 'https://othermedia.localhost/x', ['*.media.localhost'], false],
    ['another host', 'https://media.localhost/x', ['tube.localhost'], false],
    ['a link of another scheme', 'ftp://media.localhost/x', undefined, false],
  ])('matches %s', (_, url, hosts, expected) => {
    expect(matchesHosts(url, hosts)).toBe(expected);
  });

  it('offers the targets of enabled extensions that take the link, and sends it', async () => {
    const save = { id: 'save', title: 'Save', hosts: ['media.localhost'], request: { path: '/share', body: { url: '{{share.url}}' } } };
    const other = { id: 'other', title: 'Other', hosts: ['tube.localhost'], request: { path: '/other' } };
    const record = recordOf({ baseUrl: origin, contributes: { shareTargets: [save, other] } });
    const off = recordOf({ id: 'off', baseUrl: origin, contributes: { shareTargets: [save] } }, { enabled: false });
    const { link, targets } = shareTargetsFor('watch this: https://media.localhost/v/1!', [record, off]);
    expect(link).toBe('https://media.localhost/v/1');
    expect(targets.map((t) => `${t.record.manifest.id}.${t.target.id}`)).toEqual(['tagger.save']);
    await runShareTarget(record, targets[0].target, link!);
    expect(JSON.parse(hits[0].body)).toEqual({ url: 'https://media.localhost/v/1' });
    expect(lastToast()?.text).toBe('Save: sent to Tagger');
  });
});

describe('feeds', () => {
  it('keeps the entries that fit, with their keys, images on the origin and web links only', () => {
    const entries = parseFeed(
      {
        items: [
          { id: 'e1', itemId: 'abc', title: 'One' },
          { itemId: 'def' },
          { title: 'Three', image: '/img/3.png', link: 'javascript:alert(1)', panel: 'board' },
          { title: 'Four', image: 'http://127.0.0.2/steal.png', link: 'https://localhost/four' },
          { subtitle: 'no title, no item' },
          { title: 5 },
          { title: 'Seven', progress: 2 },
          'eight',
        ],
      },
      'http://127.0.0.1:3000/api',
    );
    expect(entries).toEqual([
      { key: 'e1', id: 'e1', itemId: 'abc', title: 'One' },
      { key: 'def', itemId: 'def' },
      { key: '2', title: 'Three', image: 'http://127.0.0.1:3000/api/img/3.png', panel: 'board' },
      { key: '3', title: 'Four', link: 'https://localhost/four' },
    ]);
  });

  it.each([
    ['101 entries', { items: Array.from({ length: 101 }, (_, i) => ({ title: `${i}` })) }],
    ['no items', { entries: [] }],
    ['items that are no list', { items: 'x' }],
    ['nothing', undefined],
  ])('refuses %s', (_, json) => {
    expect(() => parseFeed(json, 'http://127.0.0.1:3000')).toThrow('The feed is not in the expected format.');
  });
});

describe('prompts', () => {
  it('answer a waiting prompt as cancelled when a new one shows', async () => {
    const first = askConfirm({ title: 'One', message: '', actionLabel: 'OK', destructive: false });
    const second = askText({ title: 'Two' });
    await expect(first).resolves.toBe(false);
    const third = askChoice({ title: 'Three', load: async () => [] });
    await expect(second).resolves.toBeUndefined();
    answerPrompt('x');
    await expect(third).resolves.toBe('x');
    expect(usePrompt.getState().current).toBeNull();
  });
});
