// The extension screens at their routes: the install screen, one extension's screen, sending a
// link and the panel screen, with the states each can be in.
import { act, fireEvent, screen, within } from '@testing-library/react';
import type { ReactNode } from 'react';

import ExtensionRoute from '@app/(tabs)/(home)/extensions/[id]';
import ExtensionsRoute from '@app/(tabs)/(home)/extensions/index';
import InstallRoute from '@app/extension-install';
import PanelRoute from '@app/extension-panel';
import ShareRoute from '@app/share';
import { useInstallRequest } from '@/extensions/install';
import { setValue, upsertExtension, useExtensions } from '@/extensions/store';
import { QueryCacheProvider } from '@/query/QueryCacheProvider';
import { useToastStore } from '@/ui/toast';

import { renderRouter } from '../support/router';
import { signInWithoutServer } from '../support/session';
import { manifestOf, recordOf } from './fixtures';

const routes = {
  index: () => null,
  'extensions/index': ExtensionsRoute,
  'extensions/[id]': ExtensionRoute,
  'extension-install': InstallRoute,
  'extension-panel': PanelRoute,
  share: ShareRoute,
};
const inCache = ({ children }: { children: ReactNode }) => <QueryCacheProvider api={null}>{children}</QueryCacheProvider>;
const open = (url: string) => act(async () => void renderRouter(routes, { initialUrl: url, wrapper: inCache }));

beforeAll(() => signInWithoutServer());
beforeEach(() => {
  useExtensions.setState({ list: [], values: {}, auto: {}, options: {} });
  useToastStore.setState({ current: null });
});

const full = {
  description: 'Tags films.',
  permissions: ['itemPath', 'jellyfinToken'],
  contributes: {
    settings: [{ type: 'text', key: 'apiKey', label: 'API key', secret: true }],
    itemActions: [
      { id: 'tag', title: 'Tag it', request: { path: '/t' } },
      { id: 'untag', title: 'Untag', request: { path: '/u' } },
    ],
    homeSections: [{ id: 'picks', title: 'Picks', feed: '/feed' }],
    panels: [{ id: 'board', title: 'Board', url: '/panel?user={{jellyfin.userName}}&id={{jellyfin.userId}}' }],
  },
};

describe('the install screen', () => {
  it('shows what each address holds and adds the candidates with the grants chosen', async () => {
    const candidate = { manifestUrl: 'http://127.0.0.1:3000/quillmar-extension.json', manifest: manifestOf(full) };
    useInstallRequest.setState({
      loading: false,
      entries: [
        { input: '127.0.0.1:3000', candidate },
        { input: '127.0.0.1:4000', error: 'No extension found at this address.' },
      ],
    });
    await open('/extension-install');
    expect(screen.getByRole('heading', { name: 'Add extensions' })).toBeTruthy();
    const card = within(screen.getByTestId('extension-card'));
    for (const text of [
      'Tagger',
      'Version 1.0.0 · 127.0.0.1:3000',
      'Tags films.',
      'Connect to 127.0.0.1:3000',
      'Read file paths',
      'Buttons on items: Tag it, Untag',
      'Home rows: Picks',
      'Pages: Board',
      '1 setting, filled in for you',
    ]) {
      expect(card.getByText(text)).toBeTruthy();
    }
    expect(card.queryByText(/^Shared links/)).toBeNull();
    expect(screen.getByText('127.0.0.1:4000')).toBeTruthy();
    expect(screen.getByText('No extension found at this address.')).toBeTruthy();
    const token = card.getByRole('switch', { name: 'Tagger can act as you on your Jellyfin server' });
    expect((token as HTMLInputElement).checked).toBe(true);
    fireEvent.click(token);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Add' })));
    expect(useExtensions.getState().list).toMatchObject([{ enabled: true, grants: { itemPath: true, jellyfinToken: false }, manifest: { id: 'tagger' } }]);
    expect(useToastStore.getState().current?.text).toBe('Tagger is on');
    expect(useInstallRequest.getState().entries).toEqual([]);
  });

  it.each([
    ['while loading', true, [{ input: '127.0.0.1:3000' }], null],
    ['for an installed extension', false, [{ input: 'a', candidate: { manifestUrl: 'm', manifest: manifestOf(), installed: recordOf() } }], 'Update'],
    ['for two', false, ['a', 'b'].map((id) => ({ input: id, candidate: { manifestUrl: id, manifest: manifestOf({ id }) } })), 'Add 2 extensions'],
  ])('labels its button %s', async (_, loading, entries, label) => {
    useInstallRequest.setState({ loading, entries });
    await open('/extension-install');
    if (loading) expect(screen.getByText('Loading 127.0.0.1:3000')).toBeTruthy();
    const buttons = screen.queryAllByRole('button').map((b) => b.textContent);
    if (label === null) expect(buttons).not.toContain('Add');
    else expect(buttons).toContain(label);
  });
});

