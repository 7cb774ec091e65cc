// The sign-in screens in their real stacks, opened at an address as a reload or a link opens them.
import { router } from 'expo-router';
import { act, screen } from '@testing-library/react';
import type { ReactNode } from 'react';

import * as AddAccountLayout from '@app/add-account/_layout';
import * as SignInLayout from '@app/sign-in/_layout';
import AddressScreen from '@app/sign-in/index';
import LoginScreen from '@app/sign-in/login';
import { QueryCacheProvider } from '@/query/QueryCacheProvider';

import { renderRouter } from '../support/router';

const routes = {
  'sign-in/_layout': SignInLayout,
  'sign-in/index': AddressScreen,
  'sign-in/login': LoginScreen,
  'add-account/_layout': AddAccountLayout,
  'add-account/index': AddressScreen,
  'add-account/login': LoginScreen,
};
const inCache = ({ children }: { children: ReactNode }) => <QueryCacheProvider api={null}>{children}</QueryCacheProvider>;

function open(url: string) {
  return renderRouter(routes, { initialUrl: url, wrapper: inCache });
}

/** The names of the routes in the stack that shows the sign-in screens. */
function stack(result: ReturnType<typeof open>): string[] {
  type State = { index?: number; routes: { name: string; state?: State }[] };
  let state = result.getRouterState() as State | undefined;
  for (;;) {
    const focused = state?.routes[state.index ?? state.routes.length - 1];
    if (focused?.state === undefined) return (state?.routes ?? []).map((route) => route.name);
    state = focused.state;
  }
}

// Nothing listens on the discard port, so the screen's own requests fail at once.
const SERVER = 'http://127.0.0.1:9';

describe('the sign-in screen opened at an address', () => {
  it.each([
    ['no address', '/sign-in/login', '/sign-in'],
    ['a path of the page itself', '/sign-in/login?url=%2F&serverName=Den', '/sign-in'],
    ['an address that is not http', `/sign-in/login?url=${encodeURIComponent('javascript:alert(1)')}`, '/sign-in'],
    ['an address not in its normal form', `/sign-in/login?url=${encodeURIComponent(SERVER + '/web/')}`, '/sign-in'],
    ['no address, adding an account', '/add-account/login?serverName=Den', '/add-account'],
  ])('with %s returns to the address screen and asks for nothing', (_, url, back) => {
    const result = open(url);
    expect(result.getPathname()).toBe(back);
    expect(stack(result)).toEqual(['index']);
    expect(screen.getByRole('heading', { name: 'quillmar' })).toBeTruthy();
    expect(screen.queryByRole('heading', { name: 'Sign in' })).toBeNull();
    expect(screen.queryByLabelText('Password')).toBeNull();
    expect(screen.queryByText(/Jellyfin ·|^Jellyfin$|^Den$/)).toBeNull();
    result.unmount();
  });

  it.each([
    ['signing in', '/sign-in'],
    ['adding an account', '/add-account'],
  ])('with a server address, reloaded while %s, leads back to the address screen', (_, base) => {
    const result = open(`${base}/login?url=${encodeURIComponent(SERVER)}&serverName=Den&version=10.10.7`);
    expect(result.getPathname()).toBe(`${base}/login`);
    expect(screen.getByRole('heading', { name: 'Sign in' })).toBeTruthy();
    expect(screen.getByText('Den · Jellyfin 10.10.7')).toBeTruthy();
    expect(stack(result)).toEqual(['index', 'login']);

    act(() => router.back());
    expect(result.getPathname()).toBe(base);
    expect(screen.getByRole('heading', { name: 'quillmar' })).toBeTruthy();
    result.unmount();
  });
});
