// The playlist operations and the add-to-playlist sheet against the Jellyfin test server
// (tests/jellyfin/), through the page's session, cache and toasts.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';

import { sessionStore } from '@/accounts/store';
import { apiForSession } from '@/accounts/useApi';
import { getApi, getChildren, getItem, type Item } from '@/api';
import { AddToPlaylistHost } from '@/playlists/AddToPlaylistHost';
import { createWith, moveItem, openAddToPlaylist, removeItems, rename, usePlaylistSheets } from '@/playlists/operations';
import { itemKeys } from '@/media/queries/items';
import { playlistKeys } from '@/playlists/queries';
import { clearQueryCache, QueryCacheProvider, queryClient } from '@/query';
import { AppThemeProvider } from '@/theme';
import { useToastStore } from '@/ui/toast';

import { quietFailedRequests, TestServers, type TestServer } from '../support/jellyfin';
import { signInTo } from './signed-in';

// Rendering in jsdom is slow on a busy machine; waits for the server and the screen get room.
const LOADED = { timeout: 10_000 };

const ids = {
  anna: 'a0000000000000000000000000000001',
  music: 'f0000000000000000000000000000002',
  playlists: 'f0000000000000000000000000000003',
  one: '20000000000000000000000000000001',
  two: '20000000000000000000000000000002',
  mix: '30000000000000000000000000000001',
  films: '30000000000000000000000000000002',
  any: '30000000000000000000000000000003',
};
const seed = {
  users: [{ Id: ids.anna, Name: 'anna', Password: 'secret' }],
  libraries: [
    { Id: ids.music, Name: 'Music', CollectionType: 'music' },
    { Id: ids.playlists, Name: 'Playlists', CollectionType: 'playlists' },
  ],
  items: [
    { Id: ids.one, Name: 'One', Type: 'Audio', ParentId: ids.music },
    { Id: ids.two, Name: 'Two', Type: 'Audio', ParentId: ids.music },
    { Id: ids.mix, Name: 'Mix', Type: 'Playlist', MediaType: 'Audio', ParentId: ids.playlists, PlaylistEntries: [ids.one, ids.two, ids.one] },
    { Id: ids.films, Name: 'Films', Type: 'Playlist', MediaType: 'Video', ParentId: ids.playlists },
    { Id: ids.any, Name: 'Anything', Type: 'Playlist', ParentId: ids.playlists },
  ],
};

let servers: TestServers;
let server: TestServer;

quietFailedRequests();

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef' });
});
afterAll(() => servers.close());
beforeEach(async () => {
  await server.seed(seed);
  await server.clearKnobs();
  const token = await server.issueToken('anna');
  signInTo(server, ids.anna, token);
  clearQueryCache();
  localStorage.clear();
  useToastStore.setState({ current: null });
  usePlaylistSheets.setState({ items: null, renaming: null });
  await server.clearRequests();
});

const scope = () => ({ serverId: server.serverId, userId: ids.anna });
const api = () => getApi(server.url, sessionStore().getState().session!.token);
const entriesKey = () => playlistKeys.entries(scope(), ids.mix);
const serverEntries = () => getChildren(api(), ids.anna, ids.mix, 'playlist');
const entryNames = (list: Item[] | undefined) => (list ?? []).map((e) => `${e.Name}:${e.PlaylistItemId}`);
const toastText = () => useToastStore.getState().current?.text;
const toastIcon = () => useToastStore.getState().current?.icon;
const sent = async (method: string, path: RegExp) => (await server.requests()).filter((r) => r.method === method && path.test(r.path));

/** Every value the cache held under `key` (the entries' by default) while `run` ran, in order. */
async function cachedWhile<T = Item[]>(run: () => Promise<unknown>, key: readonly unknown[] = entriesKey()): Promise<T[]> {
  const seen: T[] = [];
  const stop = queryClient.getQueryCache().subscribe((event) => {
    if (event.type === 'updated' && event.action.type === 'success' && JSON.stringify(event.query.queryKey) === JSON.stringify(key)) {
      seen.push(event.query.state.data as T);
    }
  });
  try {
    await run();
  } finally {
    stop();
  }
  return seen;
}