describe("an extension's screen", () => {
  it('shows its switches, permissions and settings, a secret only as set or not', async () => {
    upsertExtension(recordOf({ ...full, baseUrl: 'http://127.0.0.1:9' }, { grants: { itemPath: true, jellyfinToken: false } }));
    await open('/extensions/tagger');
    expect(screen.getByText('Connect to 127.0.0.1:9')).toBeTruthy();
    expect((screen.getByRole('switch', { name: 'Read file paths' }) as HTMLInputElement).checked).toBe(true);
    const token = screen.getByRole('switch', { name: 'Tagger can act as you on your Jellyfin server' });
    expect((token as HTMLInputElement).checked).toBe(false);
    fireEvent.click(token);
    expect(useExtensions.getState().list[0].grants.jellyfinToken).toBe(true);
    expect(within(screen.getByRole('button', { name: 'API key' })).getByText('Not set')).toBeTruthy();
    act(() => setValue('tagger', 'apiKey', 'sk-1'));
    expect(within(screen.getByRole('button', { name: 'API key' })).getByText('••••••')).toBeTruthy();
    expect(screen.queryByText('sk-1')).toBeNull();
    expect(screen.getByRole('button', { name: 'Board' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Remove Tagger' })).toBeTruthy();
  });

  it('says so for an unknown extension', async () => {
    await open('/extensions/nothing');
    expect(screen.getByText('Extension not found')).toBeTruthy();
    expect(screen.getByText('It was removed.')).toBeTruthy();
  });

  it('lists installed extensions with their host, or Off, and their pages', async () => {
    upsertExtension(recordOf({ ...full, id: 'on', name: 'Board' }));
    upsertExtension(recordOf({ id: 'off', name: 'Sleeper' }, { enabled: false }));
    await open('/extensions');
    expect(within(screen.getByRole('button', { name: 'Sleeper' })).getByText('Off')).toBeTruthy();
    const rows = screen.getAllByRole('button', { name: 'Board' }).map((b) => b.textContent);
    expect(rows).toEqual(['Board', 'Board127.0.0.1:3000']);
    expect(screen.queryByText('No extensions yet.')).toBeNull();
  });
});

describe('the send-link screen', () => {
  const save = { id: 'save', title: 'Save', hosts: ['media.localhost'], request: { path: '/s' } };

  it('says when no extension takes links', async () => {
    await open('/share');
    expect(screen.getByText('No extension takes links')).toBeTruthy();
    expect(screen.getByText('Add an extension that takes links in Settings, Extensions.')).toBeTruthy();
  });

  it.each([
    ['a text without a link', 'just words', 'This is not a link. A link starts with http:// or https://.'],
    ['a link of another site', 'http://tube.localhost/x', 'No extension takes links from this site.'],
  ])('notes %s', async (_, text, note) => {
    upsertExtension(recordOf({ contributes: { shareTargets: [save] } }));
    await open(`/share?text=${encodeURIComponent(text)}`);
    expect(screen.getByText(note)).toBeTruthy();
    expect(screen.queryByText('Send to')).toBeNull();
  });

  it('offers the targets that take the link', async () => {
    upsertExtension(recordOf({ contributes: { shareTargets: [save] } }));
    await open(`/share?url=${encodeURIComponent('https://media.localhost/v/1')}`);
    expect((screen.getByLabelText('Link') as HTMLInputElement).value).toBe('https://media.localhost/v/1');
    expect(within(screen.getByRole('button', { name: 'Save' })).getByText('Tagger')).toBeTruthy();
  });
});

describe('the panel screen', () => {
  it.each([
    ['an unknown extension', {}, {}, '/extension-panel?ext=none&panel=board', 'Panel not found'],
    ['an unknown panel', {}, {}, '/extension-panel?ext=tagger&panel=none', 'Panel not found'],
    ['a page on another host', { contributes: { panels: [{ id: 'board', title: 'Board', url: '//127.0.0.2/x' }] } }, {}, '/extension-panel?ext=tagger&panel=board', 'Panel not found'],
    ['an extension that is off', full, { enabled: false }, '/extension-panel?ext=tagger&panel=board', 'Tagger is off'],
  ])('shows no frame for %s', async (_, over, record, url, title) => {
    upsertExtension(recordOf(over, record));
    await open(url);
    expect(screen.getByText(title)).toBeTruthy();
    expect(document.querySelector('iframe')).toBeNull();
  });

  it("loads the page from the extension's origin with the context's values encoded", async () => {
    upsertExtension(recordOf(full));
    await open('/extension-panel?ext=tagger&panel=board');
    expect(screen.getByRole('heading', { name: 'Board' })).toBeTruthy();
    expect(document.querySelector('iframe')?.getAttribute('src')).toBe('http://127.0.0.1:3000/panel?user=anna&id=u1');
  });
});
