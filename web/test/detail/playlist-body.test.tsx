// The playlist's detail body against the Jellyfin test server: its entries, the meta line, the
// reorder mode with a bin on every row, and the empty playlist.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { GestureHandlerRootView } from 'react-native-gesture-handler';

import { sessionStore } from '@/accounts/store';
import { apiForSession } from '@/accounts/useApi';
import { getApi, getChildren, type Item } from '@/api';
import { PlaylistBody } from '@/detail/PlaylistBody';
import { clearQueryCache, QueryCacheProvider } from '@/query';
import { AppThemeProvider } from '@/theme';
import { useToastStore } from '@/ui/toast';

import { TestServers, type TestServer } from '../support/jellyfin';
import { signInTo } from '../playlists/signed-in';

// The body sets its screen's header, which needs a navigator around it; the header is not under
// test, so it draws nothing here.
jest.mock('expo-router', () => ({ ...jest.requireActual('expo-router'), Stack: Object.assign(() => null, { Screen: () => null }) }));

// Rendering in jsdom is slow on a busy machine; waits for the server and the screen get room.
const LOADED = { timeout: 10_000 };

const ids = {
  anna: 'a0000000000000000000000000000001',
  one: '20000000000000000000000000000001',
  two: '20000000000000000000000000000002',
  mix: '30000000000000000000000000000001',
  empty: '30000000000000000000000000000002',
};
const TICKS = 10_000_000;

let servers: TestServers;
let server: TestServer;

beforeAll(async () => {
  servers = new TestServers();
  server = await servers.start({ serverId: '0123456789abcdef0123456789abcdef' });
  await server.seed({
    users: [{ Id: ids.anna, Name: 'anna' }],
    items: [
      { Id: ids.one, Name: 'One', Type: 'Audio', RunTimeTicks: 125 * TICKS, Artists: ['Ada'] },
      { Id: ids.two, Name: 'Two', Type: 'Audio', RunTimeTicks: 65 * TICKS, Artists: ['Bo'] },
      { Id: ids.mix, Name: 'Mix', Type: 'Playlist', MediaType: 'Audio', PlaylistEntries: [ids.one, ids.two, ids.one] },
      { Id: ids.empty, Name: 'Nothing yet', Type: 'Playlist', MediaType: 'Video' },
    ],
  });
  signInTo(server, ids.anna, await server.issueToken('anna'));
});
afterAll(() => servers.close());
beforeEach(() => {
  clearQueryCache();
  useToastStore.setState({ current: null });
});

const wrapper = ({ children }: { children: ReactNode }) => (
  <GestureHandlerRootView>
    <QueryCacheProvider api={apiForSession(sessionStore().getState().session!)}>
      <AppThemeProvider>{children}</AppThemeProvider>
    </QueryCacheProvider>
  </GestureHandlerRootView>
);
const playlist = (Id: string, Name: string, MediaType: string) => ({ Id, Name, Type: 'Playlist', MediaType }) as Item;
const entries = () => getChildren(getApi(server.url, sessionStore().getState().session!.token), ids.anna, ids.mix, 'playlist');

describe('the playlist body', () => {
  it('lists every entry, and in reorder mode removes the one whose bin is pressed', async () => {
    render(<PlaylistBody item={playlist(ids.mix, 'Mix', 'Audio')} />, { wrapper });
    await screen.findByText('Playlist · 3 items · 5 min', {}, LOADED);
    expect(screen.getAllByLabelText(/^One, Ada/)).toHaveLength(2);
    expect(screen.getByRole('button', { name: 'Shuffle' })).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Reorder' }));
    expect(screen.getByText('Drag the handles to change the order. Tap the bin to remove an entry.')).toBeTruthy();
    expect(screen.getAllByLabelText(/^Drag /).map((b) => b.getAttribute('aria-label'))).toEqual(['Drag One', 'Drag Two', 'Drag One']);
    const before = await entries();

    fireEvent.click(screen.getAllByLabelText('Remove One')[1]);
    await waitFor(() => expect(screen.getAllByLabelText(/^Drag /)).toHaveLength(2), LOADED);
    expect((await entries()).map((e) => e.PlaylistItemId)).toEqual(before.slice(0, 2).map((e) => e.PlaylistItemId));
    // The toast follows the server's answer, which may reach the page after the check's own read.
    await waitFor(() => expect(useToastStore.getState().current?.text).toBe('Removed One'), LOADED);

    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(screen.queryByText(/Drag the handles/)).toBeNull();
  }, 30_000);

  it('says how to fill an empty playlist and offers no play', async () => {
    render(<PlaylistBody item={playlist(ids.empty, 'Nothing yet', 'Video')} />, { wrapper });
    await screen.findByText('This playlist is empty. Use “Add to playlist” on any song or video.', {}, LOADED);
    expect(screen.getByText('Video playlist · 0 items')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Play' })).toBeNull();
  }, 30_000);
});