async function loadEntries(): Promise<Item[]> {
  return queryClient.fetchQuery({ queryKey: entriesKey(), queryFn: serverEntries });
}

describe('entry edits', () => {
  it('show a move at once and put the old order back with a warning when the server refuses it', async () => {
    const before = await loadEntries();
    await server.knob({ regex: '/Playlists/[^/]+/Items/[^/]+/Move/' }, { method: 'POST', status: 500, times: 1 });

    const seen = await cachedWhile(() => moveItem(ids.mix, 0, 2));

    expect(entryNames(seen[0])).toEqual(entryNames([before[1], before[2], before[0]]));
    expect(entryNames(queryClient.getQueryData(entriesKey()))).toEqual(entryNames(before));
    expect([toastText(), toastIcon()]).toEqual([`Could not move ${before[0].Name}: Server error`, 'exclamationmark.triangle']);
    const [move] = await sent('POST', /\/Move\//);
    expect(move.path).toBe(`/Playlists/${ids.mix}/Items/${before[0].PlaylistItemId}/Move/2`);
    expect(entryNames(await serverEntries())).toEqual(entryNames(before));
  });

  it('move an entry on the server when it takes the move, and send nothing for a move that leaves it in place', async () => {
    const before = await loadEntries();
    await moveItem(ids.mix, 2, 99);
    expect(await sent('POST', /\/Move\//)).toHaveLength(0);
    await moveItem(ids.mix, 2, 0);
    expect(entryNames(await serverEntries())).toEqual(entryNames([before[2], before[0], before[1]]));
    await waitFor(() => expect(entryNames(queryClient.getQueryData(entriesKey()))).toEqual(entryNames([before[2], before[0], before[1]])), LOADED);
  });

  it('remove one of two places of the same song, leaving the other', async () => {
    const before = await loadEntries();
    expect(before.map((e) => e.Name)).toEqual(['One', 'Two', 'One']);

    await removeItems(ids.mix, [before[2]]);

    const [removal] = await sent('DELETE', /\/Items$/);
    expect(new URL(removal.url, server.url).searchParams.getAll('entryIds')).toEqual([before[2].PlaylistItemId]);
    expect(entryNames(await serverEntries())).toEqual(entryNames(before.slice(0, 2)));
    expect(toastText()).toBe('Removed One');
  });

  it('put a removed entry back when the server refuses the removal', async () => {
    const before = await loadEntries();
    await server.knob(`/Playlists/${ids.mix}/Items`, { method: 'DELETE', status: 404, times: 1 });
    const seen = await cachedWhile(() => removeItems(ids.mix, before.slice(0, 2)));
    expect(entryNames(seen[0])).toEqual(entryNames(before.slice(2)));
    expect(entryNames(queryClient.getQueryData(entriesKey()))).toEqual(entryNames(before));
    expect(toastText()).toBe('Could not remove 2 items: Not found');
  });
});

describe('names', () => {
  const mix = { Id: ids.mix, Name: 'Mix', Type: 'Playlist' } as Item;

  it('send nothing for a rename to the same name once trimmed', async () => {
    expect(await rename(mix, '   Mix ')).toBe(true);
    expect(await sent('POST', new RegExp(`/Playlists/${ids.mix}$`))).toHaveLength(0);
  });

  it('show a new name at once, and the old one again when the server refuses it', async () => {
    const key = itemKeys.item(scope(), ids.mix);
    await queryClient.fetchQuery({ queryKey: key, queryFn: () => getItem(api(), ids.anna, ids.mix) });
    await server.knob(`/Playlists/${ids.mix}`, { method: 'POST', status: 500, times: 1 });

    let answer: boolean | null = null;
    const seen = await cachedWhile<Item>(async () => void (answer = await rename(mix, '  Road   trip ')), key);
    expect(seen[0]?.Name).toBe('Road trip');
    expect(answer).toBe(false);
    expect(queryClient.getQueryData<Item>(key)?.Name).toBe('Mix');
    expect(toastText()).toBe('Could not rename Mix: Server error');

    expect(await rename(mix, '  Road   trip ')).toBe(true);
    expect(toastText()).toBe('Renamed to Road trip');
    expect((await getItem(api(), ids.anna, ids.mix)).Name).toBe('Road trip');
  });

  it.each([
    ['only blanks', '   ', 'New playlist'],
    ['300 characters', 'x'.repeat(300), 'x'.repeat(200)],
  ])('make a private playlist of the songs’ kind from a name of %s', async (_case, text, name) => {
    const id = await createWith(text, [{ Id: ids.one, Name: 'One', Type: 'Audio', MediaType: 'Audio' }]);
    expect(id).toEqual(expect.any(String));
    const [made] = await sent('POST', /^\/Playlists$/);
    expect(JSON.parse(made.body)).toMatchObject({ Name: name, Ids: [ids.one], MediaType: 'Audio', IsPublic: false });
    expect((await getItem(api(), ids.anna, id!)).Name).toBe(name);
    expect(toastText()).toBe(`Added to ${name}`);
  });
});

describe('the add-to-playlist sheet', () => {
  const wrapper = ({ children }: { children: ReactNode }) => (
    <QueryCacheProvider api={apiForSession(sessionStore().getState().session!)}>
      <AppThemeProvider>{children}</AppThemeProvider>
    </QueryCacheProvider>
  );
  const song: Item = { Id: ids.two, Name: 'Two', Type: 'Audio', MediaType: 'Audio' };

  /**
   * Presses `button` while the server refuses `route` once: the sheet stays open and the toast says
   * what failed; then again, and it closes.
   */
  async function closesOnlyOnSuccess(route: string, button: string, failure: string) {
    await server.knob(route, { method: 'POST', status: 500, times: 1 });
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(toastText()).toBe(`${failure}: Server error`), LOADED);
    expect(usePlaylistSheets.getState().items).not.toBeNull();
    // The toast comes before the sheet takes presses again: a press while it is busy is ignored.
    await waitFor(() => {
      expect(screen.getByRole('button', { name: button }).getAttribute('aria-busy')).not.toBe('true');
      expect(screen.queryByLabelText('Adding')).toBeNull();
    }, LOADED);
    fireEvent.click(screen.getByRole('button', { name: button }));
    await waitFor(() => expect(usePlaylistSheets.getState().items).toBeNull(), LOADED);
  }

  it('lists the playlists a song fits and closes only once the add went through', async () => {
    render(<AddToPlaylistHost />, { wrapper });
    act(() => openAddToPlaylist(song));
    expect(await screen.findByRole('dialog', { name: 'Add “Two” to a playlist' }, LOADED)).toBeTruthy();
    await screen.findByRole('button', { name: 'Add to Mix' }, LOADED);
    expect(screen.getByRole('button', { name: 'Add to Anything' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Add to Films' })).toBeNull();
    expect(screen.getByText('PLAYLISTS')).toBeTruthy();

    await closesOnlyOnSuccess(`/Playlists/${ids.mix}/Items`, 'Add to Mix', 'Could not add to Mix');
    expect(toastText()).toBe('Added to Mix');
    expect((await serverEntries()).map((e) => e.Name)).toEqual(['One', 'Two', 'One', 'Two']);
  }, 30_000);

  it('makes a new playlist from its field and closes only once the server made it', async () => {
    render(<AddToPlaylistHost />, { wrapper });
    act(() => openAddToPlaylist([song, { Id: ids.one, Name: 'One', Type: 'Audio' }]));
    await screen.findByRole('dialog', { name: 'Add “2 items” to a playlist' }, LOADED);
    fireEvent.click(screen.getByRole('button', { name: 'New playlist' }));
    fireEvent.change(screen.getByLabelText('Playlist name'), { target: { value: '  Late  night ' } });

    await closesOnlyOnSuccess('/Playlists', 'Create', 'Could not create “Late night”');
    expect(toastText()).toBe('Added to Late night');

    // The new playlist is the recent one the next time the sheet opens.
    act(() => openAddToPlaylist(song));
    await screen.findByRole('button', { name: 'Add to Late night' }, LOADED);
    expect(screen.getByText('RECENT')).toBeTruthy();
    expect(screen.getByText('ALL PLAYLISTS')).toBeTruthy();
    expect(screen.queryByLabelText('Playlist name')).toBeNull();
  }, 30_000);
});
