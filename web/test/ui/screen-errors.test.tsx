// A screen meets a broken answer: the Library tab through the page's router and its tab stack,
// against the Jellyfin test server (tests/jellyfin/) made to answer garbage. The screen shows
// its error with a retry, the broken answer never reaches the stored cache, and once the server
// answers right the retry shows the libraries. A screen that fails while drawing (here from an
// answer kept by an older version, which nothing checked) shows its error in place of itself,
// and its retry reads the answers afresh.
import { fireEvent, screen, waitFor } from '@testing-library/react';
import type { ReactNode } from 'react';
import { GestureHandlerRootView } from 'react-native-gesture-handler';

import { sessionStore } from '@/accounts/store';
import { apiForSession } from '@/accounts/useApi';
import { LibrariesScreen } from '@/library/LibrariesScreen';
import { viewKeys } from '@/media/queries/views';
import { TabStack } from '@/navigation/TabStack';
import { clearQueryCache, queryClient, QueryCacheProvider, WRITE_THROTTLE_MS } from '@/query';
import { AppThemeProvider } from '@/theme';

import { signInTo } from '../playlists/signed-in';
import { quietFailedRequests, serverForFile } from '../support/jellyfin';
import { renderRouter } from '../support/router';

const LOADED = { timeout: 10_000 };
const ids = { anna: 'a0000000000000000000000000000001', movies: 'f0000000000000000000000000000001' };
const server = serverForFile({
  users: [{ Id: ids.anna, Name: 'anna', Password: 'secret' }],
  libraries: [{ Id: ids.movies, Name: 'Movies', CollectionType: 'movies' }],
});
quietFailedRequests();

function Shell({ children }: { children?: ReactNode }) {
  return (
    <GestureHandlerRootView style={{ flex: 1 }}>
      <QueryCacheProvider api={apiForSession(sessionStore().getState().session!)}>
        <AppThemeProvider>{children ?? <TabStack />}</AppThemeProvider>
      </QueryCacheProvider>
    </GestureHandlerRootView>
  );
}
const routes = { _layout: () => <Shell />, libraries: LibrariesScreen };

const storedViews = () => {
  const { serverId, userId } = sessionStore().getState().session!;
  const text = localStorage.getItem(`quillmar-query-cache:rq.${serverId}.${userId}`);
  const queries: { queryKey: unknown[] }[] = text === null ? [] : JSON.parse(text).clientState.queries;
  return queries.filter((q) => q.queryKey[3] === 'views').length;
};
const pause = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

beforeEach(async () => {
  clearQueryCache();
  localStorage.clear();
  signInTo(server(), ids.anna, await server().issueToken('anna'));
  jest.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  jest.restoreAllMocks();
  sessionStore().getState().signOut();
});

describe('a screen that meets a broken answer', () => {
  it.each([
    ['Items a text', { body: { Items: 'Movies' } }],
    ['a name that is a number', { body: { Items: [{ Id: ids.movies, Name: 12, Type: 'CollectionFolder', CollectionType: 'movies' }] } }],
    ['the list cut short', { body: '{"Items":[{"Id":"f0000000000000000000000000000001","Na', contentType: 'text/plain' }],
  ])('shows its error with a retry for %s, keeps nothing of it, and shows the libraries once the server answers right', async (_, knob) => {
    await server().knob('/UserViews', knob);
    renderRouter(routes, { initialUrl: '/libraries' });
    await screen.findByText("The server's answer cannot be read", {}, LOADED);
    expect(screen.queryByText('No libraries')).toBeNull();
    await pause(WRITE_THROTTLE_MS + 200);
    expect(storedViews()).toBe(0);

    await server().clearKnobs();
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('Movies', {}, LOADED);
    await waitFor(() => expect(storedViews()).toBe(1), LOADED);
  });
});

describe('a screen that fails while drawing', () => {
  it('shows its error in place of itself, and its retry reads the answers afresh', async () => {
    const { serverId, userId } = sessionStore().getState().session!;
    // As a text kept before answers were checked would have it: the libraries as one text.
    queryClient.setQueryData(viewKeys.views({ serverId, userId }), 'Movies');
    jest.spyOn(console, 'error').mockImplementation(() => {});
    renderRouter(routes, { initialUrl: '/libraries' });
    await screen.findByText('This screen could not be shown', {}, LOADED);
    expect(screen.getByText('Something in what it was showing went wrong. Try again.')).toBeTruthy();

    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('Movies', {}, LOADED);
    expect(screen.queryByText('This screen could not be shown')).toBeNull();
  });
});
