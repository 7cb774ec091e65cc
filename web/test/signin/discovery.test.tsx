// The address screen's list of servers on the local network, in the real sign-in stack. The
// shell's discovery commands cannot run under jest, so the discovery backend is replaced by one
// that answers from this file (a stand-in for the shell, said so here); the pass itself is real.
import { act, fireEvent, screen } from '@testing-library/react';
import type { ReactNode } from 'react';

import * as SignInLayout from '@app/sign-in/_layout';
import AddressScreen from '@app/sign-in/index';
import LoginScreen from '@app/sign-in/login';
import { sessionStore } from '@/accounts/store';
import type { DiscoveryBackend, LanAccess } from '@/discovery/backend';
import { QueryCacheProvider } from '@/query/QueryCacheProvider';
import { keys, storage } from '@/storage';

import { renderRouter } from '../support/router';

type FakeBackend = DiscoveryBackend & { access: LanAccess; answers: string[] };

jest.mock('@/discovery/backend', () => {
  const fake: FakeBackend = {
    available: true,
    asksLanAccess: false,
    udpSupported: true,
    access: 'unknown',
    answers: [],
    udp: async () => ({ answers: fake.answers, blocked: false }),
    interfaces: async () => [],
    lanAccess: async () => fake.access,
    vpnActive: async () => false,
    openSettings: async () => {},
    // The check of each broadcast answer: the servers answer with their own record.
    async fetchJson(url: string) {
      const host = new URL(url).hostname;
      return { Id: `id-${host}`, ServerName: host === '10.0.0.7' ? 'Attic' : 'Den', Version: '10.10.7', ProductName: 'Jellyfin Server' };
    },
  };
  return { ...jest.requireActual('@/discovery/backend'), discoveryBackend: fake };
});
const mockBackend = (jest.requireMock('@/discovery/backend') as { discoveryBackend: FakeBackend }).discoveryBackend;

const routes = { 'sign-in/_layout': SignInLayout, 'sign-in/index': AddressScreen, 'sign-in/login': LoginScreen };
const inCache = ({ children }: { children: ReactNode }) => <QueryCacheProvider api={null}>{children}</QueryCacheProvider>;
const answer = (host: string, name: string) => JSON.stringify({ Address: `http://${host}:8096/`, Id: `id-${host}`, Name: name });

async function settle() {
  for (let i = 0; i < 20; i++) await act(async () => await Promise.resolve());
}

beforeEach(() => {
  storage.remove(keys.discoveryLanPrimer);
  mockBackend.asksLanAccess = false;
  mockBackend.access = 'unknown';
  mockBackend.answers = [];
});

it('searches at once where no permission is asked, lists saved servers last with the badge, and records their address', async () => {
  sessionStore().getState().addServer({ serverId: 'id-10.0.0.5', serverName: 'Den', addresses: [{ url: 'https://den.example.com', kind: 'external' }] });
  mockBackend.answers = [answer('10.0.0.5', 'den-box'), answer('10.0.0.7', 'attic-box')];
  const result = renderRouter(routes, { initialUrl: '/sign-in', wrapper: inCache });
  await settle();
  const rows = screen.getAllByRole('button', { name: /Jellyfin 10\.10\.7/ }).map((row) => row.getAttribute('aria-label'));
  expect(rows).toEqual(['Attic. Jellyfin 10.10.7 · http://10.0.0.7:8096', 'Den, saved. Jellyfin 10.10.7 · http://10.0.0.5:8096']);
  expect(screen.getByText('Saved')).toBeTruthy();
  expect(screen.getByText('Quillmar is a client for Jellyfin. It searches the local network only while this page is open.')).toBeTruthy();
  const saved = sessionStore().getState().accounts.servers.find((s) => s.id === 'id-10.0.0.5');
  expect(saved?.addresses.map((a) => a.url)).toEqual(['https://den.example.com', 'http://10.0.0.5:8096']);
  result.unmount();
});

it('explains first where the system asks; "Not now" pauses until the search button, and a denial shows the help', async () => {
  mockBackend.asksLanAccess = true;
  mockBackend.access = 'denied';
  const result = renderRouter(routes, { initialUrl: '/sign-in', wrapper: inCache });
  await settle();
  expect(screen.getByText('Find servers on your network')).toBeTruthy();
  fireEvent.click(screen.getByLabelText('Not now. I use an internet address.'));
  expect(storage.getString(keys.discoveryLanPrimer)).toBe('skipped');
  expect(screen.getByText('Tap the search button to find servers on this network.')).toBeTruthy();

  fireEvent.click(screen.getByLabelText('Search again'));
  await settle();
  expect(storage.getString(keys.discoveryLanPrimer)).toBe('asked');
  expect(screen.getByText('Local network access is off')).toBeTruthy();
  expect(screen.queryByText('No servers found. Make sure you are on the same network as the server.')).toBeNull();
  result.unmount();
});
