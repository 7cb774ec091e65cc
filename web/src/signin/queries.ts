// The sign-in screens' requests over the shared query cache: whether the server offers Quick
// Connect, finding the server behind a typed address, and signing in with a password. A sign-in
// changes the cache's scope, which gives the signed-in session a cache of its own, so these
// mutations have no keys of the old scope to invalidate.
import { useMutation, useQuery } from '@tanstack/react-query';
import type { AuthenticationResult } from '@jellyfin/sdk/lib/generated-client/models';

import { pageIsHttps } from '@/accounts/addresses';
import { authenticateByName, findServer, isQuickConnectEnabled, type FoundServer } from '@/api/calls';
import { getApi } from '@/api/client';
import { lanHelpAfterFailure, withLanRetry, type LanHelpKind } from '@/discovery/lanHelp';

import { addressFailureText, signInFailureText } from './messages';

/** A failed step as its screen shows it: the local-network help when it applies, else a text. */
export class SignInFailure extends Error {
  constructor(
    readonly help: LanHelpKind | null,
    readonly text: string | null,
  ) {
    super(text ?? help ?? '');
  }
}

async function explain(address: string, failure: unknown, text: (failure: unknown) => string): Promise<SignInFailure> {
  const help = await lanHelpAfterFailure(address, failure);
  return new SignInFailure(help, help === null ? text(failure) : null);
}

// A server on the home network answers even while the browser believes it is offline, so
// nothing here waits for the browser's online state.
const networkMode = 'always';

export const signInKeys = {
  all: ['sign-in'] as const,
  quickConnect: (url: string) => [...signInKeys.all, 'quick-connect', url] as const,
};

// The screen's own client carries no token, so a refused password signs nobody out.
export const tokenless = (url: string) => getApi(url);

/** Asked once each time the login screen opens; a server that cannot tell offers no Quick Connect. */
export function useQuickConnectEnabledQuery(url: string) {
  return useQuery({
    queryKey: signInKeys.quickConnect(url),
    queryFn: () => isQuickConnectEnabled(tokenless(url)),
    gcTime: 0,
    retry: false,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
    networkMode,
  });
}

/** The Jellyfin server behind what the user typed, with the one retry a home address gets. */
export function useFindServerMutation() {
  return useMutation<FoundServer, SignInFailure, string>({
    mutationFn: async (address) => {
      try {
        return await withLanRetry(address, () => findServer(address));
      } catch (failure) {
        throw await explain(address, failure, (error) => addressFailureText(error, address, pageIsHttps()));
      }
    },
    networkMode,
  });
}

export interface PasswordSignIn {
  userName: string;
  password: string;
}

/** Signs in by name and password; `finish` takes the session in, and its failure is the sign-in's. */
export function usePasswordSignInMutation(url: string, finish: (result: AuthenticationResult) => Promise<void>) {
  return useMutation<void, SignInFailure, PasswordSignIn>({
    mutationFn: async ({ userName, password }) => {
      try {
        const result = await withLanRetry(url, () => authenticateByName(tokenless(url), userName, password));
        await finish(result);
      } catch (failure) {
        throw await explain(url, failure, signInFailureText);
      }
    },
    networkMode,
  });
}
